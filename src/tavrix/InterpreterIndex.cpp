// Builds the interpreter's per-document look-up tables.
#include "tavrix/InterpreterIndex.h"

#include <algorithm>
#include <functional>
#include <string_view>


#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"

namespace tavrix {


namespace {

// The tag tests' kinds of element (qualified name without regard to case).
enum TagKind : unsigned char { TAG_OTHER, TAG_STATE, TAG_SCXML, TAG_PARALLEL, TAG_FINAL,
                               TAG_HISTORY, TAG_INITIAL };

// The length test picks the few names worth comparing. The tag is the qualified name, so a
// prefixed one such as "sc:state" has eight characters, is compared with "parallel" alone and ends
// as TAG_OTHER, although queryName can still report Q_STATE for the same element. Callers must
// therefore choose deliberately between kind and query.
TagKind tagKind(const std::string& tag) {
  switch (tag.size()) {
    case 5:
      if (iequalsAscii(tag, "state")) return TAG_STATE;
      if (iequalsAscii(tag, "scxml")) return TAG_SCXML;
      if (iequalsAscii(tag, "final")) return TAG_FINAL;
      break;
    case 7:
      if (iequalsAscii(tag, "history")) return TAG_HISTORY;
      if (iequalsAscii(tag, "initial")) return TAG_INITIAL;
      break;
    case 8:
      if (iequalsAscii(tag, "parallel")) return TAG_PARALLEL;
      break;
  }
  return TAG_OTHER;
}

// The names the queries look for (local name in the document's namespace).
enum QueryName : unsigned char { Q_NONE, Q_OTHER, Q_STATE, Q_PARALLEL, Q_FINAL, Q_HISTORY,
                                 Q_ONENTRY, Q_ONEXIT, Q_INVOKE, Q_INITIAL, Q_DONEDATA,
                                 Q_DATAMODEL, Q_DATA, Q_TRANSITION };

// Unlike tagKind, this compares with regard to case. An empty name means that the element lies
// outside the document's namespace, and it has to be answered before the loop reads name[0].
QueryName queryName(const std::string& name) {
  static const struct {
    const char* name;
    QueryName query;
  } kNames[] = {{"state", Q_STATE},         {"parallel", Q_PARALLEL}, {"final", Q_FINAL},
                {"history", Q_HISTORY},     {"onentry", Q_ONENTRY},   {"onexit", Q_ONEXIT},
                {"invoke", Q_INVOKE},       {"initial", Q_INITIAL},   {"donedata", Q_DONEDATA},
                {"datamodel", Q_DATAMODEL}, {"data", Q_DATA},         {"transition", Q_TRANSITION}};
  if (name.empty()) return Q_NONE;
  for (const auto& entry : kNames)
    if (entry.name[0] == name[0] && name == entry.name) return entry.query;
  return Q_OTHER;
}

}  // namespace

// The attributes the index reads, in the order of the walk's asked names.
enum { ATTR_FINAL, ATTR_INITIAL, ATTR_EVENT, ATTR_COND, ATTR_TYPE, ATTR_TARGET };

// The walk hands attributes back by position in this list, so its order must match the ATTR_
// enumerators: "cond" stands at position 3, which is ATTR_COND. Adding or moving a name means
// changing both.
const std::vector<std::string>& InterpreterIndex::attributesRead() {
  static const std::vector<std::string> names = {"final", "initial", "event",
                                                 "cond",  "type",    "target"};
  return names;
}

// A null document leaves every table empty. The look-ups allow for that: find, state and
// documentInitialState then return -1.
InterpreterIndex::InterpreterIndex(const dom::Document& doc, const std::string& nsURI) {
  if (doc.isNull()) return;
  dom::Node::ElementWalk walk = doc.walkDescendantElements(nsURI, {}, attributesRead());
  build(walk);
}

// The walk is consumed: nodes, tags and ids are moved out of it, so the caller should not read
// those records afterwards.
InterpreterIndex::InterpreterIndex(dom::Node::ElementWalk& walk) { build(walk); }

// The elements come numbered in document order with their parents and what
// the walk read of them; the records are sized once (they are large to move).
void InterpreterIndex::build(dom::Node::ElementWalk& walk) {
  const std::vector<int>& parents = walk.parents;
  const int n = static_cast<int>(walk.elements.size());
  // This must stay the only resize. The id table built below keeps string views into the id
  // strings of these records, and moving the records could leave the views dangling.
  elements.resize(n);
  // Child lists as links: first child and next sibling, in document order.
  std::vector<int> firstChild(n, -1), lastChild(n, -1), nextSibling(n, -1);
  std::vector<QueryName> query(n);
  std::vector<TagKind> kind(n);
  std::vector<int> transitionElements;
  // The last element of each subtree, children before their parents.
  std::vector<int> last(n);
  // Children have higher numbers than their parents, so going backwards an element's value is
  // complete before it is passed up. With parents {-1, 0, 1, 0}, element 3 gives last[0] = 3,
  // element 2 gives last[1] = 2, and element 1 then leaves last[0] at 3.
  for (int i = n - 1; i >= 0; --i) {
    last[i] = std::max(last[i], i);
    if (parents[i] >= 0) last[parents[i]] = std::max(last[parents[i]], last[i]);
  }
  _byNode.reserve(n);
  // The first pass fills in what an element tells by itself, and registers ids. Kinds and ids of
  // all elements must be known before the second pass, which looks down at children and resolves
  // ids that may occur later in the document.
  for (int i = 0; i < n; ++i) {
    Element& e = elements[i];
    e.node = std::move(walk.elements[i]);
    e.tag = std::move(walk.tags[i]);
    e.parent = parents[i];
    e.last = last[i];
    e.hasId = walk.hasIds[i] != 0;
    e.id = std::move(walk.ids[i]);
    const std::string& local = walk.localNames[i];
    if (walk.inNamespace[i]) e.qname = local;
    query[i] = queryName(e.qname);
    kind[i] = tagKind(e.tag);
    e.isState = kind[i] == TAG_STATE || kind[i] == TAG_SCXML || kind[i] == TAG_PARALLEL ||
                kind[i] == TAG_FINAL;
    e.isHistory = kind[i] == TAG_HISTORY;
    e.isInitial = kind[i] == TAG_INITIAL;
    e.isRoot = kind[i] == TAG_SCXML;
    const std::string* final = walk.attribute(i, ATTR_FINAL);
    // A "final" attribute of "true" marks an element of another kind as final too, but leaves its
    // kind alone; the atomic test below goes by the kind.
    e.isFinal = kind[i] == TAG_FINAL || (final != nullptr && iequalsAscii(*final, "true"));
    if (e.parent >= 0) {
      if (lastChild[e.parent] < 0) firstChild[e.parent] = i;
      else nextSibling[lastChild[e.parent]] = i;
      lastChild[e.parent] = i;
    }
    // The node has been moved into the record by now, so the address is taken from there and not
    // from the walk.
    _byNode.emplace_back(e.node.impl(), i);
    // Every transition gets a record, also one outside the document's
    // namespace (the generated initial transition has none); only those
    // found by query take part in selection.
    if (local == "transition") transitionElements.push_back(i);
    // Ids, the first in document order per kind of query.
    if (e.hasId) {
      // A pointer to member selects which field of the id's entry this element may claim. It stays
      // null for other elements, so an id on a transition or data element makes no entry.
      int IdEntry::*slot = nullptr;
      switch (query[i]) {
        case Q_STATE: slot = &IdEntry::state; break;
        case Q_PARALLEL: slot = &IdEntry::parallel; break;
        case Q_FINAL: slot = &IdEntry::final; break;
        case Q_HISTORY: slot = &IdEntry::history; break;
        default: break;
      }
      if (slot != nullptr) {
        // The reference points into a vector that the next idEntry call may reallocate, so it is
        // used at once and not kept. Elements come in ascending order, so the test for a negative
        // slot lets the first of several equal ids win.
        IdEntry& entry = idEntry(i);
        if (entry.*slot < 0) entry.*slot = i;
      }
    }
  }
  // find() searches this list by bisection and relies on the order by address.
  std::sort(_byNode.begin(), _byNode.end());
  _transitionOf.assign(n, -1);
  transitions.reserve(transitionElements.size());
  std::vector<const std::string*> targets;  // per transition record
  targets.reserve(transitionElements.size());
  for (int t : transitionElements) {
    // Each element occurs once in transitionElements, so the call appends a record and back() is
    // the one for t. For an element already indexed it would append nothing, and back() would be
    // another transition's record.
    addTransition(t);
    Transition& record = transitions.back();
    // A present but empty attribute still sets hasEvent. Such a transition is not taken for an
    // eventless one, and matches() rejects it for every event.
    if (const std::string* event = walk.attribute(t, ATTR_EVENT)) {
      record.hasEvent = true;
      record.event = *event;
    }
    if (const std::string* cond = walk.attribute(t, ATTR_COND)) {
      record.hasCond = true;
      record.cond = *cond;
    }
    const std::string* type = walk.attribute(t, ATTR_TYPE);
    record.internal = type != nullptr && iequalsAscii(*type, "internal");
    // Pushed once per record, so targets[k] belongs to transitions[k]. The pointers refer to the
    // walk's own attribute text and are used only while building.
    targets.push_back(walk.attribute(t, ATTR_TARGET));
  }

  // One pass in document order over what the element's children and
  // ancestors give; a parent comes before its children.
  for (int i = 0; i < n; ++i) {
    Element& e = elements[i];
    bool hasStateChild = false;
    for (int c = firstChild[i]; c >= 0 && !hasStateChild; c = nextSibling[c])
      hasStateChild = elements[c].isState;
    // A final element counts as atomic even if it has a state child, in which case isCompound
    // below is true as well. Elements that are no states also come out atomic when they have no
    // state child, so isAtomic means little without isState.
    if (kind[i] == TAG_FINAL) {
      e.isAtomic = true;
    } else if (kind[i] == TAG_PARALLEL) {
      e.isAtomic = false;
    } else {
      e.isAtomic = !hasStateChild;
    }
    e.isCompound = e.isState && kind[i] != TAG_PARALLEL && hasStateChild;
    e.isParallel = e.isState && kind[i] == TAG_PARALLEL;
    e.parentIsScxml = e.parent >= 0 && kind[e.parent] == TAG_SCXML;

    // Children found by query.
    int firstDatamodel = -1;
    // One round per kind puts parallels first, then states, then finals, each group in document
    // order: children state a, parallel p, final f, state b give p, a, b, f. Code that needs the
    // first child in document order must not take it from this list.
    for (QueryName kindOfChild : {Q_PARALLEL, Q_STATE, Q_FINAL})
      for (int c = firstChild[i]; c >= 0; c = nextSibling[c])
        if (query[c] == kindOfChild) e.childStates.push_back(c);
    for (int c = firstChild[i]; c >= 0; c = nextSibling[c]) {
      switch (query[c]) {
        case Q_ONENTRY: e.onentry.push_back(c); break;
        case Q_ONEXIT: e.onexit.push_back(c); break;
        case Q_INVOKE: e.invokes.push_back(c); break;
        case Q_HISTORY: e.histories.push_back(c); break;
        case Q_INITIAL: e.initials.push_back(c); break;
        case Q_DONEDATA: if (e.donedata < 0) e.donedata = c; break;
        case Q_DATAMODEL: if (firstDatamodel < 0) firstDatamodel = c; break;
        case Q_TRANSITION: e.transitions.push_back(_transitionOf[c]); break;
        default: break;
      }
    }
    // These are element numbers, whereas e.transitions holds record numbers; _transitionOf
    // translates from the one to the other.
    for (int init : e.initials) {
      for (int c = firstChild[init]; c >= 0; c = nextSibling[c])
        if (query[c] == Q_TRANSITION) e.initialTransitions.push_back(c);
    }
    e.hasDatamodel = firstDatamodel >= 0;
    if (firstDatamodel >= 0) {
      for (int c = firstChild[firstDatamodel]; c >= 0; c = nextSibling[c])
        if (query[c] == Q_DATA) e.firstDatamodelData.push_back(c);
    }

    // Proper ancestors of a state, up to the root: the parent, when it
    // continues the walk, followed by the parent's own list.
    int p = e.parent;
    // The list stops below a parent that is not a parallel, state or scxml element, so a state
    // inside a final has no proper ancestors here even though its parent is set. The parent has
    // the lower number and its list is already complete.
    if (e.isState && p >= 0 && elements[p].isState &&
        (kind[p] == TAG_PARALLEL || kind[p] == TAG_STATE || kind[p] == TAG_SCXML)) {
      const std::vector<int>& above = elements[p].properAncestors;
      e.properAncestors.reserve(above.size() + 1);
      e.properAncestors.push_back(p);
      e.properAncestors.insert(e.properAncestors.end(), above.begin(), above.end());
    }

    // Every id is known by now, and so are the kinds of the descendants.
    e.initialState = initialStateFor(i, walk.attribute(i, ATTR_INITIAL));
  }
  // Runs after the pass above because it needs the child state lists, compound flags and proper
  // ancestors of arbitrary elements, and before the default entries, which read entryTargets and
  // targetError.
  for (size_t t = 0; t < transitions.size(); ++t) computeTransition(transitions[t], targets[t]);
  for (Transition& t : transitions) {
    if (!t.hasTarget || !t.targetError.empty() || t.entryTargets.size() != 1) continue;
    const Element& target = elements[t.entryTargets[0]];
    // Both flags are tested because a final element with a state child is atomic and compound at
    // once.
    if (!target.isState || !target.isAtomic || target.isCompound) continue;
    bool simple = false;
    // Climbs from the target, nearest ancestor first. The ancestor test comes before the compound
    // test, so the ancestor itself need not be compound, while a parallel state below it ends the
    // climb: its other regions would have to be entered too.
    for (int a : target.properAncestors) {
      if (a == t.ancestor) {
        simple = true;
        break;
      }
      if (!elements[a].isCompound) break;
    }
    t.simpleEntry = simple;
  }
  parentStates.resize(n);
  kinds.resize(n);
  childStateCounts.resize(n);
  for (int i = 0; i < n; ++i) {
    const Element& e = elements[i];
    // A history element needs this as well, for the case that nothing has been recorded yet. The
    // flag for the attribute affects only the wording of the error text.
    if (e.isCompound || e.isHistory) computeDefaultEntry(i, walk.attribute(i, ATTR_INITIAL) != nullptr);
    parentStates[i] = parentState(i);
    kinds[i] = (e.isRoot ? KIND_ROOT : 0) | (e.isCompound ? KIND_COMPOUND : 0) |
               (e.isParallel ? KIND_PARALLEL : 0);
    childStateCounts[i] = static_cast<int>(e.childStates.size());
  }
}

void InterpreterIndex::addTransition(int element) {
  if (_transitionOf[element] >= 0) return;
  _transitionOf[element] = static_cast<int>(transitions.size());
  transitions.emplace_back();
  transitions.back().element = element;
}

void InterpreterIndex::computeTransition(Transition& t, const std::string* targetText) {
  const Element& e = elements[t.element];
  // The transition of an initial element belongs to the state around it, hence the extra step up.
  // The source stays -1 when there is no such parent.
  t.source = e.parent;
  if (t.source >= 0 && iequalsAscii(elements[t.source].tag, "initial"))
    t.source = elements[t.source].parent;

  if (t.hasEvent) {
    // Runs of spaces yield no descriptor. "error.* done" becomes the prefixes "error" and "done";
    // the star is removed before the dot, since the dot is last only once the star has gone.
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
  // A target attribute that is present but blank still counts as a target: the lists stay empty,
  // yet an ancestor is computed below.
  t.hasTarget = targetText != nullptr;
  if (!t.hasTarget) return;
  const std::string& target = *targetText;

  // The ids of the list, split at white space as tokenizeIdRefs splits.
  const char* space = " \t\n\r\v\f";
  std::string id;
  std::vector<std::string> unknown;
  for (size_t pos = target.find_first_not_of(space); pos != std::string::npos;) {
    size_t end = target.find_first_of(space, pos);
    id.assign(target, pos, end == std::string::npos ? std::string::npos : end - pos);
    // An id that names nothing is collected for the message and does not stop the others from
    // being used.
    int s = transitionTarget(id);
    if (s >= 0) t.targets.push_back(s);
    else unknown.push_back(id);
    pos = end == std::string::npos ? end : target.find_first_not_of(space, end);
  }
  std::vector<std::string> left;
  t.entryTargets = compatibleTargets(t.targets, left);
  if (!unknown.empty() || !left.empty()) {
    // With event "go", source state "a" and target "b x", where x is unknown, the text reads:
    // Transition on event 'go' of state 'a' with target 'b x': 'x' names no state. Further entries
    // follow after "; ".
    t.targetError = "Transition";
    if (t.hasEvent) t.targetError += " on event '" + t.event + "'";
    t.targetError += " of " + (t.source >= 0 ? describe(t.source) : std::string("no state")) +
                     " with target '" + target + "':";
    const char* separator = " ";
    for (const std::string& name : unknown) {
      t.targetError += separator + ("'" + name + "' names no state");
      separator = "; ";
    }
    for (const std::string& name : left) {
      t.targetError += separator + ("'" + name +
                                    "' cannot be active together with the targets before it "
                                    "and is not entered");
      separator = "; ";
    }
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

  // This and the ancestor go by all resolved targets, including those that entryTargets dropped,
  // so a target that is not entered can still widen what is exited.
  bool allInside = t.source >= 0;
  for (int s : t.targets) allInside = allInside && isDescendant(s, t.source);
  // An internal transition that stays within its compound source takes the source itself as
  // ancestor. Only descendants of the ancestor are exited, so the source remains active. In the
  // other branch the search starts above the source, which as a rule exits it.
  if (t.internal && t.source >= 0 && elements[t.source].isCompound && allInside) {
    t.ancestor = t.source;
  } else {
    std::vector<int> list;
    // The source has to come first, because findLCCA climbs from list[0]. A source of -1 makes it
    // answer element 0.
    list.push_back(t.source);
    list.insert(list.end(), t.targets.begin(), t.targets.end());
    t.ancestor = findLCCA(list);
  }
}

std::string InterpreterIndex::describe(int element) const {
  const Element& e = elements[element];
  return e.hasId ? e.tag + " '" + e.id + "'" : e.tag + " without id";
}

// The nearest element above the first target that also holds the second decides. If parallel p has
// regions r1 and r2, a state in r1 and one in r2 meet at p and agree; two children of r1 meet at
// r1, which is not parallel, and conflict.
bool InterpreterIndex::targetsConflict(int a, int b) const {
  if (a == b) return false;
  // A history element stands for its parent, whose whole inside it restores.
  int pa = elements[a].isHistory ? elements[a].parent : a;
  int pb = elements[b].isHistory ? elements[b].parent : b;
  if (pa < 0 || pb < 0 || pa == pb) return true;
  if (isDescendant(pa, pb) || isDescendant(pb, pa)) return true;
  // Only the regions of a parallel state are active together.
  for (int q = elements[pa].parent; q >= 0; q = elements[q].parent)
    if (isDescendant(pb, q)) return !elements[q].isParallel;
  return true;
}

// The result depends on the order, since an earlier target wins: for siblings a and b of a
// compound state, the list a, b keeps a and the list b, a keeps b. Only the rejected ids go to
// `left`, which may already hold entries.
std::vector<int> InterpreterIndex::compatibleTargets(const std::vector<int>& targets,
                                                     std::vector<std::string>& left) const {
  std::vector<int> kept;
  kept.reserve(targets.size());
  for (int x : targets) {
    bool compatible = true;
    for (int k : kept) compatible = compatible && !targetsConflict(k, x);
    if (compatible) kept.push_back(x);
    else left.push_back(elements[x].id);
  }
  return kept;
}

// Default entry must stay inside the state (or the history's parent) and
// enter states that can be active together; a compound state whose initial
// gives nothing usable is entered with its first child state, as one without
// an initial is.
void InterpreterIndex::computeDefaultEntry(int s, bool hasInitialAttribute) {
  Element& e = elements[s];
  // A history element has no states inside itself; what it restores lies in its parent, so that is
  // the bound for its targets.
  const int inside = e.isHistory ? e.parent : s;
  std::vector<int> listed;
  std::string errors;
  // Takes the targets that computeTransition already filtered and carries its error text along, so
  // one bad id is reported for the default entry too.
  auto addTransitionTargets = [&](int holder) {
    for (int tr : elements[holder].transitions) {
      const Transition& t = transitions[tr];
      listed.insert(listed.end(), t.entryTargets.begin(), t.entryTargets.end());
      if (!t.targetError.empty()) errors += (errors.empty() ? "" : "\n") + t.targetError;
    }
  };
  if (e.isHistory) {
    addTransitionTargets(s);
  } else if (e.initialState >= 0 && elements[e.initialState].isInitial) {
    addTransitionTargets(e.initialState);
  } else if (e.initialState >= 0) {
    listed.push_back(e.initialState);
  }
  std::vector<std::string> left;
  std::vector<int> within;
  for (int x : listed) {
    if (inside >= 0 && isDescendant(x, inside)) within.push_back(x);
    else left.push_back(elements[x].id);
  }
  // `left` now holds both the targets outside the state and those in conflict with an earlier one,
  // which is why the message below names the two reasons together.
  e.defaultTargets = compatibleTargets(within, left);
  std::string own;
  if (!left.empty()) {
    own = "Default entry of " + describe(s) + " leaves out";
    for (size_t i = 0; i < left.size(); ++i) own += (i ? ", '" : " '") + left[i] + "'";
    own += ": not inside " + (inside >= 0 ? describe(inside) : std::string("a state")) +
           " or not active together with the targets before it";
  }
  if (e.defaultTargets.empty() && !e.isHistory) {
    // Starting at s + 1 and jumping past each subtree visits direct children only. If s is 2 and
    // child 3 ends at 5, the next child is 6, provided e.last reaches that far.
    for (int c = s + 1; c <= e.last; c = elements[c].last + 1) {
      if (!elements[c].isState) continue;
      e.defaultTargets.push_back(c);
      // An empty `own` here means that nothing was left out because nothing was listed at all, so
      // the initial itself is given as the reason.
      if (own.empty() && hasInitialAttribute)
        own = "The initial attribute of " + describe(s) + " names no state inside it";
      else if (own.empty())
        own = "The initial element of " + describe(s) + " names no state inside it";
      own += "; its first child state " + describe(c) + " is entered";
      break;
    }
  }
  if (!own.empty()) errors += (errors.empty() ? "" : "\n") + own;
  e.defaultError = errors;
}

// The address only finds a candidate; a node with an unknown address, or one that merely shares an
// element's address, gives -1.
int InterpreterIndex::find(const dom::Node& node) const {
  const void* key = node.impl();
  auto it = std::lower_bound(
      _byNode.begin(), _byNode.end(), key,
      [](const std::pair<const void*, int>& entry, const void* k) { return entry.first < k; });
  if (it == _byNode.end() || it->first != key) return -1;
  // A namespace declaration shares its element's address: compare whole.
  return elements[it->second].node == node ? it->second : -1;
}

InterpreterIndex::IdEntry& InterpreterIndex::idEntry(int element) {
  // Grown at three quarters full; the table's size stays a power of two.
  if (4 * (_idEntries.size() + 1) > 3 * _idSlots.size()) {
    // With 64 slots, the call that finds 48 entries present doubles the table, as 4 * 49 exceeds 3
    // * 64. A free slot thus always remains, and the probing loops here and in findId rely on it
    // to end. The stored hashes allow the entries to be placed again without reading the ids.
    _idSlots.assign(_idSlots.empty() ? 64 : 2 * _idSlots.size(), -1);
    const size_t mask = _idSlots.size() - 1;
    for (size_t k = 0; k < _idEntries.size(); ++k) {
      size_t slot = _idEntries[k].hash & mask;
      while (_idSlots[slot] >= 0) slot = (slot + 1) & mask;
      _idSlots[slot] = static_cast<int>(k);
    }
  }
  // The view needs the element's id to be in its final place, so build() sets e.id before it asks
  // for the entry.
  std::string_view id = elements[element].id;
  const size_t hash = std::hash<std::string_view>()(id);
  const size_t mask = _idSlots.size() - 1;
  size_t slot = hash & mask;
  for (; _idSlots[slot] >= 0; slot = (slot + 1) & mask) {
    IdSlot& entry = _idEntries[_idSlots[slot]];
    if (entry.hash == hash && entry.id == id) return entry.entry;
  }
  // The slot takes the position that the push on the next line fills, so the two steps must keep
  // this order.
  _idSlots[slot] = static_cast<int>(_idEntries.size());
  _idEntries.push_back(IdSlot{hash, id, IdEntry()});
  return _idEntries.back().entry;
}

const InterpreterIndex::IdEntry* InterpreterIndex::findId(const std::string& id) const {
  // Without this test an empty table would give a mask of all ones, and the first probe would read
  // outside the vector.
  if (_idSlots.empty()) return nullptr;
  std::string_view key = id;
  const size_t hash = std::hash<std::string_view>()(key);
  const size_t mask = _idSlots.size() - 1;
  for (size_t slot = hash & mask; _idSlots[slot] >= 0; slot = (slot + 1) & mask) {
    const IdSlot& entry = _idEntries[_idSlots[slot]];
    if (entry.hash == hash && entry.id == key) return &entry.entry;
  }
  return nullptr;
}

// Kind goes before document order: with a parallel "x" at 3 and a state "x" at 9 the answer is 9.
// An id carried only by a history element gives -1.
int InterpreterIndex::state(const std::string& id) const {
  const IdEntry* entry = findId(id);
  if (entry == nullptr) return -1;
  if (entry->state >= 0) return entry->state;
  if (entry->parallel >= 0) return entry->parallel;
  return entry->final;
}

int InterpreterIndex::transitionTarget(const std::string& id) const {
  const IdEntry* entry = findId(id);
  if (entry == nullptr) return -1;
  if (entry->state >= 0) return entry->state;
  if (entry->parallel >= 0) return entry->parallel;
  if (entry->final >= 0) return entry->final;
  return entry->history;
}

// Prefixes match whole dot-separated parts: "error" matches "error" and "error.execution" but not
// "errors". The empty event matches nothing, not even "*".
bool InterpreterIndex::matches(const Transition& t, const std::string& event) const {
  if (t.event.empty() || event.empty()) return false;
  if (t.event == event) return true;
  for (const Descriptor& d : t.descriptors) {
    if (d.any) return true;
    const std::string& p = d.prefix;
    if (p == event) return true;
    // The length test comes first so that event[p.size()] is a character of the event.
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
  // Starts at 1, as list[0] is where the climb begins. With a single entry it holds for any
  // candidate.
  auto holdsOthers = [&](int a) {
    for (size_t i = 1; i < list.size(); ++i)
      if (!isDescendant(list[i], a)) return false;
    return true;
  };
  for (int a : elements[first].properAncestors)
    if (elements[a].isCompound && holdsOthers(a)) return a;
  // This serves a source without a compound state above it, such as the root with targets inside
  // it: the root itself is the answer.
  if (holdsOthers(first)) return first;
  for (int a = elements[first].parent; a >= 0; a = elements[a].parent)
    if (holdsOthers(a)) return a;
  return 0;
}

// Reads the attribute from the node at the time of the call, whereas the stored initialState comes
// from the walk's copy.
int InterpreterIndex::initialStateOf(int s) const {
  if (s < 0) return -1;
  std::string initial;
  bool hasInitial = elements[s].node.lookupAttribute("initial", initial);
  return initialStateFor(s, hasInitial ? &initial : nullptr);
}

int InterpreterIndex::initialStateFor(int s, const std::string* initial) const {
  const Element& e = elements[s];
  if (!e.isCompound && !e.isParallel) return -1;
  // The attribute is decisive even when its id is unknown: the -1 goes back without trying an
  // initial element or the first child. computeDefaultEntry supplies the substitute for a compound
  // state.
  if (initial != nullptr) return state(*initial);
  // Returns the initial element and not the state it leads to, so callers have to check isInitial.
  // With two or more initial elements none is used and the first child state is taken.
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
