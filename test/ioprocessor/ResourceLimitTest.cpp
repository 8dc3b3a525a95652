// A process that runs out of descriptors or threads goes on: what cannot get
// them fails alone and says so. Each shortage is made in a child process of
// its own, with its limit lowered there; and an idle interpreter holds few
// descriptors, so that a process under the common limits runs many.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/Events.h"
#include "common/LogCapture.h"
#include "common/ResourceLimits.h"
#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"

namespace tavrix {
namespace test {
namespace {

const std::string kDir = TAVRIX_TEST_DIR;

class ResourceLimitDeathTest : public ThreadsafeDeathTest {};

const char* const kToggle =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'>"
    "<state id='a'><transition event='go' target='b'/></state>"
    "<state id='b'/></scxml>";

std::string post(const std::string& path, const std::string& name) {
  return "POST /" + path + " HTTP/1.1\r\nHost: h\r\n_scxmleventname: " + name +
         "\r\nContent-Length: 0\r\n\r\n";
}

bool inState(Interpreter* interpreter, const std::string& id) {
  for (const dom::Node& state : interpreter->getConfiguration())
    if (state.getAttribute("id") == id) return true;
  return false;
}

struct Shortage {
  const char* name;
  bool (*lower)();  // lowers the limit, leaving room for a few interpreters
};

bool fewDescriptors() { return lowerDescriptorLimit(150); }
bool fewThreads() { return lowerThreadLimit(30); }

const Shortage kShortages[] = {{"descriptors", fewDescriptors}, {"threads", fewThreads}};

// Starts interpreters until one cannot be started; the ones that run go on
// running, and every one is deleted.
void startUntilShort(const Shortage& shortage) {
  LogCapture log;
  std::vector<std::unique_ptr<Interpreter>> made;
  made.emplace_back(Interpreter::fromXML(kToggle));
  Interpreter* first = made.back().get();
  if (!first->start()) failChild(2, "the first interpreter did not start");
  first->waitForStabilization();
  if (!shortage.lower()) failChild(2, "the limit could not be lowered");

  size_t failedAt = 0;
  for (size_t i = 1; i <= 1000 && failedAt == 0; ++i) {
    made.emplace_back(Interpreter::fromXML(kToggle));
    Interpreter* next = made.back().get();
    const bool started = next->start();
    // Returns at once after a failed start, or once the run that began
    // ended for want of its I/O processors.
    next->waitForStabilization();
    if (!started && !next->startFailed()) failChild(3, "start failed, startFailed says not");
    if (!started || next->startFailed()) failedAt = i;
  }
  if (failedAt == 0) failChild(4, "every start succeeded");
  if (!log.contains("The interpreter cannot", google::GLOG_ERROR))
    failChild(5, "the failed start was not reported");
  if (failedAt > 1 && !inState(made[failedAt - 1].get(), "a"))
    failChild(6, "the last interpreter that started is not in its first state");

  first->receive(externalEvent("go"));
  first->waitForStabilization();
  if (!inState(first, "b")) failChild(7, "an interpreter that runs did not take its event");
  made.clear();
  _exit(0);
}

TEST_F(ResourceLimitDeathTest, StartsUntilResourcesRunOutFailAloneAndEverythingIsDeleted) {
  for (const Shortage& shortage : kShortages) {
    SCOPED_TRACE(shortage.name);
    if (shortage.lower == fewThreads && !canLowerThreadLimit()) {
      std::cout << "thread shortage skipped: the thread limit binds only when run as root\n";
      continue;
    }
    EXPECT_EXIT(startUntilShort(shortage), ::testing::ExitedWithCode(0), "");
  }
}

// The HTTP server's descriptors are all taken by a peer's idle connections;
// then an event posted on a connection the peer opened first makes the chart
// invoke a child, which has no descriptors to run on.
void invokeWhileAPeerHoldsTheDescriptors() {
  LogCapture log;
  std::unique_ptr<Interpreter> parent(Interpreter::fromURI(kDir + "/invoke_on_event.scxml"));
  if (!parent->start()) failChild(2, "the parent did not start");
  parent->waitForStabilization();
  IOProcessor* processor = InterpreterProbe::ioProcessors(parent.get())["basichttp"];
  const uint16_t port = portOf(locationOf(processor));
  const std::string path = pathOf(locationOf(processor));
  // Taken by the server (answered) before the peer comes; it stays open.
  int poster = connectLoopback(port);
  if (poster < 0) failChild(2, "no connection for the event");
  sendAll(poster, post(path, "hello"));
  if (statusOf(readSome(poster, 5000, true)) != 200) failChild(2, "the first event was not taken");

  // Without the server's reserve, the peer can take every descriptor.
  AcceptPause::setReserveForTests(0);
  if (!lowerDescriptorLimit(40)) failChild(2, "the limit could not be lowered");
  // Far more connections than the descriptors left.
  const pid_t peer = forkIdlePeer(port, 100);
  if (peer < 0) failChild(2, "the peer did not start");
  // The server takes connections until it has no descriptor left (or keeps
  // those it sets aside): wait until it has stopped taking them.
  size_t open = descriptorsInUse();
  for (int steady = 0, i = 0; i < 400 && steady < 20; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    size_t now = descriptorsInUse();
    steady = now == open ? steady + 1 : 0;
    open = now;
  }
  if (aDescriptorIsFree()) failChild(2, "the peer did not take every descriptor");

  sendAll(poster, post(path, "invoke"));
  if (statusOf(readSome(poster, 5000, true)) != 200) failChild(3, "the event was not taken");
  parent->waitForStabilization();
  if (!inState(parent.get(), "invoking")) failChild(4, "the parent did not enter the invoking state");
  if (!log.contains("Could not start the invoked interpreter"))
    failChild(5, "the invocation without descriptors was not reported");

  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  close(poster);
  parent.reset();
  _exit(0);
}

TEST_F(ResourceLimitDeathTest, APeerHoldingTheDescriptorsCannotEndTheProcessByAnInvocation) {
  EXPECT_EXIT(invokeWhileAPeerHoldsTheDescriptors(), ::testing::ExitedWithCode(0), "");
}

// Counted from the process's descriptor table while they idle, after one
// interpreter has made what the process shares (the server, its listener).
TEST(ResourceLimitTest, AnIdleStartedInterpreterHoldsAtMostTwelveDescriptors) {
  const size_t kBound = 12;
  const size_t kInterpreters = 8;
  const char* const kDocuments[] = {
      kToggle,
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' datamodel='ecmascript'>"
      "<datamodel><data id='n' expr='1'/></datamodel><state id='a'/></scxml>"};
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    std::unique_ptr<Interpreter> warm(Interpreter::fromXML(document));
    ASSERT_TRUE(warm->start());
    warm->waitForStabilization();
    const size_t before = openDescriptors();
    std::vector<std::unique_ptr<Interpreter>> idle;
    for (size_t i = 0; i < kInterpreters; ++i) {
      idle.emplace_back(Interpreter::fromXML(document));
      ASSERT_TRUE(idle.back()->start());
      idle.back()->waitForStabilization();
    }
    const size_t held = openDescriptors() - before;
    std::cout << held / double(kInterpreters) << " descriptors per idle interpreter\n";
    EXPECT_LE(held, kBound * kInterpreters);
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
