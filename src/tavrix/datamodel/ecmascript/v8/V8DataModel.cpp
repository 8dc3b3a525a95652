// The ECMAScript data model on V8: context, system variables, events and evaluation.
#include "tavrix/datamodel/ecmascript/v8/V8DataModel.h"

#include <optional>
#include <vector>

#include "tavrix/Assert.h"
#include "tavrix/Interpreter.h"
#include "tavrix/datamodel/ecmascript/v8/ECMAScriptLiteral.h"
#include "tavrix/datamodel/ecmascript/v8/V8Engine.h"

namespace tavrix {

using v8engine::EngineLock;

namespace {

// Bounds of the per-instance cache of compiled texts: a document that makes
// endless distinct texts stops filling it rather than exhausting memory, and
// long scripts, which documents run once, are not kept at all.
const size_t kMaxCachedScripts = 4096;
const size_t kMaxCachedScriptBytes = 4 * 1024 * 1024;
const size_t kMaxCachedTextBytes = 64 * 1024;

// Run the isolate's posted tasks (GC steps) once every this many events,
// counted over every instance, as they share the isolate (under the engine
// lock).
const unsigned kEventsPerTaskPump = 256;
unsigned eventsSincePump = 0;

// The text as an engine string; the empty string for a text longer than the
// engine can hold.
v8::Local<v8::String> newString(v8::Isolate* isolate, const std::string& text) {
  v8::Local<v8::String> result;
  if (text.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&result))
    return v8::String::Empty(isolate);
  return result;
}

v8::Local<v8::String> internalized(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized)
      .ToLocalChecked();
}

// A value converted with the ECMAScript string conversion, as UTF-8 text;
// empty when the conversion throws (the exception stays in the caller's trap).
std::string toText(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty())
    return "";
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// The same, but a conversion that throws leaves no trace in any outer trap.
std::string toTextQuietly(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::TryCatch inner(isolate);
  return toText(isolate, value);
}

// Sets an event object's data and makes it the global _event, as [[Set]]
// on the object and on the global object. Called without a receiver, the
// (sloppy) function sees its own context's global object as `this`.
const char* const kPublishEvent =
    "(function (event, data) { event.data = data; this._event = event; })";

// Property names used on every event, made once for the shared isolate.
// First used under the engine lock, like everything else here.
struct Names {
  v8::Eternal<v8::String> data;
  explicit Names(v8::Isolate* isolate) : data(isolate, internalized(isolate, "data")) {}
};

const Names& names(v8::Isolate* isolate) {
  static const Names instance(isolate);
  return instance;
}

// Whether some key of a compound may set the length of the array it becomes:
// "length" itself, or a key of digits (an array index when below 2^32 - 1).
bool mayStretchLength(const Data& data) {
  for (const auto& entry : data.compound) {
    const std::string& key = entry.first;
    if (key == "length" || (!key.empty() && key[0] >= '0' && key[0] <= '9')) return true;
  }
  return false;
}

// Whether a text may declare let, const or class bindings at its top level:
// any occurrence of those words, or of an escape that could spell them.
bool mayDeclareLexically(const std::string& text) {
  return text.find("let") != std::string::npos || text.find("const") != std::string::npos ||
         text.find("class") != std::string::npos || text.find('\\') != std::string::npos;
}

}  // namespace

// What holdEngine keeps: the engine lock, a handle scope for the context
// handle, and the context entered. Every context handle of an instance
// denotes the same context, so each operation in between works in it as is.
class V8DataModel::Hold {
 public:
  explicit Hold(const v8::Global<v8::Context>& context)
      : _handles(_lock.isolate()),
        _context(v8::Local<v8::Context>::New(_lock.isolate(), context)),
        _entered(_context) {}
  v8::Isolate* isolate() const { return _lock.isolate(); }
  v8::Local<v8::Context> context() const { return _context; }

 private:
  EngineLock _lock;
  v8::HandleScope _handles;
  v8::Local<v8::Context> _context;
  v8::Context::Scope _entered;
};

namespace {

// What every operation holds for its whole duration: the engine lock, a
// handle scope of its own and one of the instance's contexts, entered. Under
// a hold the lock and the context are the hold's.
class Entered {
 public:
  Entered(const v8::Global<v8::Context>& context, const V8DataModel::Hold* hold)
      : _isolate(hold != nullptr ? hold->isolate() : nullptr) {
    if (hold == nullptr) {
      _lock.emplace();
      _isolate = _lock->isolate();
    }
    _handles.emplace(_isolate);
    if (hold != nullptr) {
      _context = hold->context();
    } else {
      _context = v8::Local<v8::Context>::New(_isolate, context);
      _entered.emplace(_context);
    }
  }
  v8::Isolate* isolate() const { return _isolate; }
  v8::Local<v8::Context> context() const { return _context; }

 private:
  v8::Isolate* _isolate;
  std::optional<EngineLock> _lock;
  std::optional<v8::HandleScope> _handles;
  v8::Local<v8::Context> _context;
  std::optional<v8::Context::Scope> _entered;
};

// The instance whose operation the engine runs now (under the engine lock).
V8DataModel* runningModel = nullptr;

// What an ended evaluation reports as its exception.
const char* const kEndedForDeletion = "Error: script ended: its interpreter is being deleted";
const char* const kEndedForHeapLimit =
    "RangeError: script ended: the engine's heap limit was reached";

const Event& eventOf(const v8::PropertyCallbackInfo<v8::Value>& info) {
  return *static_cast<const Event*>(
      info.Holder()->GetAlignedPointerFromInternalField(0));
}

void returnText(const v8::PropertyCallbackInfo<v8::Value>& info, const std::string& text) {
  info.GetReturnValue().Set(newString(info.GetIsolate(), text));
}

}  // namespace

class V8DataModel::Running {
 public:
  explicit Running(V8DataModel* dm) : _dm(dm), _outer(runningModel) {
    // Release order suffices: endEvaluation only reads the number, and the
    // interrupt that acts on it runs on this thread.
    if (_dm->_runningDepth++ == 0)
      _dm->_runningOperation.store(++_dm->_operationsBegun, std::memory_order_release);
    runningModel = _dm;
  }
  ~Running() {
    runningModel = _outer;
    if (--_dm->_runningDepth != 0) return;
    _dm->_runningOperation.store(0, std::memory_order_release);
    // A termination must not outlive the operation it was meant for: the
    // next script to run may be another instance's.
    if (_dm->_ended || v8engine::heapLimitReached()) v8engine::settleTermination();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  V8DataModel* _dm;
  V8DataModel* _outer;
};

void V8DataModel::endEvaluation() {
  uint64_t running = _runningOperation.load(std::memory_order_acquire);
  if (running == 0) return;
  _operationToEnd.store(running);
  v8engine::isolate()->RequestInterrupt(endIfRunning, this);
}

void V8DataModel::endIfRunning(v8::Isolate* isolate, void* instance) {
  // Compared before use: the instance may be gone by the time the engine
  // runs a request that has lapsed.
  V8DataModel* dm = static_cast<V8DataModel*>(instance);
  if (dm != runningModel) return;
  uint64_t toEnd = dm->_operationToEnd.load();
  if (toEnd == 0 || toEnd != dm->_runningOperation.load()) return;
  dm->_ended = true;
  isolate->TerminateExecution();
}

V8DataModel::V8DataModel() : _interpreter(nullptr) {}

V8DataModel::~V8DataModel() {
  _held.reset();
  // A prototype owns no engine handles; do not bring the engine up for it.
  if (_contexts.empty() && _globalTemplate.IsEmpty() && _eventTemplate.IsEmpty() &&
      _publishEvent.IsEmpty() && _scripts.empty())
    return;
  EngineLock lock;
  while (!_contexts.empty()) {
    _contexts.back().Reset();
    _contexts.pop_back();
  }
  for (auto& entry : _scripts) {
    entry.second.bound.Reset();
    entry.second.unbound.Reset();
  }
  _scripts.clear();
  _publishEvent.Reset();
  _eventTemplate.Reset();
  _globalTemplate.Reset();
}

DataModel* V8DataModel::create(Interpreter* interpreter) {
  V8DataModel* dm = new V8DataModel();
  dm->_interpreter = interpreter;
  try {
    EngineLock lock;
    v8::Isolate* isolate = lock.isolate();
    v8::HandleScope scope(isolate);

    v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(isolate);
    global->Set(isolate, "In",
                v8::FunctionTemplate::New(isolate, jsIn, v8::External::New(isolate, dm)));
    dm->_globalTemplate.Reset(isolate, global);

    v8::Local<v8::Context> context = v8::Context::New(isolate, nullptr, global);
    TAVRIX_ASSERT(!context.IsEmpty());
    dm->_contexts.emplace_back(isolate, context);

    dm->setName(interpreter ? interpreter->getName() : std::string());
    dm->setSessionId(interpreter ? interpreter->getSessionId() : std::string());
    try {
      dm->eval("_ioprocessors = {};");
    } catch (const Event&) {
      // Queued on the interpreter as "error.execution" (a full heap can
      // refuse even this); the instance is still made.
    }
  } catch (...) {
    delete dm;
    throw;
  }
  return dm;
}

void V8DataModel::initialize() {}

// Called again while held, at each step of a long run of calls: when another
// thread wants the engine, the hold is let go, and until it is taken again the
// operations lock one by one, so that the other thread gets its turns.
void V8DataModel::holdEngine() {
  if (v8engine::othersWaiting()) {
    _held.reset();
    return;
  }
  if (!_held && !_contexts.empty()) _held.reset(new Hold(_contexts.front()));
}

void V8DataModel::releaseEngine() { _held.reset(); }

void V8DataModel::publishGlobal(const char* name, const std::string& text) {
  if (_contexts.empty())  // a prototype has no context to publish in
    return;
  Entered entered(_contexts.front(), _held.get());
  v8::Isolate* isolate = entered.isolate();
  v8::Local<v8::Context> context = entered.context();
  // A script may have guarded the name with a throwing setter; the value is
  // then simply not published.
  v8::TryCatch guard(isolate);
  context->Global()->Set(context, internalized(isolate, name), newString(isolate, text))
      .FromMaybe(false);
}

void V8DataModel::setSessionId(const std::string& sessionId) {
  _sessionId = sessionId;
  publishGlobal("_sessionid", _sessionId);
}

void V8DataModel::setName(const std::string& name) {
  _name = name;
  publishGlobal("_name", _name);
}

void V8DataModel::pushContext() {
  Entered entered(_contexts.back(), _held.get());
  // Another handle to the same context: what a foreach body declares stays
  // visible after the loop.
  _contexts.emplace_back(entered.isolate(), entered.context());
}

void V8DataModel::popContext() {
  if (_contexts.size() <= 1)
    return;
  EngineLock lock;
  _contexts.back().Reset();
  _contexts.pop_back();
}

void V8DataModel::setEvent(const Event& event) {
  _event = event;
  Entered entered(_contexts.front(), _held.get());
  Running running(this);
  if (_ended) raiseEnded(kEndedForDeletion);
  v8::Isolate* isolate = entered.isolate();
  v8::Local<v8::Context> context = entered.context();

  if (++eventsSincePump >= kEventsPerTaskPump) {
    eventsSincePump = 0;
    v8engine::runPendingTasks();
  }

  if (_eventTemplate.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    tmpl->SetInternalFieldCount(1);
    tmpl->SetNativeDataProperty(internalized(isolate, "name"), jsGetEventName, nullptr,
                                v8::Local<v8::Value>(), v8::ReadOnly);
    tmpl->SetNativeDataProperty(internalized(isolate, "type"), jsGetEventType, nullptr,
                                v8::Local<v8::Value>(), v8::ReadOnly);
    tmpl->SetNativeDataProperty(internalized(isolate, "sendid"), jsGetEventSendId, nullptr,
                                v8::Local<v8::Value>(), v8::ReadOnly);
    tmpl->SetNativeDataProperty(internalized(isolate, "origin"), jsGetEventOrigin, nullptr,
                                v8::Local<v8::Value>(), v8::ReadOnly);
    tmpl->SetNativeDataProperty(internalized(isolate, "origintype"), jsGetEventOriginType,
                                nullptr, v8::Local<v8::Value>(), v8::ReadOnly);
    tmpl->SetNativeDataProperty(internalized(isolate, "invokeid"), jsGetEventInvokeId,
                                nullptr, v8::Local<v8::Value>(), v8::ReadOnly);
    // A slot for "data" (set on each object below), so that objects are made
    // with their final shape and setting it needs no change of shape.
    tmpl->Set(names(isolate).data.Get(isolate), v8::Undefined(isolate));
    _eventTemplate.Reset(isolate, tmpl);

    // Steps 6 and 7 below as one call of a script function: its inline
    // caches make the two stores much cheaper than two calls of the API.
    v8::Local<v8::Function> publish = v8::Script::Compile(context, internalized(isolate, kPublishEvent))
                                          .ToLocalChecked()
                                          ->Run(context)
                                          .ToLocalChecked()
                                          .As<v8::Function>();
    _publishEvent.Reset(isolate, publish);
  }
  {
    // Named after the member so that a failure names the invariant itself.
    v8::Local<v8::ObjectTemplate> _eventTemplate = this->_eventTemplate.Get(isolate);
    TAVRIX_ASSERT(_eventTemplate->InternalFieldCount() == 1);
  }

  v8::Local<v8::Object> eventObj =
      _eventTemplate.Get(isolate)->NewInstance(context).ToLocalChecked();
  // Every event object reads the one current record, so an object kept from
  // an earlier event reports the current event's fields (but its own data).
  eventObj->SetAlignedPointerInInternalField(0, &_event);
  v8::Local<v8::Value> data = getDataAsValue(event);  // may throw: _event stays

  // The object's "data", then the global "_event". A document may have put a
  // throwing setter on the global: that is a failed evaluation, not a crash.
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::Value> args[] = {eventObj, data};
  if (_publishEvent.Get(isolate)->Call(context, v8::Undefined(isolate), 2, args).IsEmpty())
    raiseExecutionError(tryCatch);
}

v8::Local<v8::Value> V8DataModel::getDataAsValue(const Data& data) {
  v8::Isolate* isolate = v8engine::isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A store can fail: a received key "length" whose value is no array length,
  // or a throwing setter that a script put on Array.prototype. That is a
  // failed evaluation like any other.
  auto store = [&](v8::Local<v8::Array> array, auto key, v8::Local<v8::Value> value) {
    v8::TryCatch tryCatch(isolate);
    // The engine may report success for a store that threw (an array length
    // refused); the trap tells.
    if (array->Set(context, key, value).IsNothing() || tryCatch.HasCaught())
      raiseExecutionError(tryCatch);
  };
  if (!data.compound.empty()) {
    // An array object carrying named properties: keys that are indices become
    // elements by the ECMAScript rules.
    v8::Local<v8::Array> result = v8::Array::New(isolate, 0);
    if (!mayStretchLength(data)) {
      for (const auto& entry : data.compound) {
        v8::Local<v8::Value> value = getDataAsValue(entry.second);
        store(result, newString(isolate, entry.first), value);
      }
      return result;
    }
    // A key such as "4294967294" or "length" can make the array's length
    // far exceed its entries, and a foreach over it iterate that often: such
    // a value is a plain object with the same properties instead.
    std::vector<v8::Local<v8::Value>> values;
    values.reserve(data.compound.size());
    for (const auto& entry : data.compound) {
      values.push_back(getDataAsValue(entry.second));
      store(result, newString(isolate, entry.first), values.back());
    }
    if (result->Length() <= data.compound.size()) return result;
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    size_t i = 0;
    for (const auto& entry : data.compound) {
      v8::TryCatch tryCatch(isolate);
      if (object->CreateDataProperty(context, newString(isolate, entry.first), values[i++])
              .IsNothing())
        raiseExecutionError(tryCatch);
    }
    return object;
  }
  if (!data.array.empty()) {
    v8::Local<v8::Array> result =
        v8::Array::New(isolate, static_cast<int>(data.array.size()));
    uint32_t index = 0;
    for (const Data& element : data.array) {
      v8::Local<v8::Value> value = getDataAsValue(element);
      store(result, index++, value);
    }
    return result;
  }
  if (data.type == Data::INTERPRETED)
    return evalAsValue(data.atom);
  if (data.atom.empty()) return v8::String::Empty(isolate);  // most events carry no payload
  return newString(isolate, data.atom);
}

v8::Local<v8::Value> V8DataModel::evalAsValue(const std::string& expr) {
  v8::Isolate* isolate = v8engine::isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  Running running(this);
  if (_ended) raiseEnded(kEndedForDeletion);
  v8::TryCatch tryCatch(isolate);

  // A text is compiled once, without origin, and reused; that gives the same
  // results, errors and positions as compiling it afresh. Most texts keep
  // one script bound to the instance's one context and run it again, which
  // keeps its inline caches warm. Running a bound script a second time is not
  // safe in this engine when the script declares let, const or class at its
  // top level (it crashes), so texts that may do so keep the unbound script
  // and are bound anew for each run.
  v8::Local<v8::Script> script;
  auto cached = _scripts.find(expr);
  if (cached != _scripts.end()) {
    if (!cached->second.bound.IsEmpty())
      script = cached->second.bound.Get(isolate);
    else
      script = cached->second.unbound.Get(isolate)->BindToCurrentContext();
  } else {
    v8::Local<v8::String> source;
    if (expr.size() > static_cast<size_t>(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(isolate, expr.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(expr.size()))
             .ToLocal(&source)) {
      // Longer than the engine can hold: report it like any failed evaluation.
      isolate->ThrowException(v8::Exception::RangeError(
          internalized(isolate, "Invalid string length")));
    } else {
      v8::ScriptCompiler::Source scriptSource(source);
      v8::Local<v8::UnboundScript> unbound;
      if (v8::ScriptCompiler::CompileUnboundScript(isolate, &scriptSource)
              .ToLocal(&unbound)) {
        script = unbound->BindToCurrentContext();
        if (expr.size() <= kMaxCachedTextBytes && _scripts.size() < kMaxCachedScripts &&
            _scriptBytes + expr.size() <= kMaxCachedScriptBytes) {
          CompiledText& entry = _scripts[expr];
          if (mayDeclareLexically(expr))
            entry.unbound.Reset(isolate, unbound);
          else
            entry.bound.Reset(isolate, script);
          _scriptBytes += expr.size();
        }
      }
    }
  }

  if (!script.IsEmpty()) {
    v8::Local<v8::Value> result;
    if (script->Run(context).ToLocal(&result))
      return result;
  }
  raiseExecutionError(tryCatch);
}

void V8DataModel::raiseEnded(const char* reason) {
  Event error;
  error.name = "error.execution";
  error.compound["exception"] = Data(reason, Data::VERBATIM);
  if (_interpreter)
    _interpreter->receiveInternal(error);
  throw error;
}

void V8DataModel::raiseExecutionError(v8::TryCatch& tryCatch) {
  // Ended by the engine: no script may run until the termination is settled,
  // so the report is made without asking the engine anything.
  if (tryCatch.HasTerminated())
    raiseEnded(v8engine::heapLimitReached() ? kEndedForHeapLimit : kEndedForDeletion);
  TAVRIX_ASSERT(tryCatch.HasCaught());
  v8::Isolate* isolate = v8engine::isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();

  Event error;
  error.name = "error.execution";
  error.compound["exception"] =
      Data(toTextQuietly(isolate, tryCatch.Exception()), Data::VERBATIM);

  v8::Local<v8::Message> message = tryCatch.Message();
  if (!message.IsEmpty()) {
    error.compound["filename"] =
        Data(toTextQuietly(isolate, message->GetScriptResourceName()), Data::VERBATIM);
    v8::Local<v8::String> sourceLine;
    std::string line;
    if (message->GetSourceLine(context).ToLocal(&sourceLine))
      line = toTextQuietly(isolate, sourceLine);
    error.compound["sourceline"] = Data(line, Data::VERBATIM);
    error.compound["linenumber"] =
        Data(std::to_string(message->GetLineNumber(context).FromMaybe(0)),
             Data::INTERPRETED);

    int start = message->GetStartColumn(context).FromMaybe(0);
    int end = message->GetEndColumn(context).FromMaybe(0);
    std::string mark(start > 0 ? static_cast<size_t>(start) : 0, ' ');
    if (end > start)
      mark.append(static_cast<size_t>(end - start), '^');
    error.compound["sourcemark"] = Data(mark, Data::VERBATIM);

    v8::Local<v8::Value> stack;
    std::string trace;
    {
      v8::TryCatch inner(isolate);
      if (tryCatch.StackTrace(context).ToLocal(&stack))
        trace = toText(isolate, stack);
    }
    error.compound["stacktrace"] = Data(trace, Data::VERBATIM);
  }

  if (_interpreter)
    _interpreter->receiveInternal(error);
  throw error;
}

bool V8DataModel::validate(const std::string& location, const std::string& schema) {
  return true;
}

uint32_t V8DataModel::getLength(const std::string& expr) {
  Entered entered(_contexts.back(), _held.get());
  v8::Local<v8::Value> value = evalAsValue(expr);
  // foreach iterates arrays only; any other value gives no iteration.
  if (!value->IsArray())
    return 0;
  return value.As<v8::Array>()->Length();
}

void V8DataModel::eval(const std::string& expr) {
  Entered entered(_contexts.back(), _held.get());
  evalAsValue(expr);
}

std::string V8DataModel::evalAsString(const std::string& expr) {
  Entered entered(_contexts.back(), _held.get());
  Running running(this);  // the string conversion below runs script too
  v8::Isolate* isolate = entered.isolate();
  v8::Local<v8::Value> value = evalAsValue(expr);
  if (value->IsString())
    return toText(isolate, value);
  // The string conversion runs script (toString, valueOf) that may throw:
  // that is a failed evaluation like any other.
  v8::TryCatch tryCatch(isolate);
  v8::Local<v8::String> text;
  if (!value->ToString(entered.context()).ToLocal(&text))
    raiseExecutionError(tryCatch);
  return toText(isolate, text);
}

bool V8DataModel::evalAsBool(const std::string& expr) {
  Entered entered(_contexts.back(), _held.get());
  return evalAsValue(expr)->BooleanValue(entered.isolate());
}

void V8DataModel::assign(const std::string& location, const std::string& expr) {
  Entered entered(_contexts.back(), _held.get());
  evalAsValue(location + " = " + expr);
}

void V8DataModel::assign(const std::string& location, const Data& data) {
  Entered entered(_contexts.front(), _held.get());
  // Written as source with every text escaped (not in the printed form,
  // which quotes text as it stands): a quote in a name or in a document's
  // data must neither break the value nor run as code.
  std::string text;
  ecmascript::appendLiteral(text, data);
  assign(location, text);
}

void V8DataModel::jsIn(const v8::FunctionCallbackInfo<v8::Value>& info) {
  V8DataModel* dm = static_cast<V8DataModel*>(info.Data().As<v8::External>()->Value());
  Interpreter* interpreter = dm->_interpreter;
  bool result = true;
  if (info.Length() > 0) {
    dom::NodeSet configuration;
    if (interpreter)
      configuration = interpreter->getConfiguration();
    for (int i = 0; i < info.Length() && result; ++i) {
      if (!info[i]->IsString() || !interpreter) {
        result = false;
        break;
      }
      dom::Node state = interpreter->getState(toText(info.GetIsolate(), info[i]));
      if (state.isNull() || !Interpreter::isMember(state, configuration))
        result = false;
    }
  }
  info.GetReturnValue().Set(result);
}

void V8DataModel::jsGetEventName(v8::Local<v8::Name>,
                                 const v8::PropertyCallbackInfo<v8::Value>& info) {
  returnText(info, eventOf(info).name);
}

void V8DataModel::jsGetEventType(v8::Local<v8::Name>,
                                 const v8::PropertyCallbackInfo<v8::Value>& info) {
  switch (eventOf(info).type) {
    case Event::EXTERNAL:
      returnText(info, "external");
      break;
    case Event::INTERNAL:
      returnText(info, "internal");
      break;
    case Event::PLATFORM:
      returnText(info, "platform");
      break;
    default:
      returnText(info, "");
      break;
  }
}

void V8DataModel::jsGetEventSendId(v8::Local<v8::Name>,
                                   const v8::PropertyCallbackInfo<v8::Value>& info) {
  returnText(info, eventOf(info).sendid);
}

void V8DataModel::jsGetEventOrigin(v8::Local<v8::Name>,
                                   const v8::PropertyCallbackInfo<v8::Value>& info) {
  returnText(info, eventOf(info).origin);
}

void V8DataModel::jsGetEventOriginType(v8::Local<v8::Name>,
                                       const v8::PropertyCallbackInfo<v8::Value>& info) {
  returnText(info, eventOf(info).origintype);
}

void V8DataModel::jsGetEventInvokeId(v8::Local<v8::Name>,
                                     const v8::PropertyCallbackInfo<v8::Value>& info) {
  returnText(info, eventOf(info).invokeid);
}

}  // namespace tavrix

#include "tavrix/datamodel/ecmascript/v8/V8DataModelPrototype.h"

namespace tavrix {

DataModel* newV8DataModelPrototype() { return new V8DataModel(); }

}  // namespace tavrix
