// An interpreter runs its document at most once: a second interpret, run or
// start does nothing beyond one error line, and once the interpreter is
// deleted none of its paths is left on the HTTP server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "HttpTestSupport.h"
#include "common/LogCapture.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace {

const char* const kAlreadyRun = "has already run its document";

struct RunTwiceCase {
  const char* name;
  std::function<void(Interpreter&)> first;
  std::function<void(Interpreter&)> second;
};

void interpretIt(Interpreter& interpreter) { interpreter.interpret(); }
void runIt(Interpreter& interpreter) { Interpreter::run(&interpreter); }
void startIt(Interpreter& interpreter) {
  interpreter.start();
  interpreter.waitForStabilization();
}

void PrintTo(const RunTwiceCase& c, std::ostream* out) { *out << c.name; }

class RunOnceTest : public testing::TestWithParam<RunTwiceCase> {};

TEST_P(RunOnceTest, ASecondRunDoesNothingAndNoPathOutlivesTheInterpreter) {
  const RunTwiceCase& c = GetParam();
  const std::string name = std::string("runonce-") + c.name;
  // A chart that ends at once, so that a run on the caller's thread returns.
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' name='" + name +
      "' datamodel='ecmascript'><final id='end'/></scxml>"));

  test::LogCapture log;
  c.first(*interpreter);
  const std::string sessionId = interpreter->getSessionId();
  ASSERT_FALSE(sessionId.empty());
  ASSERT_TRUE(EventIOServerTestAccess::hasPath(name));
  ASSERT_TRUE(EventIOServerTestAccess::hasPath(name + "2"));
  EXPECT_EQ(0u, log.count(kAlreadyRun));

  c.second(*interpreter);
  EXPECT_EQ(1u, log.count(kAlreadyRun, google::GLOG_ERROR));
  EXPECT_EQ(sessionId, interpreter->getSessionId());
  EXPECT_FALSE(EventIOServerTestAccess::hasPath(name + "3"));

  interpreter.reset();
  EXPECT_FALSE(EventIOServerTestAccess::hasPath(name));
  EXPECT_FALSE(EventIOServerTestAccess::hasPath(name + "2"));
  std::string reply = test::rawRequest(EventIOServerTestAccess::instancePort(),
                                       "POST /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(404, test::statusOf(reply)) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RunOnceTest,
    testing::Values(RunTwiceCase{"InterpretTwice", interpretIt, interpretIt},
                    RunTwiceCase{"RunTwice", runIt, runIt},
                    RunTwiceCase{"StartAfterInterpret", interpretIt, startIt},
                    RunTwiceCase{"InterpretAfterStart", startIt, interpretIt},
                    RunTwiceCase{"StartTwice", startIt, startIt}),
    [](const testing::TestParamInfo<RunTwiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrix
