// A keep-alive HTTP/1.1 client connection that pipelines its requests.
//
// Every request is written as soon as it is made, without waiting for the
// replies to the ones before it; the replies come back in the order of the
// requests and complete them in turn. libevent's own client sends one request
// per round trip, which leaves a connection idle for most of the time when
// many events go to the same peer.
//
// The connection opens on its first request, and again on the first request
// after the peer closed it. When it fails, every request without its reply
// fails with it (status 0); when a reply says the peer closes, the requests
// after it, which the peer must not have served, are written again on a new
// connection. A peer that keeps sending interim (1xx) replies without the
// final one fails the requests too, after kInterimTimeoutMs.
//
// Threads: every call, the destructor included, and every callback on the
// thread that runs the event loop the connection was made on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "tavrix/ioprocessor/basichttp/libevent/HttpReplyReader.h"

struct bufferevent;
struct event;
struct event_base;
struct evdns_base;

namespace tavrix {

class HttpClientConnection {
 public:
  // Called once per request: the reply's status code, or 0 when none came,
  // with the label the request was made with.
  typedef void (*ReplyCallback)(int status, const std::string& label, void* arg);

  HttpClientConnection(struct event_base* base, struct evdns_base* dns,
                       const std::string& host, uint16_t port);
  // Requests still open are dropped without their callbacks.
  ~HttpClientConnection();

  // Queues a request with no body: `head` is the request line and header
  // lines, each ended by CRLF, without the blank line; `label` says what
  // the request is for and is handed back to `done`. False, and no
  // callback, when no connection can be made.
  bool request(const std::string& head, std::string label, ReplyCallback done, void* arg);

  // How long a reply may go on with interim replies after its first one.
  static const int kInterimTimeoutMs = 50 * 1000;
  // For tests only: a shorter bound for the connections made from then on.
  static void setInterimTimeoutMsForTest(int ms);

 private:
  struct Open {
    std::string text;  // the whole request as written
    std::string label;
    ReplyCallback done;
    void* arg;
  };
  bool connect();
  // Writes one request's bytes after those already written.
  bool write(const std::string& text);
  void disconnect();
  // Fails every open request and closes.
  void fail();
  // Consumes what the input holds; false when the connection had to go.
  bool readReplies();
  // The reply to the oldest open request is in.
  void replyDone(int status, bool keepAlive);
  void startInterimDeadline();

  static void onRead(struct bufferevent* bev, void* self);
  static void onEvent(struct bufferevent* bev, short what, void* self);
  static void onInterimTimeout(int fd, short what, void* self);

  struct event_base* _base;
  struct evdns_base* _dns;
  std::string _host;
  uint16_t _port;
  struct bufferevent* _bev = nullptr;
  bool _connected = false;  // the socket of _bev is connected
  unsigned _generation = 0;  // counts the connections closed
  std::deque<Open> _open;  // written and not yet answered, oldest first

  HttpReplyReader _reader;  // the reply to _open.front()
  // Runs while the reply to _open.front() has had interim replies only;
  // made on first use.
  struct event* _interimDeadline = nullptr;
  int _interimTimeoutMs;
};

}  // namespace tavrix
