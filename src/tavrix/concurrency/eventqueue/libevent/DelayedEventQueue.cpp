// Named one-shot timers on a libevent loop driven by the queue's own worker.
//
// Each timer event carries a small ticket (queue, id, event) as its callback
// argument instead of a pointer into `_callbackData`: a cancel may erase the
// entry while the worker has already dequeued the timer and waits for
// `_mutex`, so the callback must validate the ticket against the live entry
// before it trusts anything. A ticket lives exactly as long as its event: it
// is freed with the event by the callback that fires it, by the finaliser of
// a cancelled event, or by the destructor.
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

struct TimerTicket {
  DelayedEventQueue* queue;
  std::string eventId;
  struct event* event;  // the timer this ticket belongs to
};

// libevent's locking must be switched on before the first event base so that
// timers can be added and removed from threads other than the worker.
void useThreadLocking() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

// Runs on the worker once the cancelled timer's callback (if it was running)
// has returned; then nothing refers to the ticket any more.
void freeCancelledTicket(struct event*, void* arg) {
  delete static_cast<TimerTicket*>(arg);
}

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
  useThreadLocking();
  // A precise timer: libevent's default coarse clock can expire a timer a
  // few milliseconds before its delay has passed.
  struct event_config* config = event_config_new();
  if (config != nullptr) event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
  _eventLoop = newEventLoop(config);
  if (config != nullptr) event_config_free(config);
  if (_eventLoop == nullptr) LOG(ERROR) << "Could not create the event loop";
}

DelayedEventQueue::~DelayedEventQueue() {
  std::cout << "Deleting DelayedEventQueue" << std::endl;
  stop();
  // The worker is gone: pending timers never fire. Their events and tickets
  // are freed here; cancelled ones are freed by their finalisers, which
  // event_base_free runs.
  QueueLock lock(_mutex);
  for (auto& entry : _callbackData) {
    struct event* ev = entry.second.event;
    if (ev == nullptr) continue;
    delete static_cast<TimerTicket*>(event_get_callback_arg(ev));
    event_free(ev);
  }
  _callbackData.clear();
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
  if (_callbackData.find(eventId) != _callbackData.end()) cancelEvent(eventId);

  struct timeval delay;
  delay.tv_sec = delayMs / 1000;
  delay.tv_usec = (delayMs % 1000) * 1000;

  TimerTicket* ticket = new TimerTicket{this, eventId, nullptr};
  struct event* ev = event_new(_eventLoop, -1, 0, timerCallback, ticket);
  if (ev == nullptr) {
    delete ticket;
    LOG(ERROR) << "Could not create a timer for event " << eventId;
    return;
  }
  ticket->event = ev;

  callbackData& entry = _callbackData[eventId];
  entry.eventId = eventId;
  entry.userData = userData;
  entry.eventQueue = this;
  entry.callback = callback;
  entry.event = ev;
  event_add(ev, &delay);
  _activity.fetch_add(1, std::memory_order_relaxed);  // wakes a polling worker at once
}

void DelayedEventQueue::cancelEvent(std::string eventId) {
  QueueLock lock(_mutex, &_waiting);
  auto found = _callbackData.find(eventId);
  if (found == _callbackData.end()) return;
  struct event* ev = found->second.event;
  _callbackData.erase(found);
  // Never waits: the worker may be inside this timer's callback, blocked on
  // `_mutex`. The event and its ticket are freed once that callback is done;
  // the callback finds no live entry and does nothing.
  event_free_finalize(0, ev, freeCancelledTicket);
}

void DelayedEventQueue::timerCallback(int fd, short what, void* arg) {
  TimerTicket* ticket = static_cast<TimerTicket*>(arg);
  DelayedEventQueue* queue = ticket->queue;
  // Timers due together fire back to back, each callback holding the mutex.
  // A sender that is waiting for it to add the next timer goes first, for a
  // moment at most; otherwise it would only get in once every due timer had
  // fired, and the send it holds would wait for them all.
  if (queue->_waiting.load(std::memory_order_relaxed) > 0 && processorsToSpare())
    concurrency::spinUntil(
        [queue] { return queue->_waiting.load(std::memory_order_relaxed) == 0; }, kLockSpin);
  QueueLock lock(queue->_mutex);

  auto found = queue->_callbackData.find(ticket->eventId);
  if (found == queue->_callbackData.end() || found->second.event != ticket->event) {
    // Cancelled (or replaced) after the timer had fired: the cancel won. Its
    // finaliser frees the event and the ticket.
    return;
  }

  const std::string eventId = found->second.eventId;
  const callback_t callback = found->second.callback;
  void* const userData = found->second.userData;

  queue->_callbackData.erase(found);
  event_free(ticket->event);  // in its own callback on the worker: never waits
  delete ticket;

  queue->_activity.fetch_add(1, std::memory_order_relaxed);
  if (callback != nullptr) callback(userData, eventId);
}

}  // namespace tavrix
