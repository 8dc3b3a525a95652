// A peer that dribbles its header block loses its connection once the block
// has taken longer than the server's bound from its first byte; peers that
// idle between requests or send a body slowly keep theirs.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"

namespace tavrix {
namespace test {
namespace {

const int kBoundMs = 800;

class HttpSlowHeadersConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interpreter = idleInterpreter("slowHeaders");
    processor = Factory::getIOProcessor("basichttp", interpreter);
    port = portOf(locationOf(processor));
    EventIOServerTestAccess::setHeaderTimeoutMs(kBoundMs);
  }
  void TearDown() override {
    EventIOServerTestAccess::setHeaderTimeoutMs(30 * 1000);
    delete processor;
    delete interpreter;
  }
  static size_t openDescriptors() {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
  }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  Interpreter* interpreter = nullptr;
  IOProcessor* processor = nullptr;
  uint16_t port = 0;
};

TEST_F(HttpSlowHeadersConcurrencyTest, DribbledHeaderBlockLosesItsConnection) {
  int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  // Each line comes well within the idle time-out; the block as a whole
  // would take five times the bound.
  const int lines = 25, gapMs = kBoundMs / 5;
  bool closed = false;
  ASSERT_TRUE(sendAll(fd, "POST /slowHeaders HTTP/1.1\r\n"));
  for (int i = 0; i < lines && !closed; i++) {
    pause(gapMs);
    if (!sendAll(fd, "h" + std::to_string(i) + ": v\r\n")) closed = true;
    char byte;
    if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0) closed = true;
  }
  if (!closed) {
    sendAll(fd, "_scxmleventname: dribbled\r\n\r\n");
    EXPECT_NE(statusOf(readSome(fd, 2000, true)), 200);
  }
  EXPECT_TRUE(closed);
  close(fd);
  Event ev;
  EXPECT_FALSE(InterpreterProbe::popExternal(interpreter, ev, 300));

  // Others are served as before.
  EXPECT_EQ(statusOf(rawRequest(port, "POST /slowHeaders HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: fast\r\n\r\n")),
            200);
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "fast");
}

TEST_F(HttpSlowHeadersConcurrencyTest, IdleTimeAndASlowBodyDoNotCount) {
  int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  // Idle longer than the bound before the first byte and between requests.
  pause(kBoundMs * 2);
  ASSERT_TRUE(sendAll(fd, "POST /slowHeaders HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n\r\n"));
  EXPECT_EQ(statusOf(readSome(fd, 2000, true)), 200);
  pause(kBoundMs * 2);
  // Headers at once, then a body that takes longer than the bound.
  ASSERT_TRUE(sendAll(fd, "POST /slowHeaders HTTP/1.1\r\nHost: h\r\n_scxmleventname: second\r\n"
                          "Content-Length: 6\r\n\r\n"));
  for (char c : std::string("abcdef")) {
    pause(kBoundMs / 3);
    ASSERT_TRUE(sendAll(fd, std::string(1, c)));
  }
  EXPECT_EQ(statusOf(readSome(fd, 2000, true)), 200);
  close(fd);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "first");
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "second");
  EXPECT_EQ(ev.compound["content"].atom, "abcdef");
}

TEST_F(HttpSlowHeadersConcurrencyTest, PipelinedRequestsAreEachServedAndNoWatchOutlivesItsConnection) {
  size_t before = EventIOServerTestAccess::watchedConnections();
  size_t fdsBefore = openDescriptors();
  std::string batch;
  for (int i = 0; i < 50; i++)
    batch += "POST /slowHeaders HTTP/1.1\r\nHost: h\r\n_scxmleventname: p\r\n\r\n";
  // The last request is left unfinished: its deadline ends the connection.
  batch += "POST /slowHeaders HTTP/1.1\r\nHost: h\r\n";
  int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, batch));
  std::string replies = readSome(fd, kBoundMs * 4);
  close(fd);
  size_t oks = 0;
  for (size_t at = replies.find("200 OK"); at != std::string::npos;
       at = replies.find("200 OK", at + 1))
    oks++;
  EXPECT_EQ(oks, 50u);
  Event ev;
  size_t events = 0;
  while (InterpreterProbe::popExternal(interpreter, ev, 300)) events++;
  EXPECT_EQ(events, 50u);

  // Connections that end every which way leave no watch behind.
  rawRequest(port, "GARBAGE\r\n\r\n", 1000);
  rawRequest(port, "POST /nowhere HTTP/1.1\r\nHost: h\r\n\r\n", 1000);
  rawRequest(port, "POST /slowHeaders HTTP/1.0\r\n\r\n", 1000);
  int half = connectLoopback(port);
  sendAll(half, "POST /slowHeaders HTTP/1.1\r\nHo");
  close(half);
  // The server notices each close on its own thread; a loaded machine may
  // take a while.
  for (int i = 0; i < 1000 && (EventIOServerTestAccess::watchedConnections() != before ||
                               openDescriptors() != fdsBefore);
       i++)
    pause(20);
  EXPECT_EQ(EventIOServerTestAccess::watchedConnections(), before);
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
