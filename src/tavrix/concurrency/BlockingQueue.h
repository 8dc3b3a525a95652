// An unbounded first-in first-out queue that any thread may push to and that
// blocks its consumers while it is empty.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>

namespace tavrix {
namespace concurrency {

template <class T>
class BlockingQueue {
 public:
  BlockingQueue() {}
  virtual ~BlockingQueue() {}

  // Appends a copy at the back and wakes every waiting consumer.
  void push(T elem) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(elem));
    _cond.notify_all();
  }

  // The oldest element, removed; blocks while the queue is empty.
  T pop() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (_queue.empty()) _cond.wait(lock);
    T ret = std::move(_queue.front());
    _queue.pop_front();
    return ret;
  }

 protected:
  std::mutex _mutex;               // guards _queue
  std::condition_variable _cond;   // signalled on every push
  std::list<T> _queue;             // oldest first
};

}  // namespace concurrency
}  // namespace tavrix
