// Hostile peers on the HTTP port: the server never crashes, hangs or leaks,
// and every well-formed request to a live path yields exactly one event.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"

namespace tavrix {
namespace test {
namespace {

// Sends raw bytes, mostly broken or excessive, to a running server and checks both the reply and
// what reaches the interpreter's queue. Each test gets its own interpreter and processor under the
// path "hostile", and the tests share the port taken from the published location. A test first
// removes the events it expects from the queue, then calls expectAliveWithEvents, which sends one
// good request and counts whatever else is left. An event forgotten earlier in a test therefore
// fails that last check.
class HttpHostileConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interpreter = idleInterpreter("hostile");
    processor = Factory::getIOProcessor("basichttp", interpreter);
    port = portOf(locationOf(processor));
  }
  // The processor is deleted before the interpreter it was made for.
  void TearDown() override {
    delete processor;
    delete interpreter;
  }
  // The name goes into the header as it is, so it must be plain text without line breaks.
  std::string wellFormed(const std::string& name) {
    return "POST /hostile HTTP/1.1\r\nHost: h\r\n_scxmleventname: " + name +
           "\r\nContent-Length: 0\r\n\r\n";
  }
  // The server still answers, and the number of events queued is `expected`.
  void expectAliveWithEvents(size_t expected) {
    // The probe comes after the hostile input, so its 200 shows that the server still serves this
    // path.
    EXPECT_EQ(statusOf(rawRequest(port, wellFormed("probe"))), 200);
    Event ev;
    size_t seen = 0;
    bool probe = false;
    // Drains the queue until 300 ms pass without an event. This also catches stragglers, leaves
    // the queue empty, and makes each call last at least that long.
    while (InterpreterProbe::popExternal(interpreter, ev, 300)) {
      if (ev.name == "probe") probe = true; else seen++;
    }
    EXPECT_TRUE(probe);
    EXPECT_EQ(seen, expected);
  }
  Interpreter* interpreter = nullptr;
  IOProcessor* processor = nullptr;
  uint16_t port = 0;
};

TEST_F(HttpHostileConcurrencyTest, MalformedRequestLinesYieldNoEvent) {
  // The entry with control bytes states its length of 8 because it begins with a NUL, at which a
  // plain literal would end.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "POST /hostile\r\n\r\n",
      "POST /hostile HTTP/9.9\r\n\r\n",
      "POST /hostile HTTP/1.1 extra\r\n\r\n",
      std::string("\x00\x01\x02\xff\r\n\r\n", 8),
      "POST " + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n",
      "POST /hostile HTTP/1.1\r\nno colon here\r\n\r\n",
      "POST /hostile HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST /hostile HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "\r\n\r\n\r\n",
  };
  for (const std::string& request : cases) {
    std::string reply = rawRequest(port, request, 2000);
    int status = statusOf(reply);
    // Any error status passes, and so does 0, so the test does not lay down how each request is
    // turned away; only a success or redirect fails. The message shows at most 40 characters
    // because one request is over 100000 long.
    EXPECT_TRUE(status == 0 || status >= 400) << request.substr(0, 40) << " -> " << status;
  }
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, InvalidPercentEncodingIsKeptAsWritten) {
  // "%il" is no hex escape, so it stays in the path, which then matches no registered one.
  EXPECT_EQ(statusOf(rawRequest(port, "POST /host%ile HTTP/1.1\r\nHost: h\r\n\r\n")), 404);
  EXPECT_EQ(statusOf(rawRequest(port, "POST /hostile%zz HTTP/1.1\r\nHost: h\r\n\r\n")), 404);
  // Only the exact path routes: a decoded NUL does not end it early.
  for (const char* path : {"/hostile%00junk", "/hostile%00", "/host%00ile", "/%00hostile"})
    EXPECT_EQ(statusOf(rawRequest(port, std::string("POST ") + path +
                                            " HTTP/1.1\r\nHost: h\r\n\r\n")),
              404) << path;
  EXPECT_EQ(statusOf(rawRequest(port, "POST /hostile HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: %zz%4%\r\nx: %%41\r\n\r\n")),
            200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  // None of these percent signs is followed by two hex digits, so the name arrives unchanged.
  EXPECT_EQ(ev.name, "%zz%4%");
  // In "%%41" the first sign is kept because "%4" is no escape; the rest, "%41", decodes to "A".
  EXPECT_EQ(ev.compound["x"].atom, "%A");
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, HugeHeadersAreRefusedManyHeadersDelivered) {
  // One header far beyond the limit: refused, no event.
  std::string huge = "POST /hostile HTTP/1.1\r\nHost: h\r\nx: " + std::string(2 << 20, 'a') +
                     "\r\n\r\n";
  // The one header value is 2 MiB long (2 << 20 bytes).
  int status = statusOf(rawRequest(port, huge, 5000));
  EXPECT_TRUE(status == 0 || status >= 400) << status;

  // Many small headers within the limit: one event carrying them all.
  std::string many = "POST /hostile HTTP/1.1\r\nHost: h\r\n_scxmleventname: many\r\n";
  for (int i = 0; i < 2000; i++) many += "h" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  EXPECT_EQ(statusOf(rawRequest(port, many, 5000)), 200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "many");
  // 2000 plus 2: the name header becomes the event's name and not an entry, and no Content-Length
  // was sent that could add one.
  EXPECT_EQ(ev.compound.size(), 2002u);  // the h-headers, Host and content
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, MessageHeaderThatIsNoXmlOrIsHugeGivesTheDefaultEvent) {
  // Decoded, the second value is "<<<>>" and the third a tag whose attribute never closes; the
  // fourth is 40000 letters followed by a single "<".
  const std::string values[] = {
      "not%20xml%20at%20all",
      "%3C%3C%3C%3E%3E",
      "%3Cmessage%20name%3D%22unterminated",
      std::string(40000, 'x') + "%3C",
      // An entity that would read a file if external entities were loaded.
      "%3C%21DOCTYPE%20m%20%5B%3C%21ENTITY%20e%20SYSTEM%20%22file%3A%2F%2F%2Fetc%2Fpasswd%22"
      "%3E%5D%3E%3Cm%20name%3D%22%26e%3B%22%2F%3E",
  };
  for (const std::string& value : values) {
    EXPECT_EQ(statusOf(rawRequest(port, "POST /hostile HTTP/1.1\r\nHost: h\r\n"
                                        "_scxmleventstruct: " + value + "\r\n\r\n")),
              200);
    Event ev;
    ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
    // The entity points at the password file, whose text would bring "root:" into the name if it
    // were loaded.
    EXPECT_EQ(ev.name.find("root:"), std::string::npos);
    EXPECT_EQ(ev.sendid, "");
    EXPECT_EQ(ev.type, Event::EXTERNAL);
    // The entity case is well formed apart from what its entity yields, so its exact name is left
    // open; the others must give an empty name.
    if (value.find("ENTITY") == std::string::npos) EXPECT_EQ(ev.name, "");
  }
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, BodiesWithoutLengthOrTooLarge) {
  // No length: no body; the bytes after the headers are read as the next
  // request line, which is no request.
  std::string reply = rawRequest(port, "POST /hostile HTTP/1.1\r\nHost: h\r\n"
                                       "_scxmleventname: nolength\r\n\r\nstray body bytes\r\n\r\n");
  // The 200 belongs to the first request; the stray bytes must not add an event, which the check
  // at the end covers.
  EXPECT_EQ(statusOf(reply), 200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "nolength");
  EXPECT_EQ(ev.compound["content"].atom, "");

  // Chunked: assembled.
  EXPECT_EQ(statusOf(rawRequest(port, "POST /hostile HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")),
            200);
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "chunked");
  // Two chunks of 5 and 6 bytes are joined to 11, and the chunk of size 0 ends the body.
  EXPECT_EQ(ev.compound["content"].atom, "hello world");

  // A length beyond the limit: refused before the body is read.
  int status = statusOf(rawRequest(port, "POST /hostile HTTP/1.1\r\nHost: h\r\n"
                                         "Content-Length: 100000000\r\n\r\nabc", 3000));
  EXPECT_TRUE(status == 0 || status >= 400) << status;

  // A length larger than what is sent, then the peer goes away.
  int fd = connectLoopback(port);
  // Only 5 of the 50 announced bytes are sent, so the request never completes and must not yield
  // an event.
  sendAll(fd, "POST /hostile HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\nshort");
  close(fd);
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, ManyConnectionsIdleAndBusy) {
  // Idle and half-written connections do not block others.
  std::vector<int> idle;
  for (int i = 0; i < 300; i++) {
    int fd = connectLoopback(port);
    if (fd < 0) break;
    // Every second connection stops in the middle of a header name, which leaves 150 silent and
    // 150 half-written ones.
    if (i % 2) sendAll(fd, "POST /hostile HTTP/1.1\r\nHost: h\r\n_scxml");
    idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 300u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(statusOf(rawRequest(port, wellFormed("through"))), 200);
  // The bound shows that the request did not wait for the 300 open connections to finish or time
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "through");
  // Closing the half-written requests must not create events; the drain below would find them, as
  // it accepts only "burst".
  for (int fd : idle) close(fd);

  // Concurrent well-formed requests, some on kept-alive connections: one
  // event each.
  const int threads = 16, perThread = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; t++)
    clients.emplace_back([&, t] {
      int fd = connectLoopback(port);
      for (int i = 0; i < perThread; i++) {
        std::string request = wellFormed("burst");
        // Even threads use a new connection for each request, while odd ones send all 25 over the
        // one opened above and read each reply before sending the next.
        if (t % 2 == 0) {
          if (statusOf(rawRequest(port, request)) == 200) ok++;
        } else if (fd >= 0 && sendAll(fd, request) &&
                   statusOf(readSome(fd, 5000, true)) == 200) {
          ok++;
        }
      }
      if (fd >= 0) close(fd);
    });
  for (auto& th : clients) th.join();
  // 16 threads of 25 requests make 400 replies, and the queue must hold exactly as many events.
  EXPECT_EQ(ok.load(), threads * perThread);
  size_t events = 0;
  while (InterpreterProbe::popExternal(interpreter, ev, 300)) {
    EXPECT_EQ(ev.name, "burst");
    events++;
  }
  EXPECT_EQ(events, static_cast<size_t>(threads * perThread));
  expectAliveWithEvents(0);
}

TEST_F(HttpHostileConcurrencyTest, ProcessorDestroyedWhilePeersKeepPosting) {
  Interpreter* target = idleInterpreter("hostileDying");
  // Shares the server with the fixture's processor, so the port goes on answering after this one
  // is gone.
  IOProcessor* dying = Factory::getIOProcessor("basichttp", target);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, notFound{0};
  std::vector<std::thread> peers;
  for (int t = 0; t < 4; t++)
    peers.emplace_back([&] {
      while (!stop) {
        int status = statusOf(rawRequest(port, "POST /hostileDying HTTP/1.1\r\nHost: h\r\n"
                                               "_scxmleventname: late\r\n\r\n", 2000));
        if (status == 200) ok++;
        if (status == 404) notFound++;
      }
    });
  while (ok < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By now at least 20 requests have succeeded, so the processor is removed under live traffic. It
  // goes before its interpreter, to which it delivers.
  delete dying;
  delete target;
  // Keeps the peers posting for a while after the removal, so that some of them meet the missing
  // path and count a 404.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  // Each peer finishes the request it is busy with before it sees the flag; the counters and the
  // flag live on this stack, so the threads must end first.
  for (auto& th : peers) th.join();
  EXPECT_GT(notFound.load(), 0);
  expectAliveWithEvents(0);  // nothing went astray to another interpreter
}

}  // namespace
}  // namespace test
}  // namespace tavrix
