// Natives of org.tavrix.SupportJNI: native strings made from Java text and
// read back, freeing the copies that the binding's methods return, and the
// few queries the Java classes need beside the binding's methods.
#include <cstdint>
#include <map>
#include <string>

#include "JavaSupport.h"
#include "org_tavrix_SupportJNI.h"
#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"
#include "tavrix/dom/Dom.h"

using namespace tavrix;
using namespace tavrix::java;

namespace {

typedef std::map<std::string, std::string> StringMap;
typedef std::map<std::string, Data> DataMap;

// The bytes of a Java byte array (UTF-8 text encoded by the Java side).
std::string fromBytes(JNIEnv* env, jbyteArray bytes) {
  jsize length = env->GetArrayLength(bytes);
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(&text[0]));
  return text;
}

// A new Java byte array holding the text; null with OutOfMemoryError pending
// when the Java heap has no room for it.
jbyteArray toBytes(JNIEnv* env, const std::string& text) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(text.size()));
  if (bytes != nullptr && !text.empty())
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()),
                            reinterpret_cast<const jbyte*>(text.data()));
  return bytes;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_org_tavrix_SupportJNI_newStringBytes(JNIEnv* env, jclass,
                                                                  jbyteArray utf8) {
  return guarded(env, jlong(0), [&] { return toHandle(new std::string(fromBytes(env, utf8))); });
}

JNIEXPORT jbyteArray JNICALL Java_org_tavrix_SupportJNI_stringBytes(JNIEnv* env, jclass,
                                                                    jlong text) {
  if (text == 0) return nullptr;
  return toBytes(env, *fromHandle<std::string>(text));
}

JNIEXPORT void JNICALL Java_org_tavrix_SupportJNI_deleteString(JNIEnv*, jclass, jlong text) {
  delete fromHandle<std::string>(text);
}

JNIEXPORT void JNICALL Java_org_tavrix_SupportJNI_deleteNode(JNIEnv*, jclass, jlong node) {
  delete fromHandle<dom::Node>(node);
}

JNIEXPORT void JNICALL Java_org_tavrix_SupportJNI_deleteNodeSet(JNIEnv*, jclass,
                                                                jlong nodeSet) {
  delete fromHandle<dom::NodeSet>(nodeSet);
}

JNIEXPORT void JNICALL Java_org_tavrix_SupportJNI_deleteStringMap(JNIEnv*, jclass,
                                                                  jlong map) {
  delete fromHandle<StringMap>(map);
}

JNIEXPORT jint JNICALL Java_org_tavrix_SupportJNI_nodeSetSize(JNIEnv*, jclass, jlong nodeSet) {
  if (nodeSet == 0) return 0;
  return static_cast<jint>(fromHandle<dom::NodeSet>(nodeSet)->size());
}

// Payload entries are literal text (VERBATIM), never expressions that a data
// model would evaluate.
JNIEXPORT void JNICALL Java_org_tavrix_SupportJNI_putDataAtomBytes(JNIEnv* env, jclass,
                                                                   jlong map, jbyteArray key,
                                                                   jbyteArray atom) {
  if (map == 0) return;
  guardedVoid(env, [&] {
    (*fromHandle<DataMap>(map))[fromBytes(env, key)] = Data(fromBytes(env, atom), Data::VERBATIM);
  });
}

// A document that could not be read or parsed, one without an scxml root and
// one whose root holds no state all leave the interpreter without an initial
// state: a machine that would end (or wait) at once without entering any.
JNIEXPORT jboolean JNICALL Java_org_tavrix_SupportJNI_hasStateChart(JNIEnv* env, jclass,
                                                                    jlong interpreter) {
  if (interpreter == 0) return JNI_FALSE;
  Interpreter* self = fromHandle<Interpreter>(interpreter);
  return guarded(env, jboolean(JNI_FALSE), [&] {
    return self->getInitialState().isNull() ? jboolean(JNI_FALSE) : jboolean(JNI_TRUE);
  });
}

// The binding's Interpreter_start gives no result; the Java class needs to
// know whether the run was started (false after an error line: no thread or
// descriptors for it, or started before).
JNIEXPORT jboolean JNICALL Java_org_tavrix_SupportJNI_start(JNIEnv* env, jclass,
                                                          jlong interpreter) {
  if (interpreter == 0) return JNI_FALSE;
  Interpreter* self = fromHandle<Interpreter>(interpreter);
  return guarded(env, jboolean(JNI_FALSE),
                 [&] { return self->start() ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE); });
}

}  // extern "C"
