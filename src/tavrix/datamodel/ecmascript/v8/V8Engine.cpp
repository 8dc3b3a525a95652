// The process's one V8 platform and isolate, created once on first use.
#include "tavrix/datamodel/ecmascript/v8/V8Engine.h"

#include <libplatform/libplatform.h>

#include <memory>

namespace tavrix {
namespace v8engine {

namespace {

// The most the engine's heap may hold, for every data model of the process
// together. Without a limit of our own the engine picks one from the
// machine's memory and, once a script has filled it, ends the process with a
// fatal out-of-memory error; at this limit the allocating evaluation is ended
// instead and fails like any failed evaluation. Documents keep small values;
// a thousand interpreters with their contexts fit well below it.
const size_t kHeapLimitBytes = size_t(512) << 20;
// Room granted beyond the limit each time it is reached, so that the ended
// evaluation can unwind (and the collector finish) before the limit is
// restored.
const size_t kHeapUnwindBytes = size_t(64) << 20;

size_t nearHeapLimit(void* data, size_t currentLimit, size_t initialLimit);

// V8 cannot be initialised again after disposal, so neither the platform nor
// the isolate is ever torn down.
struct Engine {
  v8::Platform* platform = nullptr;
  v8::Isolate* isolate = nullptr;
  // Set when the heap reached its limit and the running evaluation was ended
  // for it; cleared by settleTermination. Used under the engine lock only.
  bool heapLimitReached = false;

  Engine() {
    platform = v8::platform::NewDefaultPlatform().release();
    v8::V8::InitializePlatform(platform);
    v8::V8::Initialize();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    params.constraints.ConfigureDefaultsFromHeapSize(0, kHeapLimitBytes);
    isolate = v8::Isolate::New(params);
    isolate->AddNearHeapLimitCallback(nearHeapLimit, this);
  }
};

// Called by the collector, on the thread that allocates (the one holding the
// engine lock), when the heap cannot be kept below its limit: that thread's
// evaluation is ended and given room to unwind.
size_t nearHeapLimit(void* data, size_t currentLimit, size_t) {
  Engine* engine = static_cast<Engine*>(data);
  engine->heapLimitReached = true;
  engine->isolate->TerminateExecution();
  return currentLimit + kHeapUnwindBytes;
}

Engine& engine() {
  static Engine* instance = new Engine();  // function-local static: made once
  return *instance;
}

}  // namespace

// A thread's first lock of the engine sets up the engine's per-thread state,
// and the release of an outermost lock frees it again; doing that on every
// operation costs more than the operation. So each thread takes one outermost
// lock once and at once releases it with an Unlocker, for the thread's whole
// life: every later EngineLock is then a lock inside that Unlocker, which
// takes the engine's mutex and merely parks and restores the thread's state
// (lazily: nothing is copied while the same thread locks again). The pair is
// undone, in reverse order, when the thread ends.
// Undoing it takes the engine again, at the thread's end: the thread is
// counted as seeking the engine meanwhile, so that a long holder lets go.
struct ThreadRegistration {
  struct SeekEnd {
    ~SeekEnd() { lockSeekers.fetch_sub(1, std::memory_order_relaxed); }
  };
  SeekEnd seekEnd;  // destroyed last, once the engine was taken and let go
  v8::Locker outermost;
  v8::Unlocker released;
  explicit ThreadRegistration(v8::Isolate* isolate) : outermost(isolate), released(isolate) {}
  ~ThreadRegistration() { lockSeekers.fetch_add(1, std::memory_order_relaxed); }
};

v8::Isolate* isolate() { return engine().isolate; }

v8::Isolate* enterThread() {
  v8::Isolate* shared = engine().isolate;
  // Only when the thread holds no lock yet: a nested EngineLock must not
  // release the lock its caller holds.
  static thread_local ThreadRegistration* registration = nullptr;
  if (registration == nullptr && !v8::Locker::IsLocked(shared)) {
    static thread_local ThreadRegistration instance(shared);
    registration = &instance;
  }
  return shared;
}

bool heapLimitReached() { return engine().heapLimitReached; }

void settleTermination() {
  Engine& e = engine();
  if (e.heapLimitReached) {
    e.heapLimitReached = false;
    // Back to the limit (or, while the heap still holds more, to the least
    // limit that its present size allows), with the callback in place again.
    e.isolate->RemoveNearHeapLimitCallback(nearHeapLimit, kHeapLimitBytes);
    e.isolate->AddNearHeapLimitCallback(nearHeapLimit, &e);
  }
  e.isolate->CancelTerminateExecution();
}

void runPendingTasks() {
  Engine& e = engine();
  // Bounded, so that tasks which post further tasks cannot keep us here.
  for (int i = 0; i < 16; ++i)
    if (!v8::platform::PumpMessageLoop(e.platform, e.isolate,
                                       v8::platform::MessageLoopBehavior::kDoNotWait))
      break;
}

}  // namespace v8engine
}  // namespace tavrix
