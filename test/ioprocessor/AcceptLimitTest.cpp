// At the descriptor limit the server pauses accepting instead of spinning,
// reports the failure about once a second, and resumes by itself once
// descriptors are free again; before the limit it leaves a reserve of
// descriptors free, in which interpreters still start while a peer holds
// many connections. Runs in a child process with a lowered limit.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/DocumentSupport.h"
#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"

namespace tavrix {
namespace test {
namespace {

class HttpAcceptLimitConcurrencyDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Descriptors open now; all of them when none is left to count with.
size_t openDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
  }
  size_t n = 0;
  for (auto& entry : entries) n += entry.exists() ? 1 : 0;
  return n;
}

// Lines of the file behind `fd` that mention accepting.
size_t acceptLines(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  for (off_t at = 0; (n = pread(fd, buf, sizeof(buf), at)) > 0; at += n) text.append(buf, n);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t lines = 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (text.substr(start, end - start).find("accept") != std::string::npos) lines++;
  return lines;
}

pid_t clients = 0;

// Posts an event to `path` until the server answers 200, for about five
// seconds at most; returns the last status.
int statusOnceServed(uint16_t port, const std::string& path) {
  int status = 0;
  for (int i = 0; i < 50 && status != 200; i++) {
    status = statusOf(rawRequest(port, "POST /" + path + " HTTP/1.1\r\nHost: h\r\n"
                                       "_scxmleventname: after\r\n\r\n", 2000));
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

void fail(int realErr, int code, const std::string& why) {
  if (clients > 0) kill(clients, SIGKILL);
  std::string line = why + "\n";
  ssize_t ignored = write(realErr, line.data(), line.size());
  (void)ignored;
  _exit(code);
}

void acceptAtTheLimit() {
  // Everything the child writes (glog's lines and libevent's own) goes to a
  // file, to be counted.
  int realErr = dup(2);
  FILE* log = tmpfile();
  if (log == nullptr) fail(realErr, 2, "no log file");
  dup2(fileno(log), 2);

  // Without a reserve the server takes descriptors up to the limit.
  AcceptPause::setReserveForTests(0);
  Interpreter* interpreter = idleInterpreter("acceptLimit");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));

  struct rlimit low;
  getrlimit(RLIMIT_NOFILE, &low);
  low.rlim_cur = openDescriptors() + 24;
  setrlimit(RLIMIT_NOFILE, &low);

  // Far more connections than the server has descriptors for, from a
  // process of their own, so that the ones it cannot accept wait in its
  // listen queue.
  clients = forkIdlePeer(port, 100);
  if (clients < 0) fail(realErr, 2, "clients did not start");

  int logFd = fileno(log);
  for (int i = 0; i < 500 && acceptLines(logFd) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (acceptLines(logFd) == 0) fail(realErr, 3, "accepting never failed");

  // Over three seconds at the limit: a line about once a second, and the
  // accept attempts of a paused listener, not of a spinning one.
  size_t linesBefore = acceptLines(logFd);
  size_t failuresBefore = EventIOServerTestAccess::acceptFailures();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  size_t lines = acceptLines(logFd) - linesBefore;
  size_t failures = EventIOServerTestAccess::acceptFailures() - failuresBefore;
  if (lines > 5) fail(realErr, 4, "log lines in 3 s: " + std::to_string(lines));
  if (failures == 0 || failures > 60) fail(realErr, 5, "failed accepts in 3 s: " + std::to_string(failures));

  // The clients go; the server gets its descriptors back and serves again.
  kill(clients, SIGKILL);
  waitpid(clients, nullptr, 0);
  int status = statusOnceServed(port, "acceptLimit");
  if (status != 200) fail(realErr, 6, "not served after the clients went: " + std::to_string(status));
  _exit(0);
}

TEST_F(HttpAcceptLimitConcurrencyDeathTest, AtTheDescriptorLimitAcceptingPausesAndResumes) {
  EXPECT_EXIT(acceptAtTheLimit(), ::testing::ExitedWithCode(0), "");
}

// Waits until the number of open descriptors has stayed the same for a
// second (at most 20 s); returns it.
size_t settledDescriptors() {
  size_t last = openDescriptors();
  for (int still = 0, round = 0; still < 10 && round < 200; round++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t now = openDescriptors();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

void keepTheReserve() {
  int realErr = dup(2);
  Interpreter* interpreter = idleInterpreter("reserve");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));

  struct rlimit low;
  getrlimit(RLIMIT_NOFILE, &low);
  low.rlim_cur = openDescriptors() + 200;
  setrlimit(RLIMIT_NOFILE, &low);

  // A peer that opens far more connections than there are descriptors, and
  // holds them idle.
  clients = forkIdlePeer(port, 500);
  if (clients < 0) fail(realErr, 2, "clients did not start");

  // The server takes connections until only the reserve is left free (the
  // last one it accepts may take one of it; the count takes one more).
  size_t open = settledDescriptors();
  size_t free = low.rlim_cur - open;
  if (free + 2 < AcceptPause::kReserveDescriptors)
    fail(realErr, 3, "the server took the reserve: " + std::to_string(free) + " free");
  if (free > AcceptPause::kReserveDescriptors + 8)
    fail(realErr, 3, "the server stopped early: " + std::to_string(free) + " free");

  // An interpreter with a data model and processors of its own starts in it.
  Interpreter* started =
      Interpreter::fromXML(doc("reserveStarted", "<state id=\"s\"/>", "ecmascript"));
  started->start();
  if (!inState(started, "s")) fail(realErr, 4, "no interpreter started in the reserve");

  // The peer goes; the server accepts and serves again.
  kill(clients, SIGKILL);
  waitpid(clients, nullptr, 0);
  int status = statusOnceServed(port, "reserve");
  if (status != 200) fail(realErr, 5, "not served after the peer went: " + std::to_string(status));
  delete started;
  delete processor;
  delete interpreter;
  _exit(0);
}

TEST_F(HttpAcceptLimitConcurrencyDeathTest, APeerHoldingConnectionsLeavesTheReserveFree) {
  EXPECT_EXIT(keepTheReserve(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
