// Pauses accepting connections while accepting fails (no descriptor left),
// or while so few descriptors are free that the rest of the process could
// run out of them, and resumes by itself once they are free again; logs the
// failure at most about once a second.
//
// Threads: the callbacks and `accepted` run on the server thread; the
// counters are read by tests from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

struct event;
struct event_base;
struct evconnlistener;

namespace tavrix {

class AcceptPause {
 public:
  // A failed accept leaves the connection waiting in the listen queue, so
  // the listener would report it again at once and the loop would spin; a
  // short pause lets connections that end give their descriptors back.
  static constexpr int kPauseMs = 100;
  // The failure is reported at most once in this interval, with the number
  // of failures since the last report.
  static constexpr int kLogIntervalMs = 1000;
  // Descriptors the server leaves free for the process's interpreters: a
  // started interpreter takes about a dozen, so peers holding connections
  // cannot keep a few new ones from starting. Beyond this, connections wait
  // in the listen queue. Under a limit so low that this would be more than
  // a quarter of it, the reserve is a quarter of the limit, so that the
  // server still serves.
  static constexpr size_t kReserveDescriptors = 48;
  // The free descriptors are counted again at the latest after this long
  // (else only as the server's own accepts use them up).
  static constexpr int kRecountMs = 100;

  // Watches `listener`, whose loop runs on `base`.
  AcceptPause(struct evconnlistener* listener, struct event_base* base);
  ~AcceptPause();

  // A connection was accepted; pauses accepting when it left fewer than the
  // reserve free.
  void accepted();

  // The reserve for tests, whatever the limit (SIZE_MAX: the usual one).
  static void setReserveForTests(size_t descriptors);

  size_t failures() const { return _failures; }
  // How often the reserve paused accepting (for tests).
  size_t reservePauses() const { return _reservePauses; }

 private:
  static void acceptFailed(struct evconnlistener* listener, void* arg);
  static void resume(int fd, short what, void* arg);
  // Whether fewer than the reserve are free right now, counted.
  bool belowReserve();
  void pause();

  struct evconnlistener* _listener;
  struct event* _resumeTimer = nullptr;
  int _descriptorsDir = -1;  // the process's descriptor list, kept open
  std::chrono::steady_clock::time_point _lastReport;
  bool _reported = false;
  size_t _unreported = 0;
  // Accepts allowed before the next count: half the free descriptors above
  // the reserve at the last count, so that counting stays rare while many
  // are free.
  size_t _acceptsBeforeCount = 0;
  std::chrono::steady_clock::time_point _lastCount;
  std::atomic<size_t> _failures{0};
  std::atomic<size_t> _reservePauses{0};
};

}  // namespace tavrix
