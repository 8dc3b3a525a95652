// Natives beside the binding's: native strings from Java text and back, and freeing the copies its methods return.
package org.tavrix;

import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * Works on raw handles, as {@link tavrixNativeJavaJNI} does: a handle must be
 * 0 or a live object of the kind the method names. The classes
 * {@link Interpreter} and {@link Event} use these methods and need no handles.
 *
 * <p>The copies that the binding's getters return (strings, nodes, node sets,
 * string maps) belong to the caller; the {@code delete} methods free them and
 * ignore 0. Never pass them a handle that points into a living object
 * ({@code Data_compound_get}, {@code Data_array_get}, {@code Interpreter_getName},
 * {@code Interpreter_getSessionId}).
 */
public final class SupportJNI {
  static {
    System.loadLibrary("tavrixJAVA_support");
  }

  private SupportJNI() {}

  private static native long newStringBytes(byte[] utf8);

  private static native byte[] stringBytes(long text);

  private static native void putDataAtomBytes(long dataMap, byte[] key, byte[] atom);

  /** A new native string holding the text in UTF-8; free it with {@link #deleteString}. */
  public static long newString(String text) {
    Objects.requireNonNull(text, "text is null");
    return newStringBytes(text.getBytes(StandardCharsets.UTF_8));
  }

  /** The text of a native string, read as UTF-8; null for handle 0. */
  public static String readString(long text) {
    byte[] bytes = stringBytes(text);
    return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
  }

  public static native void deleteString(long text);

  public static native void deleteNode(long node);

  public static native void deleteNodeSet(long nodeSet);

  public static native void deleteStringMap(long map);

  /** The number of nodes in a node set; 0 for handle 0. */
  public static native int nodeSetSize(long nodeSet);

  /**
   * Sets the entry {@code key} of a data map (the handle that
   * {@code Data_compound_get} returns) to the literal text {@code atom}.
   */
  public static void putDataAtom(long dataMap, String key, String atom) {
    Objects.requireNonNull(key, "key is null");
    Objects.requireNonNull(atom, "atom is null");
    putDataAtomBytes(dataMap, key.getBytes(StandardCharsets.UTF_8),
        atom.getBytes(StandardCharsets.UTF_8));
  }

  /**
   * Whether an interpreter made by {@code new_Interpreter}, and not yet
   * started, has a state chart to run: a document with an initial state.
   */
  public static native boolean hasStateChart(long interpreter);

  /**
   * Starts an interpreter's run on a thread of its own, as
   * {@code Interpreter_start} does, and tells whether it was started: false,
   * after an error line, when it could not get a thread or the file
   * descriptors its run needs, or was started before.
   */
  public static native boolean start(long interpreter);
}
