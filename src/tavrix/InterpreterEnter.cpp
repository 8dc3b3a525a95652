// Entering states: the entry set, default entry, history, late data binding,
// onentry content and done events; and the look-ups both halves share.
#include <algorithm>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {

namespace {

// Expansions one entry pass may make before it gives up: far above what any
// document without reference cycles needs, low enough to end at once.
const size_t kEntryExpansionsPerElement = 64;
// Added to the per-element share, so a document of 10 elements gets 100000 + 64 * 10 = 100640
// expansions. The floor leaves small documents ample room.
const size_t kEntryExpansionsMinimum = 100000;

}  // namespace

void Interpreter::enterStates(const dom::NodeSet& enabledTransitions) {
  enterStatesIdx(transitionsOf(enabledTransitions));
}

void Interpreter::enterStatesIdx(const std::vector<int>& transitions) {
  InterpreterIndex& idx = index();
  std::vector<int>& toEnter = _statesToEnter;
  std::vector<int>& defaultEntry = _defaultEntry;
  toEnter.clear();
  defaultEntry.clear();
  _entering.clear();
  _loggedEntryErrors.clear();
  _entryBudget = kEntryExpansionsMinimum + kEntryExpansionsPerElement * idx.elements.size();
  _entryBudgetReported = false;
  if (_enterMark.size() != idx.elements.size()) _enterMark.assign(idx.elements.size(), 0);

  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    if (!t.hasTarget) continue;
    if (!t.targetError.empty()) LOG(ERROR) << t.targetError;
    const int ancestor = t.ancestor;
    for (int target : t.entryTargets) addStatesToEnterIdx(target, toEnter, defaultEntry);
    for (int target : t.entryTargets) enterBetweenIdx(target, ancestor, toEnter, defaultEntry);
  }

  std::sort(toEnter.begin(), toEnter.end());
  toEnter.erase(std::unique(toEnter.begin(), toEnter.end()), toEnter.end());
  // The set made transition by transition is kept whenever it gives a legal
  // configuration; otherwise (regions entered by default before a later
  // transition's target in them, parents left out) it is made again with
  // every transition's targets and their parents first.
  if (!simpleEntriesApartIdx(transitions) && !entrySetLegalIdx(transitions, toEnter)) {
    soundEntrySetIdx(transitions, toEnter, defaultEntry);
    std::sort(toEnter.begin(), toEnter.end());
    toEnter.erase(std::unique(toEnter.begin(), toEnter.end()), toEnter.end());
  }
  for (int s : toEnter) _enterMark[s] = 0;
  for (int s : defaultEntry) _defaultEntryMark[s] = 1;

  // Content never enters states itself, but iterate over a copy all the same
  // (kept between microsteps, so it allocates nothing once warm).
  std::vector<int>& order = _order;
  order.assign(toEnter.begin(), toEnter.end());
  for (int s : order) {
    const InterpreterIndex::Element& e = idx.elements[s];
    // A malformed document can name an active state again (for instance
    // through an initial attribute outside the state); it stays active once.
    // Only this thread changes the configuration, so the test needs no lock.
    if (_active[s]) continue;
    {
      // The state joins the configuration and the states to invoke in one
      // change.
      concurrency::SpinningLock lock(_mutex);
      _active[s] = 1;
      _configIds.push_back(s);
      _configuration.push_back(e.node);
      _statesToInvokeIds.push_back(s);
      _statesToInvoke.push_back(e.node);
    }

    if (_binding == LATE) {
      dom::Node node = e.node;
      if (!node.getAttribute("isFirstEntry").empty()) {
        if (e.hasDatamodel && _dataModel != nullptr) {
          for (int data : e.firstDatamodelData) initializeData(idx.elements[data].node);
        }
        node.setAttribute("isFirstEntry", "");
      }
    }

    for (int onentry : e.onentry) executeContentIdx(onentry);

    if (_defaultEntryMark[s]) {
      for (int t : e.initialTransitions) executeContentIdx(t);
    }

    if (e.isFinal) {
      int parent = e.parent;
      Event done;
      done.name = "done.state." + (parent >= 0 ? idx.elements[parent].node.getAttribute("id")
                                               : std::string());
      if (e.donedata >= 0) done.dom = idx.elements[e.donedata].node;
      pushInternal(done);

      int grandparent = parent >= 0 ? idx.elements[parent].parent : -1;
      if (grandparent >= 0 && idx.elements[grandparent].isParallel) {
        bool allFinal = true;
        for (int child : idx.elements[grandparent].childStates)
          allFinal = allFinal && isInFinalStateIdx(child);
        if (allFinal) {
          Event parallelDone;
          parallelDone.name = "done.state." + idx.elements[grandparent].node.getAttribute("id");
          pushInternal(parallelDone);
        }
      }
    }
  }
  for (int s : defaultEntry) _defaultEntryMark[s] = 0;

  for (int s : _configIds) {
    if (idx.elements[s].isFinal && idx.elements[s].parentIsScxml) {
      _running = false;
      break;
    }
  }
}

void Interpreter::addStatesToEnter(const dom::Node& state, dom::NodeSet& statesToEnter,
                                   dom::NodeSet& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  int s = idx.find(state);
  if (s < 0) return;
  std::vector<int> toEnter, defaultEntry;
  _entering.clear();
  _loggedEntryErrors.clear();
  _entryBudget = kEntryExpansionsMinimum + kEntryExpansionsPerElement * idx.elements.size();
  _entryBudgetReported = false;
  if (_enterMark.size() != idx.elements.size()) _enterMark.assign(idx.elements.size(), 0);
  addStatesToEnterIdx(s, toEnter, defaultEntry);
  for (int e : toEnter) {
    _enterMark[e] = 0;
    statesToEnter.push_back(idx.elements[e].node);
  }
  for (int e : defaultEntry) statesForDefaultEntry.push_back(idx.elements[e].node);
}

void Interpreter::pushEnterIdx(int state, std::vector<int>& statesToEnter) {
  statesToEnter.push_back(state);
  _enterMark[state] = 1;
}

bool Interpreter::coveredIdx(int state, const std::vector<int>& statesToEnter) {
  if (_enterMark[state]) return true;
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  for (int s : statesToEnter)
    if (idx.isDescendant(s, state)) return true;
  return false;
}

void Interpreter::logEntryErrorIdx(int element, const std::string& text) {
  if (std::find(_loggedEntryErrors.begin(), _loggedEntryErrors.end(), element) !=
      _loggedEntryErrors.end())
    return;
  _loggedEntryErrors.push_back(element);
  LOG(ERROR) << text;
}

// The states between a target and `bound` (for a history element, from its
// parent on), nearest first; a parallel state among them gets each child
// that nothing entered so far lies in entered by default.
void Interpreter::enterBetweenIdx(int target, int bound, std::vector<int>& statesToEnter,
                                  std::vector<int>& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  auto visit = [&](int a) {
    if (!_enterMark[a]) pushEnterIdx(a, statesToEnter);
    if (!idx.elements[a].isParallel) return;
    for (int child : idx.elements[a].childStates)
      if (!coveredIdx(child, statesToEnter))
        addStatesToEnterIdx(child, statesToEnter, statesForDefaultEntry);
  };
  int from = target;
  if (idx.elements[target].isHistory) {
    from = idx.elements[target].parent;
    if (from < 0 || from == bound) return;
    visit(from);
  }
  // The index's list of ancestors is never changed, so it is walked in place.
  for (int a : idx.elements[from].properAncestors) {
    if (a == bound) break;
    visit(a);
  }
}

// Default entry below a compound state, or below a history element's parent:
// its default targets, then the states between them and it.
void Interpreter::enterDefaultIdx(int state, std::vector<int>& statesToEnter,
                                  std::vector<int>& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  const InterpreterIndex::Element& e = idx.elements[state];
  if (!e.defaultError.empty()) logEntryErrorIdx(state, e.defaultError);
  const int bound = e.isHistory ? e.parent : state;
  for (int target : e.defaultTargets)
    addStatesToEnterIdx(target, statesToEnter, statesForDefaultEntry);
  for (int target : e.defaultTargets)
    enterBetweenIdx(target, bound, statesToEnter, statesForDefaultEntry);
}

// A document can make this recursion cycle: a history whose default
// transition targets itself or another history that leads back. A state that
// is already being expanded further up is skipped, and a budget of
// expansions ends blow-ups through shared references.
void Interpreter::addStatesToEnterIdx(int state, std::vector<int>& statesToEnter,
                                      std::vector<int>& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  if (state < 0) return;
  if (std::find(_entering.begin(), _entering.end(), state) != _entering.end()) {
    logEntryErrorIdx(state, "Cyclic entry through " + idx.elements[state].tag + " element '" +
                                idx.elements[state].id + "' ignored");
    return;
  }
  if (_entryBudget == 0) {
    if (!_entryBudgetReported) {
      LOG(ERROR) << "Too many states to enter; the document's references do not end";
      _entryBudgetReported = true;
    }
    return;
  }
  --_entryBudget;
  _entering.push_back(state);

  const InterpreterIndex::Element& e = idx.elements[state];
  if (e.isHistory) {
    auto recorded = _historyValue.find(e.id);
    if (e.hasId && recorded != _historyValue.end()) {
      std::vector<int> restored;
      for (const dom::Node& node : recorded->second) {
        int r = idx.find(node);
        if (r >= 0) restored.push_back(r);
      }
      for (int r : restored) addStatesToEnterIdx(r, statesToEnter, statesForDefaultEntry);
      for (int r : restored) enterBetweenIdx(r, e.parent, statesToEnter, statesForDefaultEntry);
    } else {
      enterDefaultIdx(state, statesToEnter, statesForDefaultEntry);
    }
  } else {
    pushEnterIdx(state, statesToEnter);
    if (e.isCompound) {
      statesForDefaultEntry.push_back(state);
      enterDefaultIdx(state, statesToEnter, statesForDefaultEntry);
    } else if (e.isParallel) {
      for (int child : e.childStates)
        addStatesToEnterIdx(child, statesToEnter, statesForDefaultEntry);
    }
  }
  _entering.pop_back();
}

// Whether entering `set` (sorted) after the exit step leaves a legal
// configuration: each entered state's parent active or entered, an entered
// compound state with one child entered, an entered parallel state with all;
// and each state that stays active and is the parent of an entered state or
// a transition's ancestor with one child (compound) or all (parallel) active.
// A transition's ancestor has no active descendant left after the exit step,
// so its children are counted in the set alone; only another state that
// stays active (which a document nested oddly can give) has its active
// children counted in the configuration. Children are counted per parent in
// _childCount (for a state that stays active: 1 when it is an ancestor, else
// 2, plus 2 per child), from the index's packed tables.
bool Interpreter::entrySetLegalIdx(const std::vector<int>& transitions,
                                   const std::vector<int>& set) {
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  const std::vector<int>& parents = idx.parentStates;
  const std::vector<unsigned char>& kinds = idx.kinds;
  if (_childCount.size() != parents.size()) _childCount.assign(parents.size(), 0);
  std::vector<int>& staying = _entryParents;
  staying.clear();
  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    const int a = t.ancestor;
    if (!t.hasTarget || a < 0 || _childCount[a] != 0) continue;
    if (_active[a] || (kinds[a] & InterpreterIndex::KIND_ROOT)) {
      _childCount[a] = 1;
      staying.push_back(a);
    }
  }
  bool legal = true;
  bool othersStay = false;
  for (int s : set) {
    if (kinds[s] & InterpreterIndex::KIND_ROOT) legal = false;
    const int q = parents[s];
    if (q < 0) continue;
    if (_enterMark[q]) {
      ++_childCount[q];
    } else if ((kinds[q] & InterpreterIndex::KIND_ROOT) || _active[q]) {
      if (_childCount[q] == 0) {
        _childCount[q] = 2;
        staying.push_back(q);
        othersStay = true;
      }
      if (!_active[s]) _childCount[q] += 2;
    } else {
      legal = false;
    }
  }
  for (int s : set) {
    const int in = _childCount[s];
    _childCount[s] = 0;
    if (kinds[s] & InterpreterIndex::KIND_PARALLEL) legal = legal && in == idx.childStateCounts[s];
    else if (kinds[s] & InterpreterIndex::KIND_COMPOUND) legal = legal && in == 1;
  }
  if (othersStay) {
    for (int c : _configIds) {
      const int q = parents[c];
      if (q >= 0 && _childCount[q] > 0 && (_childCount[q] & 1) == 0) _childCount[q] += 2;
    }
  }
  for (int q : staying) {
    const int in = (_childCount[q] - 1) / 2;
    _childCount[q] = 0;
    if (kinds[q] & InterpreterIndex::KIND_PARALLEL) legal = legal && in == idx.childStateCounts[q];
    else legal = legal && in <= 1 && (in == 1 || (kinds[q] & InterpreterIndex::KIND_ROOT));
  }
  return legal;
}

// Whether every transition that enters states has a simple entry below an
// ancestor that stays active, and no ancestor lies inside another's subtree
// (or is shared): then each enters inside its own ancestor alone, and the set
// is legal without a look at it. The common case: one transition, or one in
// each region of a parallel state.
bool Interpreter::simpleEntriesApartIdx(const std::vector<int>& transitions) {
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  if (_childCount.size() != idx.parentStates.size()) _childCount.assign(idx.parentStates.size(), 0);
  std::vector<int>& marked = _entryParents;
  marked.clear();
  bool simple = true;
  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    if (!t.hasTarget) continue;
    const int a = t.ancestor;
    simple = t.simpleEntry && (_active[a] || (idx.kinds[a] & InterpreterIndex::KIND_ROOT)) &&
             _childCount[a] == 0;
    if (!simple) break;
    _childCount[a] = 1;
    marked.push_back(a);
  }
  if (simple && marked.size() > 1) {
    for (int a : marked)
      for (int q = idx.parentStates[a]; q >= 0 && simple; q = idx.parentStates[q])
        simple = _childCount[q] == 0;
  }
  for (int a : marked) _childCount[a] = 0;
  return simple;
}

// The entry set made from all transitions at once: first each target with
// the states above it up to one that stays active (so also the parent of a
// target below an ancestor that another transition exited), then the history
// targets, then default entry wherever nothing of that set lies below: a
// compound state with no child in it, the other children of a parallel
// state, and an ancestor left without an active child. Selection has dropped
// transitions whose paths would meet in two children of one compound state.
void Interpreter::soundEntrySetIdx(const std::vector<int>& transitions,
                                   std::vector<int>& statesToEnter,
                                   std::vector<int>& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  for (int s : statesToEnter) _enterMark[s] = 0;
  statesToEnter.clear();
  statesForDefaultEntry.clear();
  _entering.clear();
  _entryBudget = kEntryExpansionsMinimum + kEntryExpansionsPerElement * idx.elements.size();
  std::vector<int> histories;
  auto staysActive = [&](int s) { return idx.elements[s].isRoot || _active[s]; };
  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    if (!t.hasTarget) continue;
    for (int target : t.entryTargets) {
      int s = target;
      if (idx.elements[target].isHistory) {
        histories.push_back(target);
        s = idx.elements[target].parent;
        if (s >= 0 && !idx.elements[s].isState) continue;
      }
      for (; s >= 0 && !staysActive(s) && !_enterMark[s]; s = idx.parentState(s))
        pushEnterIdx(s, statesToEnter);
    }
  }
  const size_t spine = statesToEnter.size();
  // A history restores its parent's inside unless another transition enters
  // a child of it, or another history of it came first.
  for (int h : histories) {
    int parent = idx.elements[h].parent;
    bool taken = false;
    if (parent >= 0)
      for (int c : idx.elements[parent].childStates) taken = taken || _enterMark[c];
    if (!taken) addStatesToEnterIdx(h, statesToEnter, statesForDefaultEntry);
  }
  for (size_t i = 0; i < spine; ++i) {
    int s = statesToEnter[i];
    const InterpreterIndex::Element& e = idx.elements[s];
    if (e.isCompound) {
      bool entered = false;
      for (int c : e.childStates) entered = entered || _enterMark[c];
      if (!entered) {
        statesForDefaultEntry.push_back(s);
        enterDefaultIdx(s, statesToEnter, statesForDefaultEntry);
      }
    } else if (e.isParallel) {
      for (int c : e.childStates)
        if (!_enterMark[c]) addStatesToEnterIdx(c, statesToEnter, statesForDefaultEntry);
    }
  }
  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    int a = t.ancestor;
    if (!t.hasTarget || a < 0 || !_active[a] || !idx.elements[a].isCompound) continue;
    bool held = false;
    for (int c : idx.elements[a].childStates) held = held || _enterMark[c] || _active[c];
    if (!held) enterDefaultIdx(a, statesToEnter, statesForDefaultEntry);
  }
}

// Reads the index without building it or testing for null, so callers must have called index()
// first. A compound state needs an active final child, a parallel needs all its regions final, and
// anything else, a final element included, gives false.
bool Interpreter::isInFinalStateIdx(int state) const {
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  const InterpreterIndex::Element& e = idx.elements[state];
  if (e.isCompound) {
    for (int child : e.childStates)
      if (idx.elements[child].isFinal && _active[child]) return true;
    return false;
  }
  if (e.isParallel) {
    for (int child : e.childStates)
      if (!isInFinalStateIdx(child)) return false;
    return true;
  }
  return false;
}

bool Interpreter::isInFinalState(const dom::Node& state) {
  InterpreterIndex& idx = index();
  int s = idx.find(state);
  return s >= 0 && isInFinalStateIdx(s);
}

void Interpreter::executeTransitionContent(const dom::NodeSet& enabledTransitions) {
  for (const dom::Node& t : enabledTransitions) executeContent(t);
}

dom::NodeSet Interpreter::getTargetStates(const dom::Node& transition) {
  InterpreterIndex& idx = index();
  int r = idx.transitionOf(idx.find(transition));
  if (r >= 0) return elementsToNodes(idx.transitions[r].targets);
  // An element the index keeps no record for: its ids looked up one by one.
  dom::NodeSet targets;
  if (transition.isNull()) return targets;
  // Ids that name no state or history are dropped, as in the index's own target lists.
  for (const std::string& id : tokenizeIdRefs(transition.getAttribute("target"))) {
    int s = idx.transitionTarget(id);
    if (s >= 0) targets.push_back(idx.elements[s].node);
  }
  return targets;
}

// For a transition inside an `initial` element the source is the state around that element, the
// same rule computeTransition applies.
dom::Node Interpreter::getSourceState(const dom::Node& transition) {
  dom::Node parent = transition.getParentNode();
  if (!parent.isNull() && parent.getNodeType() == dom::ELEMENT_NODE &&
      iequalsAscii(parent.getTagName(), "initial"))
    return parent.getParentNode();
  return parent;
}

// The order matters: candidates are taken from the first state's ancestors, and the others are
// only tested against them. An empty set, or a first node unknown to the index, yields the
// document element.
dom::Node Interpreter::findLCCA(const dom::NodeSet& states) {
  InterpreterIndex& idx = index();
  std::vector<int> list;
  for (const dom::Node& s : states) list.push_back(idx.find(s));
  int lcca = idx.findLCCA(list);
  return lcca < 0 ? dom::Node() : idx.elements[lcca].node;
}

void Interpreter::returnDoneEvent(const dom::Node& state) {}

// Can return an `initial` element instead of a state. It uses the index only if one exists already
// and otherwise reads the document, so it does not force a build.
dom::Node Interpreter::getInitialState(dom::Node state) {
  if (InterpreterIndex* idx = _index.load(std::memory_order_acquire)) {
    int s = state.isNull() ? idx->documentInitialState() : idx->find(state);
    if (state.isNull()) return s < 0 ? dom::Node() : idx->elements[s].node;
    if (s >= 0) {
      int initial = idx->elements[s].initialState;
      return initial < 0 ? dom::Node() : idx->elements[initial].node;
    }
  }
  if (state.isNull()) {
    if (_doc.isNull()) return dom::Node();
    for (dom::Node c = _doc.getFirstChild(); !c.isNull(); c = c.getNextSibling()) {
      if (isState(c)) {
        state = c;
        break;
      }
    }
    if (state.isNull()) return dom::Node();
  }
  if (!isCompound(state) && !isParallel(state)) return dom::Node();
  // Same precedence as initialStateFor: the attribute, then a single `initial` child, then the
  // first state child. Two or more `initial` children count as none.
  if (state.hasAttribute("initial")) return getState(state.getAttribute("initial"));
  dom::NodeSet initials = _xpath.evaluate(_nsPrefix + "initial", state);
  if (initials.size() == 1) return initials[0];
  for (dom::Node c = state.getFirstChild(); !c.isNull(); c = c.getNextSibling())
    if (isState(c)) return c;
  return dom::Node();
}

}  // namespace tavrix
