// The process's one V8 platform and isolate, shared by every ECMAScript data model.
#pragma once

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

// The engine's global lock for the calling thread: a re-entrant Locker on the
// shared isolate, with the isolate entered for the lock's lifetime.
class EngineLock {
 public:
  EngineLock() : _isolate(enterThread()), _locker(_isolate), _scope(_isolate) {}
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  v8::Isolate* isolate() const { return _isolate; }

 private:
  v8::Isolate* _isolate;
  v8::Locker _locker;
  v8::Isolate::Scope _scope;
};

}  // namespace v8engine
}  // namespace tavrix
