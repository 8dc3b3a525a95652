// Pauses accepting connections when accepting fails (no descriptor left) and
// resumes by itself, logging the failure at most about once a second.
//
// Threads: the callbacks run on the server thread; the counters are read by
// tests from any thread.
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

  // Watches `listener`, whose loop runs on `base`.
  AcceptPause(struct evconnlistener* listener, struct event_base* base);

  size_t failures() const { return _failures; }

 private:
  static void acceptFailed(struct evconnlistener* listener, void* arg);
  static void resume(int fd, short what, void* arg);

  struct evconnlistener* _listener;
  struct event* _resumeTimer = nullptr;
  std::chrono::steady_clock::time_point _lastReport;
  bool _reported = false;
  size_t _unreported = 0;
  std::atomic<size_t> _failures{0};
};

}  // namespace tavrix
