// Builds the interpreter's per-document look-up tables.
#include "tavrix/InterpreterIndex.h"

#include <algorithm>


#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"

namespace tavrix {


InterpreterIndex::InterpreterIndex(const dom::Document& doc,
                                   const std::string& nsURI) {
  if (doc.isNull()) return;

  // Number the elements in document order, remembering each one's parent,
  // then fill in the records (sized once: they are large to move).
  std::vector<std::pair<dom::Node, int>> order;
  {
    std::vector<std::pair<dom::Node, int>> stack;
    dom::NodeList top = doc.getChildElements();
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, -1);
    while (!stack.empty()) {
      std::pair<dom::Node, int> next = std::move(stack.back());
      stack.pop_back();
      int self = static_cast<int>(order.size());
      dom::NodeList kids = next.first.getChildElements();
      order.push_back(std::move(next));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, self);
    }
  }
  elements.resize(order.size());
  std::vector<std::vector<int>> children(order.size());
  std::vector<std::string> queryNames(order.size());  // local name when in the
                                                      // document's namespace
  _byNode.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const int self = static_cast<int>(i);
    Element& e = elements[i];
    e.node = std::move(order[i].first);
    const dom::Node& node = e.node;
    e.tag = node.getTagName();
    e.parent = order[i].second;
    e.last = self;
    e.hasId = node.hasAttribute("id");
    if (e.hasId) e.id = node.getAttribute("id");
    if (node.getNamespaceURI() == nsURI) e.qname = node.getLocalName();
    queryNames[i] = e.qname;
    if (e.parent >= 0) children[e.parent].push_back(self);
    _byNode.emplace(node.impl(), self);
  }
  const int n = static_cast<int>(elements.size());
  for (int i = n - 1; i >= 0; --i) {
    int p = elements[i].parent;
    if (p >= 0) elements[p].last = std::max(elements[p].last, elements[i].last);
  }
  _transitionOf.assign(n, -1);

  // Kinds by tag test.
  for (int i = 0; i < n; ++i) {
    Element& e = elements[i];
    const std::string& tag = e.tag;
    bool parallelTag = iequalsAscii(tag, "parallel");
    bool finalTag = iequalsAscii(tag, "final");
    e.isState = iequalsAscii(tag, "state") || iequalsAscii(tag, "scxml") || parallelTag || finalTag;
    e.isHistory = iequalsAscii(tag, "history");
    e.isInitial = iequalsAscii(tag, "initial");
    e.isFinal = finalTag || (e.node.hasAttribute("final") &&
                             iequalsAscii(e.node.getAttribute("final"), "true"));
  }
  for (int i = 0; i < n; ++i) {
    Element& e = elements[i];
    bool hasStateChild = false;
    for (int c : children[i]) hasStateChild = hasStateChild || elements[c].isState;
    bool parallelTag = iequalsAscii(e.tag, "parallel");
    if (iequalsAscii(e.tag, "final")) {
      e.isAtomic = true;
    } else if (parallelTag) {
      e.isAtomic = false;
    } else {
      e.isAtomic = !hasStateChild;
    }
    e.isCompound = e.isState && !parallelTag && hasStateChild;
    e.isParallel = e.isState && parallelTag;
    e.parentIsScxml = e.parent >= 0 && iequalsAscii(elements[e.parent].tag, "scxml");
  }

  // Ids, first in document order per kind of query.
  for (int i = 0; i < n; ++i) {
    if (!elements[i].hasId) continue;
    const std::string& q = queryNames[i];
    if (q == "state") _states.emplace(elements[i].id, i);
    else if (q == "parallel") _parallels.emplace(elements[i].id, i);
    else if (q == "final") _finals.emplace(elements[i].id, i);
    else if (q == "history") _histories.emplace(elements[i].id, i);
  }

  // Every transition gets a record, also one outside the document's namespace
  // (the generated initial transition has none); only those found by query
  // take part in selection.
  for (int i = 0; i < n; ++i)
    if (elements[i].node.getLocalName() == "transition") addTransition(i);

  // Children found by query.
  for (int i = 0; i < n; ++i) {
    Element& e = elements[i];
    std::vector<int> parallels, states, finals;
    int firstDatamodel = -1;
    for (int c : children[i]) {
      const std::string& q = queryNames[c];
      if (q.empty()) continue;
      if (q == "parallel") parallels.push_back(c);
      else if (q == "state") states.push_back(c);
      else if (q == "final") finals.push_back(c);
      else if (q == "onentry") e.onentry.push_back(c);
      else if (q == "onexit") e.onexit.push_back(c);
      else if (q == "invoke") e.invokes.push_back(c);
      else if (q == "history") e.histories.push_back(c);
      else if (q == "initial") e.initials.push_back(c);
      else if (q == "donedata") { if (e.donedata < 0) e.donedata = c; }
      else if (q == "datamodel") { if (firstDatamodel < 0) firstDatamodel = c; }
    }
    Element& self = e;
    self.childStates = parallels;
    self.childStates.insert(self.childStates.end(), states.begin(), states.end());
    self.childStates.insert(self.childStates.end(), finals.begin(), finals.end());
    for (int c : children[i]) {
      if (queryNames[c] == "transition") self.transitions.push_back(_transitionOf[c]);
    }
    for (int init : self.initials) {
      for (int c : children[init])
        if (queryNames[c] == "transition") self.initialTransitions.push_back(c);
    }
    self.hasDatamodel = firstDatamodel >= 0;
    if (firstDatamodel >= 0) {
      for (int c : children[firstDatamodel])
        if (queryNames[c] == "data") self.firstDatamodelData.push_back(c);
    }
  }

  // Proper ancestors of every state, up to the root.
  for (int i = 0; i < n; ++i) {
    if (!elements[i].isState) continue;
    for (int p = elements[i].parent; p >= 0; p = elements[p].parent) {
      const Element& a = elements[p];
      if (!a.isState) break;
      if (!iequalsAscii(a.tag, "parallel") && !iequalsAscii(a.tag, "state") &&
          !iequalsAscii(a.tag, "scxml"))
        break;
      elements[i].properAncestors.push_back(p);
    }
  }

  for (int i = 0; i < n; ++i) elements[i].initialState = initialStateOf(i);
  for (Transition& t : transitions) computeTransition(t);
}

void InterpreterIndex::addTransition(int element) {
  if (_transitionOf[element] >= 0) return;
  _transitionOf[element] = static_cast<int>(transitions.size());
  transitions.emplace_back();
  transitions.back().element = element;
}

void InterpreterIndex::computeTransition(Transition& t) {
  const Element& e = elements[t.element];
  const dom::Node& node = e.node;
  t.source = e.parent;
  if (t.source >= 0 && iequalsAscii(elements[t.source].tag, "initial"))
    t.source = elements[t.source].parent;

  t.hasEvent = node.hasAttribute("event");
  if (t.hasEvent) {
    t.event = node.getAttribute("event");
    size_t pos = 0;
    while (pos < t.event.size()) {
      size_t end = t.event.find(' ', pos);
      if (end == std::string::npos) end = t.event.size();
      if (end > pos) {
        Descriptor d;
        std::string desc = t.event.substr(pos, end - pos);
        if (desc == "*") {
          d.any = true;
        } else {
          if (!desc.empty() && desc.back() == '*') desc.pop_back();
          if (!desc.empty() && desc.back() == '.') desc.pop_back();
          d.prefix = desc;
        }
        t.descriptors.push_back(std::move(d));
      }
      pos = end + 1;
    }
  }
  t.hasCond = node.hasAttribute("cond");
  if (t.hasCond) t.cond = node.getAttribute("cond");
  t.internal = node.hasAttribute("type") && iequalsAscii(node.getAttribute("type"), "internal");
  t.hasTarget = node.hasAttribute("target");
  if (!t.hasTarget) return;

  std::string target = node.getAttribute("target");
  for (const std::string& id : Interpreter::tokenizeIdRefs(target)) {
    int s = transitionTarget(id);
    if (s >= 0) t.targets.push_back(s);
  }
  if (t.source >= 0) {
    for (int c : elements[t.source].childStates) {
      // Only `state` children count: the child list also holds parallel and
      // final elements, told apart here by their query name.
      const Element& child = elements[c];
      if (child.hasId && child.id == target && child.qname == "state") {
        t.withinSameChild = true;
        break;
      }
    }
  }

  bool allInside = t.source >= 0;
  for (int s : t.targets) allInside = allInside && isDescendant(s, t.source);
  if (t.internal && t.source >= 0 && elements[t.source].isCompound && allInside) {
    t.ancestor = t.source;
  } else {
    std::vector<int> list;
    list.push_back(t.source);
    list.insert(list.end(), t.targets.begin(), t.targets.end());
    t.ancestor = findLCCA(list);
  }
}

int InterpreterIndex::find(const dom::Node& node) const {
  auto it = _byNode.find(node.impl());
  if (it == _byNode.end()) return -1;
  // A namespace declaration shares its element's address: compare whole.
  return elements[it->second].node == node ? it->second : -1;
}

int InterpreterIndex::state(const std::string& id) const {
  auto it = _states.find(id);
  if (it != _states.end()) return it->second;
  it = _parallels.find(id);
  if (it != _parallels.end()) return it->second;
  it = _finals.find(id);
  if (it != _finals.end()) return it->second;
  return -1;
}

int InterpreterIndex::transitionTarget(const std::string& id) const {
  int s = state(id);
  if (s >= 0) return s;
  auto it = _histories.find(id);
  return it == _histories.end() ? -1 : it->second;
}

void InterpreterIndex::properAncestors(int s, int bound, std::vector<int>& out) const {
  if (s < 0) return;
  for (int a : elements[s].properAncestors) {
    if (a == bound) break;
    out.push_back(a);
  }
}

bool InterpreterIndex::matches(const Transition& t, const std::string& event) const {
  if (t.event.empty() || event.empty()) return false;
  if (t.event == event) return true;
  for (const Descriptor& d : t.descriptors) {
    if (d.any) return true;
    const std::string& p = d.prefix;
    if (p == event) return true;
    if (p.size() < event.size() && event.compare(0, p.size(), p) == 0 &&
        event[p.size()] == '.')
      return true;
  }
  return false;
}

// The first compound proper ancestor of list[0] (nearest first), then list[0]
// itself, of which every other element is a proper descendant. States nested
// in elements that are no states can leave no such candidate; the nearest
// element above list[0] that holds all the others is taken then, and the
// document element as the last resort, so that the microstep goes on.
int InterpreterIndex::findLCCA(const std::vector<int>& list) const {
  if (elements.empty()) return -1;
  int first = list.empty() ? -1 : list[0];
  if (first < 0) return 0;
  auto holdsOthers = [&](int a) {
    for (size_t i = 1; i < list.size(); ++i)
      if (!isDescendant(list[i], a)) return false;
    return true;
  };
  for (int a : elements[first].properAncestors)
    if (elements[a].isCompound && holdsOthers(a)) return a;
  if (holdsOthers(first)) return first;
  for (int a = elements[first].parent; a >= 0; a = elements[a].parent)
    if (holdsOthers(a)) return a;
  return 0;
}

int InterpreterIndex::initialStateOf(int s) const {
  if (s < 0) return -1;
  const Element& e = elements[s];
  if (!e.isCompound && !e.isParallel) return -1;
  if (e.node.hasAttribute("initial")) return state(e.node.getAttribute("initial"));
  if (e.initials.size() == 1) return e.initials[0];
  for (int c = s + 1; c <= e.last; c = elements[c].last + 1)
    if (elements[c].isState) return c;
  return -1;
}

int InterpreterIndex::documentInitialState() const {
  // The document's only element child is element 0.
  if (elements.empty() || !elements[0].isState) return -1;
  return elements[0].initialState;
}

}  // namespace tavrix
