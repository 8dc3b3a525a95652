// Requests pipelined on one kept-alive connection reach their interpreter in
// the order sent; a peer that sends requests without reading the replies is
// no longer read from once its unanswered requests pass a bound, and is read
// again, every request answered, once it reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/DocumentSupport.h"

namespace tavrix {
namespace test {
namespace {

std::string request(const std::string& path, int n, size_t bodySize) {
  return "POST /" + path + " HTTP/1.1\r\nHost: h\r\n_scxmleventname: e" + std::to_string(n) +
         "\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n" +
         std::string(bodySize, 'b');
}

// Writes `stream` on a new connection to `port` while reading what comes
// back, until `replies` lines beginning with `status` arrived or nothing came
// for `quietRounds` reads of 100 ms; returns what was read.
std::string exchange(uint16_t port, const std::string& stream, size_t replies,
                     const std::string& status, int quietRounds) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  std::string got;
  std::thread reader([&] {
    for (int quiet = 0; quiet < quietRounds && occurrences(got, status) < replies;) {
      std::string more = readSome(fd, 100);
      quiet = more.empty() ? quiet + 1 : 0;
      got += more;
    }
  });
  sendAll(fd, stream);
  reader.join();
  close(fd);
  return got;
}

TEST(HttpPipeliningConcurrencyTest, RequestsOfOneConnectionArriveInTheOrderSent) {
  Interpreter* interpreter = idleInterpreter("pipelined");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));

  // Written at once, of varying sizes, so that requests end anywhere in what
  // one read of the server takes.
  const int kRequests = 300;
  std::string stream;
  for (int i = 0; i < kRequests; i++) stream += request("pipelined", i, (i * 37) % 3000);
  std::string replies = exchange(port, stream, kRequests, "HTTP/1.1 ", 50);
  EXPECT_EQ(occurrences(replies, "HTTP/1.1 200 OK"), static_cast<size_t>(kRequests));

  for (int i = 0; i < kRequests; i++) {
    Event ev;
    ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000)) << i;
    EXPECT_EQ(ev.name, "e" + std::to_string(i));
    EXPECT_EQ(ev.compound["content"].atom.size(), static_cast<size_t>((i * 37) % 3000));
  }
  delete processor;
  delete interpreter;
}

// The server looks at the bytes pipelined behind each request for the end
// of the next header block. A block that its parser ends with a line that
// begins with a NUL byte, or one that never ends, must not make it look at
// everything behind it again for every request: each byte is looked at a
// few times at most.
TEST(HttpPipeliningConcurrencyTest, BytesPipelinedBehindARequestAreNotScannedOverAndOver) {
  Interpreter* interpreter = idleInterpreter("rescanned");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  uint16_t port = portOf(locationOf(processor));

  struct Stream {
    const char* what;
    std::string request;  // repeated
    size_t requests;      // of them answered 200
  };
  const std::string nulEnded =
      "POST /rescanned HTTP/1.1\r\nx: y\r\n" + std::string("\0\x12\r\n", 4);
  const Stream streams[] = {
      {"header blocks ended by a line that begins with NUL", nulEnded, 4000},
      {"ordinary header blocks", "POST /rescanned HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 4000},
  };
  for (const Stream& st : streams) {
    SCOPED_TRACE(st.what);
    std::string stream;
    for (size_t i = 0; i < st.requests; i++) stream += st.request;
    size_t before = EventIOServerTestAccess::scannedHeaderBytes();
    std::string replies = exchange(port, stream, st.requests, "HTTP/1.1 200", 100);
    EXPECT_EQ(occurrences(replies, "HTTP/1.1 200"), st.requests);
    EXPECT_LE(EventIOServerTestAccess::scannedHeaderBytes() - before, 3 * stream.size());
    Event ev;
    while (InterpreterProbe::popExternal(interpreter, ev, 100)) {}
  }
  delete processor;
  delete interpreter;
}

// Writes what the socket takes without blocking; returns the bytes written,
// stopping when nothing more has been taken for `stallMs`.
size_t writeUntilStalled(int fd, const std::string& bytes, size_t from, int stallMs) {
  size_t at = from;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd pfd{fd, POLLOUT, 0};
    if (poll(&pfd, 1, stallMs) <= 0) break;
  }
  return at - from;
}

TEST(HttpPipeliningConcurrencyTest, APeerThatReadsNoRepliesIsNotReadUntilItDoes) {
  // A running interpreter that takes every event and keeps none.
  Interpreter* interpreter = Interpreter::fromXML(doc("unread", "<state id=\"s\"/>"));
  interpreter->start();
  interpreter->waitForStabilization();
  uint16_t port = EventIOServerTestAccess::instancePort();

  // First as many small requests as it takes for their unread replies to
  // fill the kernel's buffers between server and peer, so that the server
  // cannot send the next reply; then requests with large bodies, 64 MiB in
  // all, that a server reading on would hold.
  const std::string small = "POST /unread HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  const size_t kSmall = 60000, kLarge = 1024, kBody = 64 * 1024;
  std::string stream;
  for (size_t i = 0; i < kSmall; i++) stream += small;
  for (size_t i = 0; i < kLarge; i++) stream += request("unread", static_cast<int>(i), kBody);
  const size_t kRequests = kSmall + kLarge;

  // A small receive buffer, so that the replies back up soon.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int tiny = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof(tiny));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // Not reading: the server stops taking the stream long before its end;
  // what it has not taken waits in the kernel's buffers.
  size_t written = writeUntilStalled(fd, stream, 0, 2000);
  EXPECT_LT(written, stream.size());

  // Reading: the rest is taken, and every request is answered.
  std::atomic<size_t> answered{0};
  std::thread reader([&] {
    std::string tail;
    while (answered < kRequests) {
      std::string more = readSome(fd, 200);
      if (more.empty()) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) break;
        continue;
      }
      tail += more;
      size_t at, from = 0;
      while ((at = tail.find("\r\n\r\n", from)) != std::string::npos) {
        if (tail.compare(from, 15, "HTTP/1.1 200 OK") == 0) answered++;
        from = at + 4;
      }
      tail.erase(0, from);
    }
  });
  EXPECT_TRUE(sendAll(fd, stream.substr(written)));
  reader.join();
  close(fd);
  EXPECT_EQ(answered.load(), kRequests);
  delete interpreter;
}

}  // namespace
}  // namespace test
}  // namespace tavrix
