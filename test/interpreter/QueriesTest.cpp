// State predicates, child states, state look-up, ancestors and name matching.
#include <gtest/gtest.h>

#include "Support.h"

namespace tavrix {
namespace test {
namespace {

// Shared by several tests, which rely on its details. The ids spelled "compundChild" are looked up
// in that spelling. The capitals in State and Final, and the values TRUE and yes, are there for
// the tests on letter case and the final attribute. The children of "order" mix their kinds so
// that grouping can be told from document order.
const char* kShapes =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' initial='atomic'>"
    "<state id='atomic'><transition event='e'/><onentry/><history id='h'/></state>"
    "<state id='compound'><state id='compundChild1'/><state id='compundChild2'/></state>"
    "<parallel id='parallel'/>"
    "<final id='fin'/>"
    "<State id='odd'><Final id='oddChild'/></State>"
    "<state id='flagged' final='TRUE'/>"
    "<state id='notFlagged' final='yes'/>"
    "<state id='order'><state id='a'/><parallel id='b'/><final id='c'/><state id='d'/>"
    "<history id='hh'/><initial><transition target='a'/></initial></state>"
    "</scxml>";

TEST(InterpreterQueries, KindsOfTheSampleStates) {
  std::unique_ptr<Probe> p(Probe::load(kShapes));
  // The state "atomic" has a transition, an onentry and a history as children, none of which makes
  // it compound. The parallel without children is neither atomic nor compound, and a final counts
  // as atomic.
  struct Case {
    const char* id;
    bool atomic, parallel, compound;
  } cases[] = {{"atomic", true, false, false},
               {"compound", false, false, true},
               {"parallel", false, true, false},
               {"fin", true, false, false}};
  for (const Case& c : cases) {
    dom::Node s = p->getState(c.id);
    ASSERT_FALSE(s.isNull()) << c.id;
    EXPECT_EQ(Interpreter::isAtomic(s), c.atomic) << c.id;
    EXPECT_EQ(Interpreter::isParallel(s), c.parallel) << c.id;
    EXPECT_EQ(Interpreter::isCompound(s), c.compound) << c.id;
  }
  dom::NodeSet children = p->getChildStates(p->getState("compound"));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(Interpreter::isMember(p->getState("compundChild1"), children));
  EXPECT_TRUE(Interpreter::isMember(p->getState("compundChild2"), children));
  EXPECT_FALSE(Interpreter::isMember(p->getState("compound"), children));
  EXPECT_TRUE(Interpreter::isDescendant(p->getState("compundChild1"), p->getState("compound")));
  // The relation is strict: a state is not its own descendant.
  EXPECT_FALSE(Interpreter::isDescendant(p->getState("compound"), p->getState("compound")));
  EXPECT_EQ(p->getInitialState().getAttribute("id"), "atomic");
}

// The static predicates accept a tag in any letter case, while look-up by id and getChildStates()
// match the tag as written. The same node can therefore be compound and yet have no child states.
TEST(InterpreterQueries, TagTestsIgnoreCaseButQueriesDoNot) {
  std::unique_ptr<Probe> p(Probe::load(kShapes));
  EXPECT_TRUE(p->getState("odd").isNull());
  EXPECT_TRUE(p->getState("oddChild").isNull());
  // Fetched by its exact tag, because getState() does not find it.
  dom::Node odd = p->_scxml.getElementsByTagName("State")[0];
  EXPECT_TRUE(Interpreter::isCompound(odd));
  EXPECT_TRUE(Interpreter::isState(odd));
  EXPECT_TRUE(p->getChildStates(odd).empty());
}

// A state counts as final through its attribute when the value is "true" in any letter case; "yes"
// does not do. The element final needs no attribute.
TEST(InterpreterQueries, FinalAttribute) {
  std::unique_ptr<Probe> p(Probe::load(kShapes));
  EXPECT_TRUE(Interpreter::isFinal(p->getState("flagged")));
  EXPECT_FALSE(Interpreter::isFinal(p->getState("notFlagged")));
  EXPECT_TRUE(Interpreter::isFinal(p->getState("fin")));
}

// Three nodes that are no elements go through each predicate: the null node, a text node and the
// document itself. The answer has to be false, without a failure on the missing tag name.
TEST(InterpreterQueries, PredicatesOfEmptyAndNonElementNodes) {
  std::unique_ptr<Probe> p(Probe::load("<scxml>text<state id='s'/></scxml>"));
  dom::Node text = p->_scxml.getFirstChild();
  for (const dom::Node& n : {dom::Node(), text, dom::Node(p->_doc)}) {
    EXPECT_FALSE(Interpreter::isState(n));
    EXPECT_FALSE(Interpreter::isAtomic(n));
    EXPECT_FALSE(Interpreter::isCompound(n));
    EXPECT_FALSE(Interpreter::isParallel(n));
    EXPECT_FALSE(Interpreter::isFinal(n));
    EXPECT_FALSE(Interpreter::isHistory(n));
    EXPECT_FALSE(Interpreter::isPseudoState(n));
    EXPECT_FALSE(Interpreter::isTransitionTarget(n));
    EXPECT_FALSE(p->parentIsScxmlState(n));
  }
  EXPECT_FALSE(Interpreter::isDescendant(dom::Node(), p->_scxml));
  EXPECT_FALSE(Interpreter::isDescendant(p->getState("s"), dom::Node()));
  // The document node counts as an ancestor although it is no state.
  EXPECT_TRUE(Interpreter::isDescendant(p->getState("s"), p->_doc));
  EXPECT_FALSE(Interpreter::isMember(p->_scxml, dom::NodeSet()));
  // The root element counts as a state parent, so s passes; the root itself has only the document
  // above it and does not.
  EXPECT_TRUE(p->parentIsScxmlState(p->getState("s")));
  EXPECT_FALSE(p->parentIsScxmlState(p->_scxml));
}

// Atomic and compound are not opposites. The empty parallel is neither, and a final with a child
// state is both, so code must not derive one answer by negating the other.
TEST(InterpreterQueries, AtomicityOfSpecialShapes) {
  std::unique_ptr<Probe> p(Probe::load(
      "<scxml><parallel id='empty'/><final id='f'><state id='in'/></final></scxml>"));
  EXPECT_FALSE(Interpreter::isAtomic(p->getState("empty")));
  EXPECT_FALSE(Interpreter::isCompound(p->getState("empty")));
  EXPECT_TRUE(Interpreter::isAtomic(p->getState("f")));
  EXPECT_TRUE(Interpreter::isCompound(p->getState("f")));
  EXPECT_TRUE(Interpreter::isCompound(p->_scxml));
}

TEST(InterpreterQueries, ChildStatesOrder) {
  std::unique_ptr<Probe> p(Probe::load(kShapes));
  std::string ids;
  for (const dom::Node& c : p->getChildStates(p->getState("order"))) ids += c.getAttribute("id");
  // The document order is a, b, c, d. The result is grouped by kind, first the parallel b, then
  // the states a and d, then the final c, with document order kept inside a group. The history and
  // the initial element are left out.
  EXPECT_EQ(ids, "badc");
}

TEST(InterpreterQueries, ChildStatesOrderAfterStart) {
  // The same answer from the index that a running interpreter uses.
  std::unique_ptr<Interpreter> i = startToIdle(kShapes);
  std::string ids;
  for (const dom::Node& c : i->getChildStates(i->getState("order"))) ids += c.getAttribute("id");
  EXPECT_EQ(ids, "badc");
  // A history element is not found by getState(), in the started interpreter either.
  EXPECT_TRUE(i->getState("hh").isNull());
}

// When an id occurs more than once, a state wins over a final that stands before it, and among
// states the first in the document wins; a parallel also wins over a final. The two ids with
// quotes would break a look-up that simply puts the id between quotes of one fixed kind.
TEST(InterpreterQueries, GetStatePrecedenceAndQuotes) {
  const char* doc =
      "<scxml><final id='dup' name='final'/><state id='dup' name='first'/>"
      "<state id='dup' name='second'/><parallel id='p2'/><final id='p2' name='f'/>"
      "<history id='h'/><state id=\"it's\"/><state id='say &quot;hi&quot;'/></scxml>";
  // The first pass asks an interpreter that has not started, the second a running one; both must
  // give the same answers.
  for (int started = 0; started < 2; ++started) {
    std::unique_ptr<Interpreter> i(Interpreter::fromXML(doc));
    if (started) {
      i->start();
      i->waitForStabilization();
    }
    EXPECT_EQ(i->getState("dup").getAttribute("name"), "first");
    EXPECT_EQ(i->getState("p2").getLocalName(), "parallel");
    EXPECT_TRUE(i->getState("h").isNull());
    EXPECT_FALSE(i->getState("it's").isNull());
    EXPECT_FALSE(i->getState("say \"hi\"").isNull());
    EXPECT_TRUE(i->getState("none").isNull());
  }
}

TEST(InterpreterQueries, ProperAncestors) {
  std::unique_ptr<Probe> p(Probe::load(
      "<scxml><state id='p'><state id='c'><history id='h'/></state></state>"
      "<final id='f'><state id='under'/></final></scxml>"));
  dom::Node c = p->getState("c");
  // With a null node as the limit the walk goes up to the root element, which is included; the
  // nearest ancestor comes first.
  dom::NodeSet all = Probe::getProperAncestors(c, dom::Node());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], p->getState("p"));
  EXPECT_EQ(all[1], p->_scxml);
  // The limit itself is left out, so from c up to its own parent p nothing remains.
  EXPECT_EQ(Probe::getProperAncestors(c, p->getState("p")).size(), 0u);
  dom::NodeSet ofChild = Probe::getProperAncestors(p->getState("p"), dom::Node());
  ASSERT_EQ(ofChild.size(), 1u);
  EXPECT_EQ(ofChild[0], p->_scxml);
  EXPECT_TRUE(Probe::getProperAncestors(p->getState("p"), p->_scxml).empty());
  // A history element yields no ancestors, although the states c and p lie above it.
  EXPECT_TRUE(Probe::getProperAncestors(p->_scxml.getElementsByTagName("history")[0],
                                        dom::Node()).empty());
  // The parent of "under" is a final, and the walk ends there with an empty result instead of
  // going on to the root.
  EXPECT_TRUE(Probe::getProperAncestors(p->getState("under"), dom::Node()).empty());
}

// Space, tab, carriage return and newline all separate ids. Order and repeats are kept, so "a"
// appears twice, and blank input gives an empty list rather than one empty id.
TEST(InterpreterQueries, TokenizeIdRefs) {
  EXPECT_EQ(Probe::tokenizeIdRefs("  a\tb\na"), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(Probe::tokenizeIdRefs("").empty());
  EXPECT_TRUE(Probe::tokenizeIdRefs(" \t\r\n").empty());
}

TEST(InterpreterQueries, NamespaceDeclarationIsNoState) {
  // A namespace declaration node shares its element's address underneath;
  // it is no state before or after the index exists.
  for (int started = 0; started < 2; ++started) {
    std::unique_ptr<Interpreter> i(Interpreter::fromXML(
        "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='s'/></scxml>"));
    if (started) {
      i->start();
      i->waitForStabilization();
    }
    dom::Node root = i->getState("s").getParentNode();
    // The namespace declaration is the root's only attribute and so comes first in the list; the
    // assertion on its name guards this.
    dom::Node declaration = root.getAttributes()[0];
    ASSERT_EQ(declaration.getNodeName(), "xmlns");
    EXPECT_TRUE(i->getInitialState(declaration).isNull()) << started;
    EXPECT_TRUE(i->getChildStates(declaration).empty()) << started;
  }
}

// The kind of a transition decides preemption; a transition whose tag is
// written in other letter case is judged by the same rules.
const char* kKinds =
    "<scxml><state id='s'><history id='h'><transition target='c'/></history>"
    "<transition id='none' event='e'/><transition id='child' target='c'/>"
    "<transition id='toParallel' target='p'/><transition id='toFinal' target='f'/>"
    "<transition id='twice' target='c c'/><transition id='empty' target=''/>"
    "<transition id='out' target='o'/><transition id='both' target='c h'/>"
    "<Transition id='oddNone'/><Transition id='oddChild' target='c'/>"
    "<Transition id='oddOut' target='o'/><Transition id='oddBoth' target='c h'/>"
    "<state id='c'/><parallel id='p'/><final id='f'/></state><state id='o'/></scxml>";

// Scans all elements in document order for the id, because the transitions wanted here are not
// states and getState() looks up states only. Gives a null node when nothing matches.
dom::Node byId(Probe& p, const std::string& id) {
  for (const dom::Node& e : p._doc.getElementsByTagName("*"))
    if (e.getAttribute("id") == id) return e;
  return dom::Node();
}

// A transition is targetless only if it has no target attribute: the empty attribute of "empty"
// already makes it false. Within the same child holds for the one plain child state c, but not for
// a parallel, a final, an outside state or a target that lists c twice.
TEST(InterpreterQueries, TransitionKinds) {
  std::unique_ptr<Probe> p(Probe::load(kKinds));
  struct Case {
    const char* id;
    bool targetless, withinSameChild;
  } cases[] = {{"none", true, false},      {"child", false, true},    {"toParallel", false, false},
               {"toFinal", false, false},  {"twice", false, false},   {"empty", false, false},
               {"out", false, false},      {"oddNone", true, false},  {"oddChild", false, true},
               {"oddOut", false, false}};
  for (const Case& c : cases) {
    dom::Node t = byId(*p, c.id);
    ASSERT_FALSE(t.isNull()) << c.id;
    EXPECT_EQ(Probe::isTargetless(t), c.targetless) << c.id;
    EXPECT_EQ(p->isWithinSameChild(t), c.withinSameChild) << c.id;
  }
}

// The answer depends on the order of the pair. A transition that leaves s, as "out" does, preempts
// a targetless one, but not the other way round. One to the child c gives way to none but a
// leaving one: "child" over "out" is true, "child" over "none" false. The same transition given
// twice does not preempt itself.
TEST(InterpreterQueries, Preemption) {
  std::unique_ptr<Probe> p(Probe::load(kKinds));
  struct Case {
    const char *t1, *t2;
    bool preempts;
  } cases[] = {{"out", "none", true},       {"none", "out", false},     {"out", "child", true},
               {"child", "out", true},      {"child", "none", false},   {"none", "child", false},
               {"child", "oddChild", false}, {"out", "out", false},     {"oddOut", "none", true},
               {"oddChild", "oddOut", true}, {"oddNone", "oddOut", false},
               {"oddChild", "oddNone", false}};
  for (const Case& c : cases)
    EXPECT_EQ(p->isPreemptingTransition(byId(*p, c.t1), byId(*p, c.t2)), c.preempts)
        << c.t1 << " over " << c.t2;
}

TEST(InterpreterQueries, TargetStatesOfAnyTransition) {
  std::unique_ptr<Probe> p(Probe::load(kKinds));
  for (const char* id : {"both", "oddBoth"}) {
    // Targets come in the order in which the attribute lists them, so c precedes h. The history is
    // resolved here although getState() would not return it, hence the check by tag name.
    dom::NodeSet targets = p->getTargetStates(byId(*p, id));
    ASSERT_EQ(targets.size(), 2u) << id;
    EXPECT_EQ(targets[0], p->getState("c")) << id;
    EXPECT_EQ(targets[1].getLocalName(), "history") << id;
  }
  // The target "c c" gives two entries; repeats are not merged.
  EXPECT_EQ(p->getTargetStates(byId(*p, "twice")).size(), 2u);
  EXPECT_TRUE(p->getTargetStates(byId(*p, "none")).empty());
}

// A row pairs a transition's event attribute, which may list several descriptors, with an event
// name and the answer expected.
struct MatchCase {
  const char* descriptors;
  const char* event;
  bool matches;
};

// A descriptor matches its own name and names that continue it after a dot: "error" takes
// "error.send" but not "errors". An ending of ".*", "." or "*" changes nothing in that, and letter
// case counts. Only spaces separate descriptors, so "a", tab, "b" is one descriptor. An empty
// event name matches nothing, not even "*".
TEST(InterpreterQueries, NameMatch) {
  const MatchCase cases[] = {
      {"error", "error", true},
      {"error", "foo", false},
      {"error foo", "error", true},
      {"error foo", "error.send", true},
      {"error foo", "error.send.failed", true},
      {"error foo", "foo", true},
      {"error foo", "foo.bar", true},
      {"error foo", "errors.my.custom", false},
      {"error foo", "errorhandler.mistake", false},
      {"error foo", "errOr.send", false},
      {"error foo", "foobar", false},
      {"error.*", "error", true},
      {"error.*", "error.send", true},
      {"error.*", "errors", false},
      {"error.", "error", true},
      {"error.", "error.send", true},
      {"error.", "errors", false},
      {"error*", "error", true},
      {"error*", "error.send", true},
      {"error*", "errors", false},
      {"*", "anything", true},
      {"foo *", "anything.else", true},
      {"a\tb", "a\tb", true},
      {"a\tb", "a", false},
      {"a\tb", "b", false},
      {"   spaced    out  ", "out", true},
      {"", "e", false},
      {"e", "", false},
      {"*", "", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(Interpreter::nameMatch(c.descriptors, c.event), c.matches)
        << "'" << c.descriptors << "' vs '" << c.event << "'";
}

// The index matches the same table as the static operation: run each case as
// a transition of a live interpreter.
TEST(InterpreterQueries, NameMatchInSelection) {
  const MatchCase cases[] = {{"error foo", "foo.bar", true},   {"error foo", "foobar", false},
                             {"error.*", "error.send", true},  {"error*", "errors", false},
                             {"*", "x", true},                 {"a\tb", "a", false},
                             {"", "e", false}};
  for (const MatchCase& c : cases) {
    // A literal tab in an attribute would be normalised to a space.
    std::string descriptors = c.descriptors;
    // The reference put in holds no tab itself, so the search ends once the last tab is replaced.
    // The parser turns it back into a tab.
    for (size_t pos; (pos = descriptors.find('\t')) != std::string::npos;)
      descriptors.replace(pos, 1, "&#9;");
    std::string doc = "<scxml><state id='s'><transition event='" + descriptors +
                      "' target='t'/></state><state id='t'/></scxml>";
    std::unique_ptr<Interpreter> i = startToIdle(doc);
    deliver(*i, c.event);
    // The only transition leads from s to t, so the configuration tells whether the event was
    // matched.
    EXPECT_EQ(configurationIds(*i), c.matches ? "t" : "s") << c.descriptors << " / " << c.event;
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
