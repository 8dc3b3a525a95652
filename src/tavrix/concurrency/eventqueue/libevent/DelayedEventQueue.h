// Named one-shot timers served by one worker thread that drives a libevent
// event loop. Other components may put their own events on `_eventLoop`.
//
// Threads: the worker runs every timer callback (holding `_mutex`) and every
// other event on the loop; addEvent, cancelEvent, stop and the destructor come
// from other threads. stop and the destructor are never called from a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct event_base;
struct event;

namespace tavrix {

class DelayedEventQueue {
 public:
  typedef void (*callback_t)(void* userData, const std::string eventId);

  typedef std::chrono::steady_clock Clock;
  // A pending timer's place among the others: its due time, then the order
  // in which the timers were added, so that timers due at the same time fire
  // in the order added.
  typedef std::pair<Clock::time_point, uint64_t> DueKey;

  struct callbackData {
    void* userData = nullptr;
    callback_t callback = nullptr;
    std::string eventId;
    DueKey due;
    DelayedEventQueue* eventQueue = nullptr;
  };

  DelayedEventQueue();
  virtual ~DelayedEventQueue();

  // Starts the worker: true when it runs. False, after an error line, when
  // the queue has no loop (none could be made) or no thread could be made:
  // its timers then never fire.
  bool start();
  void stop();
  // Schedules `callback` after `delayMs`; a pending timer of the same id is
  // cancelled first.
  void addEvent(std::string eventId, callback_t callback, uint32_t delayMs,
                void* userData);
  // Removes the pending timer of that id, if any: its callback never runs.
  void cancelEvent(std::string eventId);

  static void run(void* instance);
  // The queue's one libevent timer went off (`arg` is the queue): runs every
  // timer that is due, soonest first.
  static void timerCallback(int fd, short what, void* arg);

  std::atomic<bool> _isStarted{false};
  std::thread* _thread = nullptr;
  // Guards _callbackData, _dueOrder, _added and _armedFor; held while a
  // callback runs.
  std::recursive_mutex _mutex;
  std::map<std::string, callbackData> _callbackData;
  // The pending timers, soonest first (see DueKey).
  std::map<DueKey, std::map<std::string, callbackData>::iterator> _dueOrder;
  uint64_t _added = 0;  // timers added so far
  // One libevent timer serves the queue, set to go off when the soonest
  // timer is due: libevent's own order among timers due together is none.
  struct event* _timer = nullptr;
  // When _timer is set to go off (max: not set); min while the worker is
  // running due timers, when it looks at the soonest again before it leaves.
  Clock::time_point _armedFor = Clock::time_point::max();
  struct event_base* _eventLoop = nullptr;
  // Counts what the worker is given to do (timers added, callbacks run, and
  // what other components count on its loop); keeps the worker polling
  // while work flows (see runSpinning).
  std::atomic<unsigned> _activity{0};
  // Threads other than the worker waiting for `_mutex` right now.
  std::atomic<int> _waiting{0};

  // On the worker: runs the due timers one by one, then sets _timer for the
  // next.
  void runDueTimers();
  // Sets _timer to go off at `due` (under _mutex).
  void armFor(Clock::time_point due, Clock::time_point now);
};

}  // namespace tavrix
