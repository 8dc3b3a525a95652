// Exiting states: the exit set, recording history, onexit content and the
// cancellation of invocations.
#include <algorithm>


#include "tavrix/Interpreter.h"
#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {

void Interpreter::exitStates(const dom::NodeSet& enabledTransitions) {
  exitStatesIdx(transitionsOf(enabledTransitions));
}

void Interpreter::exitStatesIdx(const std::vector<int>& transitions) {
  InterpreterIndex& idx = index();
  // The exit set: the active descendants of each transition's ancestor, that
  // is the active states inside the subtree intervals of those ancestors. The
  // intervals, sorted and with those nested in another dropped, are disjoint,
  // so each active state is looked up once (not once per transition).
  std::vector<int>& roots = _exitRoots;
  roots.clear();
  for (int tr : transitions) {
    const InterpreterIndex::Transition& t = idx.transitions[tr];
    if (t.hasTarget && t.ancestor >= 0) roots.push_back(t.ancestor);
  }
  if (roots.empty()) return;
  std::sort(roots.begin(), roots.end());
  size_t outer = 0;
  for (size_t i = 1; i < roots.size(); ++i)
    if (roots[i] > idx.elements[roots[outer]].last) roots[++outer] = roots[i];
  roots.resize(outer + 1);

  std::vector<int>& exit = _statesToExit;
  exit.clear();
  for (int s : _configIds) {
    auto after = std::upper_bound(roots.begin(), roots.end(), s);
    if (after != roots.begin() && idx.isDescendant(s, *(after - 1))) exit.push_back(s);
  }
  if (exit.empty()) return;

  // Reverse document order, one copy of each state.
  std::sort(exit.begin(), exit.end(), std::greater<int>());
  exit.erase(std::unique(exit.begin(), exit.end()), exit.end());

  if (!_statesToInvokeIds.empty()) {
    concurrency::SpinningLock lock(_mutex);
    size_t kept = 0;
    for (size_t i = 0; i < _statesToInvokeIds.size(); ++i) {
      if (std::binary_search(exit.begin(), exit.end(), _statesToInvokeIds[i],
                             std::greater<int>()))
        continue;
      _statesToInvokeIds[kept] = _statesToInvokeIds[i];
      if (kept != i) _statesToInvoke[kept] = std::move(_statesToInvoke[i]);
      ++kept;
    }
    _statesToInvokeIds.resize(kept);
    _statesToInvoke.resize(kept);
  }

  for (int s : exit) recordHistory(s);

  // Content may run a nested microstep's worth of calls into the data model,
  // but never another exit: iterate over a copy all the same.
  std::vector<int>& order = _order;
  order.assign(exit.begin(), exit.end());
  for (int s : order) {
    const InterpreterIndex::Element& e = idx.elements[s];
    for (int onexit : e.onexit) executeContentIdx(onexit);
    for (int invoke : e.invokes) cancelInvoke(idx.elements[invoke].node);
  }

  concurrency::SpinningLock lock(_mutex);
  for (int s : order) _active[s] = 0;
  size_t kept = 0;
  for (size_t i = 0; i < _configIds.size(); ++i) {
    if (!_active[_configIds[i]]) continue;
    _configIds[kept] = _configIds[i];
    if (kept != i) _configuration[kept] = std::move(_configuration[i]);
    ++kept;
  }
  _configIds.resize(kept);
  _configuration.resize(kept);
}

// Stores, for each history child of an exited state, the active states it
// keeps: deep, the atomic descendants; shallow, the active children.
void Interpreter::recordHistory(int state) {
  InterpreterIndex& idx = index();
  for (int h : idx.elements[state].histories) {
    const InterpreterIndex::Element& history = idx.elements[h];
    bool deep = iequalsAscii(history.node.getAttribute("type"), "deep");
    dom::NodeSet value;
    for (size_t i = 0; i < _configIds.size(); ++i) {
      int s = _configIds[i];
      bool keep = deep ? idx.elements[s].isAtomic && idx.isDescendant(s, state)
                       : idx.elements[s].parent == state;
      if (keep) value.push_back(_configuration[i]);
    }
    _historyValue[history.id] = value;
  }
}

}  // namespace tavrix
