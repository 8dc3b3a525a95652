// Transition selection, preemption in parallel regions, conditions and
// event-name matching.
#include <algorithm>
#include <cstdint>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {

namespace {

enum TransitionKind { TARGETLESS, WITHIN_SAME_CHILD, LEAVING };

TransitionKind kindOf(const InterpreterIndex::Transition& t) {
  if (!t.hasTarget) return TARGETLESS;
  return t.withinSameChild ? WITHIN_SAME_CHILD : LEAVING;
}

}  // namespace

bool Interpreter::conditionHolds(const std::string& tag, bool hasCond,
                                 const std::string& cond) {
  if (_dataModel == nullptr || !hasCond) return true;
  try {
    return _dataModel->evalAsBool(cond);
  } catch (const Event& e) {
    LOG(ERROR) << "Syntax error in cond attribute of " << tag << " element:" << std::endl
               << e << std::endl;
    return false;
  }
}

bool Interpreter::hasConditionMatch(const dom::Node& conditional) {
  if (_dataModel == nullptr || !conditional.hasAttribute("cond")) return true;
  return conditionHolds(conditional.getTagName(), true, conditional.getAttribute("cond"));
}

// Whether the walk for eventless transitions can find any: whether one of the
// atomic states or one of their proper ancestors holds a transition without
// an event (from a table made once per index).
bool Interpreter::eventlessPossible(const InterpreterIndex& idx, const std::vector<int>& atomic) {
  if (_eventlessIndex != &idx) {
    _eventlessIndex = &idx;
    std::vector<char> holds(idx.elements.size(), 0);
    for (size_t e = 0; e < idx.elements.size(); ++e)
      for (int tr : idx.elements[e].transitions)
        if (!idx.transitions[tr].hasEvent) holds[e] = 1;
    _eventlessReachable.assign(idx.elements.size(), 0);
    for (size_t e = 0; e < idx.elements.size(); ++e) {
      char reachable = holds[e];
      for (int a : idx.elements[e].properAncestors) reachable = reachable || holds[a];
      _eventlessReachable[e] = reachable;
    }
  }
  for (int s : atomic)
    if (_eventlessReachable[s]) return true;
  return false;
}

// Walks the atomic states in document order, each with its proper ancestors
// nearest first, and takes the first passing transition of each.
void Interpreter::selectIdx(const std::string* event, std::vector<int>& enabled) {
  enabled.clear();
  InterpreterIndex& idx = index();
  _selectedMark.resize(idx.transitions.size(), 0);
  std::vector<int>& atomic = _atomicStates;
  atomic.clear();
  for (int s : _configIds)
    if (idx.elements[s].isAtomic) atomic.push_back(s);
  std::sort(atomic.begin(), atomic.end());
  if (event == nullptr && !eventlessPossible(idx, atomic)) return;

  for (int state : atomic) {
    const InterpreterIndex::Element& self = idx.elements[state];
    bool found = false;
    for (size_t c = 0; c <= self.properAncestors.size() && !found; ++c) {
      int candidate = c == 0 ? state : self.properAncestors[c - 1];
      const InterpreterIndex::Element& holder = idx.elements[candidate];
      for (int tr : holder.transitions) {
        const InterpreterIndex::Transition& t = idx.transitions[tr];
        bool passes;
        if (event == nullptr) {
          passes = !t.hasEvent &&
                   conditionHolds(idx.elements[t.element].tag, t.hasCond, t.cond);
        } else {
          passes = t.hasEvent && idx.matches(t, *event) &&
                   conditionHolds(idx.elements[t.element].tag, t.hasCond, t.cond);
        }
        if (!passes) continue;
        // A transition of an ancestor shared by several atomic states enters
        // once, where it was first found.
        if (!_selectedMark[tr]) {
          _selectedMark[tr] = 1;
          enabled.push_back(tr);
        }
        found = true;
        break;
      }
    }
  }
  for (int tr : enabled) _selectedMark[tr] = 0;
  filterPreemptedIdx(enabled);
  dropConflictingIdx(enabled);
}

// A kept transition t1 preempts a later t2 when they are different records
// and t1 is leaving, or t1 is within the same child and t2 leaving: a kept leaving transition preempts
// every other one after it, a kept one within the same child every later
// leaving one. So the first kept leaving record and one flag stand for the
// kept set, and the filter is linear (also for an input that repeats a
// transition, as a caller's node set may).
void Interpreter::filterPreemptedIdx(std::vector<int>& enabled) {
  if (enabled.size() < 2) return;
  const InterpreterIndex& idx = index();
  std::vector<int>& filtered = _filtered;
  filtered.clear();
  int keptLeaving = -1;
  bool keptWithinSameChild = false;
  for (int t : enabled) {
    TransitionKind kind = kindOf(idx.transitions[t]);
    if (keptLeaving >= 0 && t != keptLeaving) continue;
    if (kind == LEAVING && keptWithinSameChild) continue;
    filtered.push_back(t);
    if (kind == LEAVING) keptLeaving = t;
    if (kind == WITHIN_SAME_CHILD) keptWithinSameChild = true;
  }
  enabled.swap(filtered);
}

// A state stays active through the exit step unless it lies below the
// ancestor of a transition kept so far (those are marked); the root always
// does.
bool Interpreter::staysActiveIdx(int state) const {
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  if (idx.elements[state].isRoot) return true;
  if (!_active[state]) return false;
  for (int a : idx.elements[state].properAncestors)
    if (_claimRootMark[a]) return false;
  return true;
}

// Claims, for each target of the transition, the states from it (from its
// parent, for a history element) up to one that stays active: each is the
// one child of its compound parent that the entry may go through. False, with
// the transition's claims taken back, when another transition claimed a
// different child of the same compound state. Where a path ends at an active
// state is kept, since a later transition's exit can take that state.
bool Interpreter::claimPathsIdx(int transition) {
  const InterpreterIndex& idx = *_index.load(std::memory_order_relaxed);
  const size_t before = _claimed.size();
  const std::vector<int>& targets = idx.transitions[transition].entryTargets;
  for (int target : targets) {
    int s = idx.elements[target].isHistory ? idx.elements[target].parent : target;
    for (; s >= 0 && idx.elements[s].isState && !staysActiveIdx(s); s = idx.parentState(s)) {
      int q = idx.parentState(s);
      if (q < 0 || !idx.elements[q].isCompound) continue;
      if (_claimChild[q] < 0) {
        _claimChild[q] = s;
        _claimOwner[q] = transition;
        _claimed.push_back(q);
      } else if (_claimChild[q] != s && _claimOwner[q] != transition) {
        for (size_t i = before; i < _claimed.size(); ++i) _claimChild[_claimed[i]] = -1;
        _claimed.resize(before);
        return false;
      }
    }
  }
  for (int target : targets) {
    int s = idx.elements[target].isHistory ? idx.elements[target].parent : target;
    while (s >= 0 && idx.elements[s].isState && !staysActiveIdx(s)) s = idx.parentState(s);
    if (s < 0 || !idx.elements[s].isState || idx.elements[s].isRoot) continue;
    std::pair<int, int> stop(s, transition);
    _claimStops.insert(std::upper_bound(_claimStops.begin(), _claimStops.end(), stop), stop);
  }
  return true;
}

// Transitions that neither preempt each other can still lead into two
// children of one compound state (one of a region, and one of the compound
// state above the parallel state, each to a child of its own): the later one
// is dropped as if preempted. Only selections with two or more transitions
// that enter states are looked at; each is claimed once, unless a later
// transition's exit takes a state where a kept one's path ended, which
// lengthens that path: then all are claimed again.
void Interpreter::dropConflictingIdx(std::vector<int>& enabled) {
  const InterpreterIndex& idx = index();
  // One transition cannot conflict with itself.
  size_t targeted = 0;
  for (int t : enabled) targeted += idx.transitions[t].hasTarget ? 1 : 0;
  if (targeted < 2) return;
  // Transitions whose ancestors stay active (the root always does) and lie
  // apart (none inside another's) enter inside their own ancestors only:
  // nothing to look at.
  const size_t n = idx.elements.size();
  _claimRootMark.resize(n, 0);
  std::vector<int>& ancestors = _claimRoots;
  ancestors.clear();
  bool apart = true;
  for (int t : enabled) {
    if (!idx.transitions[t].hasTarget) continue;
    const int a = idx.transitions[t].ancestor;
    apart = apart && a >= 0 && (_active[a] || idx.elements[a].isRoot) && !_claimRootMark[a];
    if (!apart) break;
    _claimRootMark[a] = 1;
    ancestors.push_back(a);
  }
  for (size_t i = 0; i < ancestors.size() && apart; ++i)
    for (int above : idx.elements[ancestors[i]].properAncestors)
      apart = apart && !_claimRootMark[above];
  for (int a : ancestors) _claimRootMark[a] = 0;
  if (apart) return;
  _claimChild.resize(n, -1);
  _claimOwner.resize(n, -1);
  auto clearClaims = [this] {
    for (int q : _claimed) _claimChild[q] = -1;
    _claimed.clear();
    _claimStops.clear();
  };
  auto claimAll = [this](int extra) {
    bool ok = true;
    for (int k : _keptTargeted) ok = ok && claimPathsIdx(k);
    return extra < 0 ? ok : ok && claimPathsIdx(extra);
  };
  _claimRoots.clear();
  _keptTargeted.clear();
  std::vector<int>& kept = _filtered;
  kept.clear();
  for (int t : enabled) {
    const InterpreterIndex::Transition& record = idx.transitions[t];
    if (!record.hasTarget) {
      kept.push_back(t);
      continue;
    }
    const int ancestor = record.ancestor;
    bool inside = ancestor < 0 || _claimRootMark[ancestor];
    if (!inside)
      for (int a : idx.elements[ancestor].properAncestors) inside = inside || _claimRootMark[a];
    bool ok;
    if (inside) {
      // Its exit adds nothing to what the kept ones exit: their claims hold.
      ok = claimPathsIdx(t);
    } else {
      auto first = std::upper_bound(_claimStops.begin(), _claimStops.end(),
                                    std::make_pair(ancestor, INT32_MAX));
      const bool lengthens =
          first != _claimStops.end() && first->first <= idx.elements[ancestor].last;
      _claimRootMark[ancestor] = 1;
      _claimRoots.push_back(ancestor);
      if (lengthens) {
        clearClaims();
        ok = claimAll(t);
      } else {
        ok = claimPathsIdx(t);
      }
      if (!ok) {
        _claimRootMark[ancestor] = 0;
        _claimRoots.pop_back();
        if (lengthens) {
          clearClaims();
          claimAll(-1);
        }
      }
    }
    if (ok) {
      _keptTargeted.push_back(t);
      kept.push_back(t);
    }
  }
  clearClaims();
  for (int root : _claimRoots) _claimRootMark[root] = 0;
  enabled.swap(kept);
}

dom::NodeSet Interpreter::selectEventlessTransitions() {
  std::vector<int> enabled;
  selectIdx(nullptr, enabled);
  std::vector<int> elements;
  for (int t : enabled) elements.push_back(index().transitions[t].element);
  return elementsToNodes(elements);
}

dom::NodeSet Interpreter::selectTransitions(const std::string& event) {
  std::vector<int> enabled;
  selectIdx(&event, enabled);
  std::vector<int> elements;
  for (int t : enabled) elements.push_back(index().transitions[t].element);
  return elementsToNodes(elements);
}

dom::NodeSet Interpreter::filterPreempted(const dom::NodeSet& enabledTransitions) {
  std::vector<int> enabled = transitionsOf(enabledTransitions);
  filterPreemptedIdx(enabled);
  std::vector<int> elements;
  for (int t : enabled) elements.push_back(index().transitions[t].element);
  return elementsToNodes(elements);
}

bool Interpreter::isPreemptingTransition(const dom::Node& t1, const dom::Node& t2) {
  if (t1 == t2) return false;
  auto leaving = [this](const dom::Node& t) { return !isTargetless(t) && !isWithinSameChild(t); };
  if (leaving(t1)) return true;
  return isWithinSameChild(t1) && leaving(t2);
}

// From the index for the transitions it holds; any other element (a tag in
// other letter case, say) is looked at directly.
bool Interpreter::isWithinSameChild(const dom::Node& transition) {
  InterpreterIndex& idx = index();
  int r = idx.transitionOf(idx.find(transition));
  if (r >= 0) return idx.transitions[r].withinSameChild;
  if (transition.isNull() || !transition.hasAttribute("target")) return false;
  const std::string target = transition.getAttribute("target");
  for (const dom::Node& child : _xpath.evaluate(_nsPrefix + "state", getSourceState(transition)))
    if (child.hasAttribute("id") && child.getAttribute("id") == target) return true;
  return false;
}

bool Interpreter::isTargetless(const dom::Node& transition) {
  return !transition.hasAttribute("target");
}

bool Interpreter::nameMatch(const std::string& transitionEvent, const std::string& event) {
  if (transitionEvent.empty() || event.empty()) return false;
  if (transitionEvent == event) return true;
  size_t pos = 0;
  while (pos < transitionEvent.size()) {
    size_t end = transitionEvent.find(' ', pos);
    if (end == std::string::npos) end = transitionEvent.size();
    if (end > pos) {
      std::string desc = transitionEvent.substr(pos, end - pos);
      if (desc == "*") return true;
      if (desc.back() == '*') desc.pop_back();
      if (!desc.empty() && desc.back() == '.') desc.pop_back();
      if (desc == event) return true;
      if (desc.size() < event.size() && event.compare(0, desc.size(), desc) == 0 &&
          event[desc.size()] == '.')
        return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace tavrix
