// The process's one V8 platform and isolate, created once on first use.
#include "tavrix/datamodel/ecmascript/v8/V8Engine.h"

#include <libplatform/libplatform.h>

#include <memory>

namespace tavrix {
namespace v8engine {

namespace {

// V8 cannot be initialised again after disposal, so neither the platform nor
// the isolate is ever torn down.
struct Engine {
  v8::Platform* platform = nullptr;
  v8::Isolate* isolate = nullptr;

  Engine() {
    platform = v8::platform::NewDefaultPlatform().release();
    v8::V8::InitializePlatform(platform);
    v8::V8::Initialize();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    isolate = v8::Isolate::New(params);
  }
};

Engine& engine() {
  static Engine* instance = new Engine();  // function-local static: made once
  return *instance;
}

}  // namespace

v8::Isolate* isolate() { return engine().isolate; }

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
