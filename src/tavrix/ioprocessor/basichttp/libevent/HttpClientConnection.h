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
// connection.
//
// Threads: every call, the destructor included, and every callback on the
// thread that runs the event loop the connection was made on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct bufferevent;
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

 private:
  struct Open {
    std::string text;  // the whole request as written
    std::string label;
    ReplyCallback done;
    void* arg;
  };
  enum class Reading { STATUS, HEADERS, BODY, CHUNK_SIZE, CHUNK_DATA, CHUNK_END, TRAILER, UNTIL_CLOSE };

  bool connect();
  // Writes one request's bytes after those already written.
  bool write(const std::string& text);
  void disconnect();
  // Fails every open request and closes.
  void fail();
  // Consumes what the input holds; false when the connection had to go.
  bool readReplies();
  bool readStatusLine(const std::string& line);
  void readHeaderLine(const std::string& line);
  void headersDone();
  void replyDone();

  static void onRead(struct bufferevent* bev, void* self);
  static void onEvent(struct bufferevent* bev, short what, void* self);

  struct event_base* _base;
  struct evdns_base* _dns;
  std::string _host;
  uint16_t _port;
  struct bufferevent* _bev = nullptr;
  bool _connected = false;  // the socket of _bev is connected
  unsigned _generation = 0;  // counts the connections closed
  std::deque<Open> _open;  // written and not yet answered, oldest first

  // The reply being read, for _open.front().
  Reading _reading = Reading::STATUS;
  int _status = 0;
  bool _keepAlive = true;
  bool _chunked = false;
  bool _hasLength = false;
  size_t _remaining = 0;   // body or chunk bytes still to come
  size_t _headBytes = 0;   // size of the reply head so far
  std::string _line;       // the line of the head being read
};

}  // namespace tavrix
