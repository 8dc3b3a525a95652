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

// Works in two phases: the loop over the transitions only collects element numbers, and the loop
// over the sorted copy then changes the configuration and runs content. The working vectors are
// members reused between calls, so they are cleared here first.
void Interpreter::enterStatesIdx(const std::vector<int>& transitions) {
  InterpreterIndex& idx = index();
  std::vector<int>& toEnter = _statesToEnter;
  std::vector<int>& defaultEntry = _defaultEntry;
  toEnter.clear();
  defaultEntry.clear();
  // The expansion path and the budget start afresh here and are then shared by all transitions of
  // this call.
  _entering.clear();
  _entryBudget = kEntryExpansionsMinimum + kEntryExpansionsPerElement * idx.elements.size();
  _entryBudgetReported = false;

  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    // A transition without a target leaves the configuration alone; exitStatesIdx skips it by the
    // same test.
    if (!t.hasTarget) continue;
    // The same ancestor bounds the exit set, so what was left below it is entered again below it.
    // The ancestor itself stays active and is not collected by the walks.
    const int ancestor = t.ancestor;
    // All targets are expanded before the first ancestor walk. With targets in two regions of one
    // parallel, a single loop would find the second region uncovered and add its default states
    // beside the targeted ones.
    for (int target : t.targets) addStatesToEnterIdx(target, toEnter, defaultEntry);
    for (int target : t.targets) {
      std::vector<int>& walk = _entryWalk;
      walk.clear();
      // A history element is never entered, and the index keeps no ancestor list for it. The walk
      // therefore starts at its parent, which must be added by hand because properAncestors leaves
      // out its starting point.
      if (idx.elements[target].isHistory) {
        int parent = idx.elements[target].parent;
        if (parent >= 0 && parent != ancestor) {
          walk.push_back(parent);
          idx.properAncestors(parent, ancestor, walk);
        }
      } else {
        idx.properAncestors(target, ancestor, walk);
      }
      // addStatesToEnterIdx reuses no walk buffer, so `walk` stays intact.
      for (size_t i = 0; i < walk.size(); ++i) {
        int a = walk[i];
        // Ancestors go straight into the list, not through addStatesToEnterIdx: that would also
        // expand their default children and mark them for default entry, although a target inside
        // them was chosen.
        toEnter.push_back(a);
        if (!idx.elements[a].isParallel) continue;
        // Each region of a parallel ancestor must become active. The region holding the target is
        // already covered by it; a region with nothing collected below it is entered by default.
        for (int child : idx.elements[a].childStates) {
          bool covered = false;
          for (int s : toEnter) {
            if (idx.isDescendant(s, child)) {
              covered = true;
              break;
            }
          }
          if (!covered) addStatesToEnterIdx(child, toEnter, defaultEntry);
        }
      }
    }
  }

  // Element numbers follow document order, so sorting puts parents before their children; it also
  // brings duplicates together for unique. For example 7, 3, 7, 1 becomes 1, 3, 7.
  std::sort(toEnter.begin(), toEnter.end());
  toEnter.erase(std::unique(toEnter.begin(), toEnter.end()), toEnter.end());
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
      // Ids and nodes are pushed in pairs because other code relies on equal positions:
      // recordHistory reads the node at an id's position, and exitStatesIdx compacts both lists
      // together.
      _active[s] = 1;
      _configIds.push_back(s);
      _configuration.push_back(e.node);
      _statesToInvokeIds.push_back(s);
      _statesToInvoke.push_back(e.node);
    }

    if (_binding == LATE) {
      dom::Node node = e.node;
      // The attribute serves as a flag on the node: non-empty means the state's late data is still
      // to be set up. It is emptied after the first entry, so later entries keep the current
      // values. This comes before onentry, whose content may read the data.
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
      // A final state inside a parent with id "s1" raises "done.state.s1"; without a parent the
      // name ends after the dot.
      Event done;
      done.name = "done.state." + (parent >= 0 ? idx.elements[parent].node.getAttribute("id")
                                               : std::string());
      if (e.donedata >= 0) done.dom = idx.elements[e.donedata].node;
      pushInternal(done);

      int grandparent = parent >= 0 ? idx.elements[parent].parent : -1;
      // The state was marked active above, so its own region already counts as final. With two
      // regions reaching their finals in one pass, the first finds the other still inactive and
      // only the second raises the parallel's event, after its region's own.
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
  // The marks outlive this call, so exactly those set above are taken back; one left behind would
  // run initial content on a later, non-default entry.
  for (int s : defaultEntry) _defaultEntryMark[s] = 0;

  // Checked after all entries, so the onentry content and done events of this pass are complete
  // before the interpreter is told to stop.
  for (int s : _configIds) {
    if (idx.elements[s].isFinal && idx.elements[s].parentIsScxml) {
      _running = false;
      break;
    }
  }
}

// Appends to the caller's sets unsorted and possibly with duplicates; a node the index does not
// know adds nothing. It resets the expansion path and budget, so it must not be called during
// another expansion.
void Interpreter::addStatesToEnter(const dom::Node& state, dom::NodeSet& statesToEnter,
                                   dom::NodeSet& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  int s = idx.find(state);
  if (s < 0) return;
  std::vector<int> toEnter, defaultEntry;
  _entering.clear();
  _entryBudget = kEntryExpansionsMinimum + kEntryExpansionsPerElement * idx.elements.size();
  _entryBudgetReported = false;
  addStatesToEnterIdx(s, toEnter, defaultEntry);
  for (int e : toEnter) statesToEnter.push_back(idx.elements[e].node);
  for (int e : defaultEntry) statesForDefaultEntry.push_back(idx.elements[e].node);
}

// A document can make this recursion cycle: a history whose default
// transition targets itself or another history that leads back, or an
// initial attribute naming the state itself or an ancestor. A state that is
// already being expanded further up is skipped, and a budget of expansions
// ends blow-ups through shared references.
void Interpreter::addStatesToEnterIdx(int state, std::vector<int>& statesToEnter,
                                      std::vector<int>& statesForDefaultEntry) {
  InterpreterIndex& idx = index();
  if (state < 0) return;
  // This searches the current path, not all states seen: reaching a state twice through separate
  // branches is allowed, and the duplicates are removed later.
  if (std::find(_entering.begin(), _entering.end(), state) != _entering.end()) {
    LOG(ERROR) << "Cyclic entry through " << idx.elements[state].tag << " element '"
               << idx.elements[state].id << "' ignored";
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
  // Matched by the pop at the end. The early returns all come before this push, and a new one
  // placed after it would leave the state looking like a cycle.
  _entering.push_back(state);

  const InterpreterIndex::Element& e = idx.elements[state];
  if (e.isHistory) {
    auto recorded = _historyValue.find(e.id);
    // A recorded value takes precedence over the history's default transition, which serves until
    // the parent has been exited once.
    if (e.hasId && recorded != _historyValue.end()) {
      dom::NodeSet value = recorded->second;
      for (const dom::Node& node : value) {
        int r = idx.find(node);
        if (r < 0) continue;
        addStatesToEnterIdx(r, statesToEnter, statesForDefaultEntry);
        // Deep history records only atomic states, so the levels between are added here. With C
        // recorded inside B inside the history's parent A, this adds B and stops before A. For
        // shallow history the parent is A itself and nothing is added.
        idx.properAncestors(r, e.parent, statesToEnter);
      }
    } else {
      for (int tr : e.transitions)
        for (int target : idx.transitions[tr].targets)
          addStatesToEnterIdx(target, statesToEnter, statesForDefaultEntry);
    }
  } else {
    statesToEnter.push_back(state);
    if (e.isCompound) {
      statesForDefaultEntry.push_back(state);
      int initial = e.initialState;
      // The initial state may be an `initial` element, which is not entered itself but followed
      // through its transition's targets, or directly a state.
      if (initial >= 0 && idx.elements[initial].isInitial) {
        for (int tr : idx.elements[initial].transitions)
          for (int target : idx.transitions[tr].targets)
            addStatesToEnterIdx(target, statesToEnter, statesForDefaultEntry);
      } else if (initial >= 0) {
        addStatesToEnterIdx(initial, statesToEnter, statesForDefaultEntry);
      }
    } else if (e.isParallel) {
      for (int child : e.childStates)
        addStatesToEnterIdx(child, statesToEnter, statesForDefaultEntry);
    }
  }
  _entering.pop_back();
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
