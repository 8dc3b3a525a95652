// Native methods of org.tavrix.tavrixNativeJavaJNI over the interpreter.
#include <string>

#include "JavaSupport.h"
#include "org_tavrix_tavrixNativeJavaJNI.h"
#include "tavrix/Interpreter.h"

using namespace tavrix;
using namespace tavrix::java;

extern "C" {

// JNI spells an underscore in a method name as _1, so this export is new_Interpreter on the Java
// side and must keep matching that declaration to be found. The string handle is only read here
// and stays the caller's; the returned handle is the caller's too, to be given back through
// delete_Interpreter.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1Interpreter(JNIEnv* env, jclass,
                                                                             jlong url) {
  // A JNI throw only leaves an exception pending while native code runs on, so the return is what
  // keeps the null string from being dereferenced below.
  if (url == 0) {
    throwNullPointer(env, kNullStringRef);
    return 0;
  }
  // The construction sits inside guarded because a C++ exception must not unwind into the JVM's
  // frames.
  return guarded(env, jlong(0),
                 [&] { return toHandle(new Interpreter(*fromHandle<std::string>(url))); });
}

// The destructor stops and joins the interpreter's own thread, if any.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_delete_1Interpreter(JNIEnv*, jclass,
                                                                               jlong self) {
  // Handles obtained from getName and getSessionId point into this object and are dead after this
  // call.
  delete fromHandle<Interpreter>(self);
}

// The unnamed jobject is the Java wrapper of self. Passing it along keeps the wrapper reachable
// during the call, so its finalizer cannot delete the native object in the meantime.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1start(JNIEnv* env,
                                                                              jclass, jlong self,
                                                                              jobject) {
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    guardedVoid(env, [&] { interpreter->start(); });
}

// Stopping does not release the handle; it still has to go to delete_Interpreter.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1stop(JNIEnv*, jclass,
                                                                             jlong self,
                                                                             jobject) {
  if (Interpreter* interpreter = fromHandle<Interpreter>(self)) interpreter->stop();
}

// Runs the state machine on the calling Java thread until it ends.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1run(JNIEnv* env, jclass,
                                                                            jlong instance) {
  // A 0 handle is a silent no-op, as it is for the methods that take self.
  if (instance == 0) return;
  // The pointer travels as void*, which carries no type, so the handle must be one that was made
  // from an Interpreter pointer.
  guardedVoid(env, [&] { Interpreter::run(fromHandle<void>(instance)); });
}

// Unlike run, this calls a member through a typed pointer and also receives the Java wrapper.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1interpret(JNIEnv* env,
                                                                                  jclass,
                                                                                  jlong self,
                                                                                  jobject) {
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    guardedVoid(env, [&] { interpreter->interpret(); });
}

// False has more than one meaning for the caller: the document did not validate, or the handle was
// 0.
JNIEXPORT jboolean JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1validate(
    JNIEnv* env, jclass, jlong self, jobject) {
  Interpreter* interpreter = fromHandle<Interpreter>(self);
  if (!interpreter) return JNI_FALSE;
  // Both branches are converted to jboolean so that the lambda's result has the same type as the
  // fallback value.
  return guarded(env, jboolean(JNI_FALSE),
                 [&] { return interpreter->validate() ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE); });
}

// The signature has no time limit, so the Java caller cannot bound this wait.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1waitForStabilization(
    JNIEnv*, jclass, jlong self, jobject) {
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    interpreter->waitForStabilization();
}

// Both queue a copy: the caller keeps (and may delete) its event at once.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1receive(
    JNIEnv* env, jclass, jlong self, jobject, jlong event, jobject) {
  // The event is tested before self: a 0 event throws even when self is 0 as well, while a valid
  // event sent to a 0 interpreter is dropped silently.
  if (event == 0) {
    throwNullPointer(env, kNullEventRef);
    return;
  }
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    guardedVoid(env, [&] { interpreter->receive(*fromHandle<Event>(event)); });
}

// Follows the same order of null tests as receive and differs only in the interpreter method that
// takes the event.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1receiveInternal(
    JNIEnv* env, jclass, jlong self, jobject, jlong event, jobject) {
  if (event == 0) {
    throwNullPointer(env, kNullEventRef);
    return;
  }
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    guardedVoid(env, [&] { interpreter->receiveInternal(*fromHandle<Event>(event)); });
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1getConfiguration(
    JNIEnv* env, jclass, jlong self, jobject) {
  Interpreter* interpreter = fromHandle<Interpreter>(self);
  if (!interpreter) return 0;
  // The result is a separate object owned by the caller: it shows the configuration at the time of
  // the call and does not follow later changes.
  return guarded(env, jlong(0), [&] { return heapCopy(interpreter->getConfiguration()); });
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1getState(
    JNIEnv* env, jclass, jlong self, jobject, jlong stateId) {
  // Comes before the test of self, so a 0 state id throws whatever the interpreter handle is.
  if (stateId == 0) {
    throwNullPointer(env, kNullStringRef);
    return 0;
  }
  Interpreter* interpreter = fromHandle<Interpreter>(self);
  if (!interpreter) return 0;
  // The lookup and the copy both run inside guarded; the caller owns the returned handle and has
  // to release it.
  return guarded(env, jlong(0), [&] {
    return heapCopy(interpreter->getState(*fromHandle<std::string>(stateId)));
  });
}

// Name and session id are handed out as the members' own addresses.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1getName(JNIEnv*, jclass,
                                                                                 jlong self,
                                                                                 jobject) {
  Interpreter* interpreter = fromHandle<Interpreter>(self);
  // A borrowed handle: Java must not delete it or use it after the interpreter is gone. Taking the
  // address works only because getName returns a reference.
  return interpreter ? toHandle(&interpreter->getName()) : 0;
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1getSessionId(
    JNIEnv*, jclass, jlong self, jobject) {
  Interpreter* interpreter = fromHandle<Interpreter>(self);
  // Borrowed in the same way as the name, with the interpreter's lifetime as its limit.
  return interpreter ? toHandle(&interpreter->getSessionId()) : 0;
}

// A static method, so there is no self. Both arguments are dereferenced and both are therefore
// tested, the node first: if both are 0, the exception carries the node message.
JNIEXPORT jboolean JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1isMember(
    JNIEnv* env, jclass, jlong node, jlong nodeSet) {
  if (node == 0) {
    throwNullPointer(env, kNullNodeRef);
    return JNI_FALSE;
  }
  if (nodeSet == 0) {
    throwNullPointer(env, kNullNodeSetRef);
    return JNI_FALSE;
  }
  return Interpreter::isMember(*fromHandle<dom::Node>(node), *fromHandle<dom::NodeSet>(nodeSet))
             ? JNI_TRUE
             : JNI_FALSE;
}

// The name reads dump__SWIG_0 in Java. The numbered suffixes keep the overloads of dump apart;
// this one works on a whole interpreter.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1dump_1_1SWIG_10(
    JNIEnv* env, jclass, jlong self, jobject) {
  if (Interpreter* interpreter = fromHandle<Interpreter>(self))
    guardedVoid(env, [&] { interpreter->dump(); });
}

// The static overload for a single node. A 0 node throws here, whereas a 0 interpreter in the
// overload above is ignored.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1dump_1_1SWIG_11(
    JNIEnv* env, jclass, jlong node, jint level) {
  if (node == 0) {
    throwNullPointer(env, kNullNodeRef);
    return;
  }
  guardedVoid(env, [&] { Interpreter::dump(*fromHandle<dom::Node>(node), level); });
}

// Same as the previous overload, with the level left to the C++ side.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Interpreter_1dump_1_1SWIG_12(
    JNIEnv* env, jclass, jlong node) {
  if (node == 0) {
    throwNullPointer(env, kNullNodeRef);
    return;
  }
  guardedVoid(env, [&] { Interpreter::dump(*fromHandle<dom::Node>(node)); });
}

}  // extern "C"
