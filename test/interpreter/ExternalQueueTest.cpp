// The external event queue reuses its storage: a reused slot carries only
// the new event, keeps nothing of the old one alive, and order holds across
// bursts larger than the storage it keeps; several consumers each get an
// element exactly once.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support.h"
#include "tavrix/concurrency/BlockingQueue.h"

namespace tavrix {
namespace test {
namespace {

using concurrency::BlockingQueue;

// Fills the fields that the reuse test later expects to find empty, so a value left over from an
// old event would show. The node in dom ties the event to its document, which the use count test
// relies on.
Event rich(const dom::Node& node) {
  Event e = externalEvent("rich");
  e.compound["key"] = Data("value", Data::VERBATIM);
  e.array.push_back(Data("item", Data::VERBATIM));
  e.atom = "atom";
  e.origin = "somewhere";
  e.origintype = "type";
  e.sendid = "send-1";
  e.invokeid = "invoke-1";
  e.dom = node;
  return e;
}

TEST(InterpreterExternalQueue, ReusedNodeCarriesOnlyTheNewEvent) {
  std::unique_ptr<Probe> p(Probe::load("<scxml><state id='s'/></scxml>"));
  BlockingQueue<Event> queue;
  queue.push(rich(p->_scxml));
  // The copy in first lives on to the end of the test, so its values can be checked after the
  // queue has given the event up.
  Event first = queue.pop();
  EXPECT_EQ(first.compound.at("key").atom, "value");
  EXPECT_EQ(first.dom, p->_scxml);

  // The queue is empty again, so this push can land in the storage that held the rich event. The
  // checks for empty fields below each name a field that rich() had filled.
  queue.push(externalEvent("plain"));
  Event second = queue.pop();
  EXPECT_EQ(second.name, "plain");
  EXPECT_TRUE(second.compound.empty());
  EXPECT_TRUE(second.array.empty());
  EXPECT_EQ(second.atom, "");
  EXPECT_EQ(second.origin, "");
  EXPECT_EQ(second.sendid, "");
  EXPECT_EQ(second.invokeid, "");
  EXPECT_TRUE(second.dom.isNull());
}

TEST(InterpreterExternalQueue, PoppedEventsKeepNoDocumentAlive) {
  std::unique_ptr<Probe> p(Probe::load("<scxml><state id='s'/></scxml>"));
  // The baseline is taken while p holds the document and no event does yet.
  long before = p->_doc.holder().use_count();
  BlockingQueue<Event> queue;
  for (int n = 0; n < 3; ++n) queue.push(rich(p->_scxml));
  // All three events were queued together, so more than one slot has held the node. The popped
  // values die at once, and the queue is still in scope at the check, so a reference kept in its
  // storage would raise the count.
  for (int n = 0; n < 3; ++n) queue.pop();
  EXPECT_EQ(p->_doc.holder().use_count(), before);
}

TEST(InterpreterExternalQueue, OrderHoldsAcrossBurstsOfAnySize) {
  BlockingQueue<Event> queue;
  // The events are numbered through all bursts: next is the number to push, expected the number
  // that must come out.
  int next = 0, expected = 0;
  // Bursts below and above the storage kept, popped partly between.
  for (int burst : {3, 1000, 10, 6000, 600, 1}) {
    for (int n = 0; n < burst; ++n) queue.push(externalEvent(std::to_string(next++)));
    // Pops just over half a burst, so a remainder stays queued: after 3 pushes 2 are popped and 1
    // is left, after 1000 more 501 are popped and 500 are left. The test on next keeps pop() from
    // waiting on an empty queue.
    for (int n = 0; n < burst / 2 + 1 && expected < next; ++n)
      ASSERT_EQ(queue.pop().name, std::to_string(expected++));
  }
  while (expected < next) ASSERT_EQ(queue.pop().name, std::to_string(expected++));
}

// No other thread pushes here, so a tryPop() that waited on the empty queue would hang the test.
// Taking "a" with tryPop() and "b" with pop() shows that both draw from the same order.
TEST(InterpreterExternalQueue, TryPopTakesWhatIsQueuedAndNeverBlocks) {
  BlockingQueue<Event> queue;
  Event e;
  EXPECT_FALSE(queue.tryPop(e));
  queue.push(externalEvent("a"));
  queue.push(externalEvent("b"));
  ASSERT_TRUE(queue.tryPop(e));
  EXPECT_EQ(e.name, "a");
  EXPECT_EQ(queue.pop().name, "b");
  EXPECT_FALSE(queue.tryPop(e));
}

TEST(ExternalQueueConcurrency, AnExpectedElementThatIsLateIsStillTaken) {
  // The consumer watches while the element is expected, then blocks as
  // usual once the expectation has lapsed; either way the push reaches it.
  BlockingQueue<Event> queue;
  queue.expectWithin(std::chrono::microseconds(2000));
  std::thread consumer([&queue] { EXPECT_EQ(queue.pop().name, "late"); });
  // The 30 ms are fifteen times the 2000 microseconds announced, so the push normally comes after
  // the expectation has lapsed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  queue.push(externalEvent("late"));
  consumer.join();
}

TEST(ExternalQueueConcurrency, SeveralConsumersEachTakeAnElementOnce) {
  BlockingQueue<Event> queue;
  const int consumers = 3, total = 30000;
  // Sized before the threads start and written by each consumer only at its own index, so no lock
  // is needed; it is read after the joins.
  std::vector<std::vector<int>> taken(consumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c)
    threads.emplace_back([&queue, &taken, c] {
      for (;;) {
        Event e = queue.pop();
        if (e.name == "end") return;
        taken[c].push_back(std::stoi(e.name));
      }
    });
  for (int n = 0; n < total; ++n) queue.push(externalEvent(std::to_string(n)));
  // A consumer returns at its first "end", so one per consumer stops them all. They are pushed
  // after the numbers, which are therefore taken first.
  for (int c = 0; c < consumers; ++c) queue.push(externalEvent("end"));
  for (std::thread& t : threads) t.join();
  std::vector<int> all;
  for (const std::vector<int>& mine : taken) {
    // Each consumer sees its elements in the order they were pushed.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(total));
  // After sorting, element n must be n: a lost number or one taken twice would shift the sequence
  // or change its size.
  for (int n = 0; n < total; ++n) ASSERT_EQ(all[n], n);
}

TEST(ExternalQueueConcurrency, ProducersKeepTheirOrderThroughReusedNodes) {
  BlockingQueue<Event> queue;
  const int producers = 4, each = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&queue, t] {
      for (int n = 0; n < each; ++n) {
        // The name carries the producer and sendid its running number, so the consumer can check
        // each producer apart from the others.
        Event e = externalEvent(std::to_string(t));
        e.sendid = std::to_string(n);
        queue.push(e);
      }
    });
  std::vector<int> seen(producers, 0);
  // Exactly 4 * 5000 events are popped, as many as are pushed, so the last pop() does not wait for
  // more.
  for (int n = 0; n < producers * each; ++n) {
    Event e = queue.pop();
    int t = std::stoi(e.name);
    // Producers may interleave freely; seen[t] is the number that must come next from producer t
    // alone.
    ASSERT_EQ(std::stoi(e.sendid), seen[t]) << "producer " << t;
    ++seen[t];
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen, std::vector<int>(producers, each));
}

}  // namespace
}  // namespace test
}  // namespace tavrix
