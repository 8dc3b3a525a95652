// Invocations over whole documents: the SCXML invoker's nested interpreters
// and the invoke requests the interpreter builds.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/DocumentSupport.h"
#include "common/LogCapture.h"
#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {
namespace {

// Runs whole SCXML documents and judges invocations mostly from the parent's side, by the states
// it reaches and the messages it logs. Some tests invoke real child documents from the test
// directory; others use a recording invoker, registered before the first test, that stores the
// request and counts its own end. The recorded requests and the count are globals that are not
// cleared between tests, so tests look for their own invoke ids or sources and compare counts
// before and after. The usual course is to start the parent, wait for a state or for idleness,
// check, send "leave" and check the cancellation.
const std::string kDir = TAVRIX_TEST_DIR;

// Records the requests of its invocations and counts the ended ones.
std::mutex invokedMutex;
// A second request with the same id replaces the first, so the map shows the last one.
std::map<std::string, InvokeRequest> invokedRequests;  // by invoke id
// Runs on across tests, so a test takes the difference of two readings: 3 before and 5 after mean
// that 2 invocations ended in between.
int endedInvocations = 0;

int endedSoFar() {
  std::lock_guard<std::mutex> lock(invokedMutex);
  return endedInvocations;
}

// The destructor marks the end of an invocation, so the count rises when the instance is
// destroyed. The registered prototype never has invoke called on it here and is told apart by
// _invoked.
class RecordingInvoker : public Invoker {
 public:
  ~RecordingInvoker() override {
    std::lock_guard<std::mutex> lock(invokedMutex);
    if (_invoked) endedInvocations++;
  }
  IOProcessor* create(Interpreter*) override { return new RecordingInvoker(); }
  Data getDataModelVariables() override { return Data(); }
  void send(SendRequest&) override {}
  void invoke(InvokeRequest& req) override {
    std::lock_guard<std::mutex> lock(invokedMutex);
    // Stores a copy, so a test can inspect the request after the invocation has ended.
    invokedRequests[req.invokeid] = req;
    _invoked = true;
  }
  void sendToParent(SendRequest&) override {}

 private:
  bool _invoked = false;
};

// googletest takes ownership of the environment and runs SetUp before the first test, so the type
// is known by the time a document asks for it.
class RecorderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Factory::registerInvoker("x-test-invoker", new RecordingInvoker()); }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RecorderEnvironment());

Event named(const std::string& name) {
  Event e;
  e.name = name;
  e.type = Event::EXTERNAL;
  return e;
}

TEST(InvokeConcurrencyTest, ChildSendsToItsParentUnderEitherTypeName) {
  // The same child is invoked under the short name and the full type name. Its "fromChild" event
  // is the parent's sole way to "done", so arriving there proves that the child ran and reached
  // its parent.
  for (std::string type : {std::string("scxml"), std::string(SCXML_INVOKE_TYPE)}) {
    Interpreter* parent = Interpreter::fromXML(doc(
        "invokeParent",
        "<state id=\"s\"><invoke type=\"" + type + "\" src=\"file://" + kDir +
            "/child_sends.scxml\"/><transition event=\"fromChild\" target=\"done\"/></state>"
            "<state id=\"done\"/>"));
    parent->start();
    EXPECT_TRUE(inState(parent, "done")) << type;
    delete parent;
  }
}

TEST(InvokeConcurrencyTest, RelativeSourceIsResolvedAgainstTheDocumentURL) {
  // Loading by URI gives the document a base that its relative src can be resolved against, unlike
  // the text-only document of the next test.
  Interpreter* parent = Interpreter::fromURI("file://" + kDir + "/parent_relative.scxml");
  parent->start();
  EXPECT_TRUE(inState(parent, "done"));
  delete parent;
}

TEST(InvokeConcurrencyTest, RelativeSourceWithoutBaseStartsNothing) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeNoBase",
          "<state id=\"s\"><invoke type=\"scxml\" id=\"i\" src=\"child_sends.scxml\"/>"
          "<transition event=\"fromChild\" target=\"done\"/>"
          "<transition event=\"leave\" target=\"done\"/></state><state id=\"done\"/>"));
  parent->start();
  parent->waitForStabilization();
  EXPECT_TRUE(log.contains("invoke element has relative src with no baseURI set"));
  // A started child would send "fromChild" and move the parent to "done", so the parent is watched
  // for a while to show that no such event comes. The "leave" that follows shows that the parent
  // still reacts.
  EXPECT_FALSE(inState(parent, "done", 300));
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  // Nothing was recorded under the id, so leaving the state finds nothing.
  EXPECT_TRUE(log.contains("Cannot cancel invoke for id i: no soch invokation"));
  delete parent;
}

TEST(InvokeConcurrencyTest, MissingChildDocumentStillMakesAChildThatEndsAtOnce) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeMissing",
          "<state id=\"s\"><invoke type=\"scxml\" id=\"m\" src=\"file://" + kDir +
              "/no_such_child.scxml\"/><transition event=\"leave\" target=\"done\"/></state>"
              "<state id=\"done\"/>"));
  parent->start();
  parent->waitForStabilization();
  // Gives the child's end time to have an effect on the parent, which is expected to stay in "s"
  // regardless.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(inState(parent, "s"));
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  // The absent message shows that the invocation was recorded under "m" although its document
  // could not be loaded. A relative src without a base leaves no such record.
  EXPECT_FALSE(log.contains("Cannot cancel invoke"));
  delete parent;
}

// A child busy in script for ever shares the engine with its parent, whose
// conditions and assignments still run; leaving the invoking state ends the
// child, which the parent's loop must not wait for while it holds the engine.
TEST(InvokeConcurrencyTest, BusyChildLeavesTheEngineToItsParentAndEndsWhenCancelled) {
  // Both conditions depend on the engine: "seen" starts at 0, so "childBusy" passes seen == 0, the
  // assignment makes it 1, and "leave" then passes seen == 1. Reaching "done" therefore shows that
  // the parent's conditions and its assignment were all evaluated.
  Interpreter* parent = Interpreter::fromXML(doc(
      "invokeBusy",
      "<datamodel><data id=\"seen\" expr=\"0\"/></datamodel>"
      "<state id=\"s\"><invoke type=\"scxml\" src=\"file://" + kDir +
          "/child_busy.scxml\"/>"
          "<transition event=\"childBusy\" cond=\"seen == 0\" target=\"t\">"
          "<assign location=\"seen\" expr=\"seen + 1\"/></transition></state>"
          "<state id=\"t\"><transition event=\"leave\" cond=\"seen == 1\" target=\"done\"/>"
          "</state><state id=\"done\"/>",
      "ecmascript"));
  parent->start();
  EXPECT_TRUE(inState(parent, "t", 20000));
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done", 20000));
  delete parent;
}

// Leaving the invoking state while the child idles: the child's loop wakes,
// runs its onexit and ends before the parent's transition content runs.
TEST(InvokeConcurrencyTest, ChildOnexitRunsBeforeTheParentsTransitionContent) {
  // Results are kept in variables and checked after the capture ends, because googletest prints
  // failures to standard output and they would otherwise land in the captured text.
  testing::internal::CaptureStdout();
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeOrder",
          "<state id=\"s\"><invoke type=\"scxml\" src=\"file://" + kDir +
              "/child_idle.scxml\"/>"
              "<transition event=\"childReady\" target=\"waiting\"/>"
              "<state id=\"waiting\"><transition event=\"go\" target=\"after\">"
              "<log expr=\"parent-goes-on\"/></transition></state></state>"
              "<state id=\"after\"/>"));
  parent->start();
  bool waiting = inState(parent, "waiting");
  parent->receive(named("go"));
  bool after = inState(parent, "after");
  // Deleted before the capture is read, so output written during shutdown is still part of it.
  delete parent;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(after);
  size_t child = out.find("child-onexit"), parentLine = out.find("parent-goes-on");
  // npos is the largest size_t, so without these two checks a missing parent line would let the
  // comparison below pass.
  ASSERT_NE(child, std::string::npos);
  ASSERT_NE(parentLine, std::string::npos);
  EXPECT_LT(child, parentLine);
}

// Whichever of the states `ids` becomes active first within `timeoutMs`, or
// the empty string.
std::string firstOf(Interpreter* interpreter, const std::vector<std::string>& ids,
                    int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const dom::Node& state : interpreter->getConfiguration())
      for (const std::string& id : ids)
        if (state.getAttribute("id") == id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

// The child sends n.1 to n.20 to its parent one after the other; the parent
// steps through one state per event and falls into "wrong" on any event out
// of turn.
TEST(InvokeConcurrencyTest, SendsToTheParentArriveInTheOrderSent) {
  // In state p3, "n.3" leads to p4, while "n.5" matches just the "n" transition of the enclosing
  // "run" and leads to "wrong". Event names match by whole tokens, so "n.1" does not accept
  // "n.10". The state p20 leads to "all".
  std::string steps;
  for (int i = 1; i <= 20; ++i)
    steps += "<state id=\"p" + std::to_string(i) + "\"><transition event=\"n." +
             std::to_string(i) + "\" target=\"" + (i < 20 ? "p" + std::to_string(i + 1) : "all") +
             "\"/></state>";
  const std::string text =
      doc("invokeInOrder", "<state id=\"run\"><invoke type=\"scxml\" src=\"file://" + kDir +
                               "/child_sends_twenty.scxml\"/>" + steps +
                               "<transition event=\"n\" target=\"wrong\"/></state>"
                               "<state id=\"all\"/><state id=\"wrong\"/>");
  // Delivery order depends on thread timing, so a single run could pass by luck. The unique_ptr
  // frees the parent even when the assertion leaves the function early.
  for (int run = 0; run < 40; ++run) {
    std::unique_ptr<Interpreter> parent(Interpreter::fromXML(text));
    parent->start();
    ASSERT_EQ("all", firstOf(parent.get(), {"all", "wrong"})) << "run " << run;
  }
}

TEST(InvokeConcurrencyTest, TwoInvocationsOfOneDocumentAreIndependent) {
  // The states "none", "first" and "both" lie inside "s", so moving between them does not leave
  // the invoking state and cancel a child. Reaching "both" takes two "fromChild" events.
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeTwo",
          "<state id=\"s\"><invoke type=\"scxml\" id=\"one\" src=\"file://" + kDir +
              "/child_sends.scxml\"/><invoke type=\"scxml\" id=\"two\" src=\"file://" + kDir +
              "/child_sends.scxml\"/>"
              "<state id=\"none\"><transition event=\"fromChild\" target=\"first\"/></state>"
              "<state id=\"first\"><transition event=\"fromChild\" target=\"both\"/></state>"
              "<state id=\"both\"/></state>"));
  parent->start();
  EXPECT_TRUE(inState(parent, "both"));
  delete parent;
}

TEST(InvokeConcurrencyTest, RequestCarriesTheElementsFields) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeFields",
          "<state id=\"s\"><invoke type=\"x-test-invoker\" id=\"rec\" "
          "src=\"http://example.org/x.scxml\" autoforward=\"TRUE\" namelist=\"a  b\" "
          "typeexpr=\"'ignored'\" srcexpr=\"'ignored'\">"
          "<param name=\"p\" expr=\"1\"/><content>abc</content><content>x</content></invoke>"
          "<invoke type=\"x-test-invoker\" id=\"rec2\" src=\"file:///abs/y.scxml\" "
          "autoforward=\"yes\"/>"
          "<invoke type=\"not-registered\" id=\"none\" src=\"file:///abs/z.scxml\"/>"
          "<transition event=\"leave\" target=\"done\"/></state><state id=\"done\"/>"));
  // Read before start, so that invocations of earlier tests drop out of the difference.
  int endedBefore = endedSoFar();
  parent->start();
  parent->waitForStabilization();
  {
    std::lock_guard<std::mutex> lock(invokedMutex);
    // Checked with count first, because operator[] would insert an empty request for a missing id
    // and hide the cause.
    ASSERT_EQ(invokedRequests.count("rec"), 1u);
    const InvokeRequest& r = invokedRequests["rec"];
    EXPECT_EQ(r.type, "x-test-invoker");
    EXPECT_EQ(r.src, "http://example.org/x.scxml");
    EXPECT_EQ(r.invokeid, "rec");
    // "TRUE" counts as true whatever its case, while "yes" on the second invoke does not. The
    // namelist keeps both of its spaces, and the first of the two content elements is the one
    // used.
    EXPECT_TRUE(r.autoForward);
    EXPECT_EQ(r.namelist, "a  b");
    // Without a data model the param cannot be evaluated, so it is dropped and logged, and
    // typeexpr and srcexpr give way to the plain attributes.
    EXPECT_TRUE(r.params.empty());
    EXPECT_EQ(r.content, "abc");
    ASSERT_EQ(invokedRequests.count("rec2"), 1u);
    EXPECT_FALSE(invokedRequests["rec2"].autoForward);
    EXPECT_EQ(invokedRequests["rec2"].src, "file:///abs/y.scxml");
    EXPECT_EQ(invokedRequests.count("none"), 0u);
  }
  EXPECT_TRUE(log.contains("param element is missing expr or location or no datamodel is specified"));
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  // The two are "rec" and "rec2"; the unregistered type made no instance that could end.
  EXPECT_EQ(endedSoFar() - endedBefore, 2);
  // The unregistered type was neither started nor reported, only its
  // cancellation finds nothing.
  EXPECT_EQ(log.count("Cannot cancel invoke for id none: no soch invokation"), 1u);
  // The text is also the beginning of the message for "rec2", so this covers both ids.
  EXPECT_EQ(log.count("Cannot cancel invoke for id rec"), 0u);
  delete parent;
}

TEST(InvokeConcurrencyTest, SameIdTwiceKeepsTheLastAndCancelsOnce) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeSameId",
          "<parallel id=\"p\">"
          "<state id=\"r1\"><invoke type=\"x-test-invoker\" id=\"same\" src=\"file:///a.scxml\"/></state>"
          "<state id=\"r2\"><invoke type=\"x-test-invoker\" id=\"same\" src=\"file:///b.scxml\"/></state>"
          "<transition event=\"leave\" target=\"done\"/></parallel><state id=\"done\"/>"));
  parent->start();
  parent->waitForStabilization();
  {
    std::lock_guard<std::mutex> lock(invokedMutex);
    // The regions are entered in document order, so the request of "r2" comes second and replaces
    // that of "r1".
    EXPECT_EQ(invokedRequests["same"].src, "file:///b.scxml");
  }
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  // Leaving the parallel cancels once per region: the first cancellation takes the single entry,
  // and the second finds none.
  EXPECT_EQ(log.count("Cannot cancel invoke for id same: no soch invokation"), 1u);
  delete parent;
}

TEST(InvokeConcurrencyTest, IdlocationWithoutDataModelStartsNothing) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(
      doc("invokeIdloc",
          "<state id=\"s\"><invoke type=\"x-test-invoker\" idlocation=\"where\" "
          "src=\"file:///idloc.scxml\"/><transition event=\"leave\" target=\"done\"/></state>"
          "<state id=\"done\"/>"));
  parent->start();
  parent->waitForStabilization();
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  std::lock_guard<std::mutex> lock(invokedMutex);
  // Searched by source, because the element has no id of its own to look up.
  for (auto& entry : invokedRequests) EXPECT_NE(entry.second.src, "file:///idloc.scxml");
  delete parent;
}

TEST(InvokeConcurrencyTest, ExpressionsWithDataModel) {
  LogCapture log;
  Interpreter* parent = Interpreter::fromXML(doc(
      "invokeDm",
      "<datamodel><data id=\"where\" expr=\"'dyn'\"/><data id=\"t\" expr=\"'x-test-invoker'\"/>"
      "</datamodel><state id=\"s\">"
      "<invoke typeexpr=\"t\" type=\"ignored\" srcexpr=\"'file:///dm/' + 'src.scxml'\" "
      "idlocation=\"where\"><param name=\"a\" expr=\"'quoted'\" location=\"t\"/>"
      "<param name=\"b\" location=\"where\"/></invoke>"
      "<invoke type=\"x-test-invoker\" id=\"bad\" srcexpr=\"no.such.thing\"/>"
      "<transition event=\"leave\" target=\"done\"/></state><state id=\"done\"/>",
      "ecmascript"));
  int endedBefore = endedSoFar();
  parent->start();
  parent->waitForStabilization();
  {
    std::lock_guard<std::mutex> lock(invokedMutex);
    // The id is the value already held by the variable that idlocation names: "where" contains
    // 'dyn'.
    ASSERT_EQ(invokedRequests.count("dyn"), 1u);
    const InvokeRequest& r = invokedRequests["dyn"];
    // The value of typeexpr wins over type="ignored". The src is the result of joining the two
    // string parts in srcexpr.
    EXPECT_EQ(r.type, "x-test-invoker");
    EXPECT_EQ(r.src, "file:///dm/src.scxml");
    // For "a" the expr wins over the location, giving "quoted" rather than the content of "t". "b"
    // has just a location and yields the value of "where".
    EXPECT_EQ(r.params, (std::map<std::string, std::string>{{"a", "quoted"}, {"b", "dyn"}}));
    EXPECT_EQ(invokedRequests.count("bad"), 0u);
  }
  EXPECT_TRUE(log.contains("Syntax error in invoke element:"));
  parent->receive(named("leave"));
  EXPECT_TRUE(inState(parent, "done"));
  // Only "dyn" was started; the srcexpr of "bad" fails to evaluate, so its invoker never received
  // a request.
  EXPECT_EQ(endedSoFar() - endedBefore, 1);
  EXPECT_EQ(log.count("Cannot cancel invoke for id bad: no soch invokation"), 1u);
  EXPECT_EQ(log.count("Cannot cancel invoke for id dyn"), 0u);
  delete parent;
}

}  // namespace
}  // namespace test
}  // namespace tavrix
