// Checks the binding class declares exactly the expected native methods, with their signatures.
package org.tavrix.test;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.TreeMap;
import org.tavrix.tavrixNativeJavaJNI;

final class ExportsTest {
  private ExportsTest() {}

  private static char code(Class<?> type) {
    if (type == long.class) return 'J';
    if (type == int.class) return 'I';
    if (type == boolean.class) return 'Z';
    if (type == void.class) return 'V';
    if (type == Object.class) return 'O';
    return '?';
  }

  static void testDeclaredNatives() throws Exception {
    TreeMap<String, String> expected = new TreeMap<>();
    for (String line : Files.readAllLines(Paths.get(System.getProperty("tavrix.natives")),
             StandardCharsets.UTF_8)) {
      if (line.isEmpty() || line.startsWith("#")) continue;
      String[] parts = line.split(" ");
      expected.put(parts[0], parts[1]);
    }
    TreeMap<String, String> declared = new TreeMap<>();
    for (Method method : tavrixNativeJavaJNI.class.getDeclaredMethods()) {
      int modifiers = method.getModifiers();
      if (!Modifier.isNative(modifiers)) continue;
      Check.isTrue(Modifier.isStatic(modifiers) && Modifier.isPublic(modifiers),
          method.getName() + " is public static");
      StringBuilder signature = new StringBuilder("(");
      for (Class<?> parameter : method.getParameterTypes()) signature.append(code(parameter));
      signature.append(')').append(code(method.getReturnType()));
      Check.isTrue(declared.put(method.getName(), signature.toString()) == null,
          method.getName() + " is not overloaded");
    }
    Check.equal(expected, declared, "native methods");
  }
}
