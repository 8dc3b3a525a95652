// Executable content, data initialisation and the failure lines, observed
// through the recording data model, standard output and the log.
#include <algorithm>

#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

const int ERROR = google::GLOG_ERROR;

// rootAttrs goes inside the root's start tag, after the datamodel attribute, so a caller can pass
// for example "binding='LATE'". Both arguments are pasted in as raw XML and must already be well
// formed.
std::string withModel(const std::string& body, const std::string& rootAttrs = "") {
  return "<scxml xmlns='http://www.w3.org/2005/07/scxml' datamodel='recording' " + rootAttrs +
         ">" + body + "</scxml>";
}

// The recorded calls from the first one that starts with `from` on, without
// setEvent calls.
std::vector<std::string> callsFrom(const std::string& from) {
  // The switch turns on at the first call with the given prefix and then stays on, so later calls
  // are kept whatever they start with. An empty prefix keeps everything from the beginning, and a
  // prefix that never matches gives an empty vector. The setEvent calls are dropped so that
  // expected lists need not mention event handling.
  std::vector<std::string> all = RecordingDataModel::calls(), out;
  bool on = from.empty();
  for (const std::string& c : all) {
    if (!on && c.rfind(from, 0) == 0) on = true;
    if (on && c.rfind("setEvent(", 0) != 0) out.push_back(c);
  }
  return out;
}

// Compares the whole recorded string, unlike callsFrom, which matches a prefix. "assign(b,)"
// therefore does not match a call such as "assign(b,1)".
bool called(const std::string& call) {
  std::vector<std::string> all = RecordingDataModel::calls();
  return std::find(all.begin(), all.end(), call) != all.end();
}

class Content : public testing::Test {
 protected:
  // The script and the recorded calls are reached through static functions and outlive each
  // interpreter, so without the reset one test would see the calls and failures of the one before.
  void SetUp() override { RecordingDataModel::reset(); }
  // The key is the text of an expression, or "setEvent:" plus an event name to make setEvent fail
  // for that event. The lock is needed because an interpreter evaluates on its own thread. Set the
  // failure before the run that should meet it.
  void failing(const std::string& expr) {
    std::lock_guard<std::mutex> lock(RecordingDataModel::script().mutex);
    RecordingDataModel::script().failing.insert(expr);
  }
  // Scripts the result of a condition, keyed by its exact text.
  void answer(const std::string& expr, bool value) {
    std::lock_guard<std::mutex> lock(RecordingDataModel::script().mutex);
    RecordingDataModel::script().bools[expr] = value;
  }
  // Scripts how many elements foreach finds in the array expression.
  void length(const std::string& expr, uint32_t n) {
    std::lock_guard<std::mutex> lock(RecordingDataModel::script().mutex);
    RecordingDataModel::script().lengths[expr] = n;
  }
  // Runs `onentry` content of the initial state and returns what it printed.
  std::string runEntry(const std::string& content, bool dataModel = true) {
    // The content sits in onentry of the only state, so starting the interpreter is enough to run
    // it and no event has to be sent.
    std::string body = "<state id='s'><onentry>" + content + "</onentry></state>";
    // Both forms use the same namespace; leaving out the datamodel attribute is what takes the
    // interpreter through its paths without a data model.
    return runAndPrint(dataModel ? withModel(body)
                                 : "<scxml xmlns='http://www.w3.org/2005/07/scxml'>" + body +
                                       "</scxml>");
  }
  // Lives as long as the test, so lines from several runs in one test add up. A test that looks
  // for the same line after a second run has to clear it in between.
  LogCapture log;
};

// Three raise elements give only two setEvent calls: one event with an empty name, from the first
// two elements together, and "next".
TEST_F(Content, RaiseQueuesInternalEventsEvenWithEmptyName) {
  runEntry("<raise event=''/><raise/><raise event='next'/>");
  EXPECT_EQ(RecordingDataModel::eventCount(""), 1);
  EXPECT_EQ(RecordingDataModel::eventCount("next"), 1);
  std::vector<std::string> all = RecordingDataModel::calls();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& c) { return c.rfind("setEvent", 0) == 0; }),
            2);
}

// With no data model the condition is not evaluated at all: even cond='false' takes the first
// branch, and the else marker ends it before B.
TEST_F(Content, IfWithoutDataModelRunsTheFirstBranch) {
  EXPECT_EQ(runEntry("<if cond='false'><log expr='A'/><else/><log expr='B'/></if>", false),
            "A\n");
}

// One layout with scripted condition results and the exact text it should print. The name becomes
// part of the test name, so it must be unique and hold only letters, digits and underscores.
struct IfCase {
  const char* name;
  const char* content;
  std::vector<std::pair<const char*, bool>> answers;
  const char* printed;
};

class IfLayouts : public Content, public testing::WithParamInterface<IfCase> {};

// The answers have to be in place before runEntry, because the conditions are evaluated as soon as
// the state is entered.
TEST_P(IfLayouts, RunsTheRightBranch) {
  for (auto& a : GetParam().answers) answer(a.first, a.second);
  // With the recording model a log prints its expr unchanged.
  EXPECT_EQ(runEntry(GetParam().content), GetParam().printed) << GetParam().name;
}

// Here elseif and else are empty markers between siblings. The expected output is A when c is true
// and nothing when c is false, whatever d answers.
const char* kFlat =
    "<if cond='c'><log expr='A'/><elseif cond='d'/><log expr='B'/><else/><log expr='C'/></if>";
// Here elseif and else contain their own content. With c false and d true this prints B, where the
// flat layout with the same answers prints nothing.
const char* kNested =
    "<if cond='c'><log expr='A'/><elseif cond='d'><log expr='B'/></elseif>"
    "<else><log expr='C'/></else></if>";
// The elseif belongs to the inner if. With outer false and d true the expected output is still B,
// so the outer if also considers an elseif nested deeper than its own children.
const char* kInner =
    "<if cond='outer'><if cond='inner'><log expr='A'/><elseif cond='d'><log expr='B'/>"
    "</elseif></if></if>";

INSTANTIATE_TEST_SUITE_P(
    InterpreterContent, IfLayouts,
    testing::Values(IfCase{"FlatTrue", kFlat, {{"c", true}}, "A\n"},
                    IfCase{"FlatFalse", kFlat, {{"c", false}, {"d", true}}, ""},
                    IfCase{"FlatFalseBoth", kFlat, {{"c", false}, {"d", false}}, ""},
                    IfCase{"ContainerTrue", kNested, {{"c", true}}, "A\n"},
                    IfCase{"ContainerElseif", kNested, {{"c", false}, {"d", true}}, "B\n"},
                    IfCase{"ContainerElse", kNested, {{"c", false}, {"d", false}}, "C\n"},
                    IfCase{"InnerElseifSeenByOuterIf", kInner, {{"outer", false}, {"d", true}},
                           "B\n"}),
    [](const testing::TestParamInfo<IfCase>& info) { return std::string(info.param.name); });

// These two messages go to standard error and not to the log, so the capture has to surround the
// run. The content inside the stray elements must not print.
TEST_F(Content, StrayElseifAndElse) {
  testing::internal::CaptureStderr();
  std::string printed =
      runEntry("<elseif><log expr='no'/></elseif><else><log expr='no'/></else>", false);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_NE(errors.find("Found single elsif to evaluate!\n"), std::string::npos);
  EXPECT_NE(errors.find("Found single else to evaluate!\n"), std::string::npos);
}

// One context is pushed around the whole loop, not one for each pass. In each pass the item is
// assigned first, then the index counting from 0, then the body runs.
TEST_F(Content, ForeachAssignsItemAndIndexPerElement) {
  length("list", 3);
  runEntry("<foreach array='list' item='x' index='i'><log expr='body'/></foreach>");
  EXPECT_EQ(callsFrom("getLength"),
            (std::vector<std::string>{
                "getLength(list)", "pushContext", "assign(x,list[0])", "assign(i,0)",
                "evalAsString(body)", "assign(x,list[1])", "assign(i,1)", "evalAsString(body)",
                "assign(x,list[2])", "assign(i,2)", "evalAsString(body)", "popContext"}));
}

// An empty index attribute counts as absent, so no index is assigned. A loop over zero elements
// still pushes and pops its context.
TEST_F(Content, ForeachWithoutIndexAndOverNothing) {
  length("one", 1);
  runEntry("<foreach array='one' item='x' index=''/><foreach array='none' item='y'/>");
  EXPECT_EQ(callsFrom("getLength"),
            (std::vector<std::string>{"getLength(one)", "pushContext", "assign(x,one[0])",
                                      "popContext", "getLength(none)", "pushContext",
                                      "popContext"}));
}

// The failed assignment of list[0] ends the loop: list[1] is never tried, but the context is
// popped. The broken array fails in getLength, before any push, so no pop may follow. The foreach
// without an array only logs, which leaves two error.execution events for three faulty elements.
// Each foreach still runs after the one before it failed.
TEST_F(Content, ForeachFailuresPopTheContext) {
  length("list", 2);
  failing("list[0]");
  failing("broken");
  runEntry("<foreach array='list' item='x'><log expr='body'/></foreach>"
           "<foreach array='broken' item='y'/><foreach item='z'/>");
  std::vector<std::string> calls = callsFrom("getLength");
  EXPECT_EQ(calls, (std::vector<std::string>{"getLength(list)", "pushContext",
                                             "assign(x,list[0])", "popContext",
                                             "getLength(broken)"}));
  EXPECT_TRUE(log.contains("Expected array and item attributes with foreach element!", ERROR));
  EXPECT_EQ(RecordingDataModel::eventCount("error.execution"), 2);
}

// Without a data model the expression is printed as written, so 1+1 is not added up, and a log
// with only a label prints no line.
TEST_F(Content, LogWithAndWithoutDataModel) {
  EXPECT_EQ(runEntry("<log expr='1+1'/><log label='only'/>", false), "1+1\n");
  failing("bad");
  EXPECT_EQ(runEntry("<log expr='good'/><log expr='bad'/>"), "good\n");
  EXPECT_TRUE(log.contains("Syntax error in expr attribute of log element:\n", ERROR));
  EXPECT_TRUE(log.contains("error.execution", ERROR));
}

// All elements share one onentry block, so the last script also shows that earlier failures do not
// stop the later ones. An assign without expr never reaches the model, while a validate without
// attributes does, with two empty strings. Script text in a CDATA section is not evaluated.
TEST_F(Content, AssignValidateAndScript) {
  failing("oops");
  failing("badScript();");
  std::string src = fixture("script.js");
  runEntry("<assign location='a' expr='1'/><assign location='b'/><assign location='c' expr='oops'/>"
           "<validate location='loc' schema='sch'/><validate/>"
           "<script>inline();</script><script><![CDATA[cdata();]]></script>"
           "<script>badScript();</script><script src='" + src + "'/>");
  EXPECT_TRUE(called("assign(a,1)"));
  EXPECT_FALSE(called("assign(b,)"));
  EXPECT_TRUE(log.contains("Syntax error in attributes of assign element:\n", ERROR));
  EXPECT_TRUE(called("validate(loc,sch)"));
  EXPECT_TRUE(called("validate(,)"));
  EXPECT_TRUE(called("eval(inline();)"));
  EXPECT_FALSE(called("eval(cdata();)"));
  EXPECT_TRUE(log.contains("Syntax error while executing script element\n", ERROR));
  EXPECT_TRUE(called("eval(scriptFromFile();)"));
}

// When the text came from a file, the log line names the source. The final log element proves that
// neither the failing script nor the unreadable one stops the block.
TEST_F(Content, ScriptFromFileFailureNamesTheSource) {
  failing("scriptFromFile();");
  std::string src = fixture("script.js");
  runEntry("<script src='" + src + "'/><script src='/no/such/script.js'/><log expr='after'/>");
  EXPECT_TRUE(log.contains("Syntax error while executing script element from '" + src + "':\n",
                           ERROR));
  EXPECT_TRUE(called("evalAsString(after)"));
}

// Of the four elements only the one without attributes logs the "Expected" line; cancelling the
// same id twice adds none.
TEST_F(Content, CancelLines) {
  failing("badId");
  runEntry("<cancel sendid='x'/><cancel sendid='x'/><cancel/><cancel sendidexpr='badId'/>");
  EXPECT_EQ(log.count("Expected sendidexpr or sendid attribute in cancel element"), 1u);
  EXPECT_TRUE(log.contains("Syntax error while executing cancel element\n", ERROR));
  // The first run already logged the line checked next, so without clearing, that check would pass
  // whatever the second run did.
  log.clear();
  // With no data model sendidexpr cannot be evaluated, and the element is reported as if it had
  // neither attribute.
  runEntry("<cancel sendidexpr='id'/>", false);
  EXPECT_TRUE(log.contains("Expected sendidexpr or sendid attribute in cancel element", ERROR));
}

// The children of invoke are skipped, while an unknown element acts as a plain container whose
// children run.
TEST_F(Content, InvokeInsideContentRunsNothingAndUnknownElementsAreWalked) {
  EXPECT_EQ(runEntry("<invoke><log expr='no'/></invoke><foo><log expr='yes'/></foo>", false),
            "yes\n");
}

// A condition that fails to evaluate counts as no match, so the next transition in document order
// is taken. The failure gives one log line and one error.execution event.
TEST_F(Content, CondFailureIsLoggedAndTheNextTransitionTried) {
  failing("broken");
  std::unique_ptr<Interpreter> i = startToIdle(withModel(
      "<state id='s'><transition event='go' cond='broken' target='bad'/>"
      "<transition event='go' target='good'/></state><state id='bad'/><state id='good'/>"));
  deliver(*i, "go");
  EXPECT_EQ(configurationIds(*i), "good");
  EXPECT_EQ(log.count("Syntax error in cond attribute of transition element:\n"), 1u);
  EXPECT_EQ(RecordingDataModel::eventCount("error.execution"), 1);
}

// An expr wins over src, as a shows, then comes the file's text for b and inline children for c.
// The elements d, f and the one without an id lead to no assign call. The prefix "assign" also
// matches assignData, which keeps c in the list.
TEST_F(Content, DataInitialisation) {
  failing("bad");
  std::string src = fixture("data.json");
  startToIdle(withModel("<datamodel><data id='a' expr='1' src='" + src + "'/>"
                        "<data id='b' src='" + src + "'/><data id='c'><x>1</x></data>"
                        "<data id='d'/><data expr='2'/><data id='e' expr='bad'/>"
                        "<data id='f' src='/no/such/data'/></datamodel><state id='s'/>"));
  std::vector<std::string> calls = callsFrom("assign");
  EXPECT_EQ(calls, (std::vector<std::string>{"assign(a,1)", "assign(b,{\"from\": \"file\"})",
                                             "assignData(c)", "assign(e,bad)"}));
  EXPECT_TRUE(log.contains("error.execution", ERROR));
}

// The interpreter is never started; initializeData is called directly on the parsed data element.
// The root names no data model, so there is nothing to assign to and the error is logged.
TEST_F(Content, InitializeDataWithoutDataModel) {
  class Exposed : public Probe {
   public:
    using Interpreter::initializeData;
  };
  std::unique_ptr<Probe> p(Probe::load("<scxml><datamodel><data id='x' expr='1'/></datamodel>"
                                       "</scxml>"));
  static_cast<Exposed*>(p.get())->initializeData(p->_doc.getElementsByTagName("data")[0]);
  EXPECT_TRUE(log.contains("Cannot initialize data when no datamodel is given!", ERROR));
}

// The top-level script comes before all data, and the data of state s is assigned before its
// onentry runs. Had root been assigned before the script, callsFrom would have cut it off and the
// comparison would fail.
TEST_F(Content, EarlyBindingInitialisesAllDataBeforeEntering) {
  startToIdle(withModel("<script>top();</script>"
                        "<datamodel><data id='root' expr='1'/></datamodel>"
                        "<state id='s'><datamodel><data id='inner' expr='2'/></datamodel>"
                        "<onentry><log expr='entered'/></onentry></state>"));
  EXPECT_EQ(callsFrom("eval"), (std::vector<std::string>{"eval(top();)", "assign(root,1)",
                                                         "assign(inner,2)",
                                                         "evalAsString(entered)"}));
}

// Only the root data is assigned at the start; inner waits until s is entered. Going from s to t
// and back enters s twice, so "entered" appears twice but assign(inner,2) once.
TEST_F(Content, LateBindingInitialisesOnFirstEntryOnly) {
  std::unique_ptr<Interpreter> i = startToIdle(withModel(
      "<datamodel><data id='root' expr='1'/></datamodel>"
      "<state id='s'><datamodel><data id='inner' expr='2'/></datamodel>"
      "<onentry><log expr='entered'/></onentry><transition event='go' target='t'/></state>"
      "<state id='t'><transition event='back' target='s'/></state>",
      "binding='LATE'"));
  i->receive(externalEvent("go"));
  deliver(*i, "back");
  EXPECT_EQ(callsFrom("assign"),
            (std::vector<std::string>{"assign(root,1)", "assign(inner,2)", "evalAsString(entered)",
                                      "evalAsString(entered)"}));
}

// An empty datamodel attribute still counts as naming a model. The empty name leaves two spaces in
// the expected message.
TEST_F(Content, UnregisteredDataModelEndsTheRun) {
  std::unique_ptr<Interpreter> i =
      startToIdle("<scxml datamodel='nothing'><state id='s'/></scxml>");
  EXPECT_TRUE(log.contains("No datamodel for nothing registered", ERROR));
  EXPECT_TRUE(i->getConfiguration().empty());
  std::unique_ptr<Interpreter> empty = startToIdle("<scxml datamodel=''><state id='s'/></scxml>");
  EXPECT_TRUE(log.contains("No datamodel for  registered", ERROR));
}

// The upper-case prefix shows that the event name is compared without regard to case. The loop
// ends before the event is handed to the data model, hence the count of 0, but the active state's
// onexit content still runs.
TEST_F(Content, CancelInvokeOfTheSessionEndsTheLoopWithADataModel) {
  std::unique_ptr<Interpreter> i = startToIdle(
      withModel("<state id='s'><onexit><log expr='exit s'/></onexit></state>"));
  std::string upper = "CANCEL.INVOKE." + i->getSessionId();
  deliver(*i, upper);
  EXPECT_TRUE(i->getConfiguration().empty());
  EXPECT_TRUE(called("evalAsString(exit s)"));
  EXPECT_EQ(RecordingDataModel::eventCount(upper), 0);
}

// Here the same kind of event does not end the run. It matches the descriptor cancel.invoke as a
// prefix, with the session id as a further token, and leads to t.
TEST_F(Content, CancelInvokeWithoutDataModelIsAnOrdinaryEvent) {
  std::unique_ptr<Interpreter> i = startToIdle(
      "<scxml><state id='s'><transition event='cancel.invoke' target='t'/></state>"
      "<state id='t'/></scxml>");
  deliver(*i, "cancel.invoke." + i->getSessionId());
  EXPECT_EQ(configurationIds(*i), "t");
}

// Reaching u proves two things: go was still matched after its setEvent call failed, which leads
// from s to t, and the failure queued error.execution, which leads from t to u.
TEST_F(Content, FailingSetEventNeitherEndsTheThreadNorLosesTheEvent) {
  failing("setEvent:go");
  std::unique_ptr<Interpreter> i = startToIdle(withModel(
      "<state id='s'><transition event='go' target='t'/></state>"
      "<state id='t'><transition event='error.execution' target='u'/></state><state id='u'/>"));
  deliver(*i, "go");
  EXPECT_EQ(configurationIds(*i), "u");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
