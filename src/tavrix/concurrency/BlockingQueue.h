// An unbounded first-in first-out queue that any thread may push to and that
// blocks its consumers while it is empty.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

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
        _spare.front() = elem;
        _queue.splice(_queue.end(), _spare, _spare.begin());
        if (_waiting > 0) _cond.notify_all();
        return;
      }
    }
    // No node to reuse: allocate and fill one before taking the lock again.
    std::list<T> node;
    node.push_back(std::move(elem));
    SpinningLock lock(_mutex);
    _queue.splice(_queue.end(), node);
    if (_waiting > 0) _cond.notify_all();
  }

  // The oldest element, removed; blocks while the queue is empty.
  T pop() {
    std::list<T> done;  // a node not kept for reuse, freed after the lock
    lockSpinning(_mutex);
    std::unique_lock<std::mutex> lock(_mutex, std::adopt_lock);
    while (_queue.empty()) {
      ++_waiting;
      _cond.wait(lock);
      --_waiting;
    }
    T ret = _queue.front();
    if (_spare.size() < kSpareNodes) {
      _queue.front() = T();  // keeps nothing of the element alive
      _spare.splice(_spare.end(), _queue, _queue.begin());
    } else {
      done.splice(done.end(), _queue, _queue.begin());
    }
    lock.unlock();
    return ret;
  }

 protected:
  // Nodes kept for reuse: a node allocated by a pushing thread and freed by
  // the consuming one makes the two contend in the memory allocator.
  static const size_t kSpareNodes = 256;

  std::mutex _mutex;               // guards every member below
  std::condition_variable _cond;   // signalled on a push while consumers wait
  std::list<T> _queue;             // oldest first
  std::list<T> _spare;             // emptied nodes, at most kSpareNodes
  unsigned _waiting = 0;           // consumers blocked in pop
};

}  // namespace concurrency
}  // namespace tavrix
