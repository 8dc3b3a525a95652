// Events received over HTTP and not yet taken by their interpreter hold a
// bounded amount of memory, counted as what they really hold: beyond the
// bound the server answers 503 and delivers nothing, and every event
// answered 200 is delivered.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/DocumentSupport.h"
#include "common/LogCapture.h"
#include "tavrix/ioprocessor/basichttp/libevent/ReceiveBudget.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIX_TEST_ASAN 1
#endif
#ifdef TAVRIX_TEST_ASAN
// The sanitizer's own count of the bytes in use (its allocator replaces the C
// library's, whose statistics then say nothing).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tavrix {
namespace test {
namespace {

const size_t kLimit = 1024 * 1024;
const size_t kBody = 100 * 1024;

class HttpReceiveBudgetConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { ReceiveBudget::setLimitForTests(kLimit); }
  void TearDown() override { ReceiveBudget::setLimitForTests(0); }

  static std::string post(const std::string& path, const std::string& name,
                          const std::string& extra = "") {
    return "POST /" + path + " HTTP/1.1\r\nHost: h\r\n_scxmleventname: " + name + "\r\n" +
           extra + "Content-Length: " + std::to_string(kBody) + "\r\n\r\n" +
           std::string(kBody, 'b');
  }
};

TEST_F(HttpReceiveBudgetConcurrencyTest, BeyondTheBoundNothingIsDeliveredUntilEventsAreTaken) {
  Interpreter* interpreter = idleInterpreter("budgetIdle");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  IOProcessor* sibling = Factory::getIOProcessor(SCXML_EVENT_IOPROCESSOR, interpreter);
  uint16_t port = portOf(locationOf(processor));
  std::string siblingPath = pathOf(locationOf(sibling));

  // Nobody takes the events: the two paths of the interpreter fill one
  // budget, and then every request is refused.
  std::vector<int> statuses;
  for (int i = 0; i < 16; i++)
    statuses.push_back(statusOf(rawRequest(port, post(i % 2 ? siblingPath : "budgetIdle",
                                                      "e" + std::to_string(i)))));
  // The first ones are taken, then none.
  size_t accepted = 0;
  while (accepted < statuses.size() && statuses[accepted] == 200) accepted++;
  for (size_t i = accepted; i < statuses.size(); i++) EXPECT_EQ(statuses[i], 503) << i;
  EXPECT_GT(accepted, 0u);
  EXPECT_LT(accepted, statuses.size());
  EXPECT_LE(accepted * kBody, kLimit);
  EXPECT_EQ(InterpreterProbe::externalSize(interpreter), accepted);

  // Filled to the last bytes, the request of a peer processor is refused
  // too, and the peer logs the code.
  for (int i = 0; i < 10000; i++) {
    std::string small = "POST /budgetIdle HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789";
    if (statusOf(rawRequest(port, small)) != 200) break;
    accepted++;
  }
  {
    LogCapture log;
    Interpreter* peer = idleInterpreter("budgetPeer");
    IOProcessor* peerProcessor = Factory::getIOProcessor("basichttp", peer);
    SendRequest req;
    req.name = "fromPeer";
    req.sendid = "p1";
    req.target = loopbackURL(locationOf(processor));
    peerProcessor->send(req);
    for (int i = 0; i < 200 && !log.contains("got return code 503"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.contains("got return code 503"));
    delete peerProcessor;
    delete peer;
  }
  EXPECT_EQ(InterpreterProbe::externalSize(interpreter), accepted);

  // Each answered 200 is there, in order, whole.
  for (size_t i = 0; i < accepted; i++) {
    Event ev;
    ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
    if (ev.name.empty()) {
      EXPECT_EQ(ev.compound["content"].atom, "0123456789");
    } else {
      EXPECT_EQ(ev.name, "e" + std::to_string(i));
      EXPECT_EQ(ev.compound["content"].atom.size(), kBody);
    }
  }
  // Taken: room again.
  EXPECT_EQ(statusOf(rawRequest(port, post("budgetIdle", "later"))), 200);
  Event ev;
  ASSERT_TRUE(InterpreterProbe::popExternal(interpreter, ev, 2000));
  EXPECT_EQ(ev.name, "later");

  // Another interpreter has a budget of its own.
  Interpreter* other = idleInterpreter("budgetOther");
  IOProcessor* otherProcessor = Factory::getIOProcessor("basichttp", other);
  for (int i = 0; i < 16 && statusOf(rawRequest(port, post("budgetIdle", "fill"))) == 200; i++) {}
  EXPECT_EQ(statusOf(rawRequest(port, post("budgetOther", "own"))), 200);
  delete otherProcessor;
  delete other;
  delete sibling;
  delete processor;
  delete interpreter;
}

TEST_F(HttpReceiveBudgetConcurrencyTest, SlowDocumentUnderManySendersGetsEveryAcceptedEvent) {
  // Each event keeps the document busy for a while; it counts what it got
  // and, asked with the number of accepted events, says whether they match.
  Interpreter* interpreter = Interpreter::fromXML(doc(
      "budgetSlow",
      "<datamodel><data id=\"count\" expr=\"0\"/></datamodel>"
      "<state id=\"s\">"
      "<transition event=\"big\"><script>var t = Date.now(); while (Date.now() - t &lt; 10) {}"
      "</script><assign location=\"count\" expr=\"count + 1\"/></transition>"
      "<transition event=\"check\" cond=\"count == Number(_event.data.expected)\" target=\"ok\"/>"
      "<transition event=\"check\" target=\"mismatch\"/></state>"
      "<state id=\"ok\"/><state id=\"mismatch\"/>",
      "ecmascript"));
  interpreter->start();
  interpreter->waitForStabilization();
  uint16_t port = EventIOServerTestAccess::instancePort();

  std::atomic<int> accepted{0}, refused{0};
  std::atomic<size_t> mostQueued{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; t++)
    senders.emplace_back([&] {
      for (int i = 0; i < 40; i++) {
        int status = statusOf(rawRequest(port, post("budgetSlow", "big")));
        if (status == 200) accepted++;
        if (status == 503) refused++;
        size_t queued = InterpreterProbe::externalSize(interpreter);
        size_t seen = mostQueued;
        while (queued > seen && !mostQueued.compare_exchange_weak(seen, queued)) {}
      }
    });
  for (auto& sender : senders) sender.join();
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(accepted + refused, 8 * 40);
  // What waits on the queue stays within the bound.
  EXPECT_LE(mostQueued.load() * kBody, kLimit);

  ReceiveBudget::setLimitForTests(0);
  EXPECT_EQ(statusOf(rawRequest(port, "POST /budgetSlow HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: check\r\nexpected: " +
                                          std::to_string(accepted.load()) + "\r\n\r\n")),
            200);
  EXPECT_TRUE(inState(interpreter, "ok", 30000)) << accepted.load() << " accepted";
  delete interpreter;
}

// Bytes of the heap in use by the whole process right now.
size_t heapInUse() {
#ifdef TAVRIX_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A request of as many distinct three-letter headers as the header limit
// lets through, each with an empty value: the most entries a request can
// make for its bytes.
std::string manyHeaders(const std::string& path) {
  std::string request = "POST /" + path + " HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < 9000; i++) {
    request += static_cast<char>('a' + i / 676);
    request += static_cast<char>('a' + i / 26 % 26);
    request += static_cast<char>('a' + i % 26);
    request += ":\r\n";
  }
  return request + "Content-Length: 0\r\n\r\n";
}

struct KeeperCase {
  const char* what;
  // The interpreter that keeps what it receives, started or not.
  std::function<Interpreter*()> make;
};

// Requests of many tiny headers fill the budget with what their events
// really hold: the process's heap grows by about the bound, not by many
// times it.
TEST(HttpReceiveBudgetMemoryConcurrencyTest, ManyHeadersHoldNoMoreThanTheBound) {
  const size_t limit = 4 * 1024 * 1024;
  const KeeperCase cases[] = {
      {"never started", [] { return idleInterpreter("budgetHeaders"); }},
      {"ended in a final state, not deleted",
       [] {
         Interpreter* done = Interpreter::fromXML(doc("budgetHeaders", "<final id=\"f\"/>"));
         done->start();
         done->waitForStabilization();
         return done;
       }},
  };
  for (const KeeperCase& c : cases) {
    SCOPED_TRACE(c.what);
    Interpreter* interpreter = c.make();
    IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
    uint16_t port = portOf(locationOf(processor));
    const std::string request = manyHeaders(pathOf(locationOf(processor)));
    ASSERT_LT(request.size(), 64u * 1024);

    ReceiveBudget::setLimitForTests(limit);
    size_t before = heapInUse();
    size_t accepted = 0;
    int status = 200;
    for (int i = 0; i < 400 && status == 200; i++) {
      status = statusOf(rawRequest(port, request));
      if (status == 200) accepted++;
    }
    size_t grown = heapInUse() - before;
    ReceiveBudget::setLimitForTests(0);

    EXPECT_EQ(status, 503);
    EXPECT_GT(accepted, 0u);
    EXPECT_LE(grown, 2 * limit) << accepted << " requests of many headers accepted";
    delete processor;
    delete interpreter;
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
