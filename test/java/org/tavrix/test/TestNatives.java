// Test-only access to the text and values behind binding handles, capture of native stdout, and the descriptor limit.
package org.tavrix.test;

import java.nio.charset.StandardCharsets;

/** Helpers the binding itself does not offer: its methods take and return handles only. */
public final class TestNatives {
  static {
    System.loadLibrary("tavrixJAVA_testsupport");
  }

  private TestNatives() {}

  private static byte[] utf8(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  private static String text(byte[] bytes) {
    return new String(bytes, StandardCharsets.UTF_8);
  }

  private static native long newString(byte[] text);
  private static native byte[] stringBytes(long handle);
  public static native long newUInt(long value);
  public static native long readUInt(long handle);
  public static native long newStringMap();
  private static native void putStringMapBytes(long map, byte[] key, byte[] value);
  private static native byte[] stringMapBytes(long map);
  private static native void putDataMapBytes(long map, byte[] key, byte[] atom);
  private static native byte[] dataMapBytes(long map);
  private static native void appendDataListBytes(long list, byte[] atom);
  public static native int dataListSize(long list);
  private static native void setAutoForwardRaw(byte[] library, long self, int value);
  private static native void beginCaptureBytes(byte[] path);
  private static native byte[] endCaptureBytes();

  /** A new native string holding the text (never freed: tests are short-lived). */
  public static long str(String text) {
    return newString(utf8(text));
  }

  public static String read(long stringHandle) {
    return text(stringBytes(stringHandle));
  }

  public static void putStringMap(long map, String key, String value) {
    putStringMapBytes(map, utf8(key), utf8(value));
  }

  /** "key=value" pairs in key order, joined by ';'. */
  public static String readStringMap(long map) {
    return text(stringMapBytes(map));
  }

  public static void putDataMap(long map, String key, String atom) {
    putDataMapBytes(map, utf8(key), utf8(atom));
  }

  /** "key=atom" pairs in key order, joined by ';'. */
  public static String readDataMap(long map) {
    return text(dataMapBytes(map));
  }

  public static void appendDataList(long list, String atom) {
    appendDataListBytes(list, utf8(atom));
  }

  public static void setAutoForwardRaw(String libraryPath, long self, int value) {
    setAutoForwardRaw(utf8(libraryPath), self, value);
  }

  /** Native standard output goes to the file until endCapture returns its text. */
  public static void beginCapture(String path) {
    System.out.flush();
    beginCaptureBytes(utf8(path));
  }

  public static String endCapture() {
    return text(endCaptureBytes());
  }

  /** Sets the process's soft limit of open file descriptors; returns the one it had, or -1. */
  public static native long setOpenFileLimit(long soft);
}
