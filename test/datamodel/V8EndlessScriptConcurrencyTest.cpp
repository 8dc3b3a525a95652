// A script that never returns: deleting its interpreter ends it, the
// destructor returns, and the other ECMAScript interpreters go on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "DataModelTestSupport.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace {

// Far above what a deletion takes on any machine: a deletion still running
// then is one that would never return. Not a measure of speed.
const auto kDeletionBound = std::chrono::seconds(60);

const char* const kEndless = "while (true) {}";

std::string chart(const std::string& body, const std::string& initial) {
  return "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
         "datamodel='ecmascript' initial='" +
         initial + "'>" + body + "</scxml>";
}

struct EndlessCase {
  const char* name;
  std::string document;
  // The state that is active once the endless script runs (or about to run);
  // empty when the script runs before any state is entered.
  const char* spinning;
  // Whether the interpreter is first run to idle and then handed "go".
  bool afterIdle;
  // Whether it is deleted while idle (the endless script is exit content).
  bool deleteIdle;
};

std::vector<EndlessCase> endlessCases() {
  const std::string s = kEndless;
  return {
      {"Onentry", chart("<state id='spin'><onentry><script>" + s +
                            "</script></onentry></state>", "spin"),
       "spin", false, false},
      // Targetless, so that the state stays active while the content runs.
      {"TransitionContent",
       chart("<state id='spin'><transition><script>" + s +
                 "</script></transition></state>", "spin"),
       "spin", false, false},
      {"Condition",
       chart("<state id='spin'><transition cond='(function () { " + s +
                 " })()' target='next'/></state><state id='next'/>", "spin"),
       "spin", false, false},
      {"StringConversion",
       chart("<state id='spin'><onentry><log expr='({ toString() { " + s +
                 " } })'/></onentry></state>", "spin"),
       "spin", false, false},
      {"TopLevelScript",
       chart("<script>" + s + "</script><state id='never'/>", "never"), "", false, false},
      {"AfterAnEvent",
       chart("<state id='idle'><transition event='go' target='spin'/></state>"
             "<state id='spin'><onentry><script>" + s + "</script></onentry></state>", "idle"),
       "spin", true, false},
      {"ExitContentOfAnIdleInterpreter",
       chart("<state id='idle'><onexit><script>" + s + "</script></onexit></state>", "idle"),
       "", true, true},
  };
}

void PrintTo(const EndlessCase& c, std::ostream* out) { *out << c.name; }

class EndlessScriptConcurrencyTest : public testing::TestWithParam<EndlessCase> {};

// Deletes on another thread; false when the deletion has not returned within
// the bound (the process is then ended, as the thread cannot be).
bool deleteWithinBound(std::unique_ptr<Interpreter> interpreter) {
  std::packaged_task<void()> deletion([&] { interpreter.reset(); });
  std::future<void> done = deletion.get_future();
  std::thread deleter(std::move(deletion));
  if (done.wait_for(kDeletionBound) != std::future_status::ready) {
    deleter.detach();
    return false;
  }
  deleter.join();
  return true;
}

// A new ECMAScript interpreter starts and evaluates a condition: the engine
// is free again.
void expectANewInterpreterEvaluates() {
  std::unique_ptr<Interpreter> other(Interpreter::fromXML(
      chart("<state id='a'><transition cond='1 + 1 == 2' target='b'/></state><state id='b'/>",
            "a")));
  dom::Node b = other->getState("b");
  other->start();
  other->waitForStabilization();
  EXPECT_TRUE(Interpreter::isMember(b, other->getConfiguration()));
}

TEST_P(EndlessScriptConcurrencyTest, DeletingEndsTheScriptAndOthersGoOn) {
  const EndlessCase& c = GetParam();
  // A bystander that evaluates on every event.
  std::unique_ptr<Interpreter> bystander(Interpreter::fromXML(
      chart("<datamodel><data id='n' expr='0'/></datamodel>"
            "<state id='a'><transition event='next' cond='++n == 1' target='b'/></state>"
            "<state id='b'/>", "a")));
  dom::Node b = bystander->getState("b");
  bystander->start();
  bystander->waitForStabilization();

  std::unique_ptr<Interpreter> endless(Interpreter::fromXML(c.document));
  dom::Node spinning = c.spinning[0] ? endless->getState(c.spinning) : dom::Node();
  endless->start();
  if (c.afterIdle) endless->waitForStabilization();
  if (!c.deleteIdle) {
    if (c.afterIdle) endless->receive(test::externalEvent("go"));
    while (!spinning.isNull() && !Interpreter::isMember(spinning, endless->getConfiguration()))
      std::this_thread::yield();
  }

  if (!deleteWithinBound(std::move(endless))) {
    ADD_FAILURE() << "deleting the interpreter did not return";
    std::_Exit(1);
  }

  bystander->receive(test::externalEvent("next"));
  bystander->waitForStabilization();
  EXPECT_TRUE(Interpreter::isMember(b, bystander->getConfiguration()));
}

INSTANTIATE_TEST_SUITE_P(Where, EndlessScriptConcurrencyTest, testing::ValuesIn(endlessCases()),
                         [](const testing::TestParamInfo<EndlessCase>& info) {
                           return std::string(info.param.name);
                         });

// An invoked child's endless script holds the engine, so its parent, handed
// an event whose condition needs the engine, waits for it: deleting the
// parent ends the child's script too.
TEST(EndlessScriptConcurrencyTest, DeletingTheParentEndsTheInvokedChildsScript) {
  std::unique_ptr<Interpreter> parent(Interpreter::fromXML(
      chart("<state id='p'><invoke type='scxml' src='file://" TAVRIX_TEST_DIR
            "/endless_child.scxml'/><transition event='go' cond='1 + 1 == 2' target='q'/></state>"
            "<state id='q'/>", "p")));
  parent->start();
  parent->waitForStabilization();
  // Time for the child to reach its script; should it not have, the parent
  // is not kept waiting and the deletion below is the easy case.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  parent->receive(test::externalEvent("go"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!deleteWithinBound(std::move(parent))) {
    ADD_FAILURE() << "deleting the parent did not return";
    std::_Exit(1);
  }

  expectANewInterpreterEvaluates();
}

// Two interpreters with endless scripts: while one spins, the other waits for
// the engine (anywhere in its start-up), so neither deletion can finish
// before the other's script has ended. Deleted at once, both return, and a
// third interpreter evaluates.
TEST(EndlessScriptConcurrencyTest, TwoEndlessScriptsDeletedAtOnce) {
  const std::string doc = chart("<state id='spin'><onentry><script>" + std::string(kEndless) +
                                    "</script></onentry></state>", "spin");
  std::unique_ptr<Interpreter> first(Interpreter::fromXML(doc));
  std::unique_ptr<Interpreter> second(Interpreter::fromXML(doc));
  dom::Node firstSpin = first->getState("spin");
  dom::Node secondSpin = second->getState("spin");
  first->start();
  second->start();
  while (!Interpreter::isMember(firstSpin, first->getConfiguration()) &&
         !Interpreter::isMember(secondSpin, second->getConfiguration()))
    std::this_thread::yield();
  auto firstDeleted = std::async(std::launch::async, deleteWithinBound, std::move(first));
  bool secondDeleted = deleteWithinBound(std::move(second));
  if (!firstDeleted.get() || !secondDeleted) {
    ADD_FAILURE() << "deleting the interpreters did not return";
    std::_Exit(1);
  }

  expectANewInterpreterEvaluates();
}

}  // namespace
}  // namespace tavrix
