// An unbounded first-in first-out queue that any thread may push to and that
// blocks its consumers while it is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/SpinningLock.h"

namespace tavrix {
namespace concurrency {

template <class T>
class BlockingQueue {
 public:
  BlockingQueue() {}
  virtual ~BlockingQueue() {}

  // Appends a copy at the back and wakes every waiting consumer.
  void push(T elem) {
    {
      SpinningLock lock(_mutex);
      if (!_spare.empty()) {
        _spare.front() = std::move(elem);
        _queue.splice(_queue.end(), _spare, _spare.begin());
        _filled.set(true);
        if (_waiting > 0) _cond.notify_all();
        return;
      }
    }
    // No node to reuse: allocate and fill one before taking the lock again.
    std::list<T> node;
    node.push_back(std::move(elem));
    SpinningLock lock(_mutex);
    _queue.splice(_queue.end(), node);
    _filled.set(true);
    if (_waiting > 0) _cond.notify_all();
  }

  // The oldest element, removed; blocks while the queue is empty (after
  // watching it for a moment, see kPopSpin).
  T pop() {
    std::list<T> done;  // a node not kept for reuse, freed after the lock
    spinUntil([this] { return _filled.get(); }, kPopSpin);
    lockSpinning(_mutex);
    std::unique_lock<std::mutex> lock(_mutex, std::adopt_lock);
    while (_queue.empty()) {
      ++_waiting;
      _cond.wait(lock);
      --_waiting;
    }
    T ret = std::move(_queue.front());
    if (_spare.size() < kSpareNodes) {
      _queue.front() = T();  // keeps nothing of the element alive
      _spare.splice(_spare.end(), _queue, _queue.begin());
    } else {
      done.splice(done.end(), _queue, _queue.begin());
    }
    _filled.set(!_queue.empty());
    lock.unlock();
    return ret;
  }

 protected:
  // Nodes kept for reuse: a node allocated by a pushing thread and freed by
  // the consuming one makes the two contend in the memory allocator.
  static const size_t kSpareNodes = 256;
  // How long a consumer watches an empty queue before it blocks: a sender
  // that answers the consumer's last element (a caller that waited for the
  // interpreter to settle and sends the next event) is back within a few
  // microseconds, and meeting it awake saves two system calls and a wake-up
  // on each side. Bounded, so that an idle consumer sleeps.
  static constexpr std::chrono::microseconds kPopSpin{50};

  std::mutex _mutex;               // guards every member below
  std::condition_variable _cond;   // signalled on a push while consumers wait
  std::list<T> _queue;             // oldest first
  std::list<T> _spare;             // emptied nodes, at most kSpareNodes
  unsigned _waiting = 0;           // consumers blocked in pop
  // Whether _queue holds an element, as of the last change: read without the
  // lock by a consumer that watches the queue before it blocks.
  WatchedFlag _filled;
};

}  // namespace concurrency
}  // namespace tavrix
