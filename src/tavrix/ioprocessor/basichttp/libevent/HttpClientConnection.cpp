// Pipelining HTTP/1.1 client connection: writes requests at once, reads the
// replies in order (fixed length, chunked, or up to the close).
#include "tavrix/ioprocessor/basichttp/libevent/HttpClientConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>

namespace tavrix {

namespace {

// A peer that sends nothing for this long while replies are due has failed
// them (libevent's own client waits as long); an idle connection is closed.
const int kReplyTimeoutSecs = 50;

std::atomic<int> interimTimeoutMs{HttpClientConnection::kInterimTimeoutMs};

}  // namespace

void HttpClientConnection::setInterimTimeoutMsForTest(int ms) { interimTimeoutMs = ms; }

HttpClientConnection::HttpClientConnection(struct event_base* base,
                                           struct evdns_base* dns,
                                           const std::string& host, uint16_t port)
    : _base(base), _dns(dns), _host(host), _port(port), _interimTimeoutMs(interimTimeoutMs) {}

HttpClientConnection::~HttpClientConnection() {
  disconnect();
  if (_interimDeadline != nullptr) event_free(_interimDeadline);
}

bool HttpClientConnection::request(const std::string& head, std::string label,
                                   ReplyCallback done, void* arg) {
  if (_bev == nullptr && !connect()) return false;
  Open open{head + "\r\n", std::move(label), done, arg};
  if (!write(open.text)) return false;
  _open.push_back(std::move(open));
  return true;
}

bool HttpClientConnection::write(const std::string& text) {
  size_t written = 0;
  // An idle, open connection takes the request at once: handing it to the
  // loop would cost a further pass (and a wait for the socket to be reported
  // writable) before it goes out, and the peer is waiting for it. While
  // requests are open, the peer is busy with them anyway, and the requests
  // of one loop pass are better written together, in one system call, by
  // the buffer. Whatever the socket does not take now goes through the
  // buffer too, so the bytes keep their order.
  if (_connected && _open.empty() && evbuffer_get_length(bufferevent_get_output(_bev)) == 0) {
    ssize_t sent = send(bufferevent_getfd(_bev), text.data(), text.size(),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
    // A failure of the socket is the buffer's to find and report.
    if (sent > 0) written = static_cast<size_t>(sent);
  }
  if (written == text.size()) return true;
  return bufferevent_write(_bev, text.data() + written, text.size() - written) == 0;
}

bool HttpClientConnection::connect() {
  // Deferred callbacks: none runs from within a call of ours.
  _bev = bufferevent_socket_new(_base, -1, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
  if (_bev == nullptr) return false;
  bufferevent_setcb(_bev, onRead, nullptr, onEvent, this);
  struct timeval timeout = {kReplyTimeoutSecs, 0};
  bufferevent_set_timeouts(_bev, &timeout, &timeout);
  bufferevent_enable(_bev, EV_READ | EV_WRITE);
  if (bufferevent_socket_connect_hostname(_bev, _dns, AF_UNSPEC, _host.c_str(), _port) != 0) {
    disconnect();
    return false;
  }
  // What is written before the connection is up goes out once it is.
  for (const Open& open : _open) bufferevent_write(_bev, open.text.data(), open.text.size());
  return true;
}

void HttpClientConnection::disconnect() {
  if (_bev != nullptr) bufferevent_free(_bev);
  _bev = nullptr;
  _connected = false;
  _generation++;
  _reader.reset();
  if (_interimDeadline != nullptr) event_del(_interimDeadline);
}

void HttpClientConnection::fail() {
  std::deque<Open> failed;
  failed.swap(_open);
  disconnect();
  for (const Open& open : failed) open.done(0, open.label, open.arg);
}

void HttpClientConnection::onRead(struct bufferevent*, void* self) {
  static_cast<HttpClientConnection*>(self)->readReplies();
}

void HttpClientConnection::onEvent(struct bufferevent*, short what, void* self) {
  HttpClientConnection* connection = static_cast<HttpClientConnection*>(self);
  if (what & BEV_EVENT_CONNECTED) {
    connection->_connected = true;
    // Requests and replies are small and each waits for the other side: the
    // kernel must not hold a request back to join it with the next one.
    int on = 1;
    setsockopt(bufferevent_getfd(connection->_bev), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return;
  }
  if ((what & BEV_EVENT_EOF) && !(what & BEV_EVENT_ERROR)) {
    if (!connection->readReplies()) return;
    if (connection->_reader.endedByClose() && !connection->_open.empty()) {
      connection->replyDone(connection->_reader.status(), false);
      return;
    }
    // A peer may close an idle connection; one with replies due has failed.
    if (connection->_open.empty()) {
      connection->disconnect();
      return;
    }
  }
  connection->fail();
}

// The peer sent interim replies for longer than the bound and no final one.
void HttpClientConnection::onInterimTimeout(int, short, void* self) {
  static_cast<HttpClientConnection*>(self)->fail();
}

void HttpClientConnection::startInterimDeadline() {
  if (_interimDeadline == nullptr) {
    _interimDeadline = event_new(_base, -1, 0, onInterimTimeout, this);
    if (_interimDeadline == nullptr) return;
  } else if (event_pending(_interimDeadline, EV_TIMEOUT, nullptr)) {
    return;  // runs from the first interim reply on
  }
  struct timeval bound = {_interimTimeoutMs / 1000, (_interimTimeoutMs % 1000) * 1000};
  event_add(_interimDeadline, &bound);
}

bool HttpClientConnection::readReplies() {
  // A reply may close the connection, and a new one may take its place.
  const unsigned generation = _generation;
  struct evbuffer* input = bufferevent_get_input(_bev);
  for (;;) {
    if (_open.empty()) {
      // Bytes that answer no request: the peer does not speak HTTP to us.
      if (evbuffer_get_length(input) == 0) return true;
      fail();
      return false;
    }
    switch (_reader.read(input)) {
      case HttpReplyReader::Step::MORE:
        return true;
      case HttpReplyReader::Step::INTERIM:
        startInterimDeadline();
        break;
      case HttpReplyReader::Step::MALFORMED:
        fail();
        return false;
      case HttpReplyReader::Step::REPLY:
        replyDone(_reader.status(), _reader.keepAlive());
        if (_generation != generation) return false;
        break;
    }
  }
}

void HttpClientConnection::replyDone(int status, bool keepAlive) {
  Open done = std::move(_open.front());
  _open.pop_front();
  _reader.reset();
  if (_interimDeadline != nullptr) event_del(_interimDeadline);
  if (!keepAlive) {
    // The peer serves nothing after this reply on this connection: the
    // requests behind it go again on a new one.
    disconnect();
    if (!_open.empty() && !connect()) fail();
  }
  done.done(status, done.label, done.arg);
}

}  // namespace tavrix
