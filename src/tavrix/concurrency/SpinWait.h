// A bounded busy wait for a condition that another thread is about to make
// true, tried before a thread blocks on a condition variable.
//
// Blocking and being woken costs two system calls and, on each side of a
// hand-off, a trip through the scheduler: several microseconds, far more
// than it takes another thread to hand over one event. Polling a flag for a
// few tens of microseconds first lets a sender and the loop (or the loop and
// a waiter) meet without either going to sleep. The poll is bounded in time,
// so a thread that finds nothing soon blocks as before and an idle process
// uses no CPU.
#pragma once

#include <atomic>
#include <chrono>

#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/concurrency/UsableProcessors.h"

namespace tavrix {
namespace concurrency {

// Polls `ready` until it returns true or `budget` has passed; returns its last
// result. The clock is read only every few polls, as it costs more than one.
// A process that can run on one processor only does not poll: the thread it
// would wait for could not run meanwhile.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::microseconds budget) {
  if (ready()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!severalProcessors(now)) return false;
  const auto deadline = now + budget;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      cpuRelax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

// A flag that threads poll while its owner changes it. It sits alone on its
// cache line, so that polling it does not slow the owner's writes to the
// members beside it, and it is written only when its value changes, so that a
// poller's copy of the line stays valid until there is news.
class alignas(64) WatchedFlag {
 public:
  bool get() const { return _value.load(std::memory_order_acquire); }
  // Writers must exclude one another (hold one lock).
  void set(bool value) {
    if (_value.load(std::memory_order_relaxed) != value)
      _value.store(value, std::memory_order_release);
  }

 private:
  std::atomic<bool> _value{false};
};

}  // namespace concurrency
}  // namespace tavrix
