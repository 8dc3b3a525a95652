// The basic HTTP I/O processor: the requests it makes and the events it
// makes of the requests it receives.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <event2/http.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// Drives the processor over real loopback sockets in both directions. For outgoing requests a test
// sends through an Endpoint and reads the raw bytes at a FakePeer, or waits for a log line; for
// incoming ones it writes raw HTTP to the published port and takes the resulting event from the
// interpreter's external queue. Sends finish on their own time, so results are waited for with a
// time limit, by eventually, by the peer's read or by popExternal. Tests that watch the log create
// the LogCapture first, so that it outlives the Endpoint whose lines it collects.
struct Endpoint {
  explicit Endpoint(const std::string& name, const std::string& type = "basichttp")
      : interpreter(idleInterpreter(name)),
        processor(Factory::getIOProcessor(type, interpreter)) {}
  // The processor goes first because it was made for this interpreter, which must still exist
  // while the processor is torn down.
  ~Endpoint() {
    delete processor;
    delete interpreter;
  }
  std::string url() { return loopbackURL(locationOf(processor)); }
  // Must stay declared before processor: members are initialised in declaration order, and the
  // initialiser of processor reads this one.
  Interpreter* interpreter;
  IOProcessor* processor;
};

// The type is only a starting value; a test that sends through the other processor type overwrites
// it before sending.
SendRequest request(const std::string& name, const std::string& target,
                    const std::string& sendid) {
  SendRequest req;
  req.name = name;
  req.target = target;
  req.sendid = sendid;
  req.type = "basichttp";
  return req;
}

// The leading line break ties the match to the start of a header line, so neither the request line
// nor the middle of a value can match. The name must have the exact case and be followed by one
// blank. A missing header gives an empty string, the same as an empty value.
std::string headerOf(const std::string& text, const std::string& name) {
  size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the name plus four characters, the line break before it and the colon and blank after
  // it: for "Host" that is 8.
  at += name.size() + 4;
  return text.substr(at, text.find("\r\n", at) - at);
}

// The library returns a malloc'ed string, hence free, and null on failure, which must not reach
// the std::string constructor and so becomes empty.
std::string decoded(const std::string& text) {
  char* d = evhttp_decode_uri(text.c_str());
  std::string result = d ? d : "";
  free(d);
  return result;
}

// Checks every 5 ms, 1000 times with the default limit. Only the sleeps count towards the limit,
// so a slow predicate makes the wait longer.
template <class Pred>
bool eventually(Pred pred, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (pred()) return true;
    usleep(5000);
  }
  // One more check after the last sleep, so that a condition met during that sleep still counts.
  return pred();
}

// Turns markup, blanks and quotes into percent escapes so that a whole XML message fits in one
// header line. The result is malloc'ed, as in decoded.
std::string encoded(const std::string& text) {
  char* e = evhttp_encode_uri(text.c_str());
  std::string result = e ? e : "";
  free(e);
  return result;
}

// A fake peer on the loopback interface that answers each request with 200.
struct FakePeer {
  FakePeer() { listenFd = listenLoopback(&port); }
  ~FakePeer() {
    for (int fd : accepted) close(fd);
    close(listenFd);
  }
  // Polling first bounds the wait: without it, a test to which nobody connects would hang in
  // accept.
  bool acceptOne(int timeoutMs) {
    pollfd pfd{listenFd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    accepted.push_back(accept(listenFd, nullptr, nullptr));
    return true;
  }
  // The next request's header block, on the connection in use or a new one.
  std::string nextRequest(int timeoutMs = 5000) {
    // With no connection yet, one must arrive in time; otherwise the result is empty and the
    // caller's check fails.
    if (accepted.empty() && !acceptOne(timeoutMs)) return "";
    std::string text = readSome(accepted.back(), timeoutMs, true);
    // An empty read means the connection in use brought nothing, so the request may have come on a
    // new one. Each step has its own time limit, so a call that fails can take several times
    // timeoutMs.
    if (text.empty() && acceptOne(timeoutMs)) text = readSome(accepted.back(), timeoutMs, true);
    // The zero length tells the client that the reply is complete without closing, which leaves
    // the connection usable for the next request.
    if (!text.empty()) sendAll(accepted.back(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    return text;
  }
  int listenFd;
  // This default is applied before the constructor body runs, so the number that listenLoopback
  // stores there is kept.
  uint16_t port = 0;
  std::vector<int> accepted;
};

TEST(EventIOProcessorConcurrencyTest, PostsTheMessageFormToPathAndFragmentWithoutQuery) {
  LogCapture log;
  FakePeer peer;
  Endpoint sender("procSender");
  // Path "/x" and fragment "y" are joined to "/xy" in the request line, while "q=1" is dropped.
  std::string target = "http://127.0.0.1:" + std::to_string(peer.port) + "/x?q=1#y";
  SendRequest req = request("ping.now", target, "sid-1");
  req.params["p"] = "v";  // not carried
  sender.processor->send(req);

  std::string text = peer.nextRequest();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "POST /xy HTTP/1.1");
  EXPECT_EQ(headerOf(text, "Host"), "127.0.0.1:" + std::to_string(peer.port));
  EXPECT_EQ(headerOf(text, "Content-Length"), "0");
  std::string wire = headerOf(text, "_scxmleventstruct");
  // Only unreserved characters and percent signs may appear, so nothing in the message can end the
  // header line early.
  EXPECT_EQ(wire.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos);
  // The header carries the request's own XML form and nothing else; parsing it back then shows
  // that name and sendid survive the trip.
  EXPECT_EQ(decoded(wire), req.toXMLString());
  Event back = Event::fromXML(decoded(wire));
  EXPECT_EQ(back.name, "ping.now");
  EXPECT_EQ(back.sendid, "sid-1");

  // The peer's 200 is processed after nextRequest has returned, so this line has to be waited for.
  EXPECT_TRUE(eventually([&] { return log.contains("got return code 200"); }));
  EXPECT_TRUE(log.contains("URI for send request: " + target));
}

TEST(EventIOProcessorConcurrencyTest, SendsToOneEndPointShareOneConnection) {
  FakePeer peer;
  Endpoint sender("procShared");
  std::string base = "http://127.0.0.1:" + std::to_string(peer.port);
  SendRequest first = request("a", base + "/one", "s1");
  sender.processor->send(first);
  // The blank after the path makes the match cover the whole path, not just a beginning of it.
  EXPECT_NE(peer.nextRequest().find("POST /one "), std::string::npos);
  SendRequest second = request("b", base + "/two", "s2");
  sender.processor->send(second);
  EXPECT_NE(peer.nextRequest().find("POST /two "), std::string::npos);
  // nextRequest accepts another connection only when the current one brings nothing, so a count of
  // 1 proves that the second request came over the first connection.
  EXPECT_EQ(peer.accepted.size(), 1u);
}

TEST(EventIOProcessorConcurrencyTest, UnusableTargetsAreReportedAndSendNothing) {
  LogCapture log;
  Endpoint sender("procBadTarget");
  // In turn: no URI at all, a path without scheme or host, a scheme with an empty host, and an
  // empty string.
  const char* targets[] = {"not a uri", "/relative/path", "http:///nohost", ""};
  int n = 0;
  for (const char* target : targets) {
    SendRequest req = request("e", target, "bad" + std::to_string(n++));
    sender.processor->send(req);
  }
  for (const char* target : targets)
    EXPECT_TRUE(eventually([&] {
      return log.contains("Could not make http request to " + std::string(target));
    })) << target;
}

// Only http: targets are posted to; every other scheme, or none, is refused
// like a target without host, and nothing reaches the peer. The userinfo of
// a target never reaches the log.
TEST(EventIOProcessorConcurrencyTest, OnlyHttpTargetsArePostedAndCredentialsStayOutOfTheLog) {
  LogCapture log;
  FakePeer peer;
  Endpoint sender("procSchemes");
  const std::string hostPort = "127.0.0.1:" + std::to_string(peer.port);
  struct Case {
    std::string target;
    std::string logged;  // as the error line shows it
  } refused[] = {
      {"gopher://" + hostPort + "/x", "gopher://" + hostPort + "/x"},
      {"ftp://" + hostPort + "/x", "ftp://" + hostPort + "/x"},
      {"redis://user:secret@" + hostPort + "/x", "redis://***@" + hostPort + "/x"},
      {"https://" + hostPort + "/x", "https://" + hostPort + "/x"},
      {"//" + hostPort + "/x", "//" + hostPort + "/x"},
  };
  int n = 0;
  for (const Case& c : refused) {
    SendRequest req = request("e", c.target, "scheme" + std::to_string(n++));
    sender.processor->send(req);
  }
  for (const Case& c : refused)
    EXPECT_TRUE(eventually([&] {
      return log.contains("Could not make http request to " + c.logged, google::GLOG_ERROR);
    })) << c.target;

  // The scheme in capitals is still http; the credentials are masked.
  SendRequest good = request("e", "HTTP://user:secret@" + hostPort + "/good", "scheme-ok");
  sender.processor->send(good);
  std::string text = peer.nextRequest();
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "POST /good HTTP/1.1");
  EXPECT_EQ(peer.accepted.size(), 1u);
  EXPECT_TRUE(eventually([&] { return log.contains("got return code 200"); }));
  EXPECT_TRUE(log.contains("URI for send request: HTTP://***@" + hostPort + "/good"));
  for (const LogCapture::Line& line : log.lines())
    EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
}

// A send that gets no reply (nothing listens on the port) is logged with
// its target, credentials masked; no reply code is.
TEST(EventIOProcessorConcurrencyTest, RefusedConnectionIsLoggedWithItsTarget) {
  LogCapture log;
  uint16_t port;
  int fd = listenLoopback(&port);
  close(fd);  // nothing listens there now
  {
    Endpoint sender("procRefused");
    SendRequest req =
        request("e", "http://user:secret@127.0.0.1:" + std::to_string(port) + "/x", "r1");
    sender.processor->send(req);
    EXPECT_TRUE(eventually([&] {
      return log.contains("No reply to http request to http://***@127.0.0.1:" +
                              std::to_string(port) + "/x",
                          google::GLOG_ERROR);
    }));
  }
  EXPECT_FALSE(log.contains("got return code"));
  EXPECT_FALSE(log.contains("secret"));
}

// Only the logged URI is checked, where ":80" has been filled in, so it does not matter whether
// anything listens on that port.
TEST(EventIOProcessorConcurrencyTest, TargetWithoutPortGoesToPort80) {
  LogCapture log;
  Endpoint sender("procPort80");
  SendRequest req = request("e", "http://127.0.0.1/x", "p80");
  sender.processor->send(req);
  EXPECT_TRUE(eventually([&] {
    return log.contains("URI for send request: http://127.0.0.1:80/x");
  }));
}

TEST(EventIOProcessorConcurrencyTest, HostEndingInLocalOnlyInCapitalsIsNotLookedUp) {
  LogCapture log;
  uint16_t port;
  int fd = listenLoopback(&port);
  close(fd);
  Endpoint sender("procLocal");
  SendRequest req = request("e", "http://127.0.0.1.LOCAL:" + std::to_string(port) + "/x", "l1");
  sender.processor->send(req);
  // The host shows up in the logged URI exactly as written, capitals included, and not replaced by
  // an address.
  EXPECT_TRUE(eventually([&] {
    return log.contains("URI for send request: http://127.0.0.1.LOCAL:");
  }));
}

TEST(EventIOProcessorConcurrencyTest, ReceivedHeadersBecomeTheEvent) {
  Endpoint receiver("procRecv");
  uint16_t port = portOf(receiver.url());
  // The first case shows decoding of names and values, the second that a message header replaces
  // the collected headers wherever they stand and is matched without regard to case, the third
  // that the last of two equal headers wins, and the fourth that unreadable XML leaves an unnamed
  // event with empty content.
  struct Case {
    std::string headers;
    std::string body;
    std::string name;
    std::string sendid;
    std::map<std::string, std::string> payload;  // content included
  } cases[] = {
      {"_scxmleventname: hello%20there\r\nh: a%2Fb\r\n", "", "hello there", "",
       {{"h", "a/b"}, {"Host", "127.0.0.1"}, {"Content-Length", "0"}, {"content", ""}}},
      {"_SCXMLEventStruct: " +
           encoded("<scxml:message xmlns:scxml=\"http://www.w3.org/2005/07/scxml\" "
                   "version=\"1.0\" name=\"viaStruct\" sendid=\"s-9\"/>") +
           "\r\nafter: ignored\r\n",
       "", "viaStruct", "s-9", {{"content", ""}}},
      {"x-one: 1\r\nx-one: 2\r\n", "", "", "",
       {{"x-one", "2"}, {"Host", "127.0.0.1"}, {"Content-Length", "0"}, {"content", ""}}},
      {"_scxmleventstruct: not%20xml\r\n", "", "", "", {{"content", ""}}},
  };
  for (const Case& c : cases) {
    // Host and Content-Length are added to every request here, which is why they appear in the
    // payloads expected without a message header.
    std::string reply = rawRequest(port, "POST /procRecv HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                             c.headers + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(statusOf(reply), 200) << c.headers;
    EXPECT_NE(reply.find("200 OK"), std::string::npos);
    Event ev;
    // Each event is taken before the next request goes out, so it belongs to the case at hand.
    ASSERT_TRUE(InterpreterProbe::popExternal(receiver.interpreter, ev, 2000)) << c.headers;
    EXPECT_EQ(ev.name, c.name);
    EXPECT_EQ(ev.sendid, c.sendid);
    EXPECT_EQ(ev.type, Event::EXTERNAL);
    // Comparing whole maps also catches entries that should not be there, such as the name header
    // itself.
    std::map<std::string, std::string> payload;
    for (auto& entry : ev.compound) {
      // Values stay plain text: "2" arrives as a string and not as a number.
      EXPECT_EQ(entry.second.type, Data::VERBATIM);
      payload[entry.first] = entry.second.atom;
    }
    EXPECT_EQ(payload, c.payload) << c.headers;
  }
}

TEST(EventIOProcessorConcurrencyTest, BodyBecomesContentAndGetIsDeliveredLikePost) {
  Endpoint receiver("procBody");
  uint16_t port = portOf(receiver.url());
  std::string body = "line one\nline two";
  EXPECT_EQ(statusOf(rawRequest(port, "POST /procBody HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: withBody\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body)),
            200);
  // Sent only after the first request has been answered, so the queue order checked below is
  // fixed.
  EXPECT_EQ(statusOf(rawRequest(port, "GET /procBody HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: viaGet\r\n\r\n")),
            200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(receiver.interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "withBody");
  EXPECT_EQ(ev.compound["content"].atom, body);
  ASSERT_TRUE(InterpreterProbe::popExternal(receiver.interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "viaGet");
  EXPECT_EQ(ev.compound["content"].atom, "");
}

TEST(EventIOProcessorConcurrencyTest, PipelinedRequestsOnOneConnectionAreAllDeliveredInOrder) {
  Endpoint receiver("procPipelined");
  const int n = 40;
  std::string requests;
  for (int i = 0; i < n; i++)
    requests += "POST /procPipelined HTTP/1.1\r\nHost: h\r\n_scxmleventname: e" +
                std::to_string(i) + "\r\nContent-Length: 0\r\n\r\n";
  int fd = connectLoopback(portOf(receiver.url()));
  ASSERT_GE(fd, 0);
  // All 40 requests are written in one go, before any reply is read.
  ASSERT_TRUE(sendAll(fd, requests));
  std::string replies;
  // Counts from the start of the collected text each time, so a status line split over two reads
  // is counted once its rest is in.
  auto count = [&] {
    size_t k = 0;
    for (size_t at = replies.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = replies.find("HTTP/1.1 200 OK", at + 1))
      k++;
    return k;
  };
  while (count() < static_cast<size_t>(n)) {
    std::string more = readSome(fd, 5000, true);  // returns once a reply is in
    // An empty read ends the loop, so a missing reply shows up as a wrong count and not as an
    // endless wait.
    if (more.empty()) break;
    replies += more;
  }
  close(fd);
  EXPECT_EQ(count(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    Event ev;
    ASSERT_TRUE(InterpreterProbe::popExternal(receiver.interpreter, ev, 2000)) << i;
    EXPECT_EQ(ev.name, "e" + std::to_string(i));
  }
}

TEST(EventIOProcessorConcurrencyTest, TwoProcessorsExchangeNameAndSendIdOverLoopback) {
  // The two ends use different type names, and messages go both ways, so each name is tried as
  // sender and as receiver.
  Endpoint a("procPeerA", SCXML_EVENT_IOPROCESSOR);
  Endpoint b("procPeerB");
  SendRequest req = request("greeting", b.url(), "sid-ab");
  req.type = SCXML_EVENT_IOPROCESSOR;
  // Set only to show that they get lost on the way: the event may hold nothing but an empty
  // content entry.
  req.params["p"] = "not carried";
  req.namelist["n"] = "not carried";
  req.content = "not carried";
  a.processor->send(req);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(b.interpreter, ev, 5000));
  EXPECT_EQ(ev.name, "greeting");
  EXPECT_EQ(ev.sendid, "sid-ab");
  EXPECT_EQ(ev.type, Event::EXTERNAL);
  ASSERT_EQ(ev.compound.size(), 1u);
  EXPECT_EQ(ev.compound["content"].atom, "");

  SendRequest reply = request("answer", a.url(), "sid-ba");
  b.processor->send(reply);
  ASSERT_TRUE(InterpreterProbe::popExternal(a.interpreter, ev, 5000));
  EXPECT_EQ(ev.name, "answer");
  EXPECT_EQ(ev.sendid, "sid-ba");
}

TEST(EventIOProcessorConcurrencyTest, ManySendsFromManyThreadsArriveExactlyOnce) {
  Endpoint a("procManyA");
  Endpoint b("procManyB");
  const int threads = 4, perThread = 50;
  std::vector<std::thread> senders;
  std::string target = b.url();
  // The thread number is captured by value because the loop changes it while the threads run.
  for (int t = 0; t < threads; t++)
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; i++) {
        // Sendids such as "2-17" are unique among the 200 requests, so a repeated one means a
        // double delivery.
        SendRequest req = request("n", target, std::to_string(t) + "-" + std::to_string(i));
        a.processor->send(req);
      }
    });
  for (auto& th : senders) th.join();
  std::set<std::string> ids;
  Event ev;
  // Ends at 200 distinct ids or when 10 seconds pass without an event, so a lost message cannot
  // hang the test.
  while (ids.size() < threads * perThread &&
         InterpreterProbe::popExternal(b.interpreter, ev, 10000))
    EXPECT_TRUE(ids.insert(ev.sendid).second) << ev.sendid;
  EXPECT_EQ(ids.size(), static_cast<size_t>(threads * perThread));
  // Leaves time for a late duplicate to arrive before the queue is checked to be empty.
  usleep(100 * 1000);
  EXPECT_EQ(InterpreterProbe::externalSize(b.interpreter), 0u);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
