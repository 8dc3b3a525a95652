// State predicates (tag tests) and the look-ups of states in the document.

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {


namespace {

// Classifies nodes by tag name, walks their ancestors and finds states by parent or by id. The tag
// tests read the node alone and answer false for a null node or one that is no element, so they
// can be applied to the result of getParentNode unchecked. The look-ups of child states and ids
// use the index once it is published and query the document before that, as during start-up; both
// ways must give the same nodes in the same order.
bool isElement(const dom::Node& node) {
  return !node.isNull() && node.getNodeType() == dom::ELEMENT_NODE;
}

bool hasTag(const dom::Node& node, const char* tag) {
  return isElement(node) && iequalsAscii(node.getTagName(), tag);
}

bool hasStateChild(const dom::Node& node) {
  for (dom::Node c = node.getFirstChild(); !c.isNull(); c = c.getNextSibling())
    if (Interpreter::isState(c)) return true;
  return false;
}

}  // namespace

bool Interpreter::isMember(const dom::Node& node, const dom::NodeSet& set) {
  for (const dom::Node& n : set)
    if (n == node) return true;
  return false;
}

bool Interpreter::isState(const dom::Node& state) {
  if (!isElement(state)) return false;
  std::string tag = state.getTagName();
  // The document element counts as a state, so it can be compound and it ends up in the lists of
  // proper ancestors.
  return iequalsAscii(tag, "state") || iequalsAscii(tag, "scxml") || iequalsAscii(tag, "parallel") ||
         iequalsAscii(tag, "final");
}

bool Interpreter::isPseudoState(const dom::Node& state) {
  return hasTag(state, "initial") || hasTag(state, "history");
}

bool Interpreter::isTransitionTarget(const dom::Node& elem) {
  return isState(elem) || hasTag(elem, "history");
}

bool Interpreter::isAtomic(const dom::Node& state) {
  if (!isElement(state)) return false;
  // The order matters: a final is atomic whatever it contains, and a parallel is not atomic even
  // when it has no child states.
  if (hasTag(state, "final")) return true;
  if (hasTag(state, "parallel")) return false;
  // The tag is not tested here, so a history element without state children gives true as well;
  // the answer is meaningful for states only.
  return !hasStateChild(state);
}

bool Interpreter::isFinal(const dom::Node& state) {
  if (!isElement(state)) return false;
  if (hasTag(state, "final")) return true;
  // A state marked final="true" counts as final too, not just the final element.
  return state.hasAttribute("final") && iequalsAscii(state.getAttribute("final"), "true");
}

bool Interpreter::isHistory(const dom::Node& state) { return hasTag(state, "history"); }

bool Interpreter::isParallel(const dom::Node& state) {
  return isState(state) && hasTag(state, "parallel");
}

bool Interpreter::isCompound(const dom::Node& state) {
  return isState(state) && !hasTag(state, "parallel") && hasStateChild(state);
}

bool Interpreter::parentIsScxmlState(dom::Node state) {
  if (!isElement(state)) return false;
  return hasTag(state.getParentNode(), "scxml");
}

bool Interpreter::isDescendant(const dom::Node& s1, const dom::Node& s2) {
  if (s1.isNull() || s2.isNull()) return false;
  // Starting at the parent keeps a node from being its own descendant.
  for (dom::Node p = s1.getParentNode(); !p.isNull(); p = p.getParentNode())
    if (p == s2) return true;
  return false;
}

dom::NodeSet Interpreter::getProperAncestors(const dom::Node& s1, const dom::Node& s2) {
  dom::NodeSet ancestors;
  if (!isState(s1)) return ancestors;
  // With scxml > a > b > c, the call (c, a) gives b alone, and (c, null node) gives b, a, scxml.
  // The walk ends at the document node, which is no state.
  for (dom::Node p = s1.getParentNode(); isState(p); p = p.getParentNode()) {
    if (!hasTag(p, "parallel") && !hasTag(p, "state") && !hasTag(p, "scxml")) break;
    if (p == s2) break;
    ancestors.push_back(p);
  }
  return ancestors;
}

std::vector<std::string> Interpreter::tokenizeIdRefs(const std::string& idRefs) {
  std::vector<std::string> ids;
  const char* space = " \t\n\r\v\f";
  // Leading, trailing and repeated white space yields no empty ids: " a  b " gives "a" and "b",
  // and a blank string gives an empty list.
  size_t pos = idRefs.find_first_not_of(space);
  while (pos != std::string::npos) {
    size_t end = idRefs.find_first_of(space, pos);
    ids.push_back(idRefs.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? end : idRefs.find_first_not_of(space, end);
  }
  return ids;
}

dom::NodeSet Interpreter::getChildStates(const dom::Node& state) {
  dom::NodeSet children;
  if (!isElement(state)) return children;
  if (InterpreterIndex* idx = _index.load(std::memory_order_acquire)) {
    int s = idx->find(state);
    // A node the index does not hold, such as one of another document, goes on to the query below.
    if (s >= 0) {
      for (int c : idx->elements[s].childStates) children.push_back(idx->elements[c].node);
      return children;
    }
  }
  // Grouped by kind rather than in document order: a state followed by a parallel comes back as
  // the parallel, then the state. The index's childStates keep the same order.
  for (const char* kind : {"parallel", "state", "final"}) {
    dom::NodeSet found = _xpath.evaluate(_nsPrefix + kind, state);
    children.insert(children.end(), found.begin(), found.end());
  }
  return children;
}

dom::Node Interpreter::getState(const std::string& stateId) {
  if (InterpreterIndex* idx = _index.load(std::memory_order_acquire)) {
    int s = idx->state(stateId);
    // The index has the last word: an id it does not know gives a null node without a search of
    // the document.
    return s < 0 ? dom::Node() : idx->elements[s].node;
  }
  if (_doc.isNull()) return dom::Node();
  std::string id;
  // Kinds are tried in turn, so when an id occurs twice a state wins over a parallel that stands
  // earlier in the document.
  for (const dom::NodeList& kind :
       _doc.getElementsByTagNamesNS(_nsURI, {"state", "parallel", "final"})) {
    for (const dom::Node& candidate : kind) {
      if (candidate.lookupAttribute("id", id) && id == stateId) return candidate;
    }
  }
  return dom::Node();
}

}  // namespace tavrix
