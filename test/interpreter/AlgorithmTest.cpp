// Selection, preemption, exit and entry order, history, done events and the
// end of the run, observed through the log elements of small documents
// (without a data model a log element prints its expr).
#include <gtest/gtest.h>

#include "Support.h"

namespace tavrix {
namespace test {
namespace {

std::string log(const std::string& text) { return "<log expr='" + text + "'/>"; }
std::string onentry(const std::string& id) { return "<onentry>" + log("enter " + id) + "</onentry>"; }
std::string onexit(const std::string& id) { return "<onexit>" + log("exit " + id) + "</onexit>"; }
// A state that logs its entry and exit.
std::string st(const std::string& tag, const std::string& id, const std::string& inner = "",
               const std::string& attrs = "") {
  return "<" + tag + " id='" + id + "' " + attrs + ">" + onentry(id) + onexit(id) + inner +
         "</" + tag + ">";
}

// A transition on "go" that logs `text`, leaving for `target` when one is given.
std::string go(const std::string& text, const std::string& target = "") {
  return "<transition event='go'" + (target.empty() ? "" : " target='" + target + "'") + ">" +
         log(text) + "</transition>";
}

// Parallel P with regions R1 and R2 holding `r1` and `r2`, beside state Q.
std::string twoRegions(const std::string& r1, const std::string& r2) {
  return st("parallel", "P", st("state", "R1", r1) + st("state", "R2", r2)) + st("state", "Q");
}

// P with history h (its `historyAttrs`, defaulting to p1) and the children p1
// and p2 holding `inP1` and `inP2`; "out" leaves P for Q, and "back" returns
// from Q through h.
std::string historyChart(const std::string& historyAttrs, const std::string& inP1,
                         const std::string& inP2) {
  return st("state", "P",
            "<history id='h' " + historyAttrs + "><transition target='p1'/></history>" +
                st("state", "p1", inP1) + st("state", "p2", inP2) +
                "<transition event='out' target='Q'/>") +
         st("state", "Q", "<transition event='back' target='h'/>");
}

const std::string kP2WithChildren = st("state", "p2a") + st("state", "p2b");

struct OrderCase {
  const char* name;
  std::string body;  // children of the root
  std::vector<std::string> events;
  std::string printed;  // after the events, before destruction
  std::string rootAttrs = "";
};

class Order : public testing::TestWithParam<OrderCase> {};

TEST_P(Order, PrintsInOrder) {
  const OrderCase& c = GetParam();
  std::string doc = "<scxml xmlns='http://www.w3.org/2005/07/scxml' " + c.rootAttrs + ">" +
                    c.body + "</scxml>";
  StdoutCapture out;
  std::unique_ptr<Interpreter> interpreter = startToIdle(doc);
  for (const std::string& e : c.events) {
    deliver(*interpreter, e);
  }
  EXPECT_EQ(lines(out.take()), c.printed) << c.name;
}

const std::string kGoToQ = "<transition event='go' target='Q'/>";

INSTANTIATE_TEST_SUITE_P(
    InterpreterAlgorithm, Order,
    testing::Values(
        OrderCase{"CompoundExit", st("state", "P", st("state", "A", kGoToQ)) + st("state", "Q"),
                  {"go"}, "enter P, enter A, exit A, exit P, enter Q"},
        OrderCase{"ParallelExitReverseDocumentOrder",
                  st("parallel", "P",
                     st("state", "R1", st("state", "R1a")) + st("state", "R2", st("state", "R2a")) +
                         kGoToQ) +
                      st("state", "Q"),
                  {"go"},
                  "enter P, enter R1, enter R1a, enter R2, enter R2a, "
                  "exit R2a, exit R2, exit R1a, exit R1, exit P, enter Q"},
        OrderCase{"InitialElementContentBetweenEntries",
                  st("state", "A",
                     "<initial><transition target='B'>" + log("init") + "</transition></initial>" +
                         st("state", "B") + st("state", "C")),
                  {}, "enter A, init, enter B", "initial='A'"},
        OrderCase{"FirstChildStateByDefault",
                  st("state", "A", st("parallel", "P1", st("state", "x")) + st("state", "S1")), {},
                  "enter A, enter P1, enter x"},
        OrderCase{"TransitionIntoOneRegionEntersTheOthers",
                  st("state", "S", "<transition event='go' target='R2b'/>") +
                      st("parallel", "P",
                         st("state", "R1", st("state", "R1a")) +
                             st("state", "R2", st("state", "R2a") + st("state", "R2b"))),
                  {"go"},
                  "enter S, exit S, enter P, enter R1, enter R1a, enter R2, enter R2b"},
        OrderCase{"TransitionToOwnParentReentersIt",
                  st("state", "P", st("state", "c", "<transition event='go' target='P'/>")), {"go"},
                  "enter P, enter c, exit c, exit P, enter P, enter c"},
        OrderCase{"AcrossRegionsReentersTheParallel",
                  st("parallel", "P",
                     st("state", "R1", st("state", "R1a", "<transition event='go' target='R2b'/>")) +
                         st("state", "R2", st("state", "R2a") + st("state", "R2b"))),
                  {"go"},
                  "enter P, enter R1, enter R1a, enter R2, enter R2a, "
                  "exit R2a, exit R2, exit R1a, exit R1, exit P, "
                  "enter P, enter R1, enter R1a, enter R2, enter R2b"},
        OrderCase{"TargetNamedTwiceEnteredOnce",
                  st("state", "S", "<transition event='go' target='X X'/>") + st("state", "X"),
                  {"go"}, "enter S, exit S, enter X"},
        OrderCase{"InternalTransitionKeepsTheSource",
                  st("state", "P",
                     st("state", "a") + st("state", "b") +
                         "<transition event='go' type='INTERNAL' target='b'/>"),
                  {"go"}, "enter P, enter a, exit a, enter b"},
        OrderCase{"TargetlessExitsNothing",
                  st("state", "S", "<transition event='go'>" + log("t") + "</transition>"), {"go"},
                  "enter S, t"},
        OrderCase{"AtomicBeforeAncestorAndDocumentOrderOfTransitions",
                  st("state", "P",
                     st("state", "a",
                        "<transition event='go'>" + log("a1") + "</transition>"
                        "<transition event='go'>" + log("a2") + "</transition>") +
                         "<transition event='go'>" + log("P") + "</transition>"),
                  {"go"}, "enter P, enter a, a1"},
        OrderCase{"EventlessLeavingTransitionsPreemptAcrossRegions",
                  st("parallel", "P",
                     st("state", "A",
                        st("state", "a1", "<transition target='a2'>" + log("ta") + "</transition>") +
                            st("state", "a2")) +
                         st("state", "B",
                            st("state", "b1",
                               "<transition target='b2'>" + log("tb") + "</transition>") +
                                st("state", "b2"))),
                  {},
                  "enter P, enter A, enter a1, enter B, enter b1, "
                  "exit a1, ta, enter a2, exit b1, tb, enter b2"},
        OrderCase{"ParallelTransitionReachedFromBothRegionsOnce",
                  st("parallel", "P",
                     st("state", "R1") + st("state", "R2") +
                         "<transition event='go'>" + log("once") + "</transition>"),
                  {"go"}, "enter P, enter R1, enter R2, once"},
        OrderCase{"TargetlessBeforeLeavingBothTaken", twoRegions(go("t1"), go("t2", "Q")), {"go"},
                  "enter P, enter R1, enter R2, exit R2, exit R1, exit P, t1, t2, enter Q"},
        OrderCase{"LeavingBeforeTargetlessPreemptsIt", twoRegions(go("t1", "Q"), go("t2")), {"go"}, "enter P, enter R1, enter R2, exit R2, exit R1, exit P, t1, enter Q"},
        OrderCase{"WithinSameChildPreemptsOnlyLaterLeavingOnes",
                  st("parallel", "P",
                     st("state", "R1", go("t1")) +
                         st("state", "R2", st("state", "R2a") + st("state", "R2b") + go("w1", "R2b")) +
                         st("state", "R3", go("l", "Q")) +
                         st("state", "R4", st("state", "R4a") + st("state", "R4b") + go("w2", "R4a")) +
                         st("state", "R5", go("t2"))) +
                      st("state", "Q"),
                  {"go"},
                  "enter P, enter R1, enter R2, enter R2a, enter R3, enter R4, enter R4a, enter R5, "
                  "exit R5, exit R4a, exit R4, exit R3, exit R2a, exit R2, exit R1, exit P, "
                  "t1, w1, w2, t2, enter P, enter R1, enter R2, enter R2b, enter R3, enter R4, "
                  "enter R4a, enter R5"},
        OrderCase{"OverlappingExitSetsExitOnce",
                  st("parallel", "P",
                     st("state", "R1",
                        st("state", "R1a") + st("state", "R1b") +
                            "<transition event='go' target='R1b'/>") +
                         st("state", "R2",
                            st("state", "R2a") + st("state", "R2b") +
                                "<transition event='go' target='R2b'/>")),
                  {"go"},
                  "enter P, enter R1, enter R1a, enter R2, enter R2a, "
                  "exit R2a, exit R2, exit R1a, exit R1, exit P, "
                  "enter P, enter R1, enter R1b, enter R2, enter R2b"},
        OrderCase{"ShallowHistoryRestoresTheActiveChild",
                  historyChart("", "<transition event='next' target='p2'/>", kP2WithChildren),
                  {"next", "out", "back"},
                  "enter P, enter p1, exit p1, enter p2, enter p2a, "
                  "exit p2a, exit p2, exit P, enter Q, exit Q, enter P, enter p2, enter p2a"},
        OrderCase{"DeepHistoryRestoresAtomicDescendants",
                  historyChart("type='DEEP'", "<transition event='next' target='p2b'/>",
                               kP2WithChildren),
                  {"next", "out", "back"},
                  "enter P, enter p1, exit p1, enter p2, enter p2b, "
                  "exit p2b, exit p2, exit P, enter Q, exit Q, enter P, enter p2, enter p2b"},
        OrderCase{"HistoryDefaultBeforeRecording",
                  st("state", "S", "<transition event='go' target='h'/>") +
                      st("state", "P",
                         "<history id='h'><transition target='p2'/></history>" + st("state", "p1") +
                             st("state", "p2")),
                  {"go"}, "enter S, exit S, enter P, enter p2"},
        OrderCase{"HistoryFromInsideDoesNotReenterTheParent",
                  historyChart("", "<transition event='next' target='p2'/>",
                               "<transition event='again' target='h'/>"),
                  {"next", "out", "back", "again"},
                  "enter P, enter p1, exit p1, enter p2, exit p2, exit P, enter Q, exit Q, "
                  "enter P, enter p2, exit p2, enter p2"},
        OrderCase{"HistoryRecordedAgainOnEveryExit",
                  historyChart("", "<transition event='next' target='p2'/>",
                               "<transition event='next' target='p1'/>"),
                  {"next", "out", "back", "next", "out", "back"},
                  "enter P, enter p1, exit p1, enter p2, exit p2, exit P, enter Q, exit Q, "
                  "enter P, enter p2, exit p2, enter p1, exit p1, exit P, enter Q, exit Q, "
                  "enter P, enter p1"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(InterpreterAlgorithm, DoneEventsOfCompoundAndParallelStates) {
  RecordingDataModel::reset();
  const char* doc =
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' datamodel='recording'>"
      "<parallel id='p'>"
      // Both transitions target a child state of their own source, so neither
      // preempts the other and both regions end in one microstep; a state
      // marked final='true' is final.
      "<state id='r1'><transition event='go' target='r1f'/><state id='r1a'/>"
      "<state id='r1f' final='true'><donedata><content>x</content></donedata></state></state>"
      "<state id='r2'><transition event='go' target='r2f'/><state id='r2a'/>"
      "<state id='r2f' final='true'/></state>"
      "</parallel></scxml>";
  std::unique_ptr<Interpreter> i = startToIdle(doc);
  deliver(*i, "go");
  std::vector<std::string> events;
  for (const std::string& call : RecordingDataModel::calls())
    if (call.rfind("setEvent(", 0) == 0) events.push_back(call);
  EXPECT_EQ(events, (std::vector<std::string>{"setEvent(go)", "setEvent(done.state.r1|donedata)",
                                              "setEvent(done.state.r2)",
                                              "setEvent(done.state.p)"}));
}

TEST(InterpreterAlgorithm, ParallelDoneOnlyWhenEveryRegionIsFinal) {
  RecordingDataModel::reset();
  const char* doc =
      "<scxml datamodel='recording'><parallel id='p'>"
      "<state id='r1'><state id='r1a'><transition event='one' target='r1f'/></state>"
      "<final id='r1f'/></state>"
      "<state id='r2'><state id='r2a'><transition event='two' target='r2f'/></state>"
      "<final id='r2f'/></state></parallel></scxml>";
  std::unique_ptr<Interpreter> i = startToIdle(doc);
  deliver(*i, "one");
  EXPECT_EQ(RecordingDataModel::eventCount("done.state.r1"), 1);
  EXPECT_EQ(RecordingDataModel::eventCount("done.state.p"), 0);
  deliver(*i, "two");
  EXPECT_EQ(RecordingDataModel::eventCount("done.state.r2"), 1);
  EXPECT_EQ(RecordingDataModel::eventCount("done.state.p"), 1);
}

TEST(InterpreterAlgorithm, TopLevelFinalEndsTheRun) {
  const char* doc =
      "<scxml><state id='s'><onexit><log expr='exit s'/></onexit>"
      "<state id='s1'><onexit><log expr='exit s1'/></onexit>"
      "<transition event='stop' target='f'/></state></state>"
      "<final id='f'><onentry><log expr='enter f'/></onentry>"
      "<onexit><log expr='exit f'/></onexit></final></scxml>";
  StdoutCapture out;
  std::unique_ptr<Interpreter> i = startToIdle(doc);
  deliver(*i, "stop");
  // The run has ended: further events are accepted and never processed.
  deliver(*i, "stop");
  EXPECT_EQ(lines(out.take()), "exit s1, exit s, enter f, exit f");
  EXPECT_TRUE(i->getConfiguration().empty());
}

TEST(InterpreterAlgorithm, InitialConfigurationReachingFinalNeverBlocks) {
  StdoutCapture out;
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml><state id='p'><onexit><log expr='exit p'/></onexit>"
      "<final id='inner'><onexit><log expr='exit inner'/></onexit></final>"
      "<transition event='done.state.p' target='end'/></state>"
      "<final id='end'><onexit><log expr='exit end'/></onexit></final></scxml>");
  EXPECT_EQ(lines(out.take()), "exit inner, exit p, exit end");
}

TEST(InterpreterAlgorithm, RaiseWithoutDataModelSelectsByName) {
  EXPECT_EQ(lines(runAndPrint("<scxml><state id='s'><onentry><raise event='inner'/></onentry>"
                              "<transition event='inner' target='t'/></state>"
                              "<state id='t'><onentry><log expr='t'/></onentry></state></scxml>")),
            "t");
}

TEST(InterpreterAlgorithm, ConditionsWithoutDataModelAreTrue) {
  EXPECT_EQ(lines(runAndPrint("<scxml><state id='s'><transition cond='false' target='t'/></state>"
                              "<state id='t'><onentry><log expr='t'/></onentry></state></scxml>")),
            "t");
}

TEST(InterpreterAlgorithm, AncestorConditionNotEvaluatedWhenChildTransitionEnabled) {
  RecordingDataModel::reset();
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml datamodel='recording'><state id='P'><transition cond='parentCond' target='Q'/>"
      "<state id='a'><transition cond='childCond' target='b'/></state><state id='b'/></state>"
      "<state id='Q'/></scxml>");
  std::vector<std::string> calls = RecordingDataModel::calls();
  auto count = [&](const std::string& c) { return std::count(calls.begin(), calls.end(), c); };
  EXPECT_EQ(count("evalAsBool(childCond)"), 1);
  // Once in b (no transitions of its own) the parent's transition is tried.
  EXPECT_EQ(count("evalAsBool(parentCond)"), 1);
  EXPECT_EQ(configurationIds(*i), "Q");
}

TEST(InterpreterAlgorithm, NamespacedAndPlainDocumentsSelectAlike) {
  std::string body =
      "<state id='a'><transition event='go' target='b'/></state>"
      "<state id='b'><onentry><log expr='b'/></onentry></state>";
  EXPECT_EQ(runAndPrint("<scxml>" + body + "</scxml>", {"go"}),
            runAndPrint("<scxml xmlns='http://www.w3.org/2005/07/scxml'>" + body + "</scxml>",
                        {"go"}));
}

}  // namespace
}  // namespace test
}  // namespace tavrix
