// Data models of interpreters on different threads share one engine: they
// must evaluate at the same time without interfering.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataModelTestSupport.h"
#include "tavrix/Interpreter.h"
#include "tavrix/datamodel/ecmascript/v8/V8DataModel.h"

namespace tavrix {
namespace {

// The count sizes the pool, indexes the interpreters, and is the number the start barrier waits
// for.
const int kThreads = 8;

TEST(V8DataModelConcurrencyTest, EightDataModelsEvaluateAtOnce) {
  std::vector<std::unique_ptr<Interpreter>> interpreters;
  for (int t = 0; t < kThreads; ++t)
    interpreters.push_back(test::idleInterpreter("m" + std::to_string(t)));

  // The threads only count mismatches; the one expectation on them is made after the join.
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs. The
    // rest is captured by reference and outlives the threads, which are joined before the test
    // ends.
    threads.emplace_back([&, t] {
      // Each thread makes, uses and destroys its own data model.
      std::unique_ptr<DataModel> dm(V8DataModel().create(interpreters[t].get()));
      // A start barrier: nobody evaluates until all eight data models exist, so the 2000 rounds
      // overlap.
      ready++;
      while (ready < kThreads) std::this_thread::yield();
      dm->assign("n", "0");
      for (int i = 0; i < 2000; ++i) {
        Event e = test::externalEvent("tick");
        e.compound["thread"] = Data(std::to_string(t), Data::INTERPRETED);
        dm->setEvent(e);
        // Either branch adds one to `n`, once through assign and once through eval, so 2000 rounds
        // must end at 2000.
        if (dm->evalAsBool("n % 2 == 0"))
          dm->assign("n", "n + 1");
        else
          dm->eval("n = n + 1");
        if (i % 100 == 0) {
          // Thread 3 must read "m3:3", its own interpreter's name and its own payload; a value
          // leaking from another thread would differ.
          if (dm->evalAsString("_name + ':' + _event.data.thread") !=
              "m" + std::to_string(t) + ":" + std::to_string(t))
            mismatches++;
          try {
            dm->eval("throw " + std::to_string(t));
            // Reached only when the script's throw did not arrive here as an exception.
            mismatches++;
          } catch (const Event& error) {
            if (error.compound.at("exception").atom != std::to_string(t)) mismatches++;
          }
        }
      }
      if (dm->evalAsString("n") != "2000") mismatches++;
      dm->pushContext();
      if (dm->getLength("[1, 2, 3]") != 3u) mismatches++;
      dm->popContext();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
}

// A toggle passes in either state and adds one to `n`, so 500 toggles end in "even" with `n` at
// 500, and "report" then leads to "counted". After 499 the machine would be in "odd", which has no
// transition for "report".
const char* const kCounter = R"SCXML(<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0"
    datamodel="ecmascript" initial="even">
  <datamodel><data id="n" expr="0"/></datamodel>
  <state id="even">
    <transition event="toggle" cond="n % 2 == 0" target="odd"><assign location="n" expr="n + 1"/></transition>
    <transition event="report" cond="n == 500 &amp;&amp; In('even')" target="counted"/>
  </state>
  <state id="odd">
    <transition event="toggle" cond="n % 2 == 1" target="even"><assign location="n" expr="n + 1"/></transition>
  </state>
  <state id="counted"/>
</scxml>)SCXML";

TEST(V8DataModelConcurrencyTest, EightInterpretersRunAtOnce) {
  std::vector<std::unique_ptr<Interpreter>> interpreters;
  std::vector<dom::Node> counted;
  for (int t = 0; t < kThreads; ++t) {
    interpreters.emplace_back(Interpreter::fromXML(kCounter));
    // The node is looked up before the interpreter starts, while no other thread works on it.
    counted.push_back(interpreters.back()->getState("counted"));
  }
  testing::internal::CaptureStdout();  // the location lines of start-up
  for (auto& interpreter : interpreters) interpreter->start();
  for (auto& interpreter : interpreters) interpreter->waitForStabilization();

  // Feed every interpreter from its own thread, all at once.
  std::vector<std::thread> feeders;
  for (int t = 0; t < kThreads; ++t)
    feeders.emplace_back([&, t] {
      // Each interpreter has a single feeder, so its report is sent after all of its toggles.
      for (int i = 0; i < 500; ++i) interpreters[t]->receive(test::externalEvent("toggle"));
      interpreters[t]->receive(test::externalEvent("report"));
    });
  for (std::thread& th : feeders) th.join();
  // The join only shows that the events were handed over; this wait lets them be processed before
  // the configuration is read.
  for (auto& interpreter : interpreters) interpreter->waitForStabilization();

  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(Interpreter::isMember(counted[t], interpreters[t]->getConfiguration()))
        << "interpreter " << t;
  // The interpreters go while output is still captured, so whatever they print on the way out is
  // dropped with the rest.
  interpreters.clear();
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace tavrix
