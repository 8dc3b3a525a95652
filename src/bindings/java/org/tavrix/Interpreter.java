// A state chart over one SCXML document, for plain Java code and any of its threads.
package org.tavrix;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.net.URL;
import java.nio.file.Path;
import java.util.Objects;

/**
 * Load a document, {@link #start} it (or {@link #interpret} it on the calling
 * thread), hand it events with {@link #receive}, wait with
 * {@link #waitForStabilization} until it has dealt with them, ask
 * {@link #isActive} and {@link #close} it. Use it in try-with-resources: the
 * native interpreter and its threads live until close.
 *
 * <p>An interpreter that becomes unreachable without close is closed once the
 * garbage collector has found it so, which may be much later or, in a
 * program that seldom collects, never: until then it keeps its threads and
 * file descriptors. Closing it is the way to free them when they are no
 * longer needed.
 *
 * <p>Every method may be called from any thread. After close every method
 * but close throws {@link IllegalStateException}; closing again does nothing.
 * A close while another thread is inside {@code interpret}, or while the
 * machine is busy with a macrostep that a waiting thread waits for, refuses
 * further calls at once and destroys the native interpreter when that
 * returns.
 */
public final class Interpreter implements AutoCloseable {
  /**
   * Closes the interpreters that become unreachable unclosed. Its action
   * holds the native side only, which refers to nothing of this class, so
   * the watcher thread and the action itself keep no interpreter reachable.
   */
  private static final Cleaner CLEANER = Cleaner.create();

  private final String location;
  private final String name;
  private final NativeInterpreter self;
  private final Cleaner.Cleanable cleanable;
  private String sessionId;  // once known

  /**
   * Loads the document at {@code location}: a path, or a {@code file:},
   * {@code http:} or {@code https:} URL.
   *
   * @throws DocumentException when the document cannot be read or parsed, or
   *     holds no state chart (an scxml root with a state to enter)
   */
  public Interpreter(String location) {
    Objects.requireNonNull(location, "location is null");
    long url = SupportJNI.newString(location);
    long handle;
    try {
      handle = tavrixNativeJavaJNI.new_Interpreter(url);
    } finally {
      SupportJNI.deleteString(url);
    }
    try {
      if (!SupportJNI.hasStateChart(handle))
        throw new DocumentException("cannot load a state chart from " + location
            + ": the document is missing or not well-formed (the log says which), "
            + "or it has no scxml root with a state to enter");
      name = SupportJNI.readString(tavrixNativeJavaJNI.Interpreter_getName(handle, null));
    } catch (RuntimeException | Error e) {
      tavrixNativeJavaJNI.delete_Interpreter(handle);
      throw e;
    }
    this.location = location;
    NativeInterpreter nativeSide = new NativeInterpreter(handle, name);
    this.self = nativeSide;
    this.cleanable = CLEANER.register(this, nativeSide::close);
  }

  /** Loads the document at {@code path}, made absolute. */
  public Interpreter(Path path) {
    this(Objects.requireNonNull(path, "path is null").toAbsolutePath().toString());
  }

  public Interpreter(URL url) {
    this(Objects.requireNonNull(url, "url is null").toExternalForm());
  }

  /**
   * Runs the machine on a thread of its own; returns at once. At most once.
   *
   * @throws IllegalStateException when it has been started or run before,
   *     or when it could not be started: the process has no thread or file
   *     descriptors left for its run (the log, on standard error, says
   *     which). Such an interpreter never runs; close it.
   */
  public void start() {
    long handle = self.enterRun(NativeInterpreter.Run.STARTED);
    boolean started;
    try {
      started = SupportJNI.start(handle);
    } finally {
      self.leave();
    }
    if (!started)
      throw new IllegalStateException("the interpreter could not be started: the process has no "
          + "thread or file descriptors left for its run (the log says which)");
  }

  /**
   * Runs the machine on the calling thread until it ends (a top-level final
   * state, or a cancel event); instead of {@link #start}, at most once.
   */
  public void interpret() {
    long handle = self.enterRun(NativeInterpreter.Run.INTERPRETING);
    try {
      tavrixNativeJavaJNI.Interpreter_interpret(handle, null);
    } finally {
      self.leaveInterpret();
      Reference.reachabilityFence(this);
    }
  }

  /**
   * Blocks until the machine waits for an external event with none pending
   * from {@link #receive}, or has ended; at once if it already does.
   *
   * @throws IllegalStateException before start or interpret, or when the
   *     interpreter is closed meanwhile
   */
  public void waitForStabilization() throws InterruptedException {
    try {
      self.awaitStability();
    } finally {
      // A caller that never uses the interpreter again must not have it
      // closed by the collector while it waits.
      Reference.reachabilityFence(this);
    }
  }

  /** Queues an external event without payload; the machine takes events in order. */
  public void receive(String eventName) {
    receive(new Event(Objects.requireNonNull(eventName, "event name is null")));
  }

  /** Queues an external event; may come before start and from any thread. */
  public void receive(Event event) {
    Objects.requireNonNull(event, "event is null");
    long handle = self.enter();
    try {
      long copy = event.toNative();
      try {
        tavrixNativeJavaJNI.Interpreter_receive(handle, null, copy, null);
      } finally {
        tavrixNativeJavaJNI.delete_Event(copy);
      }
    } finally {
      self.leave();
    }
  }

  /**
   * Whether the state with this id is in the current configuration. While
   * events are being processed the answer may already be stale; after
   * {@link #waitForStabilization} it is the settled one.
   */
  public boolean isActive(String stateId) {
    Objects.requireNonNull(stateId, "state id is null");
    long handle = self.enter();
    long configuration = 0;
    long id = 0;
    long state = 0;
    try {
      configuration = tavrixNativeJavaJNI.Interpreter_getConfiguration(handle, null);
      // States are looked up only in a non-empty configuration: by then the
      // start-up, which changes the document, has given way to the lookup
      // tables that stay as they are for the whole run.
      if (SupportJNI.nodeSetSize(configuration) == 0) return false;
      id = SupportJNI.newString(stateId);
      state = tavrixNativeJavaJNI.Interpreter_getState(handle, null, id);
      return tavrixNativeJavaJNI.Interpreter_isMember(state, configuration);
    } finally {
      SupportJNI.deleteNode(state);
      SupportJNI.deleteString(id);
      SupportJNI.deleteNodeSet(configuration);
      self.leave();
    }
  }

  /**
   * Checks the document's structure, logging each finding (standard error);
   * true when it passes every check. Only before start or interpret, or
   * after interpret has returned.
   */
  public boolean validate() {
    long handle = self.enterDocumentRead("validate");
    try {
      return tavrixNativeJavaJNI.Interpreter_validate(handle, null);
    } finally {
      self.leaveDocumentRead();
    }
  }

  /** The root's name attribute, or a generated UUID when it has none. */
  public String getName() {
    self.checkOpen();
    return name;
  }

  /**
   * The session id of the run: empty before start or interpret, and until
   * the start-up has set it (at the latest once waitForStabilization has
   * returned).
   */
  public String getSessionId() {
    synchronized (this) {
      if (sessionId != null) return sessionId;
    }
    long handle = self.enter();
    try {
      if (self.run() == NativeInterpreter.Run.NOT_STARTED) return "";
      if (!self.settled()) {
        // A state entered means the start-up set the session id before it.
        long configuration = tavrixNativeJavaJNI.Interpreter_getConfiguration(handle, null);
        boolean entered = SupportJNI.nodeSetSize(configuration) > 0;
        SupportJNI.deleteNodeSet(configuration);
        if (!entered) return "";
        self.markSettled();
      }
      String id = SupportJNI.readString(tavrixNativeJavaJNI.Interpreter_getSessionId(handle, null));
      synchronized (this) {
        sessionId = id;
      }
      return id;
    } finally {
      self.leave();
    }
  }

  /** The path or URL the document was loaded from. */
  public String getLocation() {
    self.checkOpen();
    return location;
  }

  /**
   * Stops the machine (exiting its active states) and frees the native
   * interpreter; see the class comment for a close during a long call.
   * Closing again does nothing.
   */
  @Override
  public void close() {
    cleanable.clean();
  }

  @Override
  public String toString() {
    return "Interpreter[" + name + " from " + location + "]";
  }
}
