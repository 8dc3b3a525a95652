// The native methods of the tavrix Java binding: records and interpreters as handles.
package org.tavrix;

/**
 * Every native object crosses as a {@code long} handle (its address, 0 for none).
 * A parameter of type {@code Object} that follows a handle is the Java object
 * that holds that handle; the native side never reads it, so null is fine.
 *
 * Objects made by the {@code new_*} and {@code *_fromXML} methods belong to the
 * caller until the matching {@code delete_*} method. The handles returned by
 * {@code Data_compound_get}, {@code Data_array_get}, {@code Interpreter_getName}
 * and {@code Interpreter_getSessionId} point into a living object. Every other
 * returned handle is a fresh copy that nothing here frees.
 */
public class tavrixNativeJavaJNI {
  static {
    System.loadLibrary("tavrixJAVA_wrap");
  }

  private tavrixNativeJavaJNI() {}

  // ---- Data ----
  public static final native long new_Data__SWIG_0();
  public static final native long new_Data__SWIG_1(long atom, int type);
  public static final native long new_Data__SWIG_2(long atom);
  public static final native void delete_Data(long self);
  public static final native void Data_compound_set(long self, Object selfRef, long value);
  public static final native long Data_compound_get(long self, Object selfRef);
  public static final native void Data_array_set(long self, Object selfRef, long value);
  public static final native long Data_array_get(long self, Object selfRef);
  public static final native void Data_atom_set(long self, Object selfRef, long value);
  public static final native long Data_atom_get(long self, Object selfRef);
  public static final native void Data_type_set(long self, Object selfRef, int value);
  public static final native int Data_type_get(long self, Object selfRef);
  public static final native long Data_toDocument(long self, Object selfRef);
  public static final native long Data_toXMLString(long self, Object selfRef);
  public static final native long Data_fromXML(long text);

  // ---- Event ----
  public static final native long new_Event();
  public static final native void delete_Event(long self);
  public static final native void Event_name_set(long self, Object selfRef, long value);
  public static final native long Event_name_get(long self, Object selfRef);
  public static final native void Event_type_set(long self, Object selfRef, int value);
  public static final native int Event_type_get(long self, Object selfRef);
  public static final native void Event_origin_set(long self, Object selfRef, long value);
  public static final native long Event_origin_get(long self, Object selfRef);
  public static final native void Event_origintype_set(long self, Object selfRef, long value);
  public static final native long Event_origintype_get(long self, Object selfRef);
  public static final native void Event_dom_set(long self, Object selfRef, long value);
  public static final native long Event_dom_get(long self, Object selfRef);
  public static final native void Event_sendid_set(long self, Object selfRef, long value);
  public static final native long Event_sendid_get(long self, Object selfRef);
  public static final native void Event_invokeid_set(long self, Object selfRef, long value);
  public static final native long Event_invokeid_get(long self, Object selfRef);
  public static final native long Event_toDocument(long self, Object selfRef);
  public static final native long Event_toXMLString(long self, Object selfRef);
  public static final native long Event_fromXML(long text);
  public static final native long Event_SWIGUpcast(long event);

  // ---- SendRequest ----
  public static final native long new_SendRequest();
  public static final native void delete_SendRequest(long self);
  public static final native void SendRequest_target_set(long self, Object selfRef, long value);
  public static final native long SendRequest_target_get(long self, Object selfRef);
  public static final native void SendRequest_type_set(long self, Object selfRef, long value);
  public static final native long SendRequest_type_get(long self, Object selfRef);
  public static final native void SendRequest_delayMs_set(long self, Object selfRef, long value);
  public static final native long SendRequest_delayMs_get(long self, Object selfRef);
  public static final native void SendRequest_params_set(long self, Object selfRef, long value);
  public static final native long SendRequest_params_get(long self, Object selfRef);
  public static final native void SendRequest_namelist_set(long self, Object selfRef, long value);
  public static final native long SendRequest_namelist_get(long self, Object selfRef);
  public static final native void SendRequest_content_set(long self, Object selfRef, long value);
  public static final native long SendRequest_content_get(long self, Object selfRef);
  public static final native long SendRequest_toDocument(long self, Object selfRef);
  public static final native long SendRequest_toXMLString(long self, Object selfRef);
  public static final native long SendRequest_fromXML(long text);
  public static final native long SendRequest_SWIGUpcast(long request);

  // ---- InvokeRequest ----
  public static final native long new_InvokeRequest();
  public static final native void delete_InvokeRequest(long self);
  public static final native void InvokeRequest_type_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_type_get(long self, Object selfRef);
  public static final native void InvokeRequest_src_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_src_get(long self, Object selfRef);
  public static final native void InvokeRequest_namelist_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_namelist_get(long self, Object selfRef);
  public static final native void InvokeRequest_autoForward_set(long self, Object selfRef, boolean value);
  public static final native boolean InvokeRequest_autoForward_get(long self, Object selfRef);
  public static final native void InvokeRequest_finalize_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_finalize_get(long self, Object selfRef);
  public static final native void InvokeRequest_params_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_params_get(long self, Object selfRef);
  public static final native void InvokeRequest_content_set(long self, Object selfRef, long value);
  public static final native long InvokeRequest_content_get(long self, Object selfRef);
  public static final native long InvokeRequest_toDocument(long self, Object selfRef);
  public static final native long InvokeRequest_toXMLString(long self, Object selfRef);
  public static final native long InvokeRequest_fromXML(long text);
  public static final native long InvokeRequest_SWIGUpcast(long request);

  // ---- Interpreter ----
  public static final native long new_Interpreter(long url);
  public static final native void delete_Interpreter(long self);
  public static final native void Interpreter_start(long self, Object selfRef);
  public static final native void Interpreter_stop(long self, Object selfRef);
  public static final native void Interpreter_run(long instance);
  public static final native void Interpreter_interpret(long self, Object selfRef);
  public static final native boolean Interpreter_validate(long self, Object selfRef);
  public static final native void Interpreter_waitForStabilization(long self, Object selfRef);
  public static final native void Interpreter_receive(long self, Object selfRef, long event, Object eventRef);
  public static final native void Interpreter_receiveInternal(long self, Object selfRef, long event, Object eventRef);
  public static final native long Interpreter_getConfiguration(long self, Object selfRef);
  public static final native long Interpreter_getState(long self, Object selfRef, long stateId);
  public static final native long Interpreter_getName(long self, Object selfRef);
  public static final native long Interpreter_getSessionId(long self, Object selfRef);
  public static final native boolean Interpreter_isMember(long node, long nodeSet);
  public static final native void Interpreter_dump__SWIG_0(long self, Object selfRef);
  public static final native void Interpreter_dump__SWIG_1(long node, int level);
  public static final native void Interpreter_dump__SWIG_2(long node);
}
