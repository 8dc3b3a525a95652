// Test-only natives: text and values behind the binding's handles, capture of native standard output, and the process's descriptor limit.
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <string>

#include "org_tavrix_test_TestNatives.h"
#include "tavrix/Message.h"

namespace {

// A handle carries only an address, so the caller must pass each one to a native that expects the
// type it really points to.
typedef std::map<std::string, std::string> StringMap;
typedef std::map<std::string, tavrix::Data> DataMap;
typedef std::list<tavrix::Data> DataList;

// The cast goes through intptr_t because a jlong is 64 bits even where pointers are 32. Nothing
// checks T against the object, and a zero handle becomes a null pointer.
template <typename T>
T* at(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

// The inverse of at(). The object stays on the heap after the native returns, since the number
// handed to Java doesn't own it.
template <typename T>
jlong handleOf(T* object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

// The length comes from the array and not from a terminator, so zero bytes inside the text
// survive.
std::string toStd(JNIEnv* env, jbyteArray bytes) {
  jsize length = env->GetArrayLength(bytes);
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(&text[0]));
  return text;
}

jbyteArray toJava(JNIEnv* env, const std::string& text) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(text.size()));
  // A null array means NewByteArray failed with an exception pending. The copy is then skipped and
  // the null returned, so that Java sees the exception.
  if (bytes && !text.empty())
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()),
                            reinterpret_cast<const jbyte*>(text.data()));
  return bytes;
}

// Duplicate of the original descriptor 1 while a capture runs, otherwise -1.
int savedStdout = -1;
std::string capturePath;

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_org_tavrix_test_TestNatives_newString(JNIEnv* env, jclass,
                                                                   jbyteArray bytes) {
  return handleOf(new std::string(toStd(env, bytes)));
}

JNIEXPORT jbyteArray JNICALL Java_org_tavrix_test_TestNatives_stringBytes(JNIEnv* env, jclass,
                                                                          jlong text) {
  return toJava(env, *at<std::string>(text));
}

// Keeps the low 32 bits: 4294967295 is stored as it is, -1 also becomes 4294967295, and 4294967296
// becomes 0.
JNIEXPORT jlong JNICALL Java_org_tavrix_test_TestNatives_newUInt(JNIEnv*, jclass, jlong value) {
  return handleOf(new uint32_t(static_cast<uint32_t>(value)));
}

JNIEXPORT jlong JNICALL Java_org_tavrix_test_TestNatives_readUInt(JNIEnv*, jclass, jlong value) {
  // Widening from an unsigned type keeps large values positive: 4294967295 comes back as that
  // number, not as -1.
  return static_cast<jlong>(*at<uint32_t>(value));
}

JNIEXPORT jlong JNICALL Java_org_tavrix_test_TestNatives_newStringMap(JNIEnv*, jclass) {
  return handleOf(new StringMap());
}

JNIEXPORT void JNICALL Java_org_tavrix_test_TestNatives_putStringMapBytes(JNIEnv* env, jclass,
                                                                          jlong map,
                                                                          jbyteArray key,
                                                                          jbyteArray value) {
  (*at<StringMap>(map))[toStd(env, key)] = toStd(env, value);
}

// "key=value" pairs in key order, joined by ';'.
JNIEXPORT jbyteArray JNICALL Java_org_tavrix_test_TestNatives_stringMapBytes(JNIEnv* env, jclass,
                                                                             jlong map) {
  std::string text;
  for (const auto& entry : *at<StringMap>(map)) {
    // Empty text marks the first entry. Each entry adds at least "=", so the test holds even for
    // an empty key and value: {"": "", "a": "1"} gives "=;a=1".
    if (!text.empty()) text += ';';
    text += entry.first + "=" + entry.second;
  }
  return toJava(env, text);
}

JNIEXPORT void JNICALL Java_org_tavrix_test_TestNatives_putDataMapBytes(JNIEnv* env, jclass,
                                                                        jlong map, jbyteArray key,
                                                                        jbyteArray atom) {
  (*at<DataMap>(map))[toStd(env, key)] = tavrix::Data(toStd(env, atom), tavrix::Data::VERBATIM);
}

// "key=atom" pairs in key order, joined by ';'.
JNIEXPORT jbyteArray JNICALL Java_org_tavrix_test_TestNatives_dataMapBytes(JNIEnv* env, jclass,
                                                                           jlong map) {
  std::string text;
  for (const auto& entry : *at<DataMap>(map)) {
    if (!text.empty()) text += ';';
    text += entry.first + "=" + entry.second.atom;
  }
  return toJava(env, text);
}

JNIEXPORT void JNICALL Java_org_tavrix_test_TestNatives_appendDataListBytes(JNIEnv* env, jclass,
                                                                            jlong list,
                                                                            jbyteArray atom) {
  at<DataList>(list)->push_back(tavrix::Data(toStd(env, atom), tavrix::Data::VERBATIM));
}

JNIEXPORT jint JNICALL Java_org_tavrix_test_TestNatives_dataListSize(JNIEnv*, jclass,
                                                                     jlong list) {
  return static_cast<jint>(at<DataList>(list)->size());
}

// Calls the binding's autoForward setter with a raw jboolean, as a native
// caller could; Java itself only ever passes 0 or 1.
JNIEXPORT void JNICALL Java_org_tavrix_test_TestNatives_setAutoForwardRaw(JNIEnv* env, jclass cls,
                                                                          jbyteArray library,
                                                                          jlong self,
                                                                          jint value) {
  typedef void (*Setter)(JNIEnv*, jclass, jlong, jobject, jboolean);
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the call
  // reaches the loaded copy and never brings in a second one. Success adds a reference, which
  // dlclose below gives back.
  void* module = dlopen(toStd(env, library).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // In JNI symbol names "_1" stands for an underscore, so the Java method is
  // InvokeRequest_autoForward_set.
  Setter setter = module ? reinterpret_cast<Setter>(dlsym(
                               module, "Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1autoForward_1set"))
                         : nullptr;
  // ThrowNew only marks the exception as pending and native code runs on, hence the return before
  // the null setter could be called.
  if (!setter) {
    jclass error = env->FindClass("java/lang/IllegalStateException");
    if (error) env->ThrowNew(error, "binding library not loaded");
    return;
  }
  // jboolean is an unsigned 8-bit type: 2 arrives as 2, while 256 would arrive as 0.
  setter(env, cls, self, nullptr, static_cast<jboolean>(value));
  dlclose(module);
}

// Standard output of native code goes to a file until endCapture.
JNIEXPORT void JNICALL Java_org_tavrix_test_TestNatives_beginCaptureBytes(JNIEnv* env, jclass,
                                                                          jbyteArray path) {
  // C++ streams and C stdio may each hold buffered text. Both are flushed before the switch, or
  // earlier output would end up in the capture file.
  std::cout.flush();
  fflush(stdout);
  capturePath = toStd(env, path);
  int fd = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The duplicate must be taken before dup2, which closes the old descriptor 1. After dup2,
  // descriptor 1 keeps the file open by itself, so fd can be closed.
  savedStdout = dup(1);
  dup2(fd, 1);
  close(fd);
}

JNIEXPORT jbyteArray JNICALL Java_org_tavrix_test_TestNatives_endCaptureBytes(JNIEnv* env,
                                                                              jclass) {
  // Flushed while descriptor 1 still points to the file; text left in the buffers would otherwise
  // go to the restored output and be missing from the result.
  std::cout.flush();
  fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  savedStdout = -1;
  // Read back by path, because the capture descriptor was write-only and the dup2 above has closed
  // it. Binary mode keeps the bytes unchanged.
  std::ifstream in(capturePath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return toJava(env, text);
}

// Sets the soft limit of open file descriptors of the process (test-only:
// a test that runs them out lowers the limit for its own process); returns
// the limit it had.
JNIEXPORT jlong JNICALL Java_org_tavrix_test_TestNatives_setOpenFileLimit(JNIEnv*, jclass,
                                                                          jlong soft) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  jlong previous = static_cast<jlong>(limit.rlim_cur);
  limit.rlim_cur = static_cast<rlim_t>(soft);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  return previous;
}

}  // extern "C"
