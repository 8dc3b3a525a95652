// An unbounded first-in first-out queue that any thread may push to and that
// blocks its consumers while it is empty.
//
// The queue has two ends, each with a lock of its own: producers append to
// one under _mutex; consumers take from the other under _takeMutex. When the
// consumers' end runs dry they swap the two under _mutex, taking every
// element queued so far in one step. A consumer that keeps up with its
// producers thus shares one acquisition of _mutex among all the elements
// that arrived meanwhile, and the two ends do not contend for one cache line
// per element. Elements sit in segments of fixed capacity, so that a growing
// end never moves the elements it holds (which a producer would do under the
// lock the consumer needs), and a few emptied segments are kept for reuse, so
// that a steady stream allocates almost nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "tavrix/concurrency/SpareProcessors.h"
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
    if (_queue.empty() || _queue.back().size() == kSegmentSize) {
      if (_spare.empty()) {
        _queue.emplace_back();
        _queue.back().reserve(kSegmentSize);
      } else {
        _queue.push_back(std::move(_spare.back()));
        _spare.pop_back();
      }
    }
    _queue.back().push_back(std::move(elem));
    _filled.set(true);
    if (_waiting > 0) _cond.notify_all();
  }

  // Tells the consumer that an element is likely to come within `span` from
  // now (the answer to a request just sent to a peer): until then, a
  // consumer that finds the queue empty watches it instead of blocking,
  // while the machine has processors to spare.
  void expectWithin(std::chrono::microseconds span) {
    const int64_t until = (std::chrono::steady_clock::now() + span).time_since_epoch().count();
    if (_expectedUntil.load(std::memory_order_relaxed) < until)
      _expectedUntil.store(until, std::memory_order_relaxed);
  }

  // The oldest element, removed; blocks while the queue is empty (after
  // watching it for a moment, see kPopSpin, or while an element is expected,
  // see expectWithin).
  T pop() { return pop(kPopSpin); }

  // The same, watching an empty queue for at least `watch` before it blocks.
  T pop(std::chrono::microseconds watch) {
    std::lock_guard<std::mutex> taking(_takeMutex);
    if (_segment == _taken.size()) refill(true, watch);
    T elem = std::move(_taken[_segment][_next]);
    advance();
    return elem;
  }

  // The oldest element, removed, into `elem` when there is one; never blocks.
  // An element pushed at this very moment may be missed.
  bool tryPop(T& elem) {
    std::lock_guard<std::mutex> taking(_takeMutex);
    if (_segment == _taken.size() &&
        (!_filled.get() || !refill(false, std::chrono::microseconds(0))))
      return false;
    elem = std::move(_taken[_segment][_next]);
    advance();
    return true;
  }

 protected:
  typedef std::vector<T> Segment;

  // Elements per segment, and emptied segments kept for reuse.
  static const size_t kSegmentSize = 64;
  static const size_t kSpareSegments = 4;
  // How long a consumer watches an empty queue before it blocks: a sender
  // that answers the consumer's last element (a caller that waited for the
  // interpreter to settle and sends the next event) is back within a few
  // microseconds, and meeting it awake saves two system calls and a wake-up
  // on each side. Bounded, so that an idle consumer sleeps.
  static constexpr std::chrono::microseconds kPopSpin{50};

  // Past the element just taken (under _takeMutex).
  void advance() {
    if (++_next == _taken[_segment].size()) {
      ++_segment;
      _next = 0;
    }
  }

  // Called under _takeMutex with the consumers' end used up: swaps in what
  // the producers queued; with `block`, waits for it while there is nothing.
  // The used segments are emptied first, so that nothing of their elements
  // stays alive while a consumer waits.
  bool refill(bool block, std::chrono::microseconds watch) {
    for (Segment& segment : _taken) segment.clear();
    _segment = 0;
    _next = 0;
    if (block) watchFor(watch);
    // Used segments beyond the spares, freed after the lock; in a steady
    // stream there are none, and _taken keeps its storage for the producers.
    std::vector<Segment> excess;
    lockSpinning(_mutex);
    std::unique_lock<std::mutex> lock(_mutex, std::adopt_lock);
    while (!_taken.empty() && _spare.size() < kSpareSegments) {
      _spare.push_back(std::move(_taken.back()));
      _taken.pop_back();
    }
    if (!_taken.empty()) excess.swap(_taken);
    if (_queue.empty() && !block) {
      lock.unlock();
      return false;
    }
    while (_queue.empty()) {
      ++_waiting;
      _cond.wait(lock);
      --_waiting;
    }
    _taken.swap(_queue);
    _filled.set(false);
    lock.unlock();
    return true;
  }

  // Watches the producers' end for `span`, and on while an element is
  // expected. The expectation may be told while the consumer watches, so it
  // is read again each time a watch ends empty; only a queue that was ever
  // told reads the clock for it.
  void watchFor(std::chrono::microseconds span) {
    while (!spinUntil([this] { return _filled.get(); }, span)) {
      const int64_t until = _expectedUntil.load(std::memory_order_relaxed);
      if (until == 0) return;
      const int64_t left = until - std::chrono::steady_clock::now().time_since_epoch().count();
      if (left <= 0 || !processorsToSpare()) return;
      span = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::duration(left)) +
             std::chrono::microseconds(1);
    }
  }

  std::mutex _mutex;               // guards _queue, _spare, _waiting; writes of _filled
  std::condition_variable _cond;   // signalled on a push while consumers wait
  std::vector<Segment> _queue;     // the producers' end, oldest first
  std::vector<Segment> _spare;     // emptied segments, at most kSpareSegments
  unsigned _waiting = 0;           // consumers blocked in pop
  // Whether _queue holds an element, as of the last change: read without the
  // lock by a consumer that watches the queue before it blocks.
  WatchedFlag _filled;
  // Until when (steady clock ticks) an element is expected; see expectWithin.
  std::atomic<int64_t> _expectedUntil{0};

  std::mutex _takeMutex;           // guards _taken, _segment and _next
  std::vector<Segment> _taken;     // the consumers' end, oldest first
  size_t _segment = 0;             // the segment of the oldest element not taken
  size_t _next = 0;                // its place in that segment
};

}  // namespace concurrency
}  // namespace tavrix
