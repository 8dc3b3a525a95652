// The ECMAScript data model ("ecmascript"): one V8 context per interpreter.
//
// Every instance shares the process's one isolate; each operation holds the
// engine's global lock (a re-entrant v8::Locker) for its whole duration, so
// data models of interpreters on different threads never run engine code at
// the same time. An instance is used by its interpreter's thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <v8.h>

#include "tavrix/Factory.h"
#include "tavrix/Message.h"

namespace tavrix {

namespace v8engine {
class EngineLock;
}

class V8DataModel : public DataModel {
 public:
  // A prototype: no context, no interpreter. Only create() is used on it.
  V8DataModel();

  // A new instance bound to `interpreter`, with its own context holding In(),
  // _name, _sessionid and an empty _ioprocessors.
  DataModel* create(Interpreter* interpreter) override;
  ~V8DataModel() override;

  bool validate(const std::string& location, const std::string& schema) override;
  // Makes `event` the current _event; throws the "error.execution" Event when
  // an INTERPRETED payload atom fails (the global _event is then unchanged).
  void setEvent(const Event& event) override;
  uint32_t getLength(const std::string& expr) override;
  void pushContext() override;
  void popContext() override;
  void eval(const std::string& expr) override;
  std::string evalAsString(const std::string& expr) override;
  bool evalAsBool(const std::string& expr) override;
  void assign(const std::string& location, const std::string& expr) override;
  void assign(const std::string& location, const Data& data) override;
  // Ends this instance's evaluation that runs now, if any (from any thread,
  // without the engine lock); once one was ended, every later evaluation of
  // the instance fails at once. Other instances are not affected.
  void endEvaluation() override;
  // The engine lock held between the two calls, with the instance's context
  // entered: every operation in between takes neither again, while each
  // outermost lock parks and restores the thread's engine state.
  void holdEngine() override;
  void releaseEngine() override;

  // What holdEngine keeps until releaseEngine: the engine lock, with the
  // instance's context entered, for every operation in between.
  class Hold;

  virtual void initialize();
  virtual void setSessionId(const std::string& sessionId);
  virtual void setName(const std::string& name);

 protected:
  // The ECMAScript value of a Data tree, made in the caller's handle scope.
  virtual v8::Local<v8::Value> getDataAsValue(const Data& data);

  // Evaluates `expr` in the entered context under the caller's lock and handle
  // scope; on failure queues "error.execution" and throws it.
  v8::Local<v8::Value> evalAsValue(const std::string& expr);

  static void jsIn(const v8::FunctionCallbackInfo<v8::Value>& info);
  static void jsGetEventName(v8::Local<v8::Name> property,
                             const v8::PropertyCallbackInfo<v8::Value>& info);
  static void jsGetEventType(v8::Local<v8::Name> property,
                             const v8::PropertyCallbackInfo<v8::Value>& info);
  static void jsGetEventSendId(v8::Local<v8::Name> property,
                               const v8::PropertyCallbackInfo<v8::Value>& info);
  static void jsGetEventOrigin(v8::Local<v8::Name> property,
                               const v8::PropertyCallbackInfo<v8::Value>& info);
  static void jsGetEventOriginType(v8::Local<v8::Name> property,
                                   const v8::PropertyCallbackInfo<v8::Value>& info);
  static void jsGetEventInvokeId(v8::Local<v8::Name> property,
                                 const v8::PropertyCallbackInfo<v8::Value>& info);

  std::list<v8::Global<v8::Context>> _contexts;
  Interpreter* _interpreter;
  std::string _sessionId;
  std::string _name;
  Event _event;
  v8::Global<v8::ObjectTemplate> _globalTemplate;
  v8::Global<v8::ObjectTemplate> _eventTemplate;

 private:
  [[noreturn]] void raiseExecutionError(v8::TryCatch& tryCatch);
  // The "error.execution" of an evaluation that the engine ended (see
  // endEvaluation and the heap limit in V8Engine.cpp), queued and thrown.
  [[noreturn]] void raiseEnded(const char* reason);

  // Marks an operation of this instance, for its whole duration, as the one
  // the engine runs, and settles an ended evaluation when the outermost
  // operation returns.
  class Running;
  // The interrupt behind endEvaluation, run by the engine on the thread that
  // executes script: ends the script only when it is the operation of this
  // instance that endEvaluation saw running.
  static void endIfRunning(v8::Isolate* isolate, void* instance);

  unsigned _runningDepth = 0;                   // nested operations (loop thread)
  uint64_t _operationsBegun = 0;                // outermost ones (loop thread)
  std::atomic<uint64_t> _runningOperation{0};   // the one running now, 0 when none
  std::atomic<uint64_t> _operationToEnd{0};     // the one endEvaluation asked to end
  bool _ended = false;                          // under the engine lock
  void publishGlobal(const char* name, const std::string& text);

  // Sets an event object's "data" and the global "_event"; made with the
  // event template.
  v8::Global<v8::Function> _publishEvent;

  // Texts compiled once: a script bound to the instance's one context, run
  // again on each evaluation, or, for texts that cannot be run twice, the
  // unbound script, bound anew each time. Texts that fail to compile are not
  // kept; the cache stops growing at its bounds.
  struct CompiledText {
    v8::Global<v8::Script> bound;
    v8::Global<v8::UnboundScript> unbound;
  };
  std::unordered_map<std::string, CompiledText> _scripts;
  size_t _scriptBytes = 0;

  std::unique_ptr<Hold> _held;  // between holdEngine and releaseEngine
};

}  // namespace tavrix
