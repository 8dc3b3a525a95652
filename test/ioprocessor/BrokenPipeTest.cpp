// Writes into sockets whose peer has gone never end the process: each case
// runs in a child process with the default SIGPIPE disposition.
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "tavrix/Factory.h"

namespace tavrix {
namespace test {
namespace {

// The child runs the test program again from the start, so it makes its own
// server and threads.
class HttpBrokenPipeConcurrencyDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string post(const std::string& path, const std::string& name) {
  return "POST /" + path + " HTTP/1.1\r\nHost: h\r\n_scxmleventname: " + name +
         "\r\nContent-Length: 0\r\n\r\n";
}

// Pipelines a few hundred requests on each of a few connections and closes
// each at once, so that the server's replies meet closed sockets; then the
// server must still answer.
void pipelineAndHangUp() {
  signal(SIGPIPE, SIG_DFL);
  Interpreter* interpreter = idleInterpreter("brokenPipe");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));
  std::string batch;
  for (int i = 0; i < 400; i++) batch += post("brokenPipe", "p" + std::to_string(i));
  for (int round = 0; round < 30; round++) {
    int fd = connectLoopback(port);
    if (fd < 0) _exit(2);
    sendAll(fd, batch);
    if (round % 2) {
      // Half-closed first, then closed once replies flow: the server's next
      // writes meet a connection reset after the peer's end of input.
      shutdown(fd, SHUT_WR);
      readSome(fd, 2000, true);
    }
    close(fd);
  }
  int status = statusOf(rawRequest(port, post("brokenPipe", "after")));
  _exit(status == 200 ? 0 : 3);
}

// Writes into a socket whose peer is closed; true when the write failed
// with EPIPE (and so would have raised SIGPIPE where it is not blocked).
bool writeIntoClosedSocket() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  close(pair[1]);
  bool broken = write(pair[0], "x", 1) < 0 && errno == EPIPE;
  close(pair[0]);
  return broken;
}

std::atomic<int> brokenWrites{0};

// An I/O processor whose set-up runs on the interpreter's thread and whose
// sends run on the interpreter's delayed-event thread, the kind of thread
// that also carries the HTTP processor's outgoing requests.
class PipeWriter : public IOProcessor {
 public:
  IOProcessor* create(Interpreter*) override { return new PipeWriter(); }
  Data getDataModelVariables() override {
    if (writeIntoClosedSocket()) brokenWrites++;
    return Data();
  }
  void send(SendRequest&) override {
    if (writeIntoClosedSocket()) brokenWrites++;
  }
};

void writeOnLibraryThreads() {
  signal(SIGPIPE, SIG_DFL);
  Factory::registerIOProcessor("x-test-pipe-writer", new PipeWriter());
  Interpreter* interpreter = Interpreter::fromXML(
      "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"pipeWriter\" datamodel=\"ecmascript\">"
      "<state id=\"s\"><onentry><send type=\"x-test-pipe-writer\" event=\"e\"/>"
      "</onentry></state></scxml>");
  interpreter->start();
  for (int i = 0; i < 1000 && brokenWrites < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  _exit(brokenWrites == 2 ? 0 : 3);
}

TEST_F(HttpBrokenPipeConcurrencyDeathTest, RepliesIntoClosedConnectionsLeaveTheProcessAlive) {
  EXPECT_EXIT(pipelineAndHangUp(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpBrokenPipeConcurrencyDeathTest, WritesOnInterpreterThreadsLeaveTheProcessAlive) {
  EXPECT_EXIT(writeOnLibraryThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
