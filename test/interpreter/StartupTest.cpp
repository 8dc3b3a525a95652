// Start-up over one walk of the document: which data elements are
// initialised and in which order, late binding changing the document while it
// runs, and the index answering look-ups exactly as the document does.
#include <gtest/gtest.h>

#include "Support.h"

namespace tavrix {
namespace test {
namespace {

std::vector<std::string> callsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& call : RecordingDataModel::calls())
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  return out;
}

// Where a node sits: the positions among element siblings from the document
// element down, so that nodes of two copies of one document compare.
std::string pathOf(const dom::Node& node) {
  if (node.isNull()) return "none";
  std::string path;
  for (dom::Node n = node; !n.isNull() && n.getNodeType() == dom::ELEMENT_NODE;
       n = n.getParentNode()) {
    int position = 0;
    for (dom::Node s = n.getPreviousSibling(); !s.isNull(); s = s.getPreviousSibling())
      if (s.getNodeType() == dom::ELEMENT_NODE) ++position;
    path = "/" + std::to_string(position) + path;
  }
  return path;
}

std::string pathsOf(const dom::NodeSet& nodes) {
  std::string out;
  for (const dom::Node& n : nodes) out += pathOf(n) + " ";
  return out;
}

}  // namespace

struct DataCase {
  const char* name;
  const char* doc;
  std::vector<std::string> assigns;
};

class InterpreterStartupData : public testing::TestWithParam<DataCase> {};

TEST_P(InterpreterStartupData, EarlyBindingInitialisesEveryDataElementInDocumentOrder) {
  RecordingDataModel::registerPrototype();
  RecordingDataModel::reset();
  std::unique_ptr<Interpreter> i = startToIdle(GetParam().doc);
  EXPECT_EQ(callsStartingWith("assign("), GetParam().assigns);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, InterpreterStartupData,
    testing::Values(
        // Nested, prefixed in the same namespace, outside any datamodel and
        // in parallel regions count; another namespace does not.
        DataCase{"WithNamespace",
                 "<scxml xmlns='http://www.w3.org/2005/07/scxml' datamodel='recording'"
                 " xmlns:sc='http://www.w3.org/2005/07/scxml' xmlns:x='urn:x'>"
                 "<state id='s'><datamodel><data id='inner' expr='2'/></datamodel>"
                 "<state id='t'><x:data id='foreign' expr='0'/><sc:data id='prefixed' expr='3'/>"
                 "</state></state>"
                 "<datamodel><data id='late' expr='4'/></datamodel>"
                 "<parallel id='p'><state id='r'><data id='loose' expr='5'/></state></parallel>"
                 "</scxml>",
                 {"assign(inner,2)", "assign(prefixed,3)", "assign(late,4)",
                  "assign(loose,5)"}},
        // Without namespace only elements without one count.
        DataCase{"WithoutNamespace",
                 "<scxml datamodel='recording'><datamodel><data id='a' expr='1'/>"
                 "<data xmlns='urn:x' id='foreign' expr='0'/></datamodel>"
                 "<state id='s'><datamodel><data id='b' expr='2'/></datamodel></state>"
                 "</scxml>",
                 {"assign(a,1)", "assign(b,2)"}},
        // A root below the document element: the index is then walked anew.
        DataCase{"RootBelowTheDocumentElement",
                 "<wrapper xmlns='http://www.w3.org/2005/07/scxml'>"
                 "<scxml datamodel='recording'><datamodel><data id='d' expr='1'/></datamodel>"
                 "<state id='a'/></scxml></wrapper>",
                 {"assign(d,1)"}}),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

TEST(InterpreterStartup, RootBelowTheDocumentElementIsIndexedAfterStart) {
  const char* doc =
      "<wrapper xmlns='http://www.w3.org/2005/07/scxml'><scxml>"
      "<state id='a'><state id='a1'/></state><final id='f'/></scxml></wrapper>";
  std::unique_ptr<Probe> unstarted(Probe::load(doc));
  std::unique_ptr<Interpreter> started = startToIdle(doc);
  // No state is the document's top-level state, so nothing was entered.
  EXPECT_TRUE(started->getConfiguration().empty());
  for (const char* id : {"a", "a1", "f", "none"}) {
    EXPECT_EQ(pathOf(started->getState(id)), pathOf(unstarted->getState(id))) << id;
  }
  EXPECT_EQ(pathsOf(started->getChildStates(started->getState("a"))), "/0/0/0/0 ");
}

TEST(InterpreterStartup, LateBindingMarksEachStateOnceAndKeepsLookUps) {
  RecordingDataModel::registerPrototype();
  RecordingDataModel::reset();
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' datamodel='recording' binding='late'>"
      "<datamodel><data id='top' expr='1'/></datamodel>"
      "<state id='one'><transition event='go' target='two'/></state>"
      "<state id='two'><datamodel><data id='inner' expr='2'/></datamodel>"
      "<transition event='go' target='one'/></state>"
      "<state id='never'><datamodel><data id='unused' expr='3'/></datamodel></state>"
      "</scxml>");
  EXPECT_EQ(callsStartingWith("assign("), (std::vector<std::string>{"assign(top,1)"}));
  EXPECT_EQ(i->getState("one").getAttribute("isFirstEntry"), "");
  EXPECT_EQ(i->getState("two").getAttribute("isFirstEntry"), "true");
  for (int round = 0; round < 2; ++round) {
    deliver(*i, "go");
    EXPECT_EQ(configurationIds(*i), "two");
    deliver(*i, "go");
    EXPECT_EQ(configurationIds(*i), "one");
  }
  // The state's data was initialised on its first entry only; the document
  // changed under the index, which still finds every state.
  EXPECT_EQ(callsStartingWith("assign("),
            (std::vector<std::string>{"assign(top,1)", "assign(inner,2)"}));
  EXPECT_EQ(i->getState("two").getAttribute("isFirstEntry"), "");
  EXPECT_EQ(i->getState("never").getAttribute("isFirstEntry"), "true");
  EXPECT_FALSE(i->getState("never").isNull());
}

// Look-ups answered from the document before start and from the index after
// it agree, also for elements that only some of the rules count as states.
TEST(InterpreterStartup, IndexAnswersLookUpsAsTheDocumentDoes) {
  const char* doc =
      "<scxml xmlns='http://www.w3.org/2005/07/scxml'"
      " xmlns:sc='http://www.w3.org/2005/07/scxml' xmlns:x='urn:x'>"
      "<state id='a' initial='a2'><state id='a1'/><sc:state id='a2'><final id='a2f'/>"
      "</sc:state><x:state id='ax'/></state>"
      "<parallel id='p'><state id='p1'/><State id='p2'/>"
      "<sc:parallel id='pp'><state id='pp1'/></sc:parallel></parallel>"
      "<final id='dup'/><state id='dup'/><parallel id='dup'/>"
      "<state id='owner'><history id='hist'/><initial><transition target='io2'/></initial>"
      "<state id='io'/><state id='io2'/></state>"
      "<state id='twoInitials'><initial/><initial/><state id='ti'/></state>"
      "<x:state id='foreign'/><state id='in x'/></scxml>";
  std::unique_ptr<Probe> unstarted(Probe::load(doc));
  std::unique_ptr<Interpreter> started = startToIdle(doc);
  for (const char* id : {"a", "a1", "a2", "a2f", "ax", "p", "p1", "p2", "pp", "pp1", "dup",
                         "owner", "hist", "io", "io2", "twoInitials", "ti", "foreign",
                         "in x", "none", ""}) {
    dom::Node before = unstarted->getState(id), after = started->getState(id);
    EXPECT_EQ(pathOf(after), pathOf(before)) << id;
    if (before.isNull() || after.isNull()) continue;
    EXPECT_EQ(pathsOf(started->getChildStates(after)),
              pathsOf(unstarted->getChildStates(before)))
        << id;
    EXPECT_EQ(pathOf(started->getInitialState(after)),
              pathOf(unstarted->getInitialState(before)))
        << id;
  }
}

}  // namespace test
}  // namespace tavrix
