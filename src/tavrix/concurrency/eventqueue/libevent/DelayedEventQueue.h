// Named one-shot timers served by one worker thread that drives a libevent
// event loop. Other components may put their own events on `_eventLoop`.
//
// Threads: the worker runs every timer callback (holding `_mutex`) and every
// other event on the loop; addEvent, cancelEvent, stop and the destructor come
// from other threads. stop and the destructor are never called from a callback.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct event_base;
struct event;

namespace tavrix {

class DelayedEventQueue {
 public:
  typedef void (*callback_t)(void* userData, const std::string eventId);

  struct callbackData {
    void* userData = nullptr;
    callback_t callback = nullptr;
    std::string eventId;
    struct event* event = nullptr;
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
  static void timerCallback(int fd, short what, void* arg);

  std::atomic<bool> _isStarted{false};
  std::thread* _thread = nullptr;
  std::recursive_mutex _mutex;  // guards _callbackData; held while a callback runs
  std::map<std::string, callbackData> _callbackData;
  struct event_base* _eventLoop = nullptr;
  // Counts what the worker is given to do (timers added, callbacks run, and
  // what other components count on its loop); keeps the worker polling
  // while work flows (see runSpinning).
  std::atomic<unsigned> _activity{0};
  // Threads other than the worker waiting for `_mutex` right now.
  std::atomic<int> _waiting{0};
};

}  // namespace tavrix
