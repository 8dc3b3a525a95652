// A script that allocates without end reaches the engine's heap limit: its
// evaluation fails with "error.execution", and the process and the other
// interpreters go on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DataModelTestSupport.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace {

std::string chart(const std::string& body, const std::string& initial) {
  return "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
         "datamodel='ecmascript' initial='" +
         initial + "'>" + body + "</scxml>";
}

// Runs `hog` as the first state's entry script; "error.execution" leads to
// "failed", where the error must name the heap limit to reach "understood"
// (an evaluation that needs the heap).
std::unique_ptr<Interpreter> runHog(const std::string& hog) {
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(chart(
      "<state id='hog'><onentry><script>" + hog + "</script></onentry>"
      "<transition event='error.execution' target='failed'/></state>"
      "<state id='failed'><transition cond=\"_event.data.exception.indexOf('heap limit') >= 0\""
      " target='understood'/></state>"
      "<state id='understood'/>",
      "hog")));
  interpreter->start();
  interpreter->waitForStabilization();
  return interpreter;
}

bool isActive(Interpreter& interpreter, const std::string& id) {
  return Interpreter::isMember(interpreter.getState(id), interpreter.getConfiguration());
}

// A chart that needs a few evaluations to reach "b": the engine works.
void expectAnotherInterpreterEvaluates() {
  std::unique_ptr<Interpreter> other(Interpreter::fromXML(chart(
      "<datamodel><data id='list' expr='[1, 2, 3]'/></datamodel>"
      "<state id='a'><transition cond=\"list.map(String).join('') == '123'\" target='b'/></state>"
      "<state id='b'/>",
      "a")));
  other->start();
  other->waitForStabilization();
  EXPECT_TRUE(isActive(*other, "b"));
}

TEST(V8HeapLimitTest, GarbageThatCanBeCollectedAfterwards) {
  std::unique_ptr<Interpreter> interpreter = runHog(
      "(function () { var kept = []; while (true) kept.push(new Array(65536).fill(0)); })()");
  // The heap is free again: the same interpreter evaluates the error.
  EXPECT_TRUE(isActive(*interpreter, "understood"));
  expectAnotherInterpreterEvaluates();
}

TEST(V8HeapLimitTest, AllocationsKeptReachableFromTheGlobal) {
  std::unique_ptr<Interpreter> interpreter =
      runHog("var hog = []; while (true) hog.push(new Array(65536).fill(hog.length));");
  // The heap stays full while this interpreter lives, so its own later
  // evaluations may fail too; but it has taken the error and lives on.
  EXPECT_TRUE(isActive(*interpreter, "failed") || isActive(*interpreter, "understood"));
  // Meanwhile another interpreter can still be made, run and deleted (its
  // evaluations may fail on the full heap).
  runHog("var small = [1, 2, 3];").reset();
  interpreter.reset();
  expectAnotherInterpreterEvaluates();
}

}  // namespace
}  // namespace tavrix
