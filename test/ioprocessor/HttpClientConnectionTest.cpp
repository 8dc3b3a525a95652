// The pipelining client connection against a scripted peer: requests go out
// before any reply, replies of every framing complete them in order, a
// closing reply sends the rest again, a failed connection fails them all.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <event2/event.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "tavrix/ioprocessor/basichttp/libevent/HttpClientConnection.h"

namespace tavrix {
namespace test {
namespace {

// What the peer does on one accepted connection: wait for `requests`
// complete request heads, write `reply` in one piece, and maybe close.
struct PeerTurn {
  size_t requests;
  std::string reply;
  bool closeAfter;
};

struct Case {
  const char* what;
  size_t requests;
  std::vector<PeerTurn> turns;
  std::vector<int> statuses;  // in the order of the requests
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// A valid reply whose body comes in `chunks` chunks of one byte.
std::string manyChunks(size_t chunks) {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < chunks; i++) reply += "1\r\nx\r\n";
  return reply + "0\r\n\r\n";
}

size_t headsIn(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("\r\n\r\n"); at != std::string::npos;
       at = text.find("\r\n\r\n", at + 4))
    n++;
  return n;
}

// The request paths each accepted connection carried, in arrival order.
std::vector<std::vector<std::string>> runPeer(int listenFd, const std::vector<PeerTurn>& turns) {
  std::vector<std::vector<std::string>> seen;
  int fd = -1;
  std::string text;
  for (const PeerTurn& turn : turns) {
    if (fd < 0) {
      pollfd pfd{listenFd, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) break;
      fd = accept(listenFd, nullptr, nullptr);
      text.clear();
      seen.emplace_back();
    }
    while (headsIn(text) < turn.requests) {
      std::string more = readSome(fd, 5000, true);
      if (more.empty()) break;
      text += more;
    }
    for (size_t at = text.find("POST "); at != std::string::npos; at = text.find("POST ", at + 1))
      seen.back().push_back(text.substr(at + 5, text.find(' ', at + 5) - at - 5));
    text.clear();
    sendAll(fd, turn.reply);
    if (turn.closeAfter) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    readSome(fd, 200);
    close(fd);
  }
  return seen;
}

struct Outcome {
  std::vector<int> statuses;
};

void collect(int status, const std::string&, void* arg) { static_cast<Outcome*>(arg)->statuses.push_back(status); }

TEST(HttpClientConnectionConcurrencyTest, PipelinedRequestsCompleteInOrderWhateverTheFraming) {
  const Case cases[] = {
      {"all written before any reply; replies in one piece", 3, {{3, kOk + kOk + kOk, false}},
       {200, 200, 200}},
      {"length, chunked and interim replies",
       3,
       {{3,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         false}},
       {200, 201, 404}},
      {"a closing reply: the rest go again on a new connection",
       3,
       {{3, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         true},
        {2, kOk + kOk, false}},
       {503, 200, 200}},
      {"a body up to the close", 1, {{1, "HTTP/1.0 200 OK\r\n\r\nabc", true}}, {200}},
      {"closed with replies due: all fail", 3, {{3, "", true}}, {0, 0, 0}},
      // Chunks may be many: only the head and the trailer are bounded.
      {"a reply of 20,000 chunks, then another", 2, {{2, manyChunks(20000) + kOk, false}},
       {200, 200}},
      {"a head beyond 64 KiB fails", 2,
       {{2, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n" + kOk,
         false}},
       {0, 0}},
      {"a trailer beyond 64 KiB fails", 1,
       {{1,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Big: " +
             std::string(70 * 1024, 'x') + "\r\n\r\n",
         false}},
       {0}},
      {"a reply that is no HTTP fails them all", 2, {{2, "SSH-2.0\r\n\r\n", false}}, {0, 0}},
  };
  for (const Case& c : cases) {
    uint16_t port;
    int listenFd = listenLoopback(&port);
    ASSERT_GE(listenFd, 0);
    std::vector<std::vector<std::string>> seen;
    std::thread peer([&] { seen = runPeer(listenFd, c.turns); });

    struct event_base* base = event_base_new();
    Outcome outcome;
    {
      HttpClientConnection connection(base, nullptr, "127.0.0.1", port);
      for (size_t i = 0; i < c.requests; i++) {
        std::string head = "POST /r" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n";
        ASSERT_TRUE(connection.request(head, "", collect, &outcome)) << c.what;
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (outcome.statuses.size() < c.requests && std::chrono::steady_clock::now() < deadline) {
        event_base_loop(base, EVLOOP_NONBLOCK);
        usleep(1000);
      }
    }
    peer.join();
    event_base_free(base);
    close(listenFd);

    EXPECT_EQ(outcome.statuses, c.statuses) << c.what;
    // Every request reached the peer on the first connection, before any
    // reply; after a closing reply, the unanswered ones on the second.
    ASSERT_FALSE(seen.empty()) << c.what;
    std::vector<std::string> first;
    for (size_t i = 0; i < c.requests; i++) first.push_back("/r" + std::to_string(i));
    EXPECT_EQ(seen[0], first) << c.what;
    if (c.turns.size() > 1) {
      ASSERT_EQ(seen.size(), 2u) << c.what;
      EXPECT_EQ(seen[1], std::vector<std::string>(first.begin() + 1, first.end())) << c.what;
    }
  }
}

// Once the connection is up, a request goes straight to the socket when no
// other is open. A request too large for the socket to take at once keeps
// its remainder queued, and a request made while it is queued goes after
// it, also when the socket has taken more room meanwhile.
TEST(HttpClientConnectionConcurrencyTest, RequestsOnAnOpenConnectionKeepTheirBytesInOrder) {
  uint16_t port;
  int listenFd = listenLoopback(&port);
  ASSERT_GE(listenFd, 0);
  // A small window (the accepted socket inherits it) and a large request.
  int window = 64 * 1024;
  setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
  const std::string pad(8 * 1024 * 1024, 'x');
  const size_t kDrained = 1024 * 1024;
  std::atomic<bool> drained{false};
  std::atomic<bool> afterMade{false};
  std::string received;
  std::thread peer([&] {
    pollfd pfd{listenFd, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return;
    int fd = accept(listenFd, nullptr, nullptr);
    std::string text;
    while (headsIn(text) < 1) {
      std::string more = readSome(fd, 5000, true);
      if (more.empty()) break;
      text += more;
    }
    sendAll(fd, kOk);
    // Room in the socket while the large request's remainder waits in the
    // connection's buffer: the next request must not take it.
    text.clear();
    char buf[65536];
    while (text.size() < kDrained) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    drained = true;
    for (int i = 0; i < 5000 && !afterMade; i++) usleep(1000);
    for (size_t heads : {2, 1}) {
      while (headsIn(text) < heads) {
        std::string more = readSome(fd, 5000, true);
        if (more.empty()) break;
        text += more;
      }
      received += text;
      text.clear();
      sendAll(fd, heads == 2 ? kOk + kOk : kOk);
    }
    readSome(fd, 200);
    close(fd);
  });

  struct event_base* base = event_base_new();
  Outcome outcome;
  {
    HttpClientConnection connection(base, nullptr, "127.0.0.1", port);
    auto runUntil = [&](size_t replies) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (outcome.statuses.size() < replies && std::chrono::steady_clock::now() < deadline) {
        event_base_loop(base, EVLOOP_NONBLOCK);
        usleep(100);
      }
    };
    EXPECT_TRUE(connection.request("POST /first HTTP/1.1\r\nHost: h\r\n", "", collect, &outcome));
    runUntil(1);
    EXPECT_EQ(outcome.statuses.size(), 1u);
    EXPECT_TRUE(connection.request("POST /large HTTP/1.1\r\nX-Pad: " + pad + "\r\n", "", collect,
                                   &outcome));
    // The loop does not run here, so the remainder stays queued.
    for (int i = 0; i < 5000 && !drained; i++) usleep(1000);
    EXPECT_TRUE(connection.request("POST /after HTTP/1.1\r\nHost: h\r\n", "", collect, &outcome));
    afterMade = true;
    runUntil(3);
    EXPECT_EQ(outcome.statuses.size(), 3u);
    EXPECT_TRUE(connection.request("POST /last HTTP/1.1\r\nHost: h\r\n", "", collect, &outcome));
    runUntil(4);
  }
  peer.join();
  event_base_free(base);
  close(listenFd);

  EXPECT_EQ(outcome.statuses, (std::vector<int>{200, 200, 200, 200}));
  const std::string expected = "POST /large HTTP/1.1\r\nX-Pad: " + pad +
                               "\r\n\r\nPOST /after HTTP/1.1\r\nHost: h\r\n\r\n"
                               "POST /last HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

// A peer that answers with interim replies and never the final one fails
// its requests once the bound has passed; meanwhile a request to another
// peer, on the same loop, is answered.
TEST(HttpClientConnectionConcurrencyTest, EndlessInterimRepliesFailWithoutHoldingUpOtherPeers) {
  // Long enough that the lively peer's answer comes first on a slow run too.
  HttpClientConnection::setInterimTimeoutMsForTest(3000);
  uint16_t stalledPort, livelyPort;
  int stalledFd = listenLoopback(&stalledPort);
  int livelyFd = listenLoopback(&livelyPort);
  ASSERT_GE(stalledFd, 0);
  ASSERT_GE(livelyFd, 0);
  std::atomic<bool> done{false};
  std::thread stalled([&] {
    pollfd pfd{stalledFd, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return;
    int fd = accept(stalledFd, nullptr, nullptr);
    readSome(fd, 5000, true);
    std::string burst;
    for (int i = 0; i < 100; i++) burst += "HTTP/1.1 100 Continue\r\n\r\n";
    // Until the client gives up (or the test ends): bounded in time too.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < giveUp && sendAll(fd, burst)) {
    }
    close(fd);
  });
  std::thread lively([&] { runPeer(livelyFd, {{1, kOk, false}}); });

  struct event_base* base = event_base_new();
  Outcome stalledOutcome, livelyOutcome;
  bool livelyFirst = false;
  {
    HttpClientConnection toStalled(base, nullptr, "127.0.0.1", stalledPort);
    HttpClientConnection toLively(base, nullptr, "127.0.0.1", livelyPort);
    EXPECT_TRUE(toStalled.request("POST /a HTTP/1.1\r\nHost: h\r\n", "", collect, &stalledOutcome));
    EXPECT_TRUE(toStalled.request("POST /b HTTP/1.1\r\nHost: h\r\n", "", collect, &stalledOutcome));
    EXPECT_TRUE(toLively.request("POST /c HTTP/1.1\r\nHost: h\r\n", "", collect, &livelyOutcome));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((stalledOutcome.statuses.size() < 2 || livelyOutcome.statuses.empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      event_base_loop(base, EVLOOP_ONCE);
      if (!livelyOutcome.statuses.empty() && stalledOutcome.statuses.empty()) livelyFirst = true;
    }
  }
  done = true;
  stalled.join();
  lively.join();
  event_base_free(base);
  close(stalledFd);
  close(livelyFd);
  HttpClientConnection::setInterimTimeoutMsForTest(HttpClientConnection::kInterimTimeoutMs);

  EXPECT_EQ(stalledOutcome.statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(livelyOutcome.statuses, std::vector<int>{200});
  EXPECT_TRUE(livelyFirst);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
