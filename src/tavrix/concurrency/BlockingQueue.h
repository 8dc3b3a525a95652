// An unbounded first-in first-out queue that any thread may push to and that
// blocks its consumers while it is empty.
//
// The queue has two ends, each a vector with a lock of its own: producers
// append to one under _mutex; consumers take from the other under
// _takeMutex. When the consumers' end runs dry they swap the two vectors
// under _mutex, taking every element queued so far in one step. A consumer
// that keeps up with its producers thus shares one lock acquisition among
// all the elements that arrived meanwhile, and the two ends never contend
// for one cache line per element. Both vectors keep their storage for the
// next round, so a steady stream allocates nothing per element.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/SpinningLock.h"

namespace tavrix {
namespace concurrency {

template <class T>
class BlockingQueue {
 public:
  BlockingQueue() {}
  virtual ~BlockingQueue() {}

  // Appends the element at the back and wakes every waiting consumer.
  void push(T elem) {
    SpinningLock lock(_mutex);
    _queue.push_back(std::move(elem));
    _filled.set(true);
    if (_waiting > 0) _cond.notify_all();
  }

  // The oldest element, removed; blocks while the queue is empty (after
  // watching it for a moment, see kPopSpin).
  T pop() {
    std::lock_guard<std::mutex> taking(_takeMutex);
    if (_next == _taken.size()) refill(true);
    return takeFront();
  }

  // The oldest element, removed, into `elem` when there is one; never blocks.
  bool tryPop(T& elem) {
    std::lock_guard<std::mutex> taking(_takeMutex);
    if (_next == _taken.size() && !refill(false)) return false;
    elem = takeFront();
    return true;
  }

 protected:
  // Storage kept for the next round up to this many elements; a vector
  // grown beyond it by a burst is freed once the burst has been taken.
  static const size_t kRetainedCapacity = 4096;
  // How long a consumer watches an empty queue before it blocks: a sender
  // that answers the consumer's last element (a caller that waited for the
  // interpreter to settle and sends the next event) is back within a few
  // microseconds, and meeting it awake saves two system calls and a wake-up
  // on each side. Bounded, so that an idle consumer sleeps.
  static constexpr std::chrono::microseconds kPopSpin{50};

  // Called under _takeMutex with the consumers' end empty: swaps in what the
  // producers queued; with `block`, waits for it while there is nothing.
  bool refill(bool block) {
    std::vector<T> spent;
    if (_taken.capacity() > kRetainedCapacity) {
      spent.swap(_taken);  // freed below, after the lock
    } else {
      _taken.clear();
    }
    _next = 0;
    if (block) spinUntil([this] { return _filled.get(); }, kPopSpin);
    {
      lockSpinning(_mutex);
      std::unique_lock<std::mutex> lock(_mutex, std::adopt_lock);
      if (_queue.empty() && !block) return false;
      while (_queue.empty()) {
        ++_waiting;
        _cond.wait(lock);
        --_waiting;
      }
      _queue.swap(_taken);
      _filled.set(false);
    }
    return true;
  }

  // Called under _takeMutex with an element at _next. What the moved-from
  // element still holds goes at the next refill, before a consumer blocks.
  T takeFront() { return std::move(_taken[_next++]); }

  std::mutex _mutex;               // guards _queue, _waiting and writes of _filled
  std::condition_variable _cond;   // signalled on a push while consumers wait
  std::vector<T> _queue;           // the producers' end, oldest first
  unsigned _waiting = 0;           // consumers blocked in pop
  // Whether _queue holds an element, as of the last change: read without the
  // lock by a consumer that watches the queue before it blocks.
  WatchedFlag _filled;

  std::mutex _takeMutex;           // guards _taken and _next
  std::vector<T> _taken;           // the consumers' end: elements from _next on
  size_t _next = 0;                // the oldest element not yet taken
};

}  // namespace concurrency
}  // namespace tavrix
