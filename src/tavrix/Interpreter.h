// One state-chart instance over one parsed SCXML document.
//
// Threads: the loop's thread (made by start, or the caller's when it runs
// interpret) alone uses the data model and changes the configuration, the
// internal queue's consumer side and the document. receive, receiveInternal,
// getConfiguration and waitForStabilization may come from any thread. The
// document may be read from other threads only before start or while the loop
// is idle (after waitForStabilization returned).
//
// Locks: `_mutex` is a leaf lock, held for one read or change of the members
// it guards and never across a call into another component. `_sendIdsMutex`
// guards `_sendIds` alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavrix/Factory.h"
#include "tavrix/Message.h"
#include "tavrix/concurrency/BlockingQueue.h"
#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/eventqueue/libevent/DelayedEventQueue.h"
#include "tavrix/dom/Dom.h"
#include "tavrix/dom/Resolver.h"
#include "tavrix/dom/URI.h"

namespace tavrix {

class InterpreterIndex;  // per-document look-up tables built at normalisation
struct ContentRecord;    // one element of executable content, read once

class Interpreter {
 public:
  enum Binding { EARLY = 0, LATE = 1 };

  // Creation never returns null: a document that cannot be loaded gives an
  // interpreter without a document whose run ends at once.
  static Interpreter* fromURI(const std::string& uri);
  static Interpreter* fromXML(const std::string& xml);
  static Interpreter* fromDOM(const dom::Node& node);
  static Interpreter* fromInputSource(dom::InputSource& source);
  explicit Interpreter(const std::string& url);
  virtual ~Interpreter();

  // Puts the run on a thread of its own and returns at once: true when the
  // run was started. False, after an error line, when it was not: the
  // interpreter was started or has run before, or it cannot get what its run
  // needs (a thread, the descriptors for its event loops, its send queue).
  // After a false return for want of resources the interpreter never runs:
  // startFailed() is true and waitForStabilization returns at once.
  //
  // What the run's start-up makes on the loop's thread (its I/O processors)
  // may still be missing when start has returned true; the run then ends
  // at once after an error line, before any state is entered:
  // waitForStabilization returns, and startFailed() is true from then on.
  // So a caller that must know tells a failed start by start's result and,
  // once waitForStabilization has returned, by startFailed().
  bool start();
  // True once the interpreter is known not to run for want of resources: at
  // creation (it could not get its send queue), at start, or at the start-up
  // on the loop's thread. A document that cannot be loaded is no failed
  // start: its run ends at once as it always does. From any thread.
  bool startFailed() const { return _startFailed.load(); }
  void stop();  // does nothing: the destructor stops the loop
  static void run(void* instance);
  void interpret();

  bool validate();
  void waitForStabilization();

  void receive(const Event& event);
  // An external event is likely to arrive soon (a peer was just sent a
  // request): the loop watches its queue a while before it sleeps.
  void expectExternalEvent();
  void receiveInternal(const Event& event);
  // Ends the evaluation that the data model runs at this moment, if any, and
  // those of the interpreters this one invoked; from any thread. The
  // destructor calls it, so that no script keeps it waiting.
  void endEvaluation();
  dom::NodeSet getConfiguration();
  dom::Node getState(const std::string& stateId);
  dom::NodeSet getChildStates(const dom::Node& state);
  dom::Node getInitialState(dom::Node state = dom::Node());

  std::string& getName() { return _name; }
  std::string& getSessionId() { return _sessionId; }
  DataModel* getDataModel() { return _dataModel; }
  void setInvoker(Invoker* invoker) { _invoker = invoker; }
  Invoker* getInvoker() { return _invoker; }
  void setBaseURI(std::string baseURI);

  void dump();
  static void dump(const dom::Node& node, int lvl = 0);

  static bool isMember(const dom::Node& node, const dom::NodeSet& set);
  static bool isState(const dom::Node& state);
  static bool isPseudoState(const dom::Node& state);
  static bool isTransitionTarget(const dom::Node& elem);
  static bool isAtomic(const dom::Node& state);
  static bool isFinal(const dom::Node& state);
  static bool isHistory(const dom::Node& state);
  static bool isParallel(const dom::Node& state);
  static bool isCompound(const dom::Node& state);
  static bool isDescendant(const dom::Node& s1, const dom::Node& s2);
  static bool nameMatch(const std::string& transitionEvent, const std::string& event);

 protected:
  Interpreter();
  void init();
  void normalize(const dom::Node& node);
  static dom::URI toBaseURI(const dom::URI& uri);
  static dom::URI toAbsoluteURI(const dom::URI& uri, const dom::URI& baseUri);
  static std::string getUUID();

  // start-up, loop, shutdown
  void mainEventLoop();
  void microstep(const dom::NodeSet& enabledTransitions);
  void exitInterpreter();

  // document queries
  static dom::NodeSet getProperAncestors(const dom::Node& s1, const dom::Node& s2);
  static std::vector<std::string> tokenizeIdRefs(const std::string& idRefs);
  bool parentIsScxmlState(dom::Node state);

  // transition selection
  dom::NodeSet selectEventlessTransitions();
  dom::NodeSet selectTransitions(const std::string& event);
  dom::NodeSet filterPreempted(const dom::NodeSet& enabledTransitions);
  bool isPreemptingTransition(const dom::Node& t1, const dom::Node& t2);
  bool isWithinSameChild(const dom::Node& transition);
  static bool isTargetless(const dom::Node& transition);
  bool hasConditionMatch(const dom::Node& conditional);

  // exit and entry
  void exitStates(const dom::NodeSet& enabledTransitions);
  void enterStates(const dom::NodeSet& enabledTransitions);
  void addStatesToEnter(const dom::Node& state, dom::NodeSet& statesToEnter,
                        dom::NodeSet& statesForDefaultEntry);
  void executeTransitionContent(const dom::NodeSet& enabledTransitions);
  dom::NodeSet getTargetStates(const dom::Node& transition);
  dom::Node getSourceState(const dom::Node& transition);
  dom::Node findLCCA(const dom::NodeSet& states);
  bool isInFinalState(const dom::Node& state);
  void returnDoneEvent(const dom::Node& state);

  // executable content
  void executeContent(const dom::Node& content);
  void executeContent(const dom::NodeList& content);
  void initializeData(const dom::Node& data);
  // The content of an element of the index, from its record (read on first use).
  void executeContentIdx(int element);
  void runContent(const ContentRecord& content);
  void clearContentRecords();

  // sending and I/O processors
  void setupIOProcessors();
  void send(const dom::Node& element);
  static void delayedSend(void* userdata, std::string eventName);
  IOProcessor* getIOProcessor(const std::string& type);

  // The `param` children of a send or invoke element (direct children in the
  // document's namespace) evaluated into `params`, in document order, a later
  // name replacing an earlier one; its `content` children into `contents`.
  void readParamsAndContents(const dom::Node& element,
                             std::map<std::string, std::string>& params,
                             std::vector<dom::Node>& contents);

  // invocations
  void invoke(const dom::Node& element);
  void cancelInvoke(const dom::Node& element);

  bool _stable = false;
  std::thread* _thread = nullptr;
  std::mutex _mutex;
  std::condition_variable _stabilized;

  dom::URI _baseURI;
  dom::Document _doc;
  dom::Node _scxml;
  dom::XPath _xpath;
  std::string _nsURI;     // namespace of the document element, bound to "sc"
  std::string _nsPrefix;  // "sc:" when the document element has a namespace

  std::atomic<bool> _running{false};
  Binding _binding = EARLY;
  dom::NodeSet _configuration;
  dom::NodeSet _statesToInvoke;

  DataModel* _dataModel = nullptr;
  std::map<std::string, dom::NodeSet> _historyValue;

  std::list<Event> _internalQueue;
  concurrency::BlockingQueue<Event> _externalQueue;
  DelayedEventQueue* _sendQueue = nullptr;
  Invoker* _invoker = nullptr;

  std::string _name;
  std::string _sessionId;

  std::map<std::string, IOProcessor*> _ioProcessors;
  std::map<std::string, std::pair<Interpreter*, SendRequest>> _sendIds;
  std::mutex _sendIdsMutex;
  std::map<std::string, Invoker*> _invokerIds;
  // Guards every change of _invokerIds (made on the loop's thread) against
  // endEvaluation reading it from another thread; the loop reads it without.
  std::mutex _invokersMutex;

  bool _idle = false;
  bool _finished = false;
  unsigned int _pendingEvents = 0;
  bool _stopRequested = false;
  // _idle || _finished, written with them under _mutex and read without it
  // by waitForStabilization to know when to take the lock.
  concurrency::WatchedFlag _settled;
  // Threads inside waitForStabilization, counted on entry (before the spin)
  // and uncounted under _mutex on the way out: the destructor waits until
  // the last has left, so none touches the interpreter after it is freed.
  std::atomic<unsigned int> _stabilizationWaiters{0};
  bool _startCalled = false;  // start made the thread (guarded by _mutex)
  std::atomic<bool> _startFailed{false};  // see startFailed()
  bool _runClaimed = false;   // interpret has begun, once (guarded by _mutex)

  // ---- internals of the algorithm, on index numbers (InterpreterIndex) ----
  friend class InterpreterIndex;

  // Reads and parses the source; logs `failureLine` and the reason on failure.
  void loadDocument(const dom::InputSource& source, const std::string& failureLine);
  // The index of the current document, built when missing.
  InterpreterIndex& index();
  // (Re)builds the index; the configuration is carried over by node.
  void buildIndex();
  // The same from a walk of the current document (its elements are taken).
  void buildIndex(dom::Node::ElementWalk& walk);
  // The walk of every element that start-up shares, with the elements that
  // normalisation and early data binding look for, in this order.
  enum { kWalkedState, kWalkedInvoke, kWalkedFinal, kWalkedHistory, kWalkedData };
  dom::Node::ElementWalk walkForStartUp();
  void normalizeWalked(dom::Node::ElementWalk& walk);
  dom::NodeSet elementsToNodes(const std::vector<int>& elements);
  std::vector<int> transitionsOf(const dom::NodeSet& transitions);
  // Sets _finished and wakes every waiter; every way out of interpret.
  void finishRun();
  // The run cannot be had: logs `why`, marks the start failed and the run
  // finished (nothing runs any more), so that waiters return.
  void failStart(const std::string& why);
  // For the destructor: waits for interpret to return, asking the data
  // models again now and then (endEvaluation), so that no script can keep
  // the destructor waiting.
  void awaitEndOfRun();

  // Eventless selection when `event` is null, else selection by its name.
  void selectIdx(const std::string* event, std::vector<int>& enabled);
  void filterPreemptedIdx(std::vector<int>& enabled);
  bool eventlessPossible(const InterpreterIndex& idx, const std::vector<int>& atomic);
  bool conditionHolds(const std::string& tag, bool hasCond, const std::string& cond);
  void microstepIdx(const std::vector<int>& transitions);
  void exitStatesIdx(const std::vector<int>& transitions);
  void enterStatesIdx(const std::vector<int>& transitions);
  void addStatesToEnterIdx(int state, std::vector<int>& statesToEnter,
                           std::vector<int>& statesForDefaultEntry);
  void pushEnterIdx(int state, std::vector<int>& statesToEnter);
  // Whether the state or a descendant of it is to be entered already.
  bool coveredIdx(int state, const std::vector<int>& statesToEnter);
  void enterBetweenIdx(int target, int bound, std::vector<int>& statesToEnter,
                       std::vector<int>& statesForDefaultEntry);
  void enterDefaultIdx(int state, std::vector<int>& statesToEnter,
                       std::vector<int>& statesForDefaultEntry);
  bool entrySetLegalIdx(const std::vector<int>& transitions, const std::vector<int>& set);
  bool simpleEntriesApartIdx(const std::vector<int>& transitions);
  void soundEntrySetIdx(const std::vector<int>& transitions, std::vector<int>& statesToEnter,
                        std::vector<int>& statesForDefaultEntry);
  // Logs an error of the entry pass once per element and pass.
  void logEntryErrorIdx(int element, const std::string& text);
  // Drops, in selection order, each transition whose entry would meet a kept
  // one's in two children of one compound state.
  void dropConflictingIdx(std::vector<int>& enabled);
  bool claimPathsIdx(int transition);
  bool staysActiveIdx(int state) const;
  bool isInFinalStateIdx(int state) const;
  void recordHistory(int state);
  void startInvocations();
  // Whether a state entered since the last pass has an invoke element.
  bool invocationsDue();
  // Under _mutex, once the invocations are started: forgets the states
  // entered and, unless an internal event has come meanwhile (then false:
  // the loop goes back to its top), reports the interpreter idle when no
  // external event is pending.
  bool closeMacrostepLocked();
  // Under _mutex: the external event taken last is no longer pending.
  void countTakenLocked();
  bool _takenUncounted = false;  // an external event taken, not yet counted (loop thread)
  bool _reportedIdle = false;    // the macrostep just closed reported idle (loop thread)
  void setCurrentEvent(const Event& event);
  void pushInternal(const Event& event);

  // Loop thread only, except where the members above say they are guarded:
  // _configIds and _active change together with _configuration (under
  // _mutex); _statesToInvokeIds with _statesToInvoke.
  std::atomic<InterpreterIndex*> _index{nullptr};  // owned
  std::vector<int> _configIds;        // _configuration as element numbers
  std::vector<char> _active;          // per element: in the configuration
  std::vector<int> _statesToInvokeIds;
  std::string _cancelInvokeName;      // "cancel.invoke." + _sessionId
  // Loop thread only: whether it holds the data model's engine
  // (InterpreterEngine.h).
  class EngineHeld;
  class EngineReleased;
  bool _engineHeld = false;
  // Per element of _contentIndex: its content record, owned; null until run.
  std::vector<ContentRecord*> _contentRecords;
  const InterpreterIndex* _contentIndex = nullptr;
  // Scratch space reused by every microstep.
  std::vector<int> _enabled, _atomicStates, _filtered, _statesToExit, _exitRoots,
      _statesToEnter, _defaultEntry, _entering, _order;
  std::vector<char> _defaultEntryMark;
  std::vector<char> _enterMark;  // per element: in the entry set being made
  std::vector<int> _loggedEntryErrors;  // elements whose entry error this pass logged
  std::vector<int> _entryParents;       // states that stay active above the entry set
  std::vector<int> _childCount;         // per element: scratch count of its children
  // Per element: the child that a kept transition's entry goes through, and
  // that transition; the elements set; the kept transitions' ancestors (also
  // marked per element); where their paths end, sorted, with their owners.
  std::vector<int> _claimChild, _claimOwner, _claimed, _claimRoots, _keptTargeted;
  std::vector<char> _claimRootMark;
  std::vector<std::pair<int, int>> _claimStops;
  std::vector<char> _selectedMark;  // per transition record: in the selection
  // Per element: it or a proper ancestor holds an eventless transition; made
  // for the index named.
  std::vector<char> _eventlessReachable;
  const InterpreterIndex* _eventlessIndex = nullptr;
  size_t _entryBudget = 0;            // guards addStatesToEnter against
  bool _entryBudgetReported = false;  // cycles and blow-ups in a document

  // Random bytes for getUUID, drawn from the operating system's
  // cryptographic source a batch at a time; guarded by uuidMutex.
  struct UUIDSource;
  static UUIDSource uuidSource;
  static std::mutex uuidMutex;
};

}  // namespace tavrix
