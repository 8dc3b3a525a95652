// Malformed documents run to idle, take events and are destroyed without
// crashing or hanging.
#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// One row of the parameter table at the end of the suite: the parameterized test feeds `doc` to
// the interpreter, and `name` only labels the generated test.
struct Malformed {
  // GoogleTest builds the test's name from this, so it must be unique among the rows and hold only
  // ASCII letters, digits and underscores.
  const char* name;
  std::string doc;
};

// A chain of histories whose defaults each name the next one twice: without
// a bound the entry set would be expanded 2^40 times.
std::string historyBlowUp() {
  // The root has no initial attribute, so `start` is entered by default and `p` has never been
  // active when "e" targets h0. With nothing recorded, each history has to fall back on its
  // default transition, which is what sets the chain off.
  std::string body = "<scxml><state id='start'><transition event='e' target='h0'/></state>"
                     "<state id='p'>";
  // Step k=0 writes h0 with the target list "h1 h1", and k=39 writes h39 with "h40 h40". Followed
  // naively, h1 is reached 2 times, h2 4 times and h3 8 times, doubling at each link.
  for (int k = 0; k < 40; ++k)
    body += "<history id='h" + std::to_string(k) + "'><transition target='h" +
            std::to_string(k + 1) + " h" + std::to_string(k + 1) + "'/></history>";
  // The last history has a single, real target, so the chain is finite: this document tests sheer
  // growth, while the cyclic rows of the table test references that never end.
  body += "<history id='h40'><transition target='leaf'/></history><state id='leaf'/></state>"
          "</scxml>";
  return body;
}

class InterpreterMalformed : public testing::TestWithParam<Malformed> {};

// There are no expectations on the outcome: a row passes when every call returns and the
// destructor finishes. The test sets no time limit of its own.
TEST_P(InterpreterMalformed, RunsToIdleTakesEventsAndIsDestroyed) {
  // Declared before the interpreter and so destroyed after it, which keeps the capture alive while
  // the interpreter's destructor runs.
  LogCapture log;
  // The result is used without a null check, so every row, even Empty and Unparsable, relies on
  // getting an interpreter object back.
  std::unique_ptr<Interpreter> i(Interpreter::fromXML(GetParam().doc));
  i->start();
  i->waitForStabilization();
  // "e" comes first and last, so a document that moved on the first one also meets it in its later
  // state. Between them come an empty name, "go", which only some rows handle, and a done event
  // sent from outside.
  for (const char* e : {"e", "", "go", "done.state.p", "e"}) {
    deliver(*i, e);
  }
  // The results of both calls are dropped; they only have to cope with whatever configuration the
  // events left behind.
  i->getConfiguration();
  i->validate();
}

// The closing lambda makes the row's name the test suffix, as in ".../Empty", where GoogleTest
// would otherwise use the row's index.
INSTANTIATE_TEST_SUITE_P(
    Documents, InterpreterMalformed,
    testing::Values(
        Malformed{"Unparsable", "<scxml><state id='a'></scxml>"},
        Malformed{"Empty", ""},
        Malformed{"NoScxml", "<foo><state id='a'/></foo>"},
        Malformed{"RootWithoutChildStates", "<scxml><transition event='e' target='x'/></scxml>"},
        Malformed{"DuplicateIds",
                  "<scxml><state id='a'><transition event='e' target='a'/></state>"
                  "<state id='a'><transition event='e' target='a'/></state>"
                  "<final id='a'/></scxml>"},
        Malformed{"DanglingTargets",
                  "<scxml initial='nowhere'><state id='a' initial='gone'><state id='b'>"
                  "<transition event='e' target='nowhere'/></state></state></scxml>"},
        Malformed{"EmptyEventNames",
                  "<scxml><state id='a'><onentry><raise event=''/></onentry>"
                  "<transition event='' target='b'/><transition event=' ' target='b'/></state>"
                  "<state id='b'/></scxml>"},
        Malformed{"StatesNestedInForeignElements",
                  "<scxml><foo><state id='a'><transition event='e' target='b'/></state></foo>"
                  "<state id='b'><bar><state id='c'><transition event='e' target='a'/>"
                  "<transition event='go' target='b'/></state></bar>"
                  "<transition event='e' target='c'/></state></scxml>"},
        Malformed{"HistoryTargetsItself",
                  "<scxml><state id='s'><transition event='e' target='h'/></state>"
                  "<state id='p'><history id='h'><transition target='h'/></history>"
                  "<state id='c'/></state></scxml>"},
        Malformed{"HistoriesTargetEachOther",
                  "<scxml><state id='s'><transition event='e' target='h1'/></state>"
                  "<state id='p'><history id='h1'><transition target='h2'/></history>"
                  "<history id='h2'><transition target='h1 c'/></history><state id='c'/></state>"
                  "</scxml>"},
        Malformed{"HistoryBlowUp", historyBlowUp()},
        Malformed{"InitialNamesItself",
                  "<scxml><state id='a' initial='a'><state id='b'/></state></scxml>"},
        Malformed{"InitialNamesItsParent",
                  "<scxml><state id='p'><state id='a' initial='p'><state id='b'/></state>"
                  "<transition event='e' target='a'/></state></scxml>"},
        Malformed{"InitialElementTargetsAncestor",
                  "<scxml><state id='p'><initial><transition target='p'/></initial>"
                  "<state id='c'/></state></scxml>"},
        Malformed{"ParallelInitialWithoutId",
                  "<scxml><parallel><state id='r'/><transition event='e' target='r'/></parallel>"
                  "</scxml>"},
        Malformed{"RootNestedInAState",
                  "<state id='outer'><scxml><state id='in'><transition event='e' target='outer'/>"
                  "<transition event='go' target='in'/></state></scxml></state>"},
        Malformed{"HistoryOfTheDocumentElement",
                  "<history id='h'><scxml><state id='s'><transition event='e' target='h'/></state>"
                  "</scxml></history>"},
        Malformed{"InvokeWithIdlocationButNoDataModel",
                  "<scxml><state id='s'><invoke idlocation='x' type='scxml' src='x.scxml'/>"
                  "<transition event='e' target='t'/></state><state id='t'/></scxml>"},
        Malformed{"ForeignNamespaceStates",
                  "<scxml xmlns='http://www.w3.org/2005/07/scxml'><x:state xmlns:x='urn:x' id='a'>"
                  "<transition event='e' target='b'/></x:state><state id='b'/></scxml>"},
        Malformed{"TransitionsEverywhere",
                  "<scxml><transition event='e' target='a'/><state id='a'><onentry>"
                  "<transition target='a'/><if><elseif/><else/><else/></if></onentry>"
                  "<final id='f'><state id='x'/></final><transition event='e' target='f x'/>"
                  "</state></scxml>"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(InterpreterMalformedLines, CyclesAreReported) {
  LogCapture log;
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml><state id='s'><transition event='e' target='h'/></state>"
      "<state id='p'><history id='h'><transition target='h'/></history><state id='c'/></state>"
      "</scxml>");
  deliver(*i, "e");
  // On "e" the default of `h` leads straight back to `h`. The severity is checked along with the
  // text, so the same line logged at another level would not do.
  EXPECT_TRUE(log.contains("Cyclic entry through history element 'h' ignored",
                           google::GLOG_ERROR));
  // The source was exited; the cycle entered nothing below p, which is then
  // entered by default, so that it does not stay active without a child.
  EXPECT_EQ(configurationIds(*i), "p c");
}

TEST(InterpreterMalformedLines, BlowUpIsBounded) {
  LogCapture log;
  std::unique_ptr<Interpreter> i = startToIdle(historyBlowUp());
  deliver(*i, "e");
  // One event gives one line: the bound must end the whole expansion, not be reported again for
  // each branch given up.
  EXPECT_EQ(log.count("Too many states to enter; the document's references do not end"), 1u);
}

TEST(InterpreterMalformedLines, ForeignNestingStillExitsTheSource) {
  // `a` is named as initial because it is not a direct child of the root; the start then does not
  // depend on how default entry treats `foo`.
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml initial='a'><foo><state id='a'><transition event='e' target='b'/></state></foo>"
      "<state id='b'/></scxml>");
  // Without this check, an interpreter that started in `b` would pass the last expectation without
  // taking the transition.
  EXPECT_EQ(configurationIds(*i), "a");
  deliver(*i, "e");
  // The ids of all active states are joined by spaces, so an `a` that was never exited would show
  // up here beside `b`.
  EXPECT_EQ(configurationIds(*i), "b");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
