// Runs one test method of a test class, as one CTest test: exit status 0 when it passes.
package org.tavrix.test;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

public final class TestRunner {
  private TestRunner() {}

  public static void main(String[] args) throws Exception {
    if (args.length != 2) {
      System.err.println("usage: TestRunner <class> <method>");
      System.exit(2);
    }
    Method method = Class.forName(args[0]).getDeclaredMethod(args[1]);
    try {
      method.invoke(null);
    } catch (InvocationTargetException e) {
      System.err.println("FAILED " + args[0] + "." + args[1]);
      e.getCause().printStackTrace();
      System.exit(1);
    }
    System.out.println("PASSED " + args[0] + "." + args[1]);
    System.out.flush();
    // Interpreters' library threads may still run: end without waiting for them.
    Runtime.getRuntime().halt(0);
  }
}
