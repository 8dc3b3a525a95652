// The loop's threads: waiting for stability, events from many threads,
// internal events from outside and destruction at every stage.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support.h"

namespace tavrix {
namespace test {
namespace {

class InterpreterConcurrency : public testing::Test {
 protected:
  void SetUp() override { RecordingDataModel::reset(); }
  void set(std::function<void(RecordingDataModel::Script&)> change) {
    std::lock_guard<std::mutex> lock(RecordingDataModel::script().mutex);
    change(RecordingDataModel::script());
  }
};

const char* kCounter =
    "<scxml datamodel='recording'><state id='s'>"
    "<transition event='tick'/><transition event='slow' cond='slowCond'/>"
    "</state></scxml>";

TEST_F(InterpreterConcurrency, WaitReturnsAtOnceWhenAlreadyIdle) {
  std::unique_ptr<Interpreter> i = startToIdle(kCounter);
  i->waitForStabilization();
  i->waitForStabilization();
  EXPECT_EQ(configurationIds(*i), "s");
}

TEST_F(InterpreterConcurrency, WaitCoversEveryReceivedEvent) {
  set([](RecordingDataModel::Script& s) { s.sleepMs["slowCond"] = 50; });
  std::unique_ptr<Interpreter> i = startToIdle(kCounter);
  i->receive(externalEvent("slow"));
  deliver(*i, "tick");
  EXPECT_EQ(RecordingDataModel::eventCount("slow"), 1);
  EXPECT_EQ(RecordingDataModel::eventCount("tick"), 1);
}

TEST_F(InterpreterConcurrency, WaitReturnsOnceTheRunHasEnded) {
  for (const char* doc : {"<scxml><final id='f'/></scxml>", "<scxml datamodel='x'/>",
                          "not a document", "<foo/>"}) {
    std::unique_ptr<Interpreter> i(Interpreter::fromXML(doc));
    i->start();
    i->waitForStabilization();
    i->waitForStabilization();
  }
}

TEST_F(InterpreterConcurrency, EightThreadsEachReceiveTenThousandEvents) {
  set([](RecordingDataModel::Script& s) { s.recordEvents = false; });
  std::unique_ptr<Interpreter> i = startToIdle(kCounter);
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&i] {
      for (int n = 0; n < 10000; ++n) i->receive(externalEvent("tick"));
    });
  // Read the configuration while the events flow.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) EXPECT_EQ(i->getConfiguration().size(), 1u);
  });
  for (std::thread& t : senders) t.join();
  i->waitForStabilization();
  done = true;
  reader.join();
  EXPECT_EQ(RecordingDataModel::eventCount("tick"), 80000);
}

// Senders that wait after each event, and threads that only wait, all at
// once: every wait must cover every event whose receive had returned before
// it began, and each event is taken exactly once.
TEST_F(InterpreterConcurrency, SendersAndWaitersMeetWithoutLosingOrOvertakingEvents) {
  set([](RecordingDataModel::Script& s) { s.recordEvents = false; });
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml datamodel='recording'><state id='s'><transition event='*'/></state></scxml>");
  const int kSenders = 4, kWaiters = 3, kEvents = 3000;
  std::atomic<int> received{0};  // events whose receive has returned
  std::atomic<int> sendersLeft{kSenders};
  auto processed = [] {
    int total = 0;
    for (int t = 0; t < kSenders; ++t)
      total += RecordingDataModel::eventCount("e" + std::to_string(t));
    return total;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "e" + std::to_string(t);
      for (int n = 1; n <= kEvents; ++n) {
        i->receive(externalEvent(name));
        received.fetch_add(1);
        // A burst of three, then a wait, now and then.
        if (n % 3 != 0 && n % 7 != 0) continue;
        i->waitForStabilization();
        ASSERT_EQ(RecordingDataModel::eventCount(name), n) << "sender " << t;
      }
      sendersLeft.fetch_sub(1);
    });
  }
  for (int w = 0; w < kWaiters; ++w) {
    threads.emplace_back([&] {
      while (sendersLeft.load() > 0) {
        int before = received.load();
        i->waitForStabilization();
        ASSERT_GE(processed(), before);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  i->waitForStabilization();
  EXPECT_EQ(processed(), kSenders * kEvents);
}

TEST_F(InterpreterConcurrency, InternalEventFromOutsideWaitsForTheNextExternalOne) {
  std::unique_ptr<Interpreter> i = startToIdle(kCounter);
  Event inner;
  inner.name = "inner";
  std::thread([&] { i->receiveInternal(inner); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(RecordingDataModel::eventCount("inner"), 0);
  deliver(*i, "tick");
  std::vector<std::string> calls = RecordingDataModel::calls();
  auto tick = std::find(calls.begin(), calls.end(), "setEvent(tick)");
  auto in = std::find(calls.begin(), calls.end(), "setEvent(inner)");
  ASSERT_NE(in, calls.end());
  EXPECT_LT(tick, in);
}

TEST_F(InterpreterConcurrency, DestroyWhileIdleRunsOnexitInReverseDocumentOrder) {
  StdoutCapture out;
  {
    std::unique_ptr<Interpreter> i = startToIdle(
        "<scxml datamodel='recording'><parallel id='p'><onexit><log expr='p'/></onexit>"
        "<state id='a'><onexit><log expr='a'/></onexit><transition event='*' target='b'/></state>"
        "<state id='b'><onexit><log expr='b'/></onexit></state></parallel></scxml>");
  }
  std::string printed = out.take();
  EXPECT_EQ(printed.substr(0, 6), "b\na\np\n");
  // The wake-up event is neither made current nor matched.
  EXPECT_EQ(RecordingDataModel::eventCount(""), 0);
}

TEST_F(InterpreterConcurrency, DestroyWhileThreadsWaitForStability) {
  // Eventless transitions back and forth: the loop never becomes idle, so
  // the waiters are still inside when the destructor ends the run and the
  // end wakes them; they must be gone before the interpreter's lock is.
  const char* endless =
      "<scxml><state id='a'><transition target='b'/></state>"
      "<state id='b'><transition target='a'/></state></scxml>";
  const unsigned kWaiters = 8;
  for (int round = 0; round < 20; ++round) {
    Probe* interpreter = Probe::load(endless);
    interpreter->start();
    std::vector<std::thread> waiters;
    for (unsigned t = 0; t < kWaiters; ++t)
      waiters.emplace_back([interpreter] { interpreter->waitForStabilization(); });
    while (interpreter->waiters() < kWaiters) std::this_thread::yield();
    delete interpreter;
    for (std::thread& t : waiters) t.join();
  }
}

TEST_F(InterpreterConcurrency, DestroyRightAfterStartAndWithoutStart) {
  const char* doc =
      "<scxml datamodel='recording'><datamodel><data id='d' expr='1'/></datamodel>"
      "<state id='s'><onentry><raise event='go'/></onentry><onexit><log expr='x'/></onexit>"
      "<transition event='go' target='t'/></state><state id='t'/></scxml>";
  for (int n = 0; n < 50; ++n) {
    std::unique_ptr<Interpreter> i(Interpreter::fromXML(doc));
    i->start();
  }
  for (int n = 0; n < 5; ++n) std::unique_ptr<Interpreter> i(Interpreter::fromXML(doc));
}

TEST_F(InterpreterConcurrency, InterpretOnTheCallersThread) {
  std::unique_ptr<Interpreter> i(Interpreter::fromXML(
      "<scxml><state id='s'><transition event='stop' target='f'/></state><final id='f'/></scxml>"));
  std::thread runner([&] { Interpreter::run(i.get()); });
  i->waitForStabilization();
  i->receive(externalEvent("stop"));
  runner.join();  // the run ended at the top-level final state
  i->waitForStabilization();
  EXPECT_TRUE(i->getConfiguration().empty());
}

// Deleting an interpreter whose foreach runs (for hours) stops the loop at
// its next iteration; the exit content that the deletion then runs has a
// foreach of its own, which runs whole.
TEST_F(InterpreterConcurrency, DeletingStopsARunningForeachAtItsNextIteration) {
  set([](RecordingDataModel::Script& s) {
    s.lengths["many"] = 4000000000u;
    s.lengths["few"] = 3;
    s.countOnly = {"x", "y"};
  });
  std::unique_ptr<Interpreter> looping(Interpreter::fromXML(
      "<scxml datamodel='recording'><state id='s'>"
      "<onentry><foreach array='many' item='x'/></onentry>"
      "<onexit><foreach array='few' item='y'/></onexit></state></scxml>"));
  looping->start();
  auto assigned = [this](const char* location) {
    uint64_t count = 0;
    set([&](RecordingDataModel::Script& s) { count = s.assignCounts[location]; });
    return count;
  };
  while (assigned("x") < 1000) std::this_thread::yield();

  // Far above what a deletion takes; the loop itself would take many minutes.
  std::packaged_task<void()> deletion([&] { looping.reset(); });
  std::future<void> done = deletion.get_future();
  std::thread deleter(std::move(deletion));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    deleter.detach();
    ADD_FAILURE() << "deleting the looping interpreter did not return";
    std::_Exit(1);
  }
  deleter.join();

  uint64_t atEnd = 0;
  bool ended = false;
  set([&](RecordingDataModel::Script& s) {
    ended = s.ended;
    atEnd = s.countsAtEnd["x"];
  });
  ASSERT_TRUE(ended);
  // The iteration under way when the loop was told to stop, at most.
  EXPECT_LE(assigned("x"), atEnd + 1);
  EXPECT_EQ(assigned("y"), 3u);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
