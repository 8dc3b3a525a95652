// Assertions for the binding tests.
package org.tavrix.test;

import java.util.Objects;

final class Check {
  private Check() {}

  interface Call {
    void run() throws Exception;
  }

  static void isTrue(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  static void equal(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual))
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
  }

  static void notEqual(Object unexpected, Object actual, String what) {
    if (Objects.equals(unexpected, actual))
      throw new AssertionError(what + ": did not expect <" + actual + ">");
  }

  static void contains(String text, String part, String what) {
    if (text == null || !text.contains(part))
      throw new AssertionError(what + ": <" + text + "> does not contain <" + part + ">");
  }

  /** The call must raise a NullPointerException with exactly this message. */
  static void raisesNull(String message, String what, Call call) {
    try {
      call.run();
    } catch (NullPointerException e) {
      equal(message, e.getMessage(), what + ": exception message");
      return;
    } catch (Exception e) {
      throw new AssertionError(what + ": unexpected " + e, e);
    }
    throw new AssertionError(what + ": no NullPointerException");
  }

  /** The call must return without raising anything. */
  static void quiet(String what, Call call) {
    try {
      call.run();
    } catch (Exception e) {
      throw new AssertionError(what + ": unexpected " + e, e);
    }
  }
}
