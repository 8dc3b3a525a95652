// A lock guard for a std::mutex whose holders keep it only for a few
// instructions: it retries a busy mutex briefly before it blocks.
//
// Sleeping on a busy mutex costs a system call to wait and another to wake
// the sleeper, far more than the critical sections of the event hand-off
// (one list link, one counter). Trying again for a moment first lets a
// producer and a consumer that meet on such a mutex pass each other without
// either entering the kernel. Mutual exclusion is the mutex's own.
#pragma once

#include <mutex>
#include <thread>

#include "tavrix/concurrency/UsableProcessors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavrix {
namespace concurrency {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Whether `mutex` seems to be held right now, read without writing to it:
// retrying try_lock alone would take the mutex's cache line away from its
// holder on every attempt and slow the very thread being waited for. Only a
// hint; where the library gives no such reading the answer is "no".
// For std::mutex and std::recursive_mutex alike.
template <class Mutex>
inline bool seemsLocked(Mutex& mutex) {
#if defined(__GLIBC__)
  return __atomic_load_n(&mutex.native_handle()->__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  (void)mutex;
  return false;
#endif
}

// Locks `mutex`, trying a bounded number of times before blocking in lock();
// only once where the process can run on one processor, as the holder cannot
// let go while this thread keeps the processor.
inline void lockSpinning(std::mutex& mutex) {
  if (!seemsLocked(mutex) && mutex.try_lock()) return;
  if (severalProcessors()) {
    for (int attempt = 1; attempt < 64; ++attempt) {
      cpuRelax();
      if (!seemsLocked(mutex) && mutex.try_lock()) return;
    }
  }
  mutex.lock();
}

// lock_guard that takes the mutex through lockSpinning.
class SpinningLock {
 public:
  explicit SpinningLock(std::mutex& mutex) : _mutex(mutex) { lockSpinning(mutex); }
  ~SpinningLock() { _mutex.unlock(); }
  SpinningLock(const SpinningLock&) = delete;
  SpinningLock& operator=(const SpinningLock&) = delete;

 private:
  std::mutex& _mutex;
};

}  // namespace concurrency
}  // namespace tavrix
