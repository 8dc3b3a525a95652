// The HTTP server: port probing, the path registry, routing and 404s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"

namespace tavrix {
namespace test {
namespace {

// Binds 0.0.0.0:port and listens; -1 when the port is taken.
int occupy(uint16_t port) { return listenOn(true, port); }

// Two processors of their own interpreters, deleted in the right order.
struct Endpoint {
  explicit Endpoint(const std::string& name)
      : interpreter(idleInterpreter(name)),
        processor(Factory::getIOProcessor("basichttp", interpreter)) {}
  ~Endpoint() {
    delete processor;
    delete interpreter;
  }
  // Returns the published address unchanged, because the tests compare its host, port and path.
  std::string url() { return locationOf(processor); }
  // Declared first so that it is initialised before processor, whose initialiser uses it.
  Interpreter* interpreter;
  IOProcessor* processor;
};

// Each extra header must bring its own line break, since Content-Length follows directly.
std::string post(const std::string& path, const std::string& headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: 0\r\n\r\n";
}

TEST(EventIOServerConcurrencyTest, TakenPortMakesTheServerBindTheNext) {
  // Find a free port P whose successor is free too, then hold P. Candidates
  // come from below the kernel's range for outgoing connections, whose
  // closed connections (TIME_WAIT) block a bind while other tests run.
  int held = -1;
  uint16_t port = 0;
  std::mt19937 random(std::random_device{}());
  // Gives up after 200 candidates; held is then still -1 and the assertion below reports it.
  for (int attempt = 0; attempt < 200 && held < 0; attempt++) {
    uint16_t candidate = static_cast<uint16_t>(20000 + random() % 10000);
    held = occupy(candidate);
    int next = occupy(static_cast<uint16_t>(candidate + 1));
    // Both ports are held at once to prove that both are free. The upper one is then released for
    // the server, while the lower one stays taken.
    if (held >= 0 && next >= 0) {
      close(next);
      port = candidate;
    } else {
      if (held >= 0) close(held);
      if (next >= 0) close(next);
      held = -1;
    }
  }
  ASSERT_GE(held, 0);
  // With 23456 held, for example, probing from 23456 must end at 23457.
  EXPECT_EQ(EventIOServerTestAccess::bindFrom(port), port + 1);
  close(held);
}

TEST(EventIOServerConcurrencyTest, ProbingStopsAtTheLastPort) {
  int held = occupy(65535);
  if (held < 0) GTEST_SKIP() << "port 65535 is in use";
  // There is no port after 65535, and adding one in 16 bits would wrap round to 0; the result 0
  // here means that no port was bound.
  EXPECT_EQ(EventIOServerTestAccess::bindFrom(65535), 0);
  close(held);
}

TEST(EventIOServerConcurrencyTest, PublishedLocationNamesHostPortAndPath) {
  Endpoint e("srvLocation");
  char host[1024];
  ASSERT_EQ(gethostname(host, sizeof(host)), 0);
  EXPECT_EQ(e.url(), "http://" + std::string(host) + ":" +
                         std::to_string(EventIOServerTestAccess::instancePort()) +
                         "/srvLocation");
}

TEST(EventIOServerConcurrencyTest, InterpretersOfOneNameGetNumberedPathsEachReachingItsOwn) {
  Endpoint first("srvTwin");
  // A second processor on the same interpreter takes a number of its own, so numbers count
  // processors of one name and not interpreters. Declared after first, it is destroyed before the
  // interpreter it uses.
  std::unique_ptr<IOProcessor> secondOfFirst(
      Factory::getIOProcessor(SCXML_EVENT_IOPROCESSOR, first.interpreter));
  Endpoint second("srvTwin");
  EXPECT_EQ(pathOf(first.url()), "srvTwin");
  EXPECT_EQ(pathOf(locationOf(secondOfFirst.get())), "srvTwin2");
  EXPECT_EQ(pathOf(second.url()), "srvTwin3");

  uint16_t port = portOf(first.url());
  EXPECT_EQ(statusOf(rawRequest(port, post("/srvTwin3", "_scxmleventname: toSecond\r\n"))), 200);
  EXPECT_EQ(statusOf(rawRequest(port, post("/srvTwin", "_scxmleventname: toFirst\r\n"))), 200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(second.interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "toSecond");
  ASSERT_TRUE(InterpreterProbe::popExternal(first.interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "toFirst");
  // Empty queues on both sides show that neither request was also delivered to the other
  // interpreter.
  EXPECT_EQ(InterpreterProbe::externalSize(first.interpreter), 0u);
  EXPECT_EQ(InterpreterProbe::externalSize(second.interpreter), 0u);
}

TEST(EventIOServerConcurrencyTest, ManyInterpretersOfOneNameFillTheLowestFreeNumbers) {
  std::vector<std::unique_ptr<Endpoint>> many;
  for (int i = 1; i <= 60; i++) {
    many.emplace_back(new Endpoint("srvMany"));
    // The first gets the bare name and the second the number 2; there is no number 1.
    EXPECT_EQ(pathOf(many.back()->url()), i == 1 ? "srvMany" : "srvMany" + std::to_string(i));
  }
  // Given up in the middle: handed out again lowest first, then on from 61.
  many[16].reset();
  many[4].reset();
  EXPECT_FALSE(EventIOServerTestAccess::hasPath("srvMany5"));
  Endpoint fifth("srvMany");
  Endpoint seventeenth("srvMany");
  Endpoint next("srvMany");
  EXPECT_EQ(pathOf(fifth.url()), "srvMany5");
  EXPECT_EQ(pathOf(seventeenth.url()), "srvMany17");
  EXPECT_EQ(pathOf(next.url()), "srvMany61");
  // A name that ends in a digit: its own numbers run into the ones above.
  Endpoint one("srvMany1");
  std::unique_ptr<IOProcessor> oneSecond(
      Factory::getIOProcessor(SCXML_EVENT_IOPROCESSOR, one.interpreter));
  EXPECT_EQ(pathOf(one.url()), "srvMany1");
  // Numbers 2 to 9 would give srvMany12 to srvMany19, all still held by the series above, so 10 is
  // the first that fits: "srvMany1" followed by "10".
  EXPECT_EQ(pathOf(locationOf(oneSecond.get())), "srvMany110");

  uint16_t port = portOf(next.url());
  EXPECT_EQ(statusOf(rawRequest(port, post("/srvMany17", "_scxmleventname: toMiddle\r\n"))), 200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(seventeenth.interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "toMiddle");
}

TEST(EventIOServerConcurrencyTest, UnregisteredPathAnswers404AndIsHandedOutAgain) {
  // On the heap so that it can be deleted halfway through; its port is read before that.
  auto* gone = new Endpoint("srvGone");
  Endpoint other("srvGoneOther");
  uint16_t port = portOf(gone->url());
  EXPECT_EQ(pathOf(gone->url()), "srvGone");
  delete gone;
  EXPECT_FALSE(EventIOServerTestAccess::hasPath("srvGone"));
  std::string reply = rawRequest(port, post("/srvGone", "_scxmleventname: lost\r\n"));
  EXPECT_EQ(statusOf(reply), 404);
  EXPECT_NE(reply.find("Not Found"), std::string::npos);
  // The request for the removed path must not end up with the remaining interpreter.
  EXPECT_EQ(InterpreterProbe::externalSize(other.interpreter), 0u);

  Endpoint again("srvGone");
  EXPECT_EQ(pathOf(again.url()), "srvGone");
}

TEST(EventIOServerConcurrencyTest, RoutingComparesTheDecodedPathWithoutQuery) {
  Endpoint blank("srv blank");
  EXPECT_EQ(pathOf(blank.url()), "srv blank");  // unchanged in the URL
  uint16_t port = portOf(blank.url());
  // The escape is decoded to a blank and "?x=1" is cut off before the path is compared.
  EXPECT_EQ(statusOf(rawRequest(port, post("/srv%20blank?x=1"))), 200);
  Event ev;
  EXPECT_TRUE(InterpreterProbe::popExternal(blank.interpreter, ev, 2000));

  // A mere beginning of a path, a longer path and broken escapes all miss: only an exact match
  // routes.
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/", 404}, {"/srv", 404}, {"/srv%20blank/x", 404}, {"/srv%2", 404}, {"/%zz", 404},
  };
  for (const Case& c : cases)
    EXPECT_EQ(statusOf(rawRequest(port, post(c.path))), c.status) << c.path;
  EXPECT_EQ(InterpreterProbe::externalSize(blank.interpreter), 0u);
}

TEST(EventIOServerConcurrencyTest, SyncResolveGivesDottedAddressOrEmpty) {
  EXPECT_EQ(EventIOServerTestAccess::resolve("localhost"), "127.0.0.1");
  EXPECT_EQ(EventIOServerTestAccess::resolve("127.0.0.1"), "127.0.0.1");
  // A name that cannot be resolved gives an empty string, not an error.
  EXPECT_EQ(EventIOServerTestAccess::resolve(""), "");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
