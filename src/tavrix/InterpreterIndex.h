// Look-up tables over one normalised SCXML document, so that a microstep
// never searches the document.
//
// Elements are numbered in document order (pre-order), so sorting element
// numbers sorts into document order and a subtree is the interval
// [number, last]. Kinds follow the interpreter's tag tests (qualified tag name
// compared without regard to case); child lists and id look-ups follow its
// queries (local name equal and namespace equal to the document element's).
// Built once per document on the loop's thread; read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrix/dom/Dom.h"

namespace tavrix {

class InterpreterIndex {
 public:
  // One event descriptor of a transition, trimmed for matching.
  struct Descriptor {
    bool any = false;    // the descriptor "*"
    std::string prefix;  // the descriptor without a trailing "*" and "."
  };

  struct Element {
    dom::Node node;
    std::string tag;   // qualified name as written
    std::string qname; // local name when in the document's namespace, else ""
    int parent = -1;   // parent element; -1 when the parent is the document
    int last = 0;      // last element of the subtree
    bool isState = false, isAtomic = false, isCompound = false,
         isParallel = false, isFinal = false, isHistory = false,
         isInitial = false, parentIsScxml = false, isRoot = false;  // isRoot: an scxml element
    bool hasId = false;
    std::string id;
    std::vector<int> transitions;  // transition records of child transitions
    std::vector<int> childStates;  // parallel, then state, then final children
    std::vector<int> onentry, onexit, invokes, histories, initials;
    std::vector<int> initialTransitions;  // the elements of initial/transition
    std::vector<int> firstDatamodelData;  // data children of the first datamodel
    bool hasDatamodel = false;
    int donedata = -1;                    // first donedata child
    std::vector<int> properAncestors;     // state ancestors, nearest first
    int initialState = -1;                // compound and parallel states only
    // What default entry enters below a compound state, or below the parent
    // of a history element before anything is recorded: states and history
    // elements inside it that can be active together. An initial that names
    // nothing inside the state gives its first child state instead; the
    // reason is kept in defaultError.
    std::vector<int> defaultTargets;
    std::string defaultError;
  };

  struct Transition {
    int element = -1;
    int source = -1;  // the state that holds it; -1 when there is none
    bool hasEvent = false;
    std::string event;
    std::vector<Descriptor> descriptors;
    bool hasCond = false;
    std::string cond;
    bool hasTarget = false;
    bool internal = false;
    bool withinSameChild = false;
    std::vector<int> targets;  // states and history elements, as listed
    // The targets that are entered: those of `targets` that can be active
    // together with every earlier one kept (a state named twice stays twice).
    // targetError names what was left out, or an id that names nothing.
    std::vector<int> entryTargets;
    std::string targetError;
    int ancestor = -1;         // the state whose descendants the transition exits
    // One atomic target, below its ancestor through compound states only:
    // its entry set is the target and those states, legal by itself.
    bool simpleEntry = false;
  };

  InterpreterIndex(const dom::Document& doc, const std::string& nsURI);
  // From a walk of every element of the document, made with the document
  // element's namespace and attributesRead() (the walk's records are taken).
  explicit InterpreterIndex(dom::Node::ElementWalk& walk);
  // The attributes that the index reads of every element, besides "id".
  static const std::vector<std::string>& attributesRead();

  // Element number of a node of this document, -1 for any other node.
  int find(const dom::Node& node) const;
  // Transition record of an element, -1 when it is no indexed transition.
  int transitionOf(int element) const {
    return element < 0 ? -1 : _transitionOf[element];
  }
  // The interpreter's state look-up: first state, else parallel, else final.
  int state(const std::string& id) const;
  // A transition target: a state as above, else the first history element.
  int transitionTarget(const std::string& id) const;
  // True when s2 is a proper ancestor of s1.
  bool isDescendant(int s1, int s2) const {
    return s2 >= 0 && s1 > s2 && s1 <= elements[s2].last;
  }
  bool matches(const Transition& t, const std::string& event) const;
  // The nearest compound ancestor of list[0] holding all others (see .cpp).
  int findLCCA(const std::vector<int>& list) const;
  // The initial state of a compound or parallel state, -1 when none.
  int initialStateOf(int s) const;
  // The root's initial state (getInitialState of the empty node).
  int documentInitialState() const;
  // The state parent of a state (the first of its proper ancestors), -1 when
  // the walk of ancestors ends at once.
  int parentState(int s) const {
    return elements[s].properAncestors.empty() ? -1 : elements[s].properAncestors[0];
  }
  // Whether two transition targets cannot be active together: siblings in a
  // compound state, a state and its descendant, a history element and a state
  // inside or above its parent. The same element twice does not conflict.
  bool targetsConflict(int a, int b) const;

  std::vector<Element> elements;
  std::vector<Transition> transitions;
  // Per element, packed for the check of each entry set: its state parent
  // (parentState), its kind and the length of its child state list.
  enum { KIND_ROOT = 1, KIND_COMPOUND = 2, KIND_PARALLEL = 4 };
  std::vector<int> parentStates;
  std::vector<unsigned char> kinds;
  std::vector<int> childStateCounts;

 private:
  void build(dom::Node::ElementWalk& walk);
  void addTransition(int element);
  void computeTransition(Transition& t, const std::string* targetText);
  void computeDefaultEntry(int s, bool hasInitialAttribute);
  // Keeps of `targets` those that conflict with no earlier one kept; the ids
  // of the others are added to `left`.
  std::vector<int> compatibleTargets(const std::vector<int>& targets,
                                     std::vector<std::string>& left) const;
  std::string describe(int element) const;
  int initialStateFor(int s, const std::string* initialAttribute) const;
  // The first element of each kind of query that carries an id, -1 for none.
  struct IdEntry {
    int state = -1, parallel = -1, final = -1, history = -1;
  };
  // The entry of the element's id, made when missing (while building).
  IdEntry& idEntry(int element);
  const IdEntry* findId(const std::string& id) const;
  std::vector<std::pair<const void*, int>> _byNode;  // sorted by node address
  // Ids by open addressing: slots hold positions in _idEntries (-1: free);
  // each key views the id of an element, which stays where it is, and is
  // compared only when the hashes agree.
  struct IdSlot {
    size_t hash;
    std::string_view id;
    IdEntry entry;
  };
  std::vector<IdSlot> _idEntries;
  std::vector<int> _idSlots;
  std::vector<int> _transitionOf;
};

}  // namespace tavrix
