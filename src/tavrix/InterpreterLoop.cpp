// Start-up, the main event loop, events from other threads, the wait for
// stability and shutdown.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

#include <glog/logging.h>

#include "tavrix/Assert.h"
#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterEngine.h"
#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/concurrency/ThreadSignals.h"
#include "tavrix/concurrency/eventqueue/libevent/EventLoops.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {

namespace {

// How long waitForStabilization watches the loop before it blocks: a
// macrostep for one event takes microseconds, and a waiter that is awake when
// the loop settles saves a system call and a wake-up on each side. Bounded,
// so that a waiter for a long macrostep sleeps.
const std::chrono::microseconds kSettleSpin{100};

// How long the loop watches its empty external queue before it blocks. A
// caller that waited for the loop to settle usually sends the next event as
// soon as it is back, but one that had gone to sleep takes far longer to wake
// than one still watching, so the loop watches longer after it has woken
// such waiters. Both are bounded, so that an idle loop sleeps.
const std::chrono::microseconds kIdleSpin{50};
const std::chrono::microseconds kAnswerSpin{250};

// An interpreter runs its document at most once: a second run would make a
// second data model and second I/O processors while the first ones, still
// registered, stay behind.
const char* const kAlreadyRun = "The interpreter has already run its document; it runs it only once";

// The start of every line that says why an interpreter does not run for want
// of resources.
const char* const kCannotStart = "The interpreter cannot start: ";

}  // namespace

bool Interpreter::start() {
  {
    concurrency::SpinningLock lock(_mutex);
    if (_startCalled || _runClaimed) {
      LOG(ERROR) << kAlreadyRun;
      return false;
    }
    _startCalled = true;
  }
  if (_startFailed) {
    failStart(std::string(kCannotStart) + "it has no send queue");
    return false;
  }
  // The run's start-up makes an event loop for each I/O processor: when the
  // descriptors for them are not free now, the caller hears it here rather
  // than from the run's thread.
  if (!eventLoopsAffordable(Factory::getInstance()->_ioProcessors.size())) {
    failStart(std::string(kCannotStart) +
              "too few file descriptors are free for its event loops");
    return false;
  }
  try {
    _thread = new std::thread([this] {
      concurrency::blockBrokenPipeSignal();
      run(this);
    });
  } catch (const std::exception& e) {
    failStart(std::string(kCannotStart) + "no thread could be made for it (" + e.what() + ")");
    return false;
  }
  return true;
}

void Interpreter::failStart(const std::string& why) {
  LOG(ERROR) << why;
  _startFailed = true;
  {
    concurrency::SpinningLock lock(_mutex);
    _runClaimed = true;  // nothing runs it any more
  }
  finishRun();
}

void Interpreter::stop() {}

void Interpreter::run(void* instance) { static_cast<Interpreter*>(instance)->interpret(); }

void Interpreter::finishRun() {
  concurrency::SpinningLock lock(_mutex);
  _finished = true;
  _settled.set(true);
  _stabilized.notify_all();
}

void Interpreter::interpret() {
  {
    concurrency::SpinningLock lock(_mutex);
    if (_runClaimed) {
      LOG(ERROR) << kAlreadyRun;
      return;
    }
    _runClaimed = true;
  }
  if (_startFailed) {
    // Run directly (not through start) without its send queue.
    failStart(std::string(kCannotStart) + "it has no send queue");
    return;
  }
  if (_scxml.isNull()) {
    finishRun();
    return;
  }
  _sessionId = getUUID();
  _cancelInvokeName = "cancel.invoke." + _sessionId;
  // One walk of the document serves normalisation, the data elements and the
  // index: until the index is built nothing changes the tree but the
  // generated initial element (scripts and data only read the document).
  dom::Node::ElementWalk walk = walkForStartUp();
  normalizeWalked(walk);

  if (_scxml.hasAttribute("datamodel")) {
    std::string name = _scxml.getAttribute("datamodel");
    DataModel* dataModel = Factory::getDataModel(name, this);
    {
      // The destructor reads it from its own thread (endEvaluation).
      concurrency::SpinningLock lock(_mutex);
      _dataModel = dataModel;
    }
    if (_dataModel == nullptr) {
      LOG(ERROR) << "No datamodel for " << name << " registered";
      finishRun();
      return;
    }
  }

  setupIOProcessors();
  // A processor that could not get its resources (its loop, its thread, the
  // server) leaves its type without an instance: the run would not be
  // reachable as the document expects, so it does not begin.
  for (const auto& entry : _ioProcessors) {
    if (entry.second != nullptr) continue;
    failStart(std::string(kCannotStart) + "its I/O processor " + entry.first +
              " could not be made");
    return;
  }

  if (_dataModel != nullptr) {
    for (const dom::Node& script :
         _xpath.evaluate("/" + _nsPrefix + "scxml/" + _nsPrefix + "script", _doc))
      executeContent(script);
  }

  {
    concurrency::SpinningLock lock(_mutex);
    if (!_stopRequested) _running = true;
  }

  _binding = EARLY;
  dom::NodeSet docRoot = _xpath.evaluate("/" + _nsPrefix + "scxml", _doc);
  if (!docRoot.empty() && iequalsAscii(docRoot[0].getAttribute("binding"), "late"))
    _binding = LATE;

  if (_dataModel != nullptr) {
    if (_binding == EARLY) {
      // Every data element of the document, in document order.
      for (int data : walk.named[kWalkedData]) initializeData(walk.elements[data]);
    } else {
      for (const dom::Node& data :
           _xpath.evaluate("/" + _nsPrefix + "scxml/" + _nsPrefix + "datamodel/" +
                               _nsPrefix + "data",
                           _doc))
        initializeData(data);
    }
  }

  dom::Node initialState = getInitialState(dom::Node());
  dom::Node initial = _doc.createElement("initial");
  dom::Node transition = _doc.createElement("transition");
  transition.setAttribute("target", initialState.isNull() ? std::string()
                                                          : initialState.getAttribute("id"));
  initial.appendChild(transition);
  _scxml.appendChild(initial);

  if (!walk.elements.empty() && walk.elements[0] == _scxml) {
    // Appended to the document element, the two come last in document order.
    walk.append(initial, 0);
    walk.append(transition, static_cast<int>(walk.elements.size()) - 1);
    buildIndex(walk);
  } else {
    buildIndex();
  }

  std::vector<int> first = transitionsOf(dom::NodeSet(dom::NodeList{transition}));
  enterStatesIdx(first);

  mainEventLoop();
  finishRun();
}

// A data model that cannot make an event current queues "error.execution";
// when the event was that error itself, the new one is taken back, since
// making it current would fail again, and so on without end (a document can
// give the global _event a throwing setter). The event goes on all the same.
void Interpreter::setCurrentEvent(const Event& event) {
  if (_dataModel == nullptr) return;
  const bool isExecutionError = event.name == "error.execution";
  size_t queuedBefore = 0;
  if (isExecutionError) {
    concurrency::SpinningLock lock(_mutex);
    queuedBefore = _internalQueue.size();
  }
  try {
    _dataModel->setEvent(event);
  } catch (const Event& e) {
    LOG(ERROR) << "Cannot make event " << event.name << " current in the datamodel:"
               << std::endl
               << e << std::endl;
    if (isExecutionError) {
      // Only this thread takes from the queue, so the events queued before
      // the call are still its first ones.
      concurrency::SpinningLock lock(_mutex);
      auto it = _internalQueue.begin();
      std::advance(it, std::min(queuedBefore, _internalQueue.size()));
      for (; it != _internalQueue.end(); ++it) {
        if (it->name == "error.execution") {
          _internalQueue.erase(it);
          break;
        }
      }
    }
  }
}

void Interpreter::pushInternal(const Event& event) {
  concurrency::SpinningLock lock(_mutex);
  _internalQueue.push_back(event);
}

// One pass of the outer loop runs the external event taken last (if any),
// then the macrostep that follows it, with the data model's engine held
// throughout. The invocations and the wait for the next external event run
// without it; an external event already queued when the macrostep ends is
// taken with the engine kept, since taking it waits for no one, so that a
// stream of events takes the engine once rather than once per event.
void Interpreter::mainEventLoop() {
  std::vector<int>& enabled = _enabled;
  Event external;
  bool haveExternal = false;
  std::optional<EngineHeld> held;
  for (;;) {
    if (held) {
      held->renew();
    } else {
      held.emplace(*this);
    }
    if (haveExternal) {
      haveExternal = false;
      setCurrentEvent(external);
      selectIdx(&external.name, enabled);
      if (!enabled.empty()) microstepIdx(enabled);
    }
    if (!_running) break;

    _stable = false;
    // Set when the look at the internal queue that ended the macrostep also
    // closed it, there being nothing to invoke: one lock instead of two.
    bool closed = false;
    while (_running && !_stable) {
      held->renew();
      selectIdx(nullptr, enabled);
      if (enabled.empty()) {
        const bool nothingToInvoke = !invocationsDue();
        // The front event's list node is moved out whole: no copy of the
        // event, and the node is freed after the lock is released.
        std::list<Event> taken;
        {
          concurrency::SpinningLock lock(_mutex);
          countTakenLocked();
          if (_internalQueue.empty()) {
            _stable = true;
            if (nothingToInvoke) closed = closeMacrostepLocked();
          } else {
            taken.splice(taken.end(), _internalQueue, _internalQueue.begin());
          }
        }
        if (!taken.empty()) {
          setCurrentEvent(taken.front());
          selectIdx(&taken.front().name, enabled);
        }
      }
      if (!enabled.empty()) microstepIdx(enabled);
    }

    if (!closed) {
      // This thread alone writes the states to invoke, so it reads them
      // without the lock; the engine is let go only when one of them has
      // something to invoke.
      if (invocationsDue()) {
        held.reset();
        startInvocations();
      }
      concurrency::SpinningLock lock(_mutex);
      if (!closeMacrostepLocked()) continue;
    }

    if (!held || !_externalQueue.tryPop(external)) {
      held.reset();
      // Waiters still inside waitForStabilization after the idle report
      // had gone to sleep: the answer they may send takes a while.
      const bool waitersWaking = _reportedIdle && _stabilizationWaiters.load() > 0;
      external = _externalQueue.pop(waitersWaking ? kAnswerSpin : kIdleSpin);
    }
    _reportedIdle = false;
    // Counted at this thread's next look at the internal queue, under the
    // lock taken there, which always comes before the next idle check.
    _takenUncounted = true;
    if (!_running) break;
    if (_dataModel != nullptr && iequalsAscii(external.name, _cancelInvokeName))
      break;
    haveExternal = true;
  }
  held.reset();
  exitInterpreter();
}

void Interpreter::countTakenLocked() {
  if (!_takenUncounted) return;
  _takenUncounted = false;
  _idle = false;
  _settled.set(_finished);
  if (_pendingEvents > 0) --_pendingEvents;
}

bool Interpreter::closeMacrostepLocked() {
  countTakenLocked();
  _statesToInvokeIds.clear();
  _statesToInvoke.clear();
  if (!_internalQueue.empty()) return false;
  if (_pendingEvents == 0) {
    _idle = true;
    _settled.set(true);
    _reportedIdle = true;
    _stabilized.notify_all();
  }
  return true;
}

bool Interpreter::invocationsDue() {
  if (_statesToInvoke.size() != _statesToInvokeIds.size()) return true;
  InterpreterIndex& idx = index();
  for (int state : _statesToInvokeIds)
    if (!idx.elements[state].invokes.empty()) return true;
  return false;
}

void Interpreter::startInvocations() {
  InterpreterIndex& idx = index();
  for (size_t i = 0; i < _statesToInvokeIds.size(); ++i) {
    for (int invoke : idx.elements[_statesToInvokeIds[i]].invokes)
      this->invoke(idx.elements[invoke].node);
  }
}

void Interpreter::microstep(const dom::NodeSet& enabledTransitions) {
  microstepIdx(transitionsOf(enabledTransitions));
}

void Interpreter::microstepIdx(const std::vector<int>& transitions) {
  exitStatesIdx(transitions);
  InterpreterIndex& idx = index();
  for (int t : transitions) executeContentIdx(idx.transitions[t].element);
  enterStatesIdx(transitions);
}

void Interpreter::exitInterpreter() {
  InterpreterIndex* idx = _index.load(std::memory_order_acquire);
  if (idx != nullptr) {
    std::vector<int> states = _configIds;
    std::sort(states.begin(), states.end(), std::greater<int>());
    for (int s : states) {
      const InterpreterIndex::Element& e = idx->elements[s];
      for (int onexit : e.onexit) executeContentIdx(onexit);
      for (int invoke : e.invokes) cancelInvoke(idx->elements[invoke].node);
      if (e.isFinal && e.parentIsScxml) returnDoneEvent(e.node);
    }
  }
  concurrency::SpinningLock lock(_mutex);
  for (int s : _configIds) _active[s] = 0;
  _configIds.clear();
  _configuration.clear();
}

void Interpreter::receive(const Event& event) {
  {
    concurrency::SpinningLock lock(_mutex);
    ++_pendingEvents;
    _idle = false;
    _settled.set(_finished);
  }
  _externalQueue.push(event);
}

void Interpreter::receiveInternal(const Event& event) { pushInternal(event); }

dom::NodeSet Interpreter::getConfiguration() {
  concurrency::SpinningLock lock(_mutex);
  return _configuration;
}

// The flag watched first only says when to look; the decision is taken on
// _idle and _finished under the lock, as without it.
void Interpreter::waitForStabilization() {
  ++_stabilizationWaiters;
  concurrency::spinUntil([this] { return _settled.get(); },
                         kSettleSpin);
  std::unique_lock<std::mutex> lock(_mutex);
  _stabilized.wait(lock, [this] { return _idle || _finished; });
  // The last waiter out wakes a destructor waiting for it; notified under
  // the lock, so the destructor cannot go on before this thread has let go.
  if (--_stabilizationWaiters == 0) _stabilized.notify_all();
}

namespace {

// While the destructor waits for the run to end, how often it asks the data
// model again to end the evaluation then running: one that began after the
// first request (exit content, or a start-up script of a data model still
// being made at the time) must not keep it waiting for ever either.
const std::chrono::milliseconds kEndEvaluationRetry(100);

}  // namespace

void Interpreter::endEvaluation() {
  DataModel* dataModel;
  {
    concurrency::SpinningLock lock(_mutex);
    dataModel = _dataModel;
  }
  if (dataModel != nullptr) dataModel->endEvaluation();
  // A nested interpreter's endless script holds the engine that this
  // interpreter's loop may be waiting for.
  std::lock_guard<std::mutex> lock(_invokersMutex);
  for (auto& entry : _invokerIds) entry.second->endEvaluation();
}

void Interpreter::awaitEndOfRun() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stabilized.wait_for(lock, kEndEvaluationRetry, [this] { return _finished; })) {
    lock.unlock();
    endEvaluation();
    lock.lock();
  }
}

Interpreter::~Interpreter() {
  if (_thread != nullptr) {
    TAVRIX_ASSERT(_thread->get_id() != std::this_thread::get_id());
    {
      concurrency::SpinningLock lock(_mutex);
      _stopRequested = true;
      _running = false;
    }
    // A script running now is ended before the loop is woken: the exit
    // content that the wake-up lets run is not to be taken for it.
    endEvaluation();
    _externalQueue.push(Event());
    awaitEndOfRun();
    if (_thread->joinable()) _thread->join();
    delete _thread;
    _thread = nullptr;
  }
  {
    // Waiters woken by the end of the run may still be leaving
    // waitForStabilization: they need _mutex and _stabilized until then.
    std::unique_lock<std::mutex> lock(_mutex);
    _stabilized.wait(lock, [this] { return _stabilizationWaiters == 0; });
  }
  for (auto& entry : _invokerIds) delete entry.second;
  _invokerIds.clear();
  delete _sendQueue;
  _sendQueue = nullptr;
  for (auto& entry : _ioProcessors) delete entry.second;
  _ioProcessors.clear();
  delete _dataModel;
  _dataModel = nullptr;
  clearContentRecords();
  delete _index.load();
}

}  // namespace tavrix
