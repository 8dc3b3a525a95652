// A bound on the time a request's header block may take to arrive, counted
// from its first byte, whatever the pace of the bytes in between.
//
// Threads: everything here runs on the server thread, the one that runs the
// server's event loop, except the constructor and setTimeout (before the loop
// runs, or from tests).
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <vector>

struct bufferevent;
struct event_base;
struct evhttp_request;

namespace tavrix {

class HeaderDeadline {
 public:
  // A peer that dribbles its header lines (a byte now and then, each within
  // the idle time-out) would otherwise hold its connection for ever; a
  // legitimate peer sends its headers at once.
  static constexpr int kHeaderBlockTimeoutMs = 30 * 1000;

  // More than the longest header block the server accepts (64 KiB): what a
  // request's arrival looks at, of the bytes pipelined behind it.
  static constexpr size_t kMaxScanBytes = 128 * 1024;

  HeaderDeadline() {}

  // The bufferevent through which the server reads a connection it has
  // just accepted, watched from now on (null: the server makes its own).
  struct bufferevent* newConnection(struct event_base* base);

  // The routing got the request whole: its connection waits for the next.
  void requestArrived(struct evhttp_request* req);

  // Lowers the bound for tests; applies to deadlines armed afterwards.
  void setTimeoutMs(int ms) { _timeoutMs = ms; }
  // Connections watched right now (for tests).
  size_t watched() const { return _watchCount; }
  // Bytes looked at so far for the ends of header blocks (for tests).
  size_t scanned() const { return _scanned; }

  struct Watch;

 private:
  std::atomic<int> _timeoutMs{kHeaderBlockTimeoutMs};
  std::map<struct bufferevent*, Watch*> _watches;  // by the connection's bufferevent
  std::atomic<size_t> _watchCount{0};
  std::atomic<size_t> _scanned{0};
  unsigned _accepts = 0;

  friend struct HeaderDeadlineHooks;
};

}  // namespace tavrix
