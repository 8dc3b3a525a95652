// Pipelining HTTP/1.1 client connection: writes requests at once, reads the
// replies in order (fixed length, chunked, or up to the close).
#include "tavrix/ioprocessor/basichttp/libevent/HttpClientConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>

#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

// A reply's status line and headers may take this much; a peer that sends
// more is not an HTTP server we can talk to. Bodies are skipped, never kept.
const size_t kMaxReplyHeadBytes = 64 * 1024;
// A peer that sends nothing for this long while replies are due has failed
// them (libevent's own client waits as long); an idle connection is closed.
const int kReplyTimeoutSecs = 50;

// "1.1" from "HTTP/1.1", or empty.
std::string versionOf(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return "";
  size_t end = line.find(' ');
  return end == std::string::npos ? "" : line.substr(5, end - 5);
}

bool hasToken(const std::string& value, const char* token) {
  return boost::icontains(value, token);
}

// The line's header name (before `colon`) is `name`, in any case.
bool headerNamed(const std::string& line, size_t colon, const char* name) {
  return iequalsAscii(line.data(), colon, name, std::strlen(name));
}

}  // namespace

HttpClientConnection::HttpClientConnection(struct event_base* base,
                                           struct evdns_base* dns,
                                           const std::string& host, uint16_t port)
    : _base(base), _dns(dns), _host(host), _port(port) {}

HttpClientConnection::~HttpClientConnection() { disconnect(); }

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
  _reading = Reading::STATUS;
  _headBytes = 0;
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
    if (connection->_reading == Reading::UNTIL_CLOSE && !connection->_open.empty()) {
      connection->_keepAlive = false;
      connection->replyDone();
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
    if (_reading == Reading::BODY || _reading == Reading::CHUNK_DATA ||
        _reading == Reading::UNTIL_CLOSE) {
      size_t available = evbuffer_get_length(input);
      if (_reading == Reading::UNTIL_CLOSE) {
        evbuffer_drain(input, available);
        return true;
      }
      size_t take = available < _remaining ? available : _remaining;
      evbuffer_drain(input, take);
      _remaining -= take;
      if (_remaining > 0) return true;
      if (_reading == Reading::CHUNK_DATA) {
        _reading = Reading::CHUNK_END;
      } else {
        replyDone();
        if (_generation != generation) return false;
      }
      continue;
    }

    // The next line, into a buffer kept from line to line.
    size_t eolLength = 0;
    struct evbuffer_ptr eol = evbuffer_search_eol(input, nullptr, &eolLength, EVBUFFER_EOL_CRLF);
    if (eol.pos < 0) {
      if (evbuffer_get_length(input) > kMaxReplyHeadBytes) {
        fail();
        return false;
      }
      return true;
    }
    const size_t length = static_cast<size_t>(eol.pos);
    std::string& line = _line;
    line.resize(length);
    if (length > 0) evbuffer_copyout(input, &line[0], length);
    evbuffer_drain(input, length + eolLength);
    _headBytes += length + 2;
    if (_headBytes > kMaxReplyHeadBytes) {
      fail();
      return false;
    }

    switch (_reading) {
      case Reading::STATUS:
        if (line.empty()) continue;  // a stray line break between replies
        if (!readStatusLine(line)) {
          fail();
          return false;
        }
        _reading = Reading::HEADERS;
        break;
      case Reading::HEADERS:
        if (!line.empty()) {
          readHeaderLine(line);
          break;
        }
        headersDone();
        if (_generation != generation) return false;
        break;
      case Reading::CHUNK_SIZE: {
        char* end = nullptr;
        unsigned long long size = strtoull(line.c_str(), &end, 16);
        if (end == line.c_str()) {
          fail();
          return false;
        }
        _remaining = static_cast<size_t>(size);
        _reading = size == 0 ? Reading::TRAILER : Reading::CHUNK_DATA;
        break;
      }
      case Reading::CHUNK_END:
        _reading = Reading::CHUNK_SIZE;
        break;
      case Reading::TRAILER:
        if (line.empty()) {
          replyDone();
          if (_generation != generation) return false;
        }
        break;
      default:
        break;
    }
  }
}

bool HttpClientConnection::readStatusLine(const std::string& line) {
  std::string version = versionOf(line);
  size_t codeAt = line.find(' ');
  if (version.empty() || codeAt == std::string::npos) return false;
  int code = atoi(line.c_str() + codeAt + 1);
  if (code < 100 || code > 999) return false;
  _status = code;
  _keepAlive = version != "1.0";
  _chunked = false;
  _hasLength = false;
  _remaining = 0;
  return true;
}

void HttpClientConnection::readHeaderLine(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  size_t valueAt = line.find_first_not_of(" \t", colon + 1);
  if (valueAt == std::string::npos) valueAt = line.size();
  if (headerNamed(line, colon, "Content-Length")) {
    _hasLength = true;
    _remaining = static_cast<size_t>(strtoull(line.c_str() + valueAt, nullptr, 10));
  } else if (headerNamed(line, colon, "Transfer-Encoding")) {
    _chunked = hasToken(line.substr(valueAt), "chunked");
  } else if (headerNamed(line, colon, "Connection")) {
    const std::string value = line.substr(valueAt);
    if (hasToken(value, "close")) _keepAlive = false;
    if (hasToken(value, "keep-alive")) _keepAlive = true;
  }
}

void HttpClientConnection::headersDone() {
  _headBytes = 0;
  if (_status < 200) {  // an interim reply; the real one follows
    _reading = Reading::STATUS;
    return;
  }
  if (_status == 204 || _status == 304 || (_hasLength && _remaining == 0 && !_chunked)) {
    replyDone();
  } else if (_chunked) {
    _reading = Reading::CHUNK_SIZE;
  } else if (_hasLength) {
    _reading = Reading::BODY;
  } else {
    _reading = Reading::UNTIL_CLOSE;
  }
}

void HttpClientConnection::replyDone() {
  Open done = std::move(_open.front());
  _open.pop_front();
  _reading = Reading::STATUS;
  _headBytes = 0;
  if (!_keepAlive) {
    // The peer serves nothing after this reply on this connection: the
    // requests behind it go again on a new one.
    disconnect();
    if (!_open.empty() && !connect()) fail();
  }
  done.done(_status, done.label, done.arg);
}

}  // namespace tavrix
