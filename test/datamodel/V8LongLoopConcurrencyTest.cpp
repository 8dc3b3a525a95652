// A foreach of very many iterations: other interpreters take the engine
// between its iterations, deleting another interpreter returns meanwhile, and
// deleting the looping one ends its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "DataModelTestSupport.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace {

// Far above what starting, running or deleting an interpreter takes on any
// machine; an operation still running then is one that waits for the loop
// to end, which takes hours. Not a measure of speed.
const auto kBound = std::chrono::seconds(60);

std::string chart(const std::string& body, const std::string& initial) {
  return "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
         "datamodel='ecmascript' initial='" +
         initial + "'>" + body + "</scxml>";
}

// Iterates a thousand million times on entering "loop" (hours), then goes on
// to "after". The loop runs in the macrostep of an event, during which the
// loop thread holds the engine.
const std::string kLooping = chart(
    "<datamodel><data id='many' expr='new Array(1000000000)'/><data id='n' expr='0'/>"
    "</datamodel><state id='idle'><transition event='go' target='loop'/></state>"
    "<state id='loop'><onentry><foreach array='many' item='x' index='i'>"
    "<assign location='n' expr='n + 1'/></foreach></onentry>"
    "<transition target='after'/></state><state id='after'/>",
    "idle");

// Runs `op` on another thread; false when it has not returned within the
// bound (the process is then ended, as the thread cannot be).
template <class Op>
bool returnsWithinBound(Op op) {
  std::packaged_task<void()> task(op);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(kBound) != std::future_status::ready) {
    runner.detach();
    return false;
  }
  runner.join();
  return true;
}

// An interpreter whose loop is running.
std::unique_ptr<Interpreter> startLooping() {
  std::unique_ptr<Interpreter> looping(Interpreter::fromXML(kLooping));
  dom::Node loop = looping->getState("loop");
  looping->start();
  looping->waitForStabilization();
  looping->receive(test::externalEvent("go"));
  while (!Interpreter::isMember(loop, looping->getConfiguration())) std::this_thread::yield();
  return looping;
}

TEST(LongLoopConcurrencyTest, OthersRunAndAreDeletedWhileALoopRuns) {
  std::unique_ptr<Interpreter> looping = startLooping();
  dom::Node after = looping->getState("after");

  std::unique_ptr<Interpreter> other(Interpreter::fromXML(
      chart("<datamodel><data id='k' expr='0'/></datamodel>"
            "<state id='a'><transition event='next' cond='++k == 1' target='b'/></state>"
            "<state id='b'/>", "a")));
  dom::Node b = other->getState("b");
  bool ran = returnsWithinBound([&] {
    other->start();
    other->waitForStabilization();
    other->receive(test::externalEvent("next"));
    other->waitForStabilization();
  });
  if (!ran) {
    ADD_FAILURE() << "another interpreter could not run while the loop ran";
    std::_Exit(1);
  }
  EXPECT_TRUE(Interpreter::isMember(b, other->getConfiguration()));
  if (!returnsWithinBound([&] { other.reset(); })) {
    ADD_FAILURE() << "deleting another interpreter did not return while the loop ran";
    std::_Exit(1);
  }
  // The loop is still running.
  EXPECT_FALSE(Interpreter::isMember(after, looping->getConfiguration()));

  if (!returnsWithinBound([&] { looping.reset(); })) {
    ADD_FAILURE() << "deleting the looping interpreter did not return";
    std::_Exit(1);
  }
}

}  // namespace
}  // namespace tavrix
