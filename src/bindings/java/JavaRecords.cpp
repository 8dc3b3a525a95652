// Native methods of org.tavrix.tavrixNativeJavaJNI over the message records.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "JavaSupport.h"
#include "org_tavrix_tavrixNativeJavaJNI.h"
#include "tavrix/Message.h"

using namespace tavrix;
using namespace tavrix::java;

namespace {

typedef std::map<std::string, std::string> StringMap;

// Setter of a field carried by handle: the value is tested first (even when
// the record handle is 0), copied, and assigned only to a live record.
// Without a message a 0 value handle is ignored.
template <typename Record, typename Value>
void setField(JNIEnv* env, jlong self, jlong value, Value Record::*field,
              const char* nullMessage) {
  // Copying a string, map or node can throw, so the whole body runs under guardedVoid. Record is
  // deduced from the member pointer, which means that self is read as a pointer to the class that
  // declares the field; a handle of a derived record has to go through the upcast functions first.
  guardedVoid(env, [&] {
    if (value == 0) {
      // The setters of Data::compound and Data::array pass nullptr as the message; the other
      // callers pass a text and so raise an exception for 0.
      if (nullMessage) throwNullPointer(env, nullMessage);
      return;
    }
    // The copy is complete before the record is touched, so a copy that throws leaves the old
    // field value in place. It also covers a value that lives inside the field being replaced:
    // when a record's compound is set to the compound of one of its own children, assigning
    // directly would destroy the source during the assignment.
    Value copy(*fromHandle<Value>(value));
    if (Record* record = fromHandle<Record>(self)) record->*field = std::move(copy);
  });
}

// Getter returning a new heap copy of the field.
template <typename Record, typename Value>
jlong getFieldCopy(JNIEnv* env, jlong self, Value Record::*field) {
  // A 0 record gives 0 without an exception. Each call makes another object, which the caller owns
  // and has to release.
  return guarded(env, jlong(0), [&]() -> jlong {
    Record* record = fromHandle<Record>(self);
    // The Value temporary detaches the result from the record, so changing the returned object has
    // no effect on the record until it is passed to the matching setter.
    return record ? heapCopy(Value(record->*field)) : 0;
  });
}

// Getter returning the field's own address.
template <typename Record, typename Value>
jlong getFieldAddress(jlong self, Value Record::*field) {
  // The handle is borrowed: it must not be deleted, and it dies with the record. Changes made
  // through it change the record itself. setField assigns to the field in place, so the address
  // stays valid after a set, although the contents behind it are replaced.
  Record* record = fromHandle<Record>(self);
  return record ? toHandle(&(record->*field)) : 0;
}

// Record does not occur in the parameters, so callers have to name it, as in fromXML<Event>. The
// handle that comes back points to exactly that class and fits only the methods of that class, or
// an upcast.
template <typename Record>
jlong fromXML(JNIEnv* env, jlong text) {
  // The text is dereferenced below, so 0 is turned into a Java exception first; the return is
  // needed because native code continues after a JNI throw.
  if (text == 0) {
    throwNullPointer(env, kNullStringRef);
    return 0;
  }
  return guarded(env, jlong(0),
                 [&] { return heapCopy(Record::fromXML(*fromHandle<std::string>(text))); });
}

// The form follows the class named by the method, not the record's own class.
template <typename Record>
jlong toDocument(JNIEnv* env, jlong self) {
  // A 0 record gives 0 and no exception; otherwise the document handle belongs to the caller.
  return guarded(env, jlong(0), [&]() -> jlong {
    Record* record = fromHandle<Record>(self);
    return record ? heapCopy(record->toDocument()) : 0;
  });
}

// Writes the record as it is at the time of the call. The string is a separate heap object owned
// by the caller, so later setters do not alter it.
template <typename Record>
jlong toXMLString(JNIEnv* env, jlong self) {
  return guarded(env, jlong(0), [&]() -> jlong {
    Record* record = fromHandle<Record>(self);
    return record ? heapCopy(record->toXMLString()) : 0;
  });
}

}  // namespace

extern "C" {

// ---- constructors, destructors, upcasts ----

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1Data_1_1SWIG_10(JNIEnv* env,
                                                                                 jclass) {
  // The suffix decodes to __SWIG_0, the first of three numbered constructor overloads. Allocation
  // can throw, hence guarded even for an empty record; the handle is released with delete_Data.
  return guarded(env, jlong(0), [] { return toHandle(new Data()); });
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1Data_1_1SWIG_11(
    JNIEnv* env, jclass, jlong atom, jint type) {
  // Only the atom can be missing, since the type arrives as a plain number.
  if (atom == 0) {
    throwNullPointer(env, kNullStringRef);
    return 0;
  }
  return guarded(env, jlong(0), [&] {
    // The Java integer is cast to the enum without a range check, so the caller has to pass one of
    // the values of Data::Type. The string is only read and stays the caller's.
    return toHandle(new Data(*fromHandle<std::string>(atom), static_cast<Data::Type>(type)));
  });
}

// The overload without a type, which is then left to Data's own constructor.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1Data_1_1SWIG_12(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong atom) {
  if (atom == 0) {
    throwNullPointer(env, kNullStringRef);
    return 0;
  }
  return guarded(env, jlong(0),
                 [&] { return toHandle(new Data(*fromHandle<std::string>(atom))); });
}

// The handle is an Event pointer. To use the Data accessors on this record, Java passes the handle
// through Event_SWIGUpcast.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1Event(JNIEnv* env, jclass) {
  return guarded(env, jlong(0), [] { return toHandle(new Event()); });
}

// The inherited fields are not reachable with this handle directly: SendRequest_SWIGUpcast gives
// the handle for the Event accessors, and Event_SWIGUpcast applied to that gives the one for the
// Data accessors.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1SendRequest(JNIEnv* env,
                                                                             jclass) {
  return guarded(env, jlong(0), [] { return toHandle(new SendRequest()); });
}

// Needs the same two upcast steps as a send request before its inherited Event and Data fields can
// be used.
JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_new_1InvokeRequest(JNIEnv* env,
                                                                               jclass) {
  return guarded(env, jlong(0), [] { return toHandle(new InvokeRequest()); });
}

// Deletion goes through the virtual destructor, so a base-class handle of a
// derived record destroys the whole record; 0 is ignored by delete.
JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_delete_1Data(JNIEnv*, jclass,
                                                                        jlong self) {
  delete fromHandle<Data>(self);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_delete_1Event(JNIEnv*, jclass,
                                                                         jlong self) {
  // An upcast handle and the handle it came from name one object, so only one of them may be
  // deleted.
  delete fromHandle<Event>(self);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_delete_1SendRequest(JNIEnv*, jclass,
                                                                               jlong self) {
  // Also ends the life of every handle that was upcast from this one.
  delete fromHandle<SendRequest>(self);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_delete_1InvokeRequest(JNIEnv*, jclass,
                                                                                 jlong self) {
  delete fromHandle<InvokeRequest>(self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1SWIGUpcast(JNIEnv*, jclass,
                                                                              jlong event) {
  // The cast is made on typed pointers because a base class need not start at the same address as
  // the derived object; reusing the number unchanged would rely on the layout. A null pointer
  // stays null, so 0 maps to 0. Nothing is allocated: the result is a second handle to the same
  // record.
  return toHandle(static_cast<Data*>(fromHandle<Event>(event)));
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1SWIGUpcast(
    JNIEnv*, jclass, jlong request) {
  // Goes up one level only, to Event; reaching Data takes Event_SWIGUpcast as a second step.
  return toHandle(static_cast<Event*>(fromHandle<SendRequest>(request)));
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1SWIGUpcast(
    JNIEnv*, jclass, jlong request) {
  // An invoke request is also an Event, so this too stops one level up, and the result shares the
  // lifetime of the request.
  return toHandle(static_cast<Event*>(fromHandle<InvokeRequest>(request)));
}

// ---- Data ----

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1compound_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // No message is given, so a 0 value leaves the present compound as it is and raises nothing.
  setField(env, self, value, &Data::compound, nullptr);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1compound_1get(JNIEnv*, jclass,
                                                                                jlong self,
                                                                                jobject) {
  // Returns the container in place rather than a copy, so nested data can be changed without a set
  // afterwards.
  return getFieldAddress(self, &Data::compound);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1array_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Treats 0 like the compound setter does: the array is kept and no exception is raised.
  setField(env, self, value, &Data::array, nullptr);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1array_1get(JNIEnv*, jclass,
                                                                             jlong self,
                                                                             jobject) {
  // Borrowed from the record, unlike the atom below, which is handed out as a copy.
  return getFieldAddress(self, &Data::array);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1atom_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // A string has to be given: 0 raises an exception, and an empty atom is set by passing a handle
  // to an empty string.
  setField(env, self, value, &Data::atom, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1atom_1get(JNIEnv* env, jclass,
                                                                            jlong self,
                                                                            jobject) {
  // The returned string is the caller's to release, and editing it does not change the record.
  return getFieldCopy(env, self, &Data::atom);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1type_1set(JNIEnv*, jclass,
                                                                           jlong self, jobject,
                                                                           jint value) {
  // The number is stored as the enum without a check of its range; a 0 record is ignored.
  if (Data* record = fromHandle<Data>(self)) record->type = static_cast<Data::Type>(value);
}

JNIEXPORT jint JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1type_1get(JNIEnv*, jclass,
                                                                           jlong self, jobject) {
  Data* record = fromHandle<Data>(self);
  // The 0 returned for a missing record cannot be told from a type whose numeric value is 0.
  return record ? static_cast<jint>(record->type) : 0;
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1toDocument(JNIEnv* env, jclass,
                                                                             jlong self,
                                                                             jobject) {
  return toDocument<Data>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1toXMLString(JNIEnv* env,
                                                                              jclass, jlong self,
                                                                              jobject) {
  return toXMLString<Data>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Data_1fromXML(JNIEnv* env, jclass,
                                                                          jlong text) {
  // Static in Java, so there is no self; a 0 text raises the null string exception.
  return fromXML<Data>(env, text);
}

// ---- Event ----

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1name_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // The member pointer belongs to Event, so a send or invoke request has to be passed by its
  // upcast handle.
  setField(env, self, value, &Event::name, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1name_1get(JNIEnv* env, jclass,
                                                                             jlong self,
                                                                             jobject) {
  return getFieldCopy(env, self, &Event::name);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1type_1set(JNIEnv*, jclass,
                                                                            jlong self, jobject,
                                                                            jint value) {
  // Uses Event's own enum, whose numbers are not interchangeable with those that Data_type_set
  // takes.
  if (Event* record = fromHandle<Event>(self)) record->type = static_cast<Event::Type>(value);
}

JNIEXPORT jint JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1type_1get(JNIEnv*, jclass,
                                                                            jlong self,
                                                                            jobject) {
  Event* record = fromHandle<Event>(self);
  // As with Data's type, a missing record reads as 0.
  return record ? static_cast<jint>(record->type) : 0;
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1origin_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // The string is copied into the event, so the caller may release its own right after the call.
  setField(env, self, value, &Event::origin, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1origin_1get(JNIEnv* env,
                                                                               jclass, jlong self,
                                                                               jobject) {
  return getFieldCopy(env, self, &Event::origin);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1origintype_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Stored separately from origin; setting one leaves the other unchanged.
  setField(env, self, value, &Event::origintype, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1origintype_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &Event::origintype);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1dom_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // A 0 handle is refused with an exception. To clear the field, pass a handle to a null dom::Node
  // instead.
  setField(env, self, value, &Event::dom, kNullNode);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1dom_1get(JNIEnv* env, jclass,
                                                                            jlong self,
                                                                            jobject) {
  // The copy is made even when the field holds a null node, so a non-zero handle does not prove
  // that there is content; the node itself has to be asked.
  return getFieldCopy(env, self, &Event::dom);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1sendid_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Also the way to set the send id of a send request, which has no accessor of its own for it and
  // comes here by its upcast handle.
  setField(env, self, value, &Event::sendid, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1sendid_1get(JNIEnv* env,
                                                                               jclass, jlong self,
                                                                               jobject) {
  return getFieldCopy(env, self, &Event::sendid);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1invokeid_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // An invoke request reaches this field through its upcast handle as well.
  setField(env, self, value, &Event::invokeid, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1invokeid_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &Event::invokeid);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1toDocument(JNIEnv* env,
                                                                              jclass, jlong self,
                                                                              jobject) {
  return toDocument<Event>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1toXMLString(JNIEnv* env,
                                                                               jclass, jlong self,
                                                                               jobject) {
  return toXMLString<Event>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_Event_1fromXML(JNIEnv* env, jclass,
                                                                           jlong text) {
  // Produces a plain Event; text that is to become a send request has to go through
  // SendRequest_fromXML, as an Event handle cannot be turned into a derived one here.
  return fromXML<Event>(env, text);
}

// ---- SendRequest ----

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1target_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Takes a SendRequest handle directly, because the field is declared in that class; the upcast
  // Event handle does not fit here.
  setField(env, self, value, &SendRequest::target, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1target_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &SendRequest::target);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1type_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // This is the string declared in SendRequest, not the enum of the same name in Event. Both exist
  // in one object: the enum is still set through Event_type_set with the upcast handle.
  setField(env, self, value, &SendRequest::type, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1type_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Gives a string handle, whereas Event_type_get returns a plain number.
  return getFieldCopy(env, self, &SendRequest::type);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1delayMs_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // The delay travels as a handle to a native unsigned number, not as the number. For 250 ms Java
  // passes the address of an object that holds 250; passing 250 itself would have it read as an
  // address.
  setField(env, self, value, &SendRequest::delayMs, kNullUInt);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1delayMs_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Even this single number comes back as a heap object that the caller has to release.
  return getFieldCopy(env, self, &SendRequest::delayMs);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1params_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Unlike Data's compound, a 0 handle throws here; the parameters are emptied by passing a handle
  // to an empty map.
  setField(env, self, value, &SendRequest::params, kNullStringMap);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1params_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  // A copy, so an entry added to it reaches the request only after params_set is called with the
  // changed map.
  return getFieldCopy(env, self, &SendRequest::params);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1namelist_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Replaces the whole map; entries from an earlier set are not merged in.
  setField(env, self, value, &SendRequest::namelist, kNullStringMap);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1namelist_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &SendRequest::namelist);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1content_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // The string is copied whole and not interpreted on the way.
  setField(env, self, value, &SendRequest::content, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1content_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &SendRequest::content);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1toDocument(
    JNIEnv* env, jclass, jlong self, jobject) {
  return toDocument<SendRequest>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1toXMLString(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Called with the SendRequest handle, so the method is looked up in SendRequest and not in
  // Event.
  return toXMLString<SendRequest>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_SendRequest_1fromXML(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong text) {
  // The new handle is a SendRequest; the name and send id read from the text are then available
  // through its upcast handle.
  return fromXML<SendRequest>(env, text);
}

// ---- InvokeRequest ----

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1type_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Hides Event's enum in the same way as the string type of a send request does.
  setField(env, self, value, &InvokeRequest::type, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1type_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &InvokeRequest::type);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1src_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // A 0 handle throws; a request without a source is expressed by an empty string.
  setField(env, self, value, &InvokeRequest::src, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1src_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &InvokeRequest::src);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1namelist_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // A single string here, while the field of the same name in SendRequest is a string map; the
  // handles of the two are not interchangeable.
  setField(env, self, value, &InvokeRequest::namelist, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1namelist_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &InvokeRequest::namelist);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1autoForward_1set(
    JNIEnv*, jclass, jlong self, jobject, jboolean value) {
  // A jboolean is an 8-bit number, so the comparison turns every non-zero value into true. The
  // value is passed directly, with no handle to test or copy.
  if (InvokeRequest* record = fromHandle<InvokeRequest>(self)) record->autoForward = value != 0;
}

JNIEXPORT jboolean JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1autoForward_1get(
    JNIEnv*, jclass, jlong self, jobject) {
  InvokeRequest* record = fromHandle<InvokeRequest>(self);
  // The && binds tighter than the ?:, so a missing record is tested before its field is read and
  // gives false, the same answer as a flag that is off.
  return record && record->autoForward ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1finalize_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Follows the rule of Event's dom field: 0 throws, and a null node clears the field.
  setField(env, self, value, &InvokeRequest::finalize, kNullNode);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1finalize_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Returns a non-zero handle for a null node as well, so the caller has to test the node and not
  // the handle.
  return getFieldCopy(env, self, &InvokeRequest::finalize);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1params_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Shares the string map form of a send request's params, including the exception for 0.
  setField(env, self, value, &InvokeRequest::params, kNullStringMap);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1params_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Changes to the returned map have to be written back with params_set.
  return getFieldCopy(env, self, &InvokeRequest::params);
}

JNIEXPORT void JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1content_1set(
    JNIEnv* env, jclass, jlong self, jobject, jlong value) {
  // Declared separately from the content of a send request, so it needs an InvokeRequest handle.
  setField(env, self, value, &InvokeRequest::content, kNullString);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1content_1get(
    JNIEnv* env, jclass, jlong self, jobject) {
  return getFieldCopy(env, self, &InvokeRequest::content);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1toDocument(
    JNIEnv* env, jclass, jlong self, jobject) {
  return toDocument<InvokeRequest>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1toXMLString(
    JNIEnv* env, jclass, jlong self, jobject) {
  // The text is a new string on each call, and each one has to be released by the caller.
  return toXMLString<InvokeRequest>(env, self);
}

JNIEXPORT jlong JNICALL Java_org_tavrix_tavrixNativeJavaJNI_InvokeRequest_1fromXML(JNIEnv* env,
                                                                                   jclass,
                                                                                   jlong text) {
  // The result is released with delete_InvokeRequest, or with the delete method of a base class
  // after an upcast, but not with both.
  return fromXML<InvokeRequest>(env, text);
}

}  // extern "C"
