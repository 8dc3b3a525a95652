// Whole documents run with the ECMAScript data model: executable content,
// data binding, conditions, the current event and failed evaluations.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DataModelTestSupport.h"
#include "common/LogCapture.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace {

using test::externalEvent;
using test::fixtureText;
using test::linesOf;
using test::LogCapture;
using test::waitActive;

// The lines that begin with one of the prefixes the fixtures log with.
std::vector<std::string> logged(const std::string& out, const std::vector<std::string>& prefixes) {
  // Keeps the order of the output, so the tests below can compare whole sequences and catch a line
  // that is missing, repeated or out of place.
  std::vector<std::string> result;
  for (const std::string& line : linesOf(out))
    for (const std::string& prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) {
        result.push_back(line);
        // One match is enough: without leaving the inner loop, a line that begins with two of the
        // prefixes would be listed twice.
        break;
      }
  return result;
}

// The states are looked up before the start, and the chart has to reach "done" without being in
// "failed". The order of the log lines is then compared as a whole.
TEST(V8DocumentTest, ExecutableContentAndEarlyBinding) {
  testing::internal::CaptureStdout();
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(fixtureText("elements.scxml")));
  dom::Node done = interpreter->getState("done");
  dom::Node failed = interpreter->getState("failed");
  interpreter->start();
  interpreter->waitForStabilization();
  // "kept" arrives over HTTP after 300 ms; the cancelled send (100 ms) must
  // have been dropped by then.
  bool reachedDone = waitActive(*interpreter, done, 5000);
  // The configuration has to be read while the interpreter exists, so both results are stored
  // before it is deleted.
  bool reachedFailed = Interpreter::isMember(failed, interpreter->getConfiguration());
  // Deleted before the capture ends, so that whatever it prints up to its end is in the text.
  interpreter.reset();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(reachedDone) << out;
  EXPECT_FALSE(reachedFailed);
  std::vector<std::string> expected = {
      "sum=14",
      "after loop=3,2",
      "file=42 from file",
      "tree=tree 2abon",
      "scripts=8 helpers",
      "if=first",
      "if=else",
      "type=internal name=internal.go",
      "in=truefalsetruefalsefalse",
      "type=external name=kept",
  };
  // "empty array" is among the prefixes but has no expected line: any output that begins with it
  // makes the comparison fail.
  EXPECT_EQ(logged(out, {"sum=", "after loop=", "empty array", "file=", "tree=", "scripts=",
                         "if=", "type=", "in="}),
            expected)
      << out;
}

// Starting and three "go" events give four expected lines, alternating between "first:" and
// "second:". The first "first:" line shows three values as undefined; the later one shows a number
// and two objects, as the data has been initialised by then. The two "second:" lines are equal.
TEST(V8DocumentTest, LateBindingInitialisesStateDataOnFirstEntry) {
  testing::internal::CaptureStdout();
  {
    // The inner block ends the interpreter's life before the captured output is read.
    std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(fixtureText("late.scxml")));
    interpreter->start();
    interpreter->waitForStabilization();
    // Each event is handled to the end before the next is sent, which keeps the log order fixed.
    for (int i = 0; i < 3; ++i) {
      interpreter->receive(externalEvent("go"));
      interpreter->waitForStabilization();
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> expected = {
      "first: top undefined undefined undefined",
      "second: 42 42 leaf fromTreex",
      "first: top number object object",
      "second: 42 42 leaf fromTreex",
  };
  EXPECT_EQ(logged(out, {"first:", "second:"}), expected) << out;
}

// Two channels are checked: what the chart itself logs goes through the captured standard output,
// while the messages about failed evaluations are looked for in the LogCapture.
TEST(V8DocumentTest, FailuresAreLoggedQueuedOnceAndTheDocumentGoesOn) {
  LogCapture log;
  testing::internal::CaptureStdout();
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(fixtureText("failures.scxml")));
  dom::Node sawError = interpreter->getState("sawError");
  dom::Node wrong = interpreter->getState("wrong");
  interpreter->start();
  interpreter->waitForStabilization();
  interpreter->receive(externalEvent("report"));
  interpreter->waitForStabilization();
  interpreter->receive(externalEvent("bad"));
  interpreter->waitForStabilization();
  bool inSawError = Interpreter::isMember(sawError, interpreter->getConfiguration());
  bool inWrong = Interpreter::isMember(wrong, interpreter->getConfiguration());
  interpreter.reset();
  std::string out = testing::internal::GetCapturedStdout();

  // Five failures, five error events: line numbers are numbers, the syntax
  // error's on its second line.
  std::vector<std::string> expected = {"still running", "errors=5 lines=1n 2n 1n 1n 1n "};
  EXPECT_EQ(logged(out, {"still running", "errors="}), expected) << out;
  EXPECT_TRUE(inSawError);
  EXPECT_FALSE(inWrong);

  // The four counts add up to 2 + 2 + 1 + 1 = 6, one more than the five errors the chart reports;
  // "bad" is sent after "report".
  EXPECT_EQ(log.count("Syntax error while executing script element"), 2u);
  EXPECT_EQ(log.count("Syntax error in attributes of assign element:"), 2u);
  EXPECT_EQ(log.count("Syntax error in expr attribute of log element:"), 1u);
  EXPECT_EQ(log.count("Syntax error in cond attribute of transition element:"), 1u);
  // The logged events carry the engine's report.
  EXPECT_TRUE(log.contains("Error: thrown on purpose"));
  EXPECT_TRUE(log.contains("SyntaxError: Unexpected token ';'"));
  EXPECT_TRUE(log.contains("ReferenceError: undefinedVariable is not defined"));
  EXPECT_TRUE(log.contains("ReferenceError: nosuch is not defined"));
}

// Both transitions lack a target, so "s" stays active for every event. Transitions are tried in
// document order and "*" matches error.execution too, so without its condition the first one would
// take the errors and the "error " line would not be logged.
const char* const kEventProbe = R"(<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0"
    datamodel="ecmascript" initial="s">
  <state id="s">
    <transition event="*" cond="_event.name != 'error.execution'">
      <log expr="'event ' + _event.name + ' ' + _event.type + ' ' + (typeof _event.data) + ' ' + _event.data"/>
    </transition>
    <transition event="error.execution">
      <log expr="'error ' + _event.data.exception"/>
    </transition>
  </state>
</scxml>)";

TEST(V8DocumentTest, ReceivedPayloadsAndAFailingPayloadAtom) {
  LogCapture log;
  testing::internal::CaptureStdout();
  {
    std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(kEventProbe));
    interpreter->start();
    interpreter->waitForStabilization();
    Event verbatim = externalEvent("verbatim");
    // Assigning through the base class replaces just the payload; the event keeps the name and
    // type it was made with.
    static_cast<Data&>(verbatim) = Data("3", Data::VERBATIM);
    Event interpreted = externalEvent("interpreted");
    // An interpreted atom is evaluated as an expression: "2 + 2" arrives as the number 4, whereas
    // the verbatim "3" above stays a string.
    static_cast<Data&>(interpreted) = Data("2 + 2", Data::INTERPRETED);
    Event platform = externalEvent("platform");
    platform.type = Event::PLATFORM;
    Event failing = externalEvent("failing");
    // Evaluating this name throws a ReferenceError, which the chart gets as error.execution and
    // logs with its second transition.
    static_cast<Data&>(failing) = Data("missingName", Data::INTERPRETED);
    // "after" comes last to show that the chart still handles events once a payload has failed.
    // Waiting after each event puts the error's line before that of "after".
    for (const Event& e : {verbatim, interpreted, platform, failing, externalEvent("after")}) {
      interpreter->receive(e);
      interpreter->waitForStabilization();
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines = logged(out, {"event ", "error "});
  // The failing event may or may not still select its transitions; either way
  // its error is processed and the next event is handled.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("event failing", 0) == 0; }),
              lines.end());
  std::vector<std::string> expected = {
      "event verbatim external string 3",
      "event interpreted external number 4",
      "event platform platform string ",
      "error ReferenceError: missingName is not defined",
      "event after external string ",
  };
  EXPECT_EQ(lines, expected) << out;
}

// A chart's name becomes part of its I/O processors' locations: whatever it
// holds, the chart reads its own location, and nothing of the name runs.
TEST(V8DocumentTest, AChartReadsItsOwnLocationWhateverItsName) {
  // Each name would break a double-quoted script literal if pasted in unescaped: the first closes
  // it early, the second ends in a backslash that would escape the closing quote, and the third
  // would turn it into an expression that sets a global.
  const char* const names[] = {
      "with\"quote",
      "with\\backslash\\",
      "x\" + (globalThis.injected = 1) + \"",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LogCapture log;
    // Started and ended within each pass, as GoogleTest allows one capture of standard output at a
    // time.
    testing::internal::CaptureStdout();
    // The name is put unescaped into a single-quoted XML attribute, so names added to the list
    // must not hold a single quote, "<" or "&". The first transition needs both that "injected" is
    // undeclared and that the location ends in the name; otherwise the second, unconditional one
    // leads to "wrong".
    std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(
        std::string("<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
                    "datamodel='ecmascript' initial='check' name='") +
        name +
        "'><state id='check'>"
        "<transition cond=\"typeof injected == 'undefined' &amp;&amp; "
        "_ioprocessors['basichttp'].location.endsWith('/' + _name)\" target='ok'/>"
        "<transition target='wrong'/></state>"
        "<state id='ok'/><state id='wrong'/></scxml>"));
    dom::Node ok = interpreter->getState("ok");
    interpreter->start();
    interpreter->waitForStabilization();
    bool reachedOk = Interpreter::isMember(ok, interpreter->getConfiguration());
    interpreter.reset();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reachedOk) << out;
    EXPECT_FALSE(log.contains("Syntax error when setting _ioprocessors"));
  }
}

// The attributes of a data element's children are values, whatever they hold.
TEST(V8DocumentTest, DataContentWithQuotesKeepsItsText) {
  LogCapture log;
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
      "datamodel='ecmascript' initial='check'><datamodel><data id='d'>"
      "<item text='say \"hi\"' path='C:\\dir\\'/>"
      "<item text=\"it's\" crafted='x\" + (globalThis.injected = 1) + \"'/>"
      "</data></datamodel><state id='check'>"
      "<transition cond=\"d.item[0].text == 'say \\&quot;hi\\&quot;' &amp;&amp; "
      "d.item[0].path == 'C:\\\\dir\\\\' &amp;&amp; d.item[1].text == &quot;it's&quot; &amp;&amp; "
      "d.item[1].crafted.indexOf('globalThis') == 6 &amp;&amp; "
      "typeof injected == 'undefined'\" target='ok'/>"
      "<transition target='wrong'/></state>"
      "<state id='ok'/><state id='wrong'/></scxml>"));
  dom::Node ok = interpreter->getState("ok");
  interpreter->start();
  interpreter->waitForStabilization();
  EXPECT_TRUE(Interpreter::isMember(ok, interpreter->getConfiguration()));
  EXPECT_FALSE(log.contains("Syntax error in data element"));
}

// A received event's keys (header names) cannot make a foreach over its
// payload iterate more often than the payload has entries.
TEST(V8DocumentTest, AForeachOverAPayloadIteratesAtMostItsEntries) {
  // The loop counts its iterations in "n". With the keys "0" and "9", a loop over every index up
  // to the highest would make n = 10 and lead to "wrong"; one pass per entry gives 2. The
  // transition out of "counted" has no event of its own, so its condition still reads the payload
  // of "posted" and checks that the entry under 9 kept its value.
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
      "datamodel='ecmascript' initial='wait'><datamodel><data id='n' expr='0'/></datamodel>"
      "<state id='wait'><transition event='posted' target='counted'>"
      "<foreach array='_event.data' item='v'><assign location='n' expr='n + 1'/></foreach>"
      "</transition></state>"
      "<state id='counted'><transition cond='n &lt;= 2 &amp;&amp; _event.data[9] == \"b\"' "
      "target='ok'/><transition target='wrong'/></state>"
      "<state id='ok'/><state id='wrong'/></scxml>"));
  dom::Node ok = interpreter->getState("ok");
  interpreter->start();
  interpreter->waitForStabilization();
  Event posted = externalEvent("posted");
  posted.compound["0"] = Data("a", Data::VERBATIM);
  posted.compound["9"] = Data("b", Data::VERBATIM);
  interpreter->receive(posted);
  interpreter->waitForStabilization();
  EXPECT_TRUE(Interpreter::isMember(ok, interpreter->getConfiguration()));
}

}  // namespace
}  // namespace tavrix
