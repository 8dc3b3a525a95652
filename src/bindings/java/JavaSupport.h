// Handles, heap copies and Java exceptions shared by the native methods of the Java binding.
#pragma once

#include <jni.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tavrix {
namespace java {

// Messages of the NullPointerException raised for a 0 handle.
constexpr const char* kNullStringRef = "std::string const & reference is null";
constexpr const char* kNullString = "Attempt to dereference null std::string";
constexpr const char* kNullNode = "Attempt to dereference null Arabica::DOM::Node< std::string >";
constexpr const char* kNullStringMap =
    "Attempt to dereference null std::map< std::string,std::string >";
constexpr const char* kNullUInt = "Attempt to dereference null uint32_t";
constexpr const char* kNullEventRef = "tavrix::Event & reference is null";
constexpr const char* kNullNodeRef =
    "Arabica::DOM::Node< std::string > const & reference is null";
constexpr const char* kNullNodeSetRef =
    "Arabica::XPath::NodeSet< std::string > const & reference is null";

// A handle is the object's address; 0 stands for no object.
template <typename T>
inline T* fromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <typename T>
inline jlong toHandle(T* object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

// A by-value result moved into a new heap object that the Java side keeps.
template <typename T>
inline jlong heapCopy(T&& value) {
  return toHandle(new std::decay_t<T>(std::forward<T>(value)));
}

inline void throwJava(JNIEnv* env, const char* className, const char* message) {
  env->ExceptionClear();
  jclass cls = env->FindClass(className);
  if (cls) env->ThrowNew(cls, message);
}

inline void throwNullPointer(JNIEnv* env, const char* message) {
  throwJava(env, "java/lang/NullPointerException", message);
}

// Runs one method body. A C++ exception must not unwind into the virtual
// machine; the only one the forwarded operations can raise is an exhausted
// native heap, which Java sees as an OutOfMemoryError.
template <typename R, typename Body>
inline R guarded(JNIEnv* env, R zero, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throwJava(env, "java/lang/OutOfMemoryError", "native heap exhausted");
    return zero;
  }
}

template <typename Body>
inline void guardedVoid(JNIEnv* env, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    throwJava(env, "java/lang/OutOfMemoryError", "native heap exhausted");
  }
}

}  // namespace java
}  // namespace tavrix
