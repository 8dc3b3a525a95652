// Named one-shot timers on a libevent loop driven by the queue's own worker.
//
// The pending timers are kept in the queue's own order, by due time and then
// by the order in which they were added, and one libevent timer is set for
// the soonest. libevent cannot serve each timer itself: its heap keeps timers
// of equal expiry in no order, and its cached clock gives timers added close
// together equal expiries, so that sends made one after the other would be
// delivered in a shuffled order. The worker, woken by that one timer, runs
// every timer whose due time has passed, soonest first, and sets it again
// for the next; a timer is taken out of the order under `_mutex` before its
// callback runs, so a cancel either finds it pending or finds nothing.
#include "tavrix/concurrency/eventqueue/libevent/DelayedEventQueue.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <chrono>
#include <iostream>
#include <mutex>

#include <glog/logging.h>

#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/concurrency/ThreadSignals.h"
#include "tavrix/concurrency/eventqueue/libevent/EventLoops.h"
#include "tavrix/concurrency/eventqueue/libevent/SpinningLoop.h"

namespace tavrix {

namespace {

// How long a thread retries the queue's busy mutex before it blocks on it.
// The mutex is held to add a timer (a few microseconds) or while a callback
// hands one request on (not much longer); a thread that blocks instead must
// be woken by the kernel when it is released, which on a virtual machine
// costs tens of microseconds, and the worker would then run its next timer
// that much later.
const std::chrono::microseconds kLockSpin(20);

// lock_guard of the queue's mutex, taken through a bounded retry first
// while the machine has processors to spare (on a busy one the holder may
// be waiting for a processor itself). A thread that finds the mutex busy
// counts itself in `waiting` until it holds it.
class QueueLock {
 public:
  explicit QueueLock(std::recursive_mutex& mutex, std::atomic<int>* waiting = nullptr)
      : _mutex(mutex) {
    if (_mutex.try_lock()) return;
    if (waiting) waiting->fetch_add(1, std::memory_order_relaxed);
    if (!processorsToSpare() ||
        !concurrency::spinUntil(
            [&mutex] { return !concurrency::seemsLocked(mutex) && mutex.try_lock(); },
            kLockSpin))
      _mutex.lock();
    if (waiting) waiting->fetch_sub(1, std::memory_order_relaxed);
  }
  ~QueueLock() { _mutex.unlock(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  std::recursive_mutex& _mutex;
};

// Posted by stop: ends the loop pass from inside, so that a break requested
// between two passes is not lost.
void breakLoop(evutil_socket_t, short, void* arg) {
  event_base_loopbreak(static_cast<struct event_base*>(arg));
}

}  // namespace

DelayedEventQueue::DelayedEventQueue() {
  // A precise clock: libevent's default coarse clock can expire a timer a
  // few milliseconds before its delay has passed. The loop carries timers
  // and a few client connections, which poll serves without the descriptor
  // that epoll takes, and without the timer descriptor that epoll takes for
  // precise timers: poll's wait is rounded up to the next millisecond, so
  // that no timer fires early on the precise clock either. An interpreter
  // runs three such loops, and a process may run many interpreters.
  struct event_config* config = event_config_new();
  if (config != nullptr) {
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_config_avoid_method(config, "epoll");
  }
  _eventLoop = newEventLoop(config);
  if (config != nullptr) event_config_free(config);
  if (_eventLoop == nullptr) LOG(ERROR) << "Could not create the event loop";
}

DelayedEventQueue::~DelayedEventQueue() {
  std::cout << "Deleting DelayedEventQueue" << std::endl;
  stop();
  // The worker is gone: pending timers never fire; their entries go here.
  QueueLock lock(_mutex);
  _dueOrder.clear();
  _callbackData.clear();
  if (_timer != nullptr) event_free(_timer);
  _timer = nullptr;
  if (_eventLoop != nullptr) event_base_free(_eventLoop);
  _eventLoop = nullptr;
}

bool DelayedEventQueue::start() {
  if (_eventLoop == nullptr) return false;
  if (_isStarted.exchange(true)) return true;
  try {
    _thread = new std::thread(&DelayedEventQueue::run, this);
  } catch (const std::exception& e) {
    _isStarted = false;
    LOG(ERROR) << "Could not make the delayed event queue's thread: " << e.what();
    return false;
  }
  return true;
}

void DelayedEventQueue::stop() {
  if (!_isStarted.exchange(false)) return;
  // The posted event ends whichever pass is running or comes next; the worker
  // then sees the cleared flag and leaves.
  struct timeval now = {0, 0};
  event_base_once(_eventLoop, -1, EV_TIMEOUT, breakLoop, _eventLoop, &now);
  event_base_loopbreak(_eventLoop);
  if (_thread != nullptr) {
    _thread->join();
    delete _thread;
    _thread = nullptr;
  }
}

void DelayedEventQueue::run(void* instance) {
  concurrency::blockBrokenPipeSignal();
  DelayedEventQueue* self = static_cast<DelayedEventQueue*>(instance);
  runSpinning(self->_eventLoop, self->_isStarted, self->_activity);
}

void DelayedEventQueue::addEvent(std::string eventId, callback_t callback,
                                 uint32_t delayMs, void* userData) {
  QueueLock lock(_mutex, &_waiting);
  if (_eventLoop == nullptr) return;
  if (_timer == nullptr) {
    _timer = event_new(_eventLoop, -1, 0, timerCallback, this);
    if (_timer == nullptr) {
      LOG(ERROR) << "Could not create a timer for event " << eventId;
      return;
    }
  }
  // A pending timer of the same id gives up its place; its entry is reused.
  auto entry = _callbackData.find(eventId);
  if (entry != _callbackData.end()) {
    _dueOrder.erase(entry->second.due);
  } else {
    entry = _callbackData.emplace(eventId, callbackData()).first;
    entry->second.eventId = std::move(eventId);
  }
  // The clock is read under the mutex, so that of timers of equal delay the
  // one added first is also due first, from whichever thread it came.
  const Clock::time_point now = Clock::now();
  const DueKey due(now + std::chrono::milliseconds(delayMs), _added++);
  entry->second.userData = userData;
  entry->second.eventQueue = this;
  entry->second.callback = callback;
  entry->second.due = due;
  _dueOrder.emplace(due, entry);
  if (due.first < _armedFor) armFor(due.first, now);
  _activity.fetch_add(1, std::memory_order_relaxed);  // wakes a polling worker at once
}

void DelayedEventQueue::cancelEvent(std::string eventId) {
  QueueLock lock(_mutex, &_waiting);
  auto found = _callbackData.find(eventId);
  if (found == _callbackData.end()) return;
  // The libevent timer stays set: should it go off for this timer, the
  // worker finds nothing due and sets it for the next one. Nothing here
  // waits for the worker.
  _dueOrder.erase(found->second.due);
  _callbackData.erase(found);
}

void DelayedEventQueue::armFor(Clock::time_point due, Clock::time_point now) {
  // Rounded up to whole microseconds: never set to go off early.
  const auto wait = std::chrono::ceil<std::chrono::microseconds>(due > now ? due - now
                                                                            : Clock::duration(0));
  struct timeval delay;
  delay.tv_sec = static_cast<time_t>(wait.count() / 1000000);
  delay.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
  if (event_add(_timer, &delay) == 0) {
    _armedFor = due;
  } else {
    LOG(ERROR) << "Could not set the timer of the delayed event queue";
  }
}

void DelayedEventQueue::timerCallback(int fd, short what, void* arg) {
  static_cast<DelayedEventQueue*>(arg)->runDueTimers();
}

void DelayedEventQueue::runDueTimers() {
  for (;;) {
    // Timers due together fire back to back, each callback holding the
    // mutex. A sender that is waiting for it to add the next timer goes
    // first, for a moment at most; otherwise it would only get in once every
    // due timer had fired, and the send it holds would wait for them all.
    // What it adds now is due after the timers already due.
    if (_waiting.load(std::memory_order_relaxed) > 0 && processorsToSpare())
      concurrency::spinUntil([this] { return _waiting.load(std::memory_order_relaxed) == 0; },
                             kLockSpin);
    QueueLock lock(_mutex);
    _armedFor = Clock::time_point::min();  // this thread looks again before it leaves
    if (_dueOrder.empty()) {
      _armedFor = Clock::time_point::max();
      return;
    }
    const auto soonest = _dueOrder.begin();
    const Clock::time_point now = Clock::now();
    // Not due yet (the timer went off for a cancelled one, or early), or a
    // stop asks the worker to leave after the callback it ran.
    if (soonest->first.first > now || !_isStarted.load()) {
      armFor(soonest->first.first, now);
      return;
    }
    auto entry = soonest->second;
    const std::string eventId = std::move(entry->second.eventId);
    const callback_t callback = entry->second.callback;
    void* const userData = entry->second.userData;
    _dueOrder.erase(soonest);
    _callbackData.erase(entry);

    _activity.fetch_add(1, std::memory_order_relaxed);
    if (callback != nullptr) callback(userData, eventId);
  }
}

}  // namespace tavrix
