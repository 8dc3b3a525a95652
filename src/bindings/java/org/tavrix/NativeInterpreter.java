// The native interpreter behind an Interpreter: the calls inside it, how its run goes, and when it is deleted.
package org.tavrix;

/**
 * Every call into the native interpreter is counted while it is inside, so
 * the native object is never deleted while a thread is in it or on its way
 * in. Short calls (those that return promptly) are waited for by close();
 * long calls (interpret, and the native wait of the watcher thread, which
 * last until the machine stops or settles) are not: while one is inside,
 * close() only refuses further calls, and the last long call to leave
 * deletes the native interpreter.
 *
 * <p>Threads that wait for stability do not wait inside the native
 * interpreter: a watcher thread does, one wait at a time, and each waiting
 * thread returns once a native wait that began after its request has ended,
 * or throws once the interpreter is closed.
 *
 * <p>It refers to nothing of the {@link Interpreter} that holds it, and nor
 * does its watcher thread: the collector's action that closes an unreachable
 * Interpreter holds this object alone.
 *
 * <p>All fields are guarded by this object's monitor.
 */
final class NativeInterpreter {
  enum Run { NOT_STARTED, STARTED, INTERPRETING, ENDED }

  private long handle;  // 0 once deleted
  private boolean closed;
  private int shortCalls;
  private int longCalls;
  private int documentReads;  // short calls that read the document
  private Run run = Run.NOT_STARTED;
  private boolean settled;  // the start-up has set the session id
  private int stabilityRequests;  // tickets handed out, numbered from 1
  private int stabilityServed;  // every ticket up to this one is served
  private boolean watching;  // the watcher thread exists
  private final String watcherName;

  NativeInterpreter(long handle, String name) {
    this.handle = handle;
    this.watcherName = "tavrix stability watcher " + name;
  }

  private void ensureOpen() {
    if (closed) throw new IllegalStateException("the interpreter is closed");
  }

  /** Waits on the monitor; an interrupt is kept for later, not acted on. */
  private boolean waitQuietly(boolean interrupted) {
    try {
      wait();
    } catch (InterruptedException e) {
      return true;
    }
    return interrupted;
  }

  synchronized void checkOpen() {
    ensureOpen();
  }

  synchronized long enter() {
    ensureOpen();
    shortCalls++;
    return handle;
  }

  synchronized void leave() {
    if (--shortCalls == 0) notifyAll();
  }

  /** A short call that reads the document: only while the machine does not run. */
  synchronized long enterDocumentRead(String what) {
    ensureOpen();
    if (run == Run.STARTED || run == Run.INTERPRETING)
      throw new IllegalStateException(what + " reads the document, which a running interpreter "
          + "changes: call it before start or interpret");
    documentReads++;
    shortCalls++;
    return handle;
  }

  synchronized void leaveDocumentRead() {
    documentReads--;
    leave();
  }

  /**
   * Marks the run as begun (STARTED for start, INTERPRETING for interpret)
   * once no thread reads the document any more; start is a short call,
   * interpret a long one.
   */
  synchronized long enterRun(Run next) {
    boolean interrupted = false;
    try {
      while (true) {
        ensureOpen();
        if (run != Run.NOT_STARTED)
          throw new IllegalStateException("the interpreter has already been started or run");
        if (documentReads == 0) break;
        interrupted = waitQuietly(interrupted);
      }
    } finally {
      if (interrupted) Thread.currentThread().interrupt();
    }
    run = next;
    if (next == Run.INTERPRETING) {
      longCalls++;
    } else {
      shortCalls++;
    }
    return handle;
  }

  /** The end of interpret: the run is over and its session id may be read. */
  void leaveInterpret() {
    synchronized (this) {
      run = Run.ENDED;
      settled = true;
    }
    leaveLong();
  }

  private void leaveLong() {
    long doomed = 0;
    synchronized (this) {
      longCalls--;
      notifyAll();
      if (closed && shortCalls == 0 && longCalls == 0) {
        doomed = handle;
        handle = 0;
      }
    }
    if (doomed != 0) tavrixNativeJavaJNI.delete_Interpreter(doomed);
  }

  synchronized Run run() {
    return run;
  }

  synchronized boolean settled() {
    return settled;
  }

  synchronized void markSettled() {
    settled = true;
  }

  /** Blocks until the machine has settled after this call began; see the class comment. */
  void awaitStability() throws InterruptedException {
    synchronized (this) {
      ensureOpen();
      if (run == Run.NOT_STARTED)
        throw new IllegalStateException(
            "waitForStabilization before start or interpret: the machine is not running");
      if (run == Run.ENDED) return;
      int ticket = ++stabilityRequests;
      if (watching) {
        notifyAll();
      } else {
        Thread watcher = new Thread(this::watch, watcherName);
        watcher.setDaemon(true);
        watcher.start();
        watching = true;
      }
      while (stabilityServed < ticket) {
        if (closed)
          throw new IllegalStateException("the interpreter was closed while waiting for stabilization");
        wait();
      }
      settled = true;
    }
  }

  /** The watcher thread: one native wait for every batch of requests, until closed. */
  private void watch() {
    while (true) {
      long self;
      int covers;
      synchronized (this) {
        boolean interrupted = false;
        while (!closed && stabilityServed == stabilityRequests) interrupted = waitQuietly(interrupted);
        if (closed) {
          watching = false;
          return;
        }
        covers = stabilityRequests;
        longCalls++;
        self = handle;
      }
      try {
        tavrixNativeJavaJNI.Interpreter_waitForStabilization(self, null);
      } finally {
        synchronized (this) {
          stabilityServed = covers;
        }
        leaveLong();
      }
    }
  }

  /**
   * Refuses every further call, then deletes the native interpreter once the
   * short calls inside have left, or leaves that to the last long call.
   */
  void close() {
    long doomed;
    synchronized (this) {
      if (closed) return;
      closed = true;
      notifyAll();
      boolean interrupted = false;
      while (shortCalls > 0) interrupted = waitQuietly(interrupted);
      if (interrupted) Thread.currentThread().interrupt();
      if (longCalls > 0) return;
      doomed = handle;
      handle = 0;
    }
    tavrixNativeJavaJNI.delete_Interpreter(doomed);
  }
}
