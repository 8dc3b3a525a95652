// Tests of the binding's interpreter methods on fixture documents.
package org.tavrix.test;

import static org.tavrix.test.TestNatives.read;
import static org.tavrix.test.TestNatives.str;

import java.io.File;
import org.tavrix.tavrixNativeJavaJNI;

final class InterpreterTest {
  private InterpreterTest() {}

  private static final String NULL_STRING_REF = "std::string const & reference is null";
  private static final String NULL_EVENT_REF = "tavrix::Event & reference is null";
  private static final String NULL_NODE_REF =
      "Arabica::DOM::Node< std::string > const & reference is null";
  private static final String NULL_NODE_SET_REF =
      "Arabica::XPath::NodeSet< std::string > const & reference is null";

  private static String fixture(String name) {
    return new File(System.getProperty("tavrix.fixtures"), name).getAbsolutePath();
  }

  private static String scratch(String name) {
    return new File(System.getProperty("tavrix.scratch"), name).getAbsolutePath();
  }

  private static long load(String name) {
    long interpreter = tavrixNativeJavaJNI.new_Interpreter(str(fixture(name)));
    Check.isTrue(interpreter != 0, "interpreter for " + name);
    return interpreter;
  }

  private static long event(String name) {
    long event = tavrixNativeJavaJNI.new_Event();
    tavrixNativeJavaJNI.Event_name_set(event, null, str(name));
    return event;
  }

  private static boolean active(long interpreter, String stateId) {
    long state = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str(stateId));
    long configuration = tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null);
    return tavrixNativeJavaJNI.Interpreter_isMember(state, configuration);
  }

  /** Runs the call on a new Java thread; it must end within the time given. */
  private static void endsWithin(long millis, String what, Runnable call) throws InterruptedException {
    Thread thread = new Thread(call, what);
    thread.setDaemon(true);
    thread.start();
    thread.join(millis);
    Check.isTrue(!thread.isAlive(), what + " did not return");
  }

  private static String captured(Runnable call, String file) {
    TestNatives.beginCapture(scratch(file));
    String text;
    try {
      call.run();
    } finally {
      text = TestNatives.endCapture();
    }
    return text;
  }

  static void testConfigurationFollowsEvents() {
    long interpreter = load("toggle.scxml");
    tavrixNativeJavaJNI.Interpreter_start(interpreter, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "idle"), "idle active after start");
    Check.isTrue(!active(interpreter, "busy"), "busy not active after start");

    long before = tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null);
    long idle = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("idle"));
    Check.notEqual(idle, tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("idle")),
        "each getState gives a new node handle");

    // The binding queues a copy: deleting the event at once changes nothing.
    long go = event("go");
    tavrixNativeJavaJNI.Interpreter_receive(interpreter, null, go, null);
    tavrixNativeJavaJNI.delete_Event(go);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "busy"), "busy active after go");
    Check.isTrue(!active(interpreter, "idle"), "idle left after go");
    Check.isTrue(tavrixNativeJavaJNI.Interpreter_isMember(idle, before),
        "an earlier configuration copy keeps its states");

    long unknown = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("nowhere"));
    Check.isTrue(unknown != 0, "unknown id gives a node handle");
    Check.isTrue(!tavrixNativeJavaJNI.Interpreter_isMember(unknown,
        tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null)), "empty node is no member");

    // A node carried by an event refers to the same DOM node.
    long carrier = tavrixNativeJavaJNI.new_Event();
    long busy = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("busy"));
    tavrixNativeJavaJNI.Event_dom_set(carrier, null, busy);
    long dom = tavrixNativeJavaJNI.Event_dom_get(carrier, null);
    Check.notEqual(busy, dom, "dom getter copies the handle");
    Check.isTrue(tavrixNativeJavaJNI.Interpreter_isMember(dom,
        tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null)), "dom is the active state");
    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    tavrixNativeJavaJNI.InvokeRequest_finalize_set(invoke, null, busy);
    Check.isTrue(tavrixNativeJavaJNI.Interpreter_isMember(
        tavrixNativeJavaJNI.InvokeRequest_finalize_get(invoke, null),
        tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null)), "finalize node");
    tavrixNativeJavaJNI.delete_Event(carrier);
    tavrixNativeJavaJNI.delete_InvokeRequest(invoke);

    tavrixNativeJavaJNI.Interpreter_stop(interpreter, null);  // does nothing
    long back = event("back");
    tavrixNativeJavaJNI.Interpreter_receive(interpreter, null, back, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "idle"), "still running after stop");
    tavrixNativeJavaJNI.delete_Event(back);
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }

  static void testNameAndSessionIdAreMembers() {
    long interpreter = load("toggle.scxml");
    long name = tavrixNativeJavaJNI.Interpreter_getName(interpreter, null);
    Check.equal(name, tavrixNativeJavaJNI.Interpreter_getName(interpreter, null), "same name handle");
    Check.equal("javaToggle", read(name), "name");
    long session = tavrixNativeJavaJNI.Interpreter_getSessionId(interpreter, null);
    Check.equal("", read(session), "no session id before the run");

    tavrixNativeJavaJNI.Interpreter_start(interpreter, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.equal(session, tavrixNativeJavaJNI.Interpreter_getSessionId(interpreter, null),
        "same session id handle");
    String id = read(session);
    Check.isTrue(id.matches("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
        "session id is a UUID: " + id);
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }

  static void testInternalEventWaitsForNextExternal() throws InterruptedException {
    long interpreter = load("toggle.scxml");
    tavrixNativeJavaJNI.Interpreter_start(interpreter, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);

    long jump = event("jump");
    tavrixNativeJavaJNI.Interpreter_receiveInternal(interpreter, null, jump, null);
    tavrixNativeJavaJNI.delete_Event(jump);
    Thread.sleep(200);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "idle"), "internal event waits while the loop is idle");

    long other = event("unmatched");
    tavrixNativeJavaJNI.Interpreter_receive(interpreter, null, other, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "jumped"), "internal event taken after the external one");
    tavrixNativeJavaJNI.delete_Event(other);
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }

  static void testRunAndInterpretOnJavaThreads() throws InterruptedException {
    long viaRun = load("final.scxml");
    endsWithin(30000, "Interpreter_run", () -> tavrixNativeJavaJNI.Interpreter_run(viaRun));
    Check.equal(36, read(tavrixNativeJavaJNI.Interpreter_getSessionId(viaRun, null)).length(),
        "run began a session");
    Check.equal("ends", read(tavrixNativeJavaJNI.Interpreter_getName(viaRun, null)), "name");

    long viaInterpret = load("final.scxml");
    endsWithin(30000, "Interpreter_interpret",
        () -> tavrixNativeJavaJNI.Interpreter_interpret(viaInterpret, null));
    Check.isTrue(tavrixNativeJavaJNI.Interpreter_getConfiguration(viaInterpret, null) != 0, "configuration");
    Check.isTrue(!active(viaInterpret, "done"), "the final state was exited at the end");

    tavrixNativeJavaJNI.delete_Interpreter(viaRun);
    tavrixNativeJavaJNI.delete_Interpreter(viaInterpret);
  }

  static void testTheDocumentRunsOnlyOnce() throws InterruptedException {
    long interpreter = load("final.scxml");
    endsWithin(30000, "Interpreter_interpret",
        () -> tavrixNativeJavaJNI.Interpreter_interpret(interpreter, null));
    String session = read(tavrixNativeJavaJNI.Interpreter_getSessionId(interpreter, null));
    Check.equal(36, session.length(), "the run began a session");
    // Each of these would begin a new session if it ran the document again.
    endsWithin(30000, "a second Interpreter_interpret",
        () -> tavrixNativeJavaJNI.Interpreter_interpret(interpreter, null));
    endsWithin(30000, "Interpreter_run after it",
        () -> tavrixNativeJavaJNI.Interpreter_run(interpreter));
    tavrixNativeJavaJNI.Interpreter_start(interpreter, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.equal(session, read(tavrixNativeJavaJNI.Interpreter_getSessionId(interpreter, null)),
        "no second run");
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }

  static void testDocumentThatCannotBeLoaded() throws InterruptedException {
    for (String name : new String[] {"broken.scxml", "missing.scxml"}) {
      long interpreter = tavrixNativeJavaJNI.new_Interpreter(str(fixture(name)));
      Check.isTrue(interpreter != 0, name + ": still an interpreter");
      Check.equal(false, tavrixNativeJavaJNI.Interpreter_validate(interpreter, null), name + ": validate");
      String dump = captured(() -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_0(interpreter, null),
          "nodoc.txt");
      Check.equal("", dump, name + ": dump prints nothing");
      endsWithin(10000, "interpret on " + name,
          () -> tavrixNativeJavaJNI.Interpreter_interpret(interpreter, null));
      tavrixNativeJavaJNI.delete_Interpreter(interpreter);
    }
    long started = tavrixNativeJavaJNI.new_Interpreter(str(fixture("broken.scxml")));
    tavrixNativeJavaJNI.Interpreter_start(started, null);
    endsWithin(10000, "waitForStabilization without a document",
        () -> tavrixNativeJavaJNI.Interpreter_waitForStabilization(started, null));
    tavrixNativeJavaJNI.delete_Interpreter(started);
  }

  static void testDumpForms() {
    long interpreter = load("toggle.scxml");
    long busy = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("busy"));
    String noLevel = captured(() -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_2(busy), "dump2.txt");
    String level0 = captured(() -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_1(busy, 0), "dump1.txt");
    String level1 = captured(() -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_1(busy, 1), "dump1b.txt");
    Check.contains(level0, "ELEMENT_NODE: http://www.w3.org/2005/07/scxml state\n", "node line");
    Check.contains(level0, "   id = busy (\n", "attribute line");
    Check.equal(level0, noLevel, "no level prints as level 0");
    Check.equal(level0.replaceAll("(?m)^", "   "),
        level1, "level 1 indents every line by three spaces");

    String whole = captured(() -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_0(interpreter, null), "dump0.txt");
    Check.isTrue(whole.startsWith("DOCUMENT_NODE: "), "document dump: " + whole);
    Check.contains(whole, "      id = busy (\n", "the state two levels down");
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }

  static void testNullHandles() {
    long interpreter = load("toggle.scxml");
    long idle = tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, str("idle"));
    long configuration = tavrixNativeJavaJNI.Interpreter_getConfiguration(interpreter, null);

    Check.raisesNull(NULL_STRING_REF, "new_Interpreter", () -> tavrixNativeJavaJNI.new_Interpreter(0));
    Check.raisesNull(NULL_STRING_REF, "getState",
        () -> tavrixNativeJavaJNI.Interpreter_getState(interpreter, null, 0));
    Check.raisesNull(NULL_EVENT_REF, "receive",
        () -> tavrixNativeJavaJNI.Interpreter_receive(interpreter, null, 0, null));
    Check.raisesNull(NULL_EVENT_REF, "receiveInternal",
        () -> tavrixNativeJavaJNI.Interpreter_receiveInternal(interpreter, null, 0, null));
    Check.raisesNull(NULL_NODE_REF, "isMember of two 0 handles",
        () -> tavrixNativeJavaJNI.Interpreter_isMember(0, 0));
    Check.raisesNull(NULL_NODE_REF, "isMember without node",
        () -> tavrixNativeJavaJNI.Interpreter_isMember(0, configuration));
    Check.raisesNull(NULL_NODE_SET_REF, "isMember without set",
        () -> tavrixNativeJavaJNI.Interpreter_isMember(idle, 0));
    String printed = captured(() -> {
      Check.raisesNull(NULL_NODE_REF, "dump with level",
          () -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_1(0, 0));
      Check.raisesNull(NULL_NODE_REF, "dump", () -> tavrixNativeJavaJNI.Interpreter_dump__SWIG_2(0));
    }, "nulldump.txt");
    Check.equal("", printed, "null dumps print nothing");

    // The refused events were not queued: the first run is undisturbed, and
    // the internal queue holds nothing that a later external event releases.
    tavrixNativeJavaJNI.Interpreter_start(interpreter, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    long other = event("unmatched");
    tavrixNativeJavaJNI.Interpreter_receive(interpreter, null, other, null);
    tavrixNativeJavaJNI.Interpreter_waitForStabilization(interpreter, null);
    Check.isTrue(active(interpreter, "idle"), "still idle");
    tavrixNativeJavaJNI.delete_Event(other);
    tavrixNativeJavaJNI.delete_Interpreter(interpreter);
  }
}
