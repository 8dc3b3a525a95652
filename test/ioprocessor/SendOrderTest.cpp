// Sends from one processor to one target arrive in the order they were
// sent: to another interpreter over the process's own server, and to an
// outside server that keeps its connections alive or closes each one after
// a reply. Every case runs several rounds, as a wrong order shows only now
// and then.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <event2/http.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "common/DocumentSupport.h"

namespace tavrix {
namespace test {
namespace {

const int kSends = 20;
const int kRounds = 10;

std::vector<std::string> expectedNames(int round) {
  std::vector<std::string> names;
  for (int i = 0; i < kSends; i++) names.push_back("r" + std::to_string(round) + "e" + std::to_string(i));
  return names;
}

// Hands kSends requests of delay 0 to the processor as fast as they come.
void sendAll(IOProcessor* processor, const std::string& target, int round) {
  for (const std::string& name : expectedNames(round)) {
    SendRequest req;
    req.name = name;
    req.target = target;
    req.sendid = name;
    req.type = "basichttp";
    processor->send(req);
  }
}

struct Sender {
  explicit Sender(const std::string& name)
      : interpreter(idleInterpreter(name)),
        processor(Factory::getIOProcessor("basichttp", interpreter)) {}
  ~Sender() {
    delete processor;
    delete interpreter;
  }
  Interpreter* interpreter;
  IOProcessor* processor;
};

TEST(SendOrderConcurrencyTest, SendsToAnotherInterpreterArriveInOrder) {
  Sender sender("orderSender");
  Interpreter* receiver = idleInterpreter("orderReceiver");
  IOProcessor* receiving = Factory::getIOProcessor("basichttp", receiver);
  const std::string target = loopbackURL(locationOf(receiving));
  for (int round = 0; round < kRounds; round++) {
    sendAll(sender.processor, target, round);
    std::vector<std::string> got;
    Event ev;
    while (got.size() < static_cast<size_t>(kSends) &&
           InterpreterProbe::popExternal(receiver, ev, 5000))
      got.push_back(ev.name);
    EXPECT_EQ(got, expectedNames(round)) << "round " << round;
  }
  delete receiving;
  delete receiver;
}

// An outside server, one connection at a time: it answers every request
// 200 and either keeps the connection or, saying so, closes it after the
// first reply. It records the event name of each request it answered.
class OutsideServer {
 public:
  explicit OutsideServer(bool closeEach) : _closeEach(closeEach) {
    _listenFd = listenLoopback(&port);
    _thread = std::thread([this] { serve(); });
  }
  ~OutsideServer() {
    _stop = true;
    _thread.join();
    close(_listenFd);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _names;
  }
  size_t connections() { return _connections; }
  uint16_t port = 0;

 private:
  void serve() {
    while (!_stop) {
      pollfd pfd{_listenFd, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      int fd = accept(_listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      _connections++;
      std::string text;
      bool open = true;
      while (open && !_stop) {
        size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) {
          std::string more = readSome(fd, 50, true);
          if (more.empty()) {
            // Nothing came: go on waiting unless the client closed.
            char byte;
            if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) open = false;
            continue;
          }
          text += more;
          continue;
        }
        record(text.substr(0, end));
        text.erase(0, end + 4);
        std::string reply = _closeEach
                                ? "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        if (!tavrix::test::sendAll(fd, reply) || _closeEach) open = false;
      }
      close(fd);
    }
  }
  void record(const std::string& head) {
    const std::string field = "\r\n_scxmleventstruct: ";
    size_t at = head.find(field);
    if (at == std::string::npos) return;
    at += field.size();
    std::string value = head.substr(at, head.find("\r\n", at) - at);
    char* decoded = evhttp_decode_uri(value.c_str());
    Event ev = Event::fromXML(decoded ? decoded : "");
    free(decoded);
    std::lock_guard<std::mutex> lock(_mutex);
    _names.push_back(ev.name);
  }

  bool _closeEach;
  int _listenFd;
  std::atomic<bool> _stop{false};
  std::atomic<size_t> _connections{0};
  std::mutex _mutex;
  std::vector<std::string> _names;
  std::thread _thread;
};

TEST(SendOrderConcurrencyTest, SendsToAnOutsideServerArriveInOrderWhetherItKeepsOrClosesConnections) {
  for (bool closeEach : {false, true}) {
    OutsideServer server(closeEach);
    Sender sender(closeEach ? "orderToClosing" : "orderToKeeping");
    const std::string target = "http://127.0.0.1:" + std::to_string(server.port) + "/order";
    std::vector<std::string> all;
    for (int round = 0; round < kRounds; round++) {
      sendAll(sender.processor, target, round);
      std::vector<std::string> names = expectedNames(round);
      all.insert(all.end(), names.begin(), names.end());
      for (int waited = 0; waited < 10000 && server.names().size() < all.size(); waited += 5)
        usleep(5000);
      if (server.names() != all) {
        ADD_FAILURE() << (closeEach ? "closing" : "keep-alive") << ", round " << round
                      << ": " << testing::PrintToString(server.names());
        break;
      }
    }
    if (server.names() != all) continue;
    if (closeEach) {
      EXPECT_EQ(server.connections(), all.size());
    } else {
      EXPECT_EQ(server.connections(), 1u);
    }
  }
}

// A chart's sends of delay 0 to itself go through its own send queue, its
// processor and the server, and come back in the order sent: each state
// takes only the next event, so a chart that got one out of order never
// reaches the end.
TEST(SendOrderConcurrencyTest, AChartsSendsToItselfOverHttpComeBackInOrder) {
  const std::string port = std::to_string(EventIOServerTestAccess::instancePort());
  for (int round = 0; round < kRounds; round++) {
    const std::string name = "orderSelf" + std::to_string(round);
    std::string sends, states;
    for (int i = 0; i < kSends; i++) {
      const std::string event = "e" + std::to_string(i);
      sends += "<send event=\"" + event + "\" target=\"http://127.0.0.1:" + port + "/" + name +
               "\"/>";
      states += "<state id=\"s" + std::to_string(i) + "\"><transition event=\"" + event +
                "\" target=\"" + (i + 1 < kSends ? "s" + std::to_string(i + 1) : "done") +
                "\"/></state>";
    }
    Interpreter* chart = Interpreter::fromXML(
        doc(name, "<state id=\"all\"><onentry>" + sends + "</onentry>" + states +
                      "<state id=\"done\"/></state>"));
    chart->start();
    EXPECT_TRUE(inState(chart, "done", 10000)) << "round " << round;
    delete chart;
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
