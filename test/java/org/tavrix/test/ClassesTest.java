// Tests of the Java classes Interpreter and Event as a Java program uses them, without any handle.
package org.tavrix.test;

import java.io.File;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicReference;
import org.tavrix.DocumentException;
import org.tavrix.Event;
import org.tavrix.Interpreter;

final class ClassesTest {
  private ClassesTest() {}

  private static String fixture(String name) {
    return new File(System.getProperty("tavrix.fixtures"), name).getAbsolutePath();
  }

  interface Call {
    void run() throws Exception;
  }

  /** The call must throw an exception of this class whose message contains the text (if not null). */
  private static void raises(Class<? extends Throwable> expected, String part, String what, Call call) {
    try {
      call.run();
    } catch (Throwable e) {
      Check.isTrue(expected.isInstance(e), what + ": expected " + expected.getSimpleName() + ", got " + e);
      if (part != null) Check.contains(e.getMessage(), part, what + ": message");
      return;
    }
    throw new AssertionError(what + ": nothing thrown");
  }

  private static Thread started(String name, Call call, AtomicReference<Throwable> outcome) {
    Thread thread = new Thread(() -> {
      try {
        call.run();
      } catch (Throwable e) {
        outcome.compareAndSet(null, e);
      }
    }, name);
    thread.start();
    return thread;
  }

  /** Waits until the thread blocks in a wait of its own (on a monitor), without a time limit. */
  private static void awaitWaiting(Thread thread) {
    while (thread.getState() != Thread.State.WAITING) {
      Check.isTrue(thread.isAlive(), thread.getName() + " ended instead of waiting");
      Thread.yield();
    }
  }

  static void testEventsFromTwoThreads() throws Exception {
    try (Interpreter counter = new Interpreter(Path.of(fixture("counter.scxml")))) {
      Check.equal("counter", counter.getName(), "name");
      counter.start();
      counter.waitForStabilization();
      Check.isTrue(counter.isActive("counting"), "counting after start");
      Check.isTrue(!counter.isActive("done"), "not done after start");

      AtomicReference<Throwable> failure = new AtomicReference<>();
      List<Thread> senders = new ArrayList<>();
      for (int t = 0; t < 2; ++t) {
        senders.add(started("sender " + t, () -> {
          for (int n = 0; n < 1000; ++n) {
            if (n % 2 == 0) counter.receive("tick");
            else counter.receive(new Event("tick"));
            counter.isActive("done");
          }
        }, failure));
      }
      for (Thread sender : senders) sender.join();
      Check.equal(null, failure.get(), "senders");
      counter.waitForStabilization();
      Check.isTrue(counter.isActive("done"), "done after 2000 ticks from two threads");
      Check.isTrue(!counter.isActive("counting"), "counting left");
      Check.isTrue(!counter.isActive("nowhere"), "an unknown id is never active");
    }
  }

  static void testPayloadArrivesAsSent() throws Exception {
    URL url = new File(fixture("payload.scxml")).toURI().toURL();
    try (Interpreter chart = new Interpreter(url)) {
      chart.start();
      chart.waitForStabilization();
      Map<String, String> map = new LinkedHashMap<>();
      map.put("colour", "gr\u00fcn");
      map.put("size", "3");
      Object[][] cases = {
          {new Event("atom", "plain text"), "gotAtom"},
          {new Event("map", map), "gotMap"},
          {new Event("literal", "1 + 1"), "gotLiteral"},  // text, never evaluated
      };
      for (Object[] c : cases) {
        Event event = (Event) c[0];
        chart.receive(event);
        chart.waitForStabilization();
        Check.isTrue(chart.isActive((String) c[1]), event + " leads to " + c[1]);
        chart.receive("reset");
        chart.waitForStabilization();
        Check.isTrue(chart.isActive("waiting"), "back after " + event);
      }
      map.put("size", "4");
      Check.equal("3", ((Event) cases[1][0]).getDataMap().get("size"), "an event keeps its own copy");
      raises(UnsupportedOperationException.class, null, "the data map is read-only",
          () -> ((Event) cases[1][0]).getDataMap().put("x", "y"));
    }
  }

  static void testInterpretOnTheCallersThread() throws Exception {
    try (Interpreter chart = new Interpreter(fixture("stop.scxml"))) {
      AtomicReference<Throwable> failure = new AtomicReference<>();
      Thread runner = started("interpret", chart::interpret, failure);
      while (!chart.isActive("running")) Thread.yield();  // interpret has begun
      chart.waitForStabilization();
      Check.isTrue(chart.isActive("running"), "running while interpret runs");
      String session = chart.getSessionId();
      Check.isTrue(session.matches("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
          "session id: " + session);
      raises(IllegalStateException.class, "already", "start during interpret", chart::start);
      raises(IllegalStateException.class, "before start", "validate during interpret", chart::validate);
      chart.receive("stop");
      runner.join();
      Check.equal(null, failure.get(), "interpret");
      chart.waitForStabilization();  // at once: the run has ended
      Check.isTrue(!chart.isActive("running"), "the run exited its states");
      Check.equal(session, chart.getSessionId(), "same session id after the run");
      chart.validate();  // allowed again once the run is over
      raises(IllegalStateException.class, "already", "interpret twice", chart::interpret);
    }
  }

  static void testValidateNameAndSessionId() throws Exception {
    try (Interpreter toggle = new Interpreter(fixture("toggle.scxml"));
         Interpreter findings = new Interpreter(fixture("findings.scxml"))) {
      Check.isTrue(toggle.validate(), "a clean document validates");
      Check.isTrue(!findings.validate(), "a state with a foreign child does not");
      Check.equal("javaToggle", toggle.getName(), "name attribute");
      Check.isTrue(findings.getName().matches("[0-9a-f-]{36}"), "generated name: " + findings.getName());
      Check.equal("", toggle.getSessionId(), "no session before start");
      toggle.start();
      toggle.waitForStabilization();
      Check.equal(36, toggle.getSessionId().length(), "session id after start");
      raises(IllegalStateException.class, "before start", "validate while running", toggle::validate);
      findings.start();  // findings do not keep a document from running
      findings.waitForStabilization();
      Check.isTrue(findings.isActive("s"), "the document with findings runs");
    }
  }

  static void testMisuseThrowsAndTheJvmGoesOn() throws Exception {
    Interpreter closed = new Interpreter(fixture("toggle.scxml"));
    closed.start();
    closed.close();
    closed.close();  // does nothing
    Object[][] afterClose = {
        {"start", (Call) closed::start},
        {"interpret", (Call) closed::interpret},
        {"waitForStabilization", (Call) closed::waitForStabilization},
        {"receive(String)", (Call) () -> closed.receive("go")},
        {"receive(Event)", (Call) () -> closed.receive(new Event("go"))},
        {"isActive", (Call) () -> closed.isActive("idle")},
        {"validate", (Call) closed::validate},
        {"getName", (Call) closed::getName},
        {"getSessionId", (Call) closed::getSessionId},
        {"getLocation", (Call) closed::getLocation},
    };
    for (Object[] c : afterClose)
      raises(IllegalStateException.class, "closed", c[0] + " after close", (Call) c[1]);

    Map<String, String> nullKey = new LinkedHashMap<>();
    nullKey.put(null, "v");
    Map<String, String> nullValue = new LinkedHashMap<>();
    nullValue.put("k", null);
    try (Interpreter open = new Interpreter(fixture("toggle.scxml"))) {
      Object[][] nulls = {
          {"location is null", (Call) () -> new Interpreter((String) null)},
          {"path is null", (Call) () -> new Interpreter((Path) null)},
          {"url is null", (Call) () -> new Interpreter((URL) null)},
          {"event name is null", (Call) () -> open.receive((String) null)},
          {"event is null", (Call) () -> open.receive((Event) null)},
          {"state id is null", (Call) () -> open.isActive(null)},
          {"event name is null", (Call) () -> new Event(null)},
          {"event data is null", (Call) () -> new Event("e", (String) null)},
          {"event data map is null", (Call) () -> new Event("e", (Map<String, String>) null)},
          {"null key", (Call) () -> new Event("e", nullKey)},
          {"null value for k", (Call) () -> new Event("e", nullValue)},
      };
      for (Object[] c : nulls) raises(NullPointerException.class, (String) c[0], (String) c[0], (Call) c[1]);

      raises(IllegalStateException.class, "before start", "waitForStabilization before start",
          open::waitForStabilization);
      open.start();
      raises(IllegalStateException.class, "already", "start twice", open::start);
      raises(IllegalStateException.class, "already", "interpret after start", open::interpret);
    }

    Path empty = Files.createTempFile(Path.of(System.getProperty("tavrix.scratch")), "empty", ".scxml");
    Files.write(empty, new byte[0]);
    Path stateless = Files.createTempFile(Path.of(System.getProperty("tavrix.scratch")), "none", ".scxml");
    Files.write(stateless, "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'/>"
        .getBytes(StandardCharsets.UTF_8));
    String[] unloadable = {fixture("missing.scxml"), fixture("broken.scxml"), fixture("notscxml.xml"),
        empty.toString(), stateless.toString(), "", "file://elsewhere/x.scxml"};
    for (String location : unloadable)
      raises(DocumentException.class, "cannot load", "loading <" + location + ">",
          () -> new Interpreter(location));

    // The JVM goes on: a new interpreter runs as usual.
    try (Interpreter toggle = new Interpreter(fixture("toggle.scxml"))) {
      toggle.start();
      toggle.receive("go");
      toggle.waitForStabilization();
      Check.isTrue(toggle.isActive("busy"), "busy after go");
    }
  }

  static void testCloseWhileOtherThreadsAreInside() throws Exception {
    // A machine that never becomes stable: the waiter is still waiting when
    // close comes, and gets an exception instead of waiting forever.
    Interpreter endless = new Interpreter(fixture("endless.scxml"));
    endless.start();
    AtomicReference<Throwable> waited = new AtomicReference<>();
    Thread waiter = started("waiter", endless::waitForStabilization, waited);
    awaitWaiting(waiter);
    endless.close();
    waiter.join();
    Check.isTrue(waited.get() instanceof IllegalStateException, "the waiter's outcome: " + waited.get());
    Check.contains(waited.get().getMessage(), "closed while waiting", "the waiter's message");

    // Senders and checkers in full flow while the interpreter is closed: each
    // call either completes or throws IllegalStateException.
    Interpreter toggle = new Interpreter(fixture("toggle.scxml"));
    toggle.start();
    AtomicReference<Throwable> unexpected = new AtomicReference<>();
    List<Thread> users = new ArrayList<>();
    for (int t = 0; t < 4; ++t) {
      final int kind = t;
      users.add(started("user " + t, () -> {
        try {
          while (true) {
            if (kind == 0) toggle.waitForStabilization();
            else if (kind == 1) toggle.isActive("busy");
            else toggle.receive(kind == 2 ? "go" : "back");
          }
        } catch (IllegalStateException e) {
          Check.contains(e.getMessage(), "closed", "refused after close");
        }
      }, unexpected));
    }
    toggle.waitForStabilization();
    toggle.close();
    for (Thread user : users) user.join();
    Check.equal(null, unexpected.get(), "outcome of the users");
  }

  /** The entries of a folder of /proc/self: open descriptors ("fd") or threads ("task"). */
  private static int procEntries(String folder) throws Exception {
    try (java.util.stream.Stream<Path> entries = Files.list(Path.of("/proc/self", folder))) {
      return (int) entries.count();
    }
  }

  /**
   * Nudges the collector until the process has at most this many descriptors
   * and threads, a few hundred times at most: what it could not free by then
   * counts against the next round.
   */
  private static void collectTowards(int fds, int threads) throws Exception {
    for (int nudge = 0; nudge < 300; ++nudge) {
      if (procEntries("fd") <= fds && procEntries("task") <= threads) return;
      System.gc();
      Thread.sleep(10);
    }
  }

  static void testDroppedInterpretersAreClosedByTheCollector() throws Exception {
    // The first interpreter brings up what the process keeps (the HTTP
    // server, the engine's threads): counted from here on.
    try (Interpreter first = new Interpreter(fixture("toggle.scxml"))) {
      first.start();
      first.waitForStabilization();
    }
    System.gc();
    int fdsBefore = procEntries("fd");
    int threadsBefore = procEntries("task");
    // Room for the interpreters of one round while the collector catches
    // up; one started interpreter holds more than a dozen descriptors and
    // a few threads, so 2,000 kept ones would hold tens of thousands.
    final int round = 20;
    final int fdsBound = fdsBefore + 40 * round;
    final int threadsBound = threadsBefore + 10 * round;
    int peakFds = 0;
    int peakThreads = 0;
    for (int n = 0; n < 2000; ++n) {
      // Never started; started; started with a watcher thread waiting for
      // stability: none is closed.
      Interpreter dropped = new Interpreter(fixture("toggle.scxml"));
      if (n % 3 > 0) dropped.start();
      if (n % 3 > 1) dropped.waitForStabilization();
      dropped = null;
      if (n % round == round - 1) {
        peakFds = Math.max(peakFds, procEntries("fd"));
        peakThreads = Math.max(peakThreads, procEntries("task"));
        Check.isTrue(peakFds <= fdsBound, "descriptors: " + peakFds + " after " + (n + 1)
            + " dropped interpreters, " + fdsBefore + " before");
        Check.isTrue(peakThreads <= threadsBound, "threads: " + peakThreads + " after " + (n + 1)
            + " dropped interpreters, " + threadsBefore + " before");
        collectTowards(fdsBefore + 20, threadsBefore + 10);
      }
    }
    // The process goes on as usual; a closed interpreter stays closed when
    // closed again and when the collector finds it.
    Interpreter toggle = new Interpreter(fixture("toggle.scxml"));
    toggle.start();
    toggle.receive("go");
    toggle.waitForStabilization();
    Check.isTrue(toggle.isActive("busy"), "busy after go");
    toggle.close();
    toggle.close();
    toggle = null;
    collectTowards(fdsBefore + 20, threadsBefore + 10);
    Check.isTrue(procEntries("fd") <= fdsBefore + 20, "descriptors at the end: "
        + procEntries("fd") + ", " + fdsBefore + " before");
  }

  static void testStartThrowsWhenNoDescriptorsAreLeft() throws Exception {
    try (Interpreter first = new Interpreter(fixture("toggle.scxml"))) {
      first.start();  // the HTTP server is up before the limit is lowered
      first.waitForStabilization();
    }
    List<Interpreter> kept = new ArrayList<>();
    IllegalStateException refused = null;
    long previous = TestNatives.setOpenFileLimit(procEntries("fd") + 100);
    Check.isTrue(previous > 0, "the descriptor limit could not be lowered");
    try {
      // Each started interpreter holds about a dozen descriptors: the
      // limit is reached long before the last of these.
      for (int n = 0; n < 200 && refused == null; ++n) {
        Interpreter chart = new Interpreter(fixture("toggle.scxml"));
        kept.add(chart);
        try {
          chart.start();
        } catch (IllegalStateException e) {
          refused = e;
          break;
        }
        // Settled, each holds all it takes before the next one starts.
        chart.waitForStabilization();
      }
    } finally {
      for (Interpreter chart : kept) chart.close();
      TestNatives.setOpenFileLimit(previous);
    }
    Check.isTrue(refused != null, "every start succeeded under the lowered limit");
    Check.contains(refused.getMessage(), "could not be started", "the refusal");
    Check.isTrue(kept.size() > 1, "the first start under the limit failed already");

    // The process goes on: with the limit back, a new interpreter runs.
    try (Interpreter toggle = new Interpreter(fixture("toggle.scxml"))) {
      toggle.start();
      toggle.receive("go");
      toggle.waitForStabilization();
      Check.isTrue(toggle.isActive("busy"), "busy after go");
    }
  }

  /** The resident set size of this process, in kB. */
  private static long rssKb() throws Exception {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"), StandardCharsets.UTF_8)) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    throw new AssertionError("no VmRSS line");
  }

  static void testMillionActiveChecksKeepMemoryFlat() throws Exception {
    try (Interpreter toggle = new Interpreter(fixture("toggle.scxml"))) {
      toggle.start();
      toggle.waitForStabilization();
      String[] ids = {"idle", "busy", "nowhere"};
      for (int n = 0; n < 100000; ++n) toggle.isActive(ids[n % 3]);  // warm up
      long before = rssKb();
      int active = 0;
      for (int n = 0; n < 1000000; ++n) active += toggle.isActive(ids[n % 3]) ? 1 : 0;
      long after = rssKb();
      Check.equal(333334, active, "idle is active, the others are not");
      // Every check makes three native copies (a configuration, a string, a
      // node); kept, they would add well over 100 MB here.
      Check.isTrue(after - before < 32 * 1024,
          "RSS grew from " + before + " kB to " + after + " kB over a million checks");
    }
  }
}
