// Requests whose end HTTP/1.1 readers could find in different places are
// answered 400 and their connection closed: the bytes a proxy in front
// would take for their body never reach an interpreter as a second request.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"

namespace tavrix {
namespace test {
namespace {

// A complete request, hidden where a lenient reader sees a body.
const std::string kHidden =
    "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: hidden\r\nContent-Length: 0\r\n\r\n";
const std::string kLength = std::to_string(kHidden.size());

struct FramingCase {
  const char* what;
  std::string request;  // sent as it stands, on one connection
  bool sound;
};

const FramingCase kCases[] = {
    {"two lengths that differ",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length: 3\r\nContent-Length: " + std::to_string(3 + kHidden.size()) +
         "\r\n\r\nabc" + kHidden,
     false},
    {"a blank before the colon",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length : " + kLength + "\r\n\r\n" + kHidden,
     false},
    {"a tab before the colon",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length\t: " + kLength + "\r\n\r\n" + kHidden,
     false},
    {"a blank before the colon of another field",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname : first\r\nContent-Length: 0\r\n\r\n" +
         kHidden,
     false},
    {"a signed length",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length: +3\r\n\r\nabc" + kHidden,
     false},
    {"a length and a chunked coding",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(5 + kHidden.size()) +
         "\r\n\r\n0\r\n\r\n" + kHidden,
     false},
    {"a coding that is not chunked last",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + kHidden,
     false},
    {"a body declared for GET",
     "GET /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length: " + kLength + "\r\n\r\n" + kHidden,
     false},
    {"the same length twice",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Content-Length: 3\r\ncontent-length: 03\r\n\r\nabc" + kHidden,
     true},
    {"a chunked body",
     "POST /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\n"
     "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + kHidden,
     true},
    {"GET with a zero length",
     "GET /framing HTTP/1.1\r\nHost: h\r\n_scxmleventname: first\r\nContent-Length: 0\r\n\r\n" +
         kHidden,
     true},
};

TEST(HttpRequestFramingConcurrencyTest, DoubtfulFramingIsRefusedAndEndsTheConnection) {
  Interpreter* interpreter = idleInterpreter("framing");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));

  for (const FramingCase& c : kCases) {
    SCOPED_TRACE(c.what);
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, c.request));
    // A refused request: everything until the server closes. A sound one:
    // until both answers came.
    std::string replies;
    if (c.sound) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (occurrences(replies, "HTTP/1.1 200") < 2 && std::chrono::steady_clock::now() < deadline)
        replies += readSome(fd, 100);
    } else {
      replies = readSome(fd, 10000);
    }
    Event ev;
    if (c.sound) {
      // Two requests, two answers, two events in order; the connection stays.
      EXPECT_EQ(occurrences(replies, "HTTP/1.1 200"), 2u) << replies;
      ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
      EXPECT_EQ(ev.name, "first");
      ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
      EXPECT_EQ(ev.name, "hidden");
    } else {
      EXPECT_EQ(statusOf(replies), 400) << replies;
      EXPECT_EQ(occurrences(replies, "HTTP/1."), 1u) << replies;
      // Closed by the server: the next read finds the end at once.
      pollfd pfd{fd, POLLIN, 0};
      char byte;
      EXPECT_EQ(poll(&pfd, 1, 0), 1);
      EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
      // Neither request was delivered.
      EXPECT_FALSE(InterpreterProbe::popExternal(interpreter, ev, 200)) << ev.name;
    }
    close(fd);
  }
  delete processor;
  delete interpreter;
}

}  // namespace
}  // namespace test
}  // namespace tavrix
