// An event that the data model cannot make current: its "error.execution"
// is processed once and feeds no further error events, the event itself goes
// on, and the interpreter stays usable and can be deleted.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// Waits for the interpreter to settle, for at most `limit`: one that never
// does is deleted (which ends its run and releases the wait) and the test
// fails instead of hanging.
bool settles(std::unique_ptr<Interpreter>& interpreter,
             std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::promise<void> settled;
  std::future<void> waited = settled.get_future();
  Interpreter* waitedFor = interpreter.get();
  std::thread waiter([waitedFor, &settled] {
    waitedFor->waitForStabilization();
    settled.set_value();
  });
  bool ready = waited.wait_for(limit) == std::future_status::ready;
  if (!ready) interpreter.reset();
  waiter.join();
  return ready;
}

const char* const kFailedErrorLine = "Cannot make event error.execution current";

TEST(InterpreterCurrentEvent, ThrowingEventSetterRaisesOneErrorPerEvent) {
  LogCapture log;
  StdoutCapture out;
  std::unique_ptr<Interpreter> i(Interpreter::fromXML(
      "<scxml datamodel='ecmascript'>"
      "<script>Object.defineProperty(this, '_event', {set: function (v) { throw new "
      "Error('guarded'); }, get: function () { return 'guarded'; }, configurable: true});"
      "</script>"
      "<state id='run'><transition event='error.execution'><log expr=\"'error'\"/></transition>"
      "<state id='s'><transition event='go' target='t'/></state>"
      "<state id='t'><transition event='back' target='s'/></state></state></scxml>"));
  i->start();
  ASSERT_TRUE(settles(i));
  i->receive(externalEvent("go"));
  ASSERT_TRUE(settles(i)) << "error events keep coming";
  EXPECT_EQ(configurationIds(*i), "run t");
  EXPECT_EQ(log.count(kFailedErrorLine), 1u);
  i->receive(externalEvent("back"));
  ASSERT_TRUE(settles(i));
  EXPECT_EQ(configurationIds(*i), "run s");
  EXPECT_EQ(log.count(kFailedErrorLine), 2u);
  EXPECT_EQ(log.count("Cannot make event back current"), 1u);
  i.reset();
  // One error event was processed for each of the two events.
  std::string printed = out.take();
  size_t errors = 0;
  for (size_t pos = printed.find("error\n"); pos != std::string::npos;
       pos = printed.find("error\n", pos + 1))
    ++errors;
  EXPECT_EQ(errors, 2u);
}

TEST(InterpreterCurrentEvent, FailedErrorEventIsSelectedOnce) {
  RecordingDataModel::reset();
  RecordingDataModel::script().failing = {"setEvent:go", "setEvent:error.execution"};
  LogCapture log;
  std::unique_ptr<Interpreter> i(Interpreter::fromXML(
      "<scxml datamodel='recording'><state id='s'>"
      "<transition event='error.execution' target='e'/><transition event='go' target='t'/>"
      "</state><state id='t'><transition event='error.execution' target='e'/></state>"
      "<state id='e'/></scxml>"));
  i->start();
  ASSERT_TRUE(settles(i));
  i->receive(externalEvent("go"));
  ASSERT_TRUE(settles(i)) << "error events keep coming";
  // The event went on to t; its error was taken there, once.
  EXPECT_EQ(configurationIds(*i), "e");
  EXPECT_EQ(RecordingDataModel::eventCount("error.execution"), 1);
  EXPECT_EQ(log.count(kFailedErrorLine), 1u);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
