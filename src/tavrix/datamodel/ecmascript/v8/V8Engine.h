// The process's one V8 platform and isolate, shared by every ECMAScript data model.
#pragma once

#include <atomic>

#include <v8.h>

namespace tavrix {
namespace v8engine {

// The shared isolate; the platform and the isolate are made on the first
// call (thread-safely) and live as long as the process.
v8::Isolate* isolate();

// Runs the isolate's pending foreground tasks (garbage-collection steps and
// the like) without waiting. Call only while holding an EngineLock.
void runPendingTasks();

// Whether the heap has reached its limit (see V8Engine.cpp) since the last
// settleTermination, so that the running evaluation was ended. Call only
// while holding an EngineLock.
bool heapLimitReached();

// Once an ended evaluation has unwound: restores the heap limit if it was
// reached and lets scripts run again, so that no termination is left over
// for the next evaluation (of any data model). Call only while holding an
// EngineLock, with no script running.
void settleTermination();

// Registers the calling thread with the engine once (see V8Engine.cpp) and
// returns the shared isolate.
v8::Isolate* enterThread();

// Threads on their way into an EngineLock: those that may be waiting for
// another thread to let go of the engine.
inline std::atomic<int> lockSeekers{0};

// Whether some thread may be waiting for the engine right now.
inline bool othersWaiting() { return lockSeekers.load(std::memory_order_relaxed) > 0; }

// The engine's global lock for the calling thread: a re-entrant Locker on the
// shared isolate, with the isolate entered for the lock's lifetime.
class EngineLock {
 public:
  // Counted as seeking from the start: a thread's first lock waits for the
  // engine already when it registers with it.
  EngineLock()
      : _seeking(seek()), _isolate(enterThread()), _locker(_isolate), _scope(_isolate) {
    lockSeekers.fetch_sub(1, std::memory_order_relaxed);
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  v8::Isolate* isolate() const { return _isolate; }

 private:
  static bool seek() {
    lockSeekers.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  bool _seeking;  // counted in lockSeekers until the Locker is taken
  v8::Isolate* _isolate;
  v8::Locker _locker;
  v8::Isolate::Scope _scope;
};

}  // namespace v8engine
}  // namespace tavrix
