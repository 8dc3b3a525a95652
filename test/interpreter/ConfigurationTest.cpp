// Entry keeps the configuration legal where transitions of one microstep meet
// in a parallel state, where default entry goes deeper than one level, and
// where a target list names states that cannot be active together: the entry
// order and the configuration after each event, and the error lines.
#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

std::string log(const std::string& text) { return "<log expr='" + text + "'/>"; }
// A state that logs its entry and exit.
std::string st(const std::string& tag, const std::string& id, const std::string& inner = "",
               const std::string& attrs = "") {
  return "<" + tag + " id='" + id + "' " + attrs + "><onentry>" + log("enter " + id) +
         "</onentry><onexit>" + log("exit " + id) + "</onexit>" + inner + "</" + tag + ">";
}
// A transition on "go" to `target` that logs `text`.
std::string go(const std::string& target, const std::string& text,
               const std::string& attrs = "") {
  return "<transition event='go' target='" + target + "' " + attrs + ">" + log(text) +
         "</transition>";
}

struct Step {
  std::string event;          // empty: the initial configuration
  std::string printed;        // lines printed by this step
  std::string configuration;  // ids in entry order afterwards
};

struct FormCase {
  const char* name;
  std::string body;  // children of the root
  std::vector<Step> steps;
  std::string error = "";  // a line logged at error level, when one must be
  std::string rootAttrs = "";
};

class LegalConfiguration : public testing::TestWithParam<FormCase> {};

TEST_P(LegalConfiguration, EntersInDocumentOrderAndStaysLegal) {
  const FormCase& c = GetParam();
  LogCapture errors;
  std::unique_ptr<Interpreter> interpreter;
  for (const Step& step : c.steps) {
    StdoutCapture out;
    if (step.event.empty()) {
      interpreter = startToIdle("<scxml " + c.rootAttrs + ">" + c.body + "</scxml>");
    } else {
      deliver(*interpreter, step.event);
    }
    EXPECT_EQ(lines(out.take()), step.printed) << "after '" << step.event << "'";
    EXPECT_EQ(configurationIds(*interpreter), step.configuration) << "after '" << step.event
                                                                  << "'";
  }
  if (!c.error.empty()) {
    EXPECT_TRUE(errors.contains(c.error, google::GLOG_ERROR)) << c.error;
  } else {
    EXPECT_EQ(errors.count("", google::GLOG_ERROR), 0u);
  }
}

// P holds regions R1 and R2, each with two children; beside P in C is X.
std::string regions(const std::string& inR1, const std::string& inR2,
                    const std::string& inC = "") {
  return st("state", "C",
            st("parallel", "P",
               st("state", "R1", st("state", "R1a") + st("state", "R1b") + inR1) +
                   st("state", "R2", st("state", "R2a") + st("state", "R2b") + inR2)) +
                st("state", "X") + inC);
}

const char* const kStartRegions =
    "enter C, enter P, enter R1, enter R1a, enter R2, enter R2a";
const char* const kExitRegions = "exit R2a, exit R2, exit R1a, exit R1, exit P";

INSTANTIATE_TEST_SUITE_P(
    InterpreterConfiguration, LegalConfiguration,
    testing::Values(
        // Both leave P from a region to a child of their own: the second
        // region holds the second target only, not also its default child.
        FormCase{"TwoRegionsToTheirOwnChildren",
                 regions(go("R1b", "t1"), go("R2b", "t2")),
                 {{"", kStartRegions, "C P R1 R1a R2 R2a"},
                  {"go",
                   std::string(kExitRegions) +
                       ", t1, t2, enter P, enter R1, enter R1b, enter R2, enter R2b",
                   "C P R1 R1b R2 R2b"}}},
        // The first stays inside R1; the second exits all of P, so R1 is
        // entered again above the first one's target.
        FormCase{"InternalInOneRegionWhileTheOtherLeavesP",
                 regions(go("R1b", "t1", "type='internal'"), go("R2b", "t2")),
                 {{"", kStartRegions, "C P R1 R1a R2 R2a"},
                  {"go",
                   std::string(kExitRegions) +
                       ", t1, t2, enter P, enter R1, enter R1b, enter R2, enter R2b",
                   "C P R1 R1b R2 R2b"}}},
        // The compound state above P would hold P and X: the later of the two
        // (found from R2a, after R1a's) is dropped.
        FormCase{"RegionAndCompoundAboveBothToOwnChildren",
                 regions(go("R1b", "t1"), "", go("X", "tC")),
                 {{"", kStartRegions, "C P R1 R1a R2 R2a"},
                  {"go",
                   std::string(kExitRegions) +
                       ", t1, enter P, enter R1, enter R1b, enter R2, enter R2a",
                   "C P R1 R1b R2 R2a"}}},
        FormCase{"DeepInitialAttribute",
                 st("state", "C", st("state", "D", st("state", "y") + st("state", "x")) +
                                      st("state", "E"),
                    "initial='x'"),
                 {{"", "enter C, enter D, enter x", "C D x"}}},
        FormCase{"DeepInitialElementWithContent",
                 st("state", "C",
                    "<initial><transition target='x'>" + log("init") + "</transition></initial>" +
                        st("state", "E") +
                        st("state", "D", st("state", "y") + st("state", "x"))),
                 {{"", "enter C, init, enter D, enter x", "C D x"}}},
        // Between C and its deep initial lies a parallel state: its other
        // region is entered by default.
        FormCase{"DeepInitialThroughAParallelState",
                 st("state", "C",
                    st("parallel", "P",
                       st("state", "R1", st("state", "w") + st("state", "x")) +
                           st("state", "R2", st("state", "z"))),
                    "initial='x'"),
                 {{"", "enter C, enter P, enter R1, enter x, enter R2, enter z",
                   "C P R1 x R2 z"}}},
        FormCase{"DeepHistoryDefault",
                 st("state", "S", "<transition event='go' target='h'/>") +
                     st("state", "Q",
                        "<history id='h' type='deep'><transition target='x'/></history>" +
                            st("state", "E") +
                            st("state", "D", st("state", "y") + st("state", "x"))),
                 {{"", "enter S", "S"},
                  {"go", "exit S, enter Q, enter D, enter x", "Q D x"}}},
        FormCase{"SiblingTargetsTakeTheFirst",
                 st("state", "S", go("b a", "t")) + st("state", "a") + st("state", "b"),
                 {{"", "enter S", "S"}, {"go", "exit S, t, enter b", "b"}},
                 "Transition on event 'go' of state 'S' with target 'b a': 'a' cannot be "
                 "active together with the targets before it and is not entered"},
        FormCase{"StateAndItsDescendantTakeTheFirst",
                 st("state", "S", go("K k2", "t")) +
                     st("state", "K", st("state", "k1") + st("state", "k2")),
                 {{"", "enter S", "S"}, {"go", "exit S, t, enter K, enter k1", "K k1"}},
                 "'k2' cannot be active together with the targets before it"},
        // Exited as the transition says; its parent is not left without a child.
        FormCase{"TargetNamingNothing",
                 st("state", "S", st("state", "a", go("nowhere", "t")) + st("state", "b")),
                 {{"", "enter S, enter a", "S a"}, {"go", "exit a, t, enter a", "S a"}},
                 "Transition on event 'go' of state 'a' with target 'nowhere': 'nowhere' "
                 "names no state"},
        FormCase{"InitialNamingAStateOutside",
                 st("state", "S", st("state", "a") + st("state", "b"), "initial='T'") +
                     st("state", "T"),
                 {{"", "enter S, enter a", "S a"}},
                 "Default entry of state 'S' leaves out 'T'"}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace tavrix
