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

#include <chrono>

#include "tavrix/concurrency/SpinningLock.h"

namespace tavrix {
namespace concurrency {

// Polls `ready` until it returns true or `budget` has passed; returns its last
// result. The clock is read only every few polls, as it costs more than one.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::microseconds budget) {
  if (ready()) return true;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      cpuRelax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

}  // namespace concurrency
}  // namespace tavrix
