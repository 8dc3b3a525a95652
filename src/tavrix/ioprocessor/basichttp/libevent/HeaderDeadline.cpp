// A bound on the time a request's header block may take to arrive.
//
// The server reads every accepted connection through a bufferevent made
// here, whose input buffer reports each arrival of bytes. The first byte of a
// request arms the connection's deadline, and the bytes of its header block
// are watched for the blank line that ends it; the routing reports when the
// request has arrived whole, and the connection then waits for the first byte
// of the next one. A deadline that expires ends the connection as the
// server's own read time-out does. The bytes of a body are not watched: their
// pace is bounded by the read time-out and their amount by the body limit.
//
// The watch holds a reference on the bufferevent, so that it never outlives
// the memory it looks at; the server closes the socket itself (the
// bufferevent does not own it), and the watch lets its reference go when the
// server reports the connection closed, or at the latest at the next sweep.
#include "tavrix/ioprocessor/basichttp/libevent/HeaderDeadline.h"

#include <algorithm>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>

namespace tavrix {

namespace {

// How many connections are accepted between two sweeps for watches whose
// connection went without a close report (one that never sent a byte).
const unsigned kSweepEveryAccepts = 64;

}  // namespace

struct HeaderDeadline::Watch {
  enum State { kWaiting, kReadingHeaders, kHeadersDone };

  HeaderDeadline* owner = nullptr;
  struct bufferevent* connection = nullptr;
  struct event* timer = nullptr;
  State state = kWaiting;
  bool closeReported = false;  // the server will report the close
  bool sawContent = false;     // a byte other than a line end arrived
  bool lineEmpty = true;       // nothing but '\r' since the last '\n'
  bool lineStart = true;       // nothing at all since the last '\n'
};

struct HeaderDeadlineHooks {
  using Watch = HeaderDeadline::Watch;

  // A connection the server has freed has no callbacks left.
  static bool alive(Watch* watch) {
    bufferevent_event_cb events = nullptr;
    bufferevent_getcb(watch->connection, nullptr, nullptr, &events, nullptr);
    return events != nullptr;
  }

  static void arm(Watch* watch) {
    watch->state = Watch::kReadingHeaders;
    watch->sawContent = false;
    watch->lineEmpty = true;
    watch->lineStart = true;
    int ms = watch->owner->_timeoutMs;
    struct timeval limit = {ms / 1000, (ms % 1000) * 1000};
    event_add(watch->timer, &limit);
  }

  // Looks for the blank line that ends the header block in `length` bytes of
  // `buffer` from `offset` on; lines may end in "\n" or "\r\n", and blank
  // lines before the request line do not count. As for the server's parser,
  // which reads each line as a C string, a line that begins with a NUL byte
  // is blank too: were it not, the end of a block the parser has found would
  // never be seen here, and every request of a pipelined stream would scan
  // all the bytes behind it again.
  static void scan(Watch* watch, struct evbuffer* buffer, size_t offset, size_t length) {
    // Counts the bytes looked at, however the scan ends.
    struct Tally {
      std::atomic<size_t>& total;
      size_t bytes = 0;
      ~Tally() { total.fetch_add(bytes, std::memory_order_relaxed); }
    } tally{watch->owner->_scanned};
    struct evbuffer_ptr from;
    if (evbuffer_ptr_set(buffer, &from, offset, EVBUFFER_PTR_SET) != 0) return;
    struct evbuffer_iovec chunks[16];
    while (length > 0 && watch->state == Watch::kReadingHeaders) {
      int n = evbuffer_peek(buffer, static_cast<ev_ssize_t>(length), &from, chunks, 16);
      if (n <= 0) return;
      size_t seen = 0;
      for (int i = 0; i < std::min(n, 16) && seen < length; i++) {
        const char* bytes = static_cast<const char*>(chunks[i].iov_base);
        size_t count = std::min(chunks[i].iov_len, length - seen);
        for (size_t b = 0; b < count; b++) {
          char c = bytes[b];
          if (c == '\n' || (c == '\0' && watch->lineStart)) {
            if (watch->sawContent && (watch->lineEmpty || c == '\0')) {
              tally.bytes += seen + b + 1;
              watch->state = Watch::kHeadersDone;
              event_del(watch->timer);
              return;
            }
          }
          if (c == '\n') {
            watch->lineEmpty = true;
            watch->lineStart = true;
            continue;
          }
          watch->lineStart = false;
          if (c != '\r') {
            watch->lineEmpty = false;
            watch->sawContent = true;
          }
        }
        seen += count;
      }
      tally.bytes += seen;
      length -= seen;
      if (evbuffer_ptr_set(buffer, &from, seen, EVBUFFER_PTR_ADD) != 0) return;
    }
  }

  // Runs as bytes are read into the connection's input, before the server
  // parses them; the new bytes are at the end.
  static void inputChanged(struct evbuffer* input, const struct evbuffer_cb_info* info,
                           void* arg) {
    if (info->n_added == 0) return;
    Watch* watch = static_cast<Watch*>(arg);
    if (!watch->closeReported) {
      void* connection = nullptr;
      bufferevent_getcb(watch->connection, nullptr, nullptr, nullptr, &connection);
      if (connection != nullptr) {
        evhttp_connection_set_closecb(static_cast<struct evhttp_connection*>(connection),
                                      closed, watch);
        watch->closeReported = true;
      }
    }
    if (watch->state == Watch::kWaiting) arm(watch);
    if (watch->state == Watch::kReadingHeaders) {
      size_t length = evbuffer_get_length(input);
      size_t added = std::min(info->n_added, length);
      scan(watch, input, length - added, added);
    }
  }

  static void expire(evutil_socket_t, short, void* arg) {
    Watch* watch = static_cast<Watch*>(arg);
    if (watch->state != Watch::kReadingHeaders || !alive(watch)) return;
    watch->state = Watch::kHeadersDone;
    // The server ends the connection as on its own read time-out; that
    // reports the close, which releases the watch: it is not touched after.
    bufferevent_trigger_event(watch->connection, BEV_EVENT_READING | BEV_EVENT_TIMEOUT, 0);
  }

  static void closed(struct evhttp_connection*, void* arg) { release(static_cast<Watch*>(arg)); }

  static void release(Watch* watch) {
    HeaderDeadline* owner = watch->owner;
    owner->_watches.erase(watch->connection);
    owner->_watchCount = owner->_watches.size();
    evbuffer_remove_cb(bufferevent_get_input(watch->connection), inputChanged, watch);
    event_free(watch->timer);
    bufferevent_decref(watch->connection);
    delete watch;
  }

  static void sweep(HeaderDeadline* owner) {
    std::vector<Watch*> gone;
    for (auto& entry : owner->_watches)
      if (!alive(entry.second)) gone.push_back(entry.second);
    for (Watch* watch : gone) release(watch);
  }
};

struct bufferevent* HeaderDeadline::newConnection(struct event_base* base) {
  HeaderDeadline* self = this;
  if (++self->_accepts % kSweepEveryAccepts == 0) HeaderDeadlineHooks::sweep(self);
  // Without BEV_OPT_CLOSE_ON_FREE: the server closes the socket when it frees
  // the connection, whoever still holds a reference on the bufferevent.
  struct bufferevent* connection = bufferevent_socket_new(base, -1, 0);
  if (connection == nullptr) return nullptr;  // the server makes its own
  Watch* watch = new Watch();
  watch->owner = self;
  watch->connection = connection;
  watch->timer = evtimer_new(base, HeaderDeadlineHooks::expire, watch);
  if (watch->timer == nullptr ||
      evbuffer_add_cb(bufferevent_get_input(connection), HeaderDeadlineHooks::inputChanged,
                      watch) == nullptr) {
    if (watch->timer) event_free(watch->timer);
    delete watch;
    bufferevent_free(connection);
    return nullptr;
  }
  bufferevent_incref(connection);
  self->_watches[connection] = watch;
  self->_watchCount = self->_watches.size();
  return connection;
}

void HeaderDeadline::requestArrived(struct evhttp_request* req) {
  struct evhttp_connection* connection = evhttp_request_get_connection(req);
  if (connection == nullptr) return;
  auto found = _watches.find(evhttp_connection_get_bufferevent(connection));
  if (found == _watches.end()) return;
  Watch* watch = found->second;
  event_del(watch->timer);
  watch->state = Watch::kWaiting;
  // Bytes of a pipelined request that arrived with this one: its clock runs.
  struct evbuffer* pending = bufferevent_get_input(watch->connection);
  size_t length = evbuffer_get_length(pending);
  if (length > 0) {
    HeaderDeadlineHooks::arm(watch);
    // No header block the server accepts ends further on; bytes beyond are
    // looked at as they arrive, not again for every request before them.
    HeaderDeadlineHooks::scan(watch, pending, 0, std::min(length, kMaxScanBytes));
  }
}

}  // namespace tavrix
