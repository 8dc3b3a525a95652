// Tests of the binding's record methods: construction, fields, ownership, null handles, XML form.
package org.tavrix.test;

import static org.tavrix.test.TestNatives.read;
import static org.tavrix.test.TestNatives.str;

import java.io.File;
import java.util.function.LongSupplier;
import org.tavrix.tavrixNativeJavaJNI;

final class RecordsTest {
  private RecordsTest() {}

  private static final String NULL_STRING = "Attempt to dereference null std::string";
  private static final String NULL_STRING_REF = "std::string const & reference is null";
  private static final String NULL_NODE = "Attempt to dereference null Arabica::DOM::Node< std::string >";
  private static final String NULL_MAP = "Attempt to dereference null std::map< std::string,std::string >";
  private static final String NULL_UINT = "Attempt to dereference null uint32_t";

  interface Setter {
    void set(long record, Object ref, long value);
  }

  interface Getter {
    long get(long record, Object ref);
  }

  /** One string field: how to make a record that has it, its setter and its getter. */
  static final class StringField {
    final String name;
    final LongSupplier make;
    final Setter set;
    final Getter get;

    StringField(String name, LongSupplier make, Setter set, Getter get) {
      this.name = name;
      this.make = make;
      this.set = set;
      this.get = get;
    }
  }

  // Base-class fields are reached on derived records through the upcasts, as
  // Java code would.
  static final StringField[] STRING_FIELDS = {
    new StringField("Data.atom", tavrixNativeJavaJNI::new_Data__SWIG_0,
        tavrixNativeJavaJNI::Data_atom_set, tavrixNativeJavaJNI::Data_atom_get),
    new StringField("Data.atom of an Event",
        () -> tavrixNativeJavaJNI.Event_SWIGUpcast(tavrixNativeJavaJNI.new_Event()),
        tavrixNativeJavaJNI::Data_atom_set, tavrixNativeJavaJNI::Data_atom_get),
    new StringField("Event.name", tavrixNativeJavaJNI::new_Event,
        tavrixNativeJavaJNI::Event_name_set, tavrixNativeJavaJNI::Event_name_get),
    new StringField("Event.name of a SendRequest",
        () -> tavrixNativeJavaJNI.SendRequest_SWIGUpcast(tavrixNativeJavaJNI.new_SendRequest()),
        tavrixNativeJavaJNI::Event_name_set, tavrixNativeJavaJNI::Event_name_get),
    new StringField("Event.origin", tavrixNativeJavaJNI::new_Event,
        tavrixNativeJavaJNI::Event_origin_set, tavrixNativeJavaJNI::Event_origin_get),
    new StringField("Event.origintype", tavrixNativeJavaJNI::new_Event,
        tavrixNativeJavaJNI::Event_origintype_set, tavrixNativeJavaJNI::Event_origintype_get),
    new StringField("Event.sendid", tavrixNativeJavaJNI::new_Event,
        tavrixNativeJavaJNI::Event_sendid_set, tavrixNativeJavaJNI::Event_sendid_get),
    new StringField("Event.invokeid", tavrixNativeJavaJNI::new_Event,
        tavrixNativeJavaJNI::Event_invokeid_set, tavrixNativeJavaJNI::Event_invokeid_get),
    new StringField("SendRequest.target", tavrixNativeJavaJNI::new_SendRequest,
        tavrixNativeJavaJNI::SendRequest_target_set, tavrixNativeJavaJNI::SendRequest_target_get),
    new StringField("SendRequest.type", tavrixNativeJavaJNI::new_SendRequest,
        tavrixNativeJavaJNI::SendRequest_type_set, tavrixNativeJavaJNI::SendRequest_type_get),
    new StringField("SendRequest.content", tavrixNativeJavaJNI::new_SendRequest,
        tavrixNativeJavaJNI::SendRequest_content_set, tavrixNativeJavaJNI::SendRequest_content_get),
    new StringField("InvokeRequest.type", tavrixNativeJavaJNI::new_InvokeRequest,
        tavrixNativeJavaJNI::InvokeRequest_type_set, tavrixNativeJavaJNI::InvokeRequest_type_get),
    new StringField("InvokeRequest.src", tavrixNativeJavaJNI::new_InvokeRequest,
        tavrixNativeJavaJNI::InvokeRequest_src_set, tavrixNativeJavaJNI::InvokeRequest_src_get),
    new StringField("InvokeRequest.namelist", tavrixNativeJavaJNI::new_InvokeRequest,
        tavrixNativeJavaJNI::InvokeRequest_namelist_set,
        tavrixNativeJavaJNI::InvokeRequest_namelist_get),
    new StringField("InvokeRequest.content", tavrixNativeJavaJNI::new_InvokeRequest,
        tavrixNativeJavaJNI::InvokeRequest_content_set,
        tavrixNativeJavaJNI::InvokeRequest_content_get),
  };

  static void testDestructorsIgnoreZero() {
    Check.quiet("delete_Data(0)", () -> tavrixNativeJavaJNI.delete_Data(0));
    Check.quiet("delete_Event(0)", () -> tavrixNativeJavaJNI.delete_Event(0));
    Check.quiet("delete_SendRequest(0)", () -> tavrixNativeJavaJNI.delete_SendRequest(0));
    Check.quiet("delete_InvokeRequest(0)", () -> tavrixNativeJavaJNI.delete_InvokeRequest(0));
    Check.quiet("delete_Interpreter(0)", () -> tavrixNativeJavaJNI.delete_Interpreter(0));
  }

  static void testConstructorDefaults() {
    long plain = tavrixNativeJavaJNI.new_Data__SWIG_0();
    Check.equal(0, tavrixNativeJavaJNI.Data_type_get(plain, null), "new Data type");
    Check.equal("", read(tavrixNativeJavaJNI.Data_atom_get(plain, null)), "new Data atom");

    long interpreted = tavrixNativeJavaJNI.new_Data__SWIG_2(str("a + 1"));
    Check.equal(1, tavrixNativeJavaJNI.Data_type_get(interpreted, null), "atom-only Data type");
    Check.equal("a + 1", read(tavrixNativeJavaJNI.Data_atom_get(interpreted, null)), "atom");

    long verbatim = tavrixNativeJavaJNI.new_Data__SWIG_1(str("text"), 0);
    Check.equal(0, tavrixNativeJavaJNI.Data_type_get(verbatim, null), "Data type 0");
    long unchecked = tavrixNativeJavaJNI.new_Data__SWIG_1(str("text"), 7);
    Check.equal(7, tavrixNativeJavaJNI.Data_type_get(unchecked, null), "type stored unchecked");

    long event = tavrixNativeJavaJNI.new_Event();
    Check.equal(1, tavrixNativeJavaJNI.Event_type_get(event, null), "new Event is INTERNAL");

    long send = tavrixNativeJavaJNI.new_SendRequest();
    Check.equal(0L, TestNatives.readUInt(tavrixNativeJavaJNI.SendRequest_delayMs_get(send, null)),
        "new SendRequest delay");
    Check.equal(1, tavrixNativeJavaJNI.Event_type_get(tavrixNativeJavaJNI.SendRequest_SWIGUpcast(send), null),
        "new SendRequest event type");

    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    Check.equal(false, tavrixNativeJavaJNI.InvokeRequest_autoForward_get(invoke, null),
        "new InvokeRequest autoForward");

    for (long record : new long[] {plain, interpreted, verbatim, unchecked})
      tavrixNativeJavaJNI.delete_Data(record);
    tavrixNativeJavaJNI.delete_Event(event);
    tavrixNativeJavaJNI.delete_SendRequest(send);
    tavrixNativeJavaJNI.delete_InvokeRequest(invoke);
  }

  static void testStringFieldsCopyInAndOut() {
    for (StringField field : STRING_FIELDS) {
      long record = field.make.getAsLong();
      long value = str("first " + field.name);
      field.set.set(record, null, value);
      long copy1 = field.get.get(record, null);
      long copy2 = field.get.get(record, null);
      Check.notEqual(copy1, copy2, field.name + ": two reads give two copies");
      Check.equal("first " + field.name, read(copy1), field.name);

      field.set.set(record, null, str("second"));
      Check.equal("first " + field.name, read(copy1), field.name + ": copy after a change");
      Check.equal("first " + field.name, read(copy2), field.name + ": other copy after a change");
      Check.equal("first " + field.name, read(value), field.name + ": the caller keeps its value");
      Check.equal("second", read(field.get.get(record, null)), field.name + ": new value");
      tavrixNativeJavaJNI.delete_Data(record);
    }
  }

  static void testStringSetterNullValue() {
    for (StringField field : STRING_FIELDS) {
      long record = field.make.getAsLong();
      field.set.set(record, null, str("keep"));
      Check.raisesNull(NULL_STRING, field.name, () -> field.set.set(record, null, 0));
      Check.equal("keep", read(field.get.get(record, null)), field.name + ": unchanged");
      Check.raisesNull(NULL_STRING, field.name + " on record 0", () -> field.set.set(0, null, 0));
      Check.quiet(field.name + ": record 0 with a value", () -> field.set.set(0, null, str("x")));
      tavrixNativeJavaJNI.delete_Data(record);
    }
  }

  static void testOtherSetterNullValues() {
    long send = tavrixNativeJavaJNI.new_SendRequest();
    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    long event = tavrixNativeJavaJNI.new_Event();
    long delay = TestNatives.newUInt(250);
    tavrixNativeJavaJNI.SendRequest_delayMs_set(send, null, delay);
    long params = TestNatives.newStringMap();
    TestNatives.putStringMap(params, "k", "v");
    tavrixNativeJavaJNI.SendRequest_params_set(send, null, params);
    tavrixNativeJavaJNI.SendRequest_namelist_set(send, null, params);
    tavrixNativeJavaJNI.InvokeRequest_params_set(invoke, null, params);

    for (long record : new long[] {send, 0}) {
      String on = record == 0 ? " on record 0" : "";
      Check.raisesNull(NULL_UINT, "delayMs" + on,
          () -> tavrixNativeJavaJNI.SendRequest_delayMs_set(record, null, 0));
      Check.raisesNull(NULL_MAP, "SendRequest.params" + on,
          () -> tavrixNativeJavaJNI.SendRequest_params_set(record, null, 0));
      Check.raisesNull(NULL_MAP, "SendRequest.namelist" + on,
          () -> tavrixNativeJavaJNI.SendRequest_namelist_set(record, null, 0));
    }
    for (long record : new long[] {invoke, 0}) {
      Check.raisesNull(NULL_MAP, "InvokeRequest.params",
          () -> tavrixNativeJavaJNI.InvokeRequest_params_set(record, null, 0));
      Check.raisesNull(NULL_NODE, "InvokeRequest.finalize",
          () -> tavrixNativeJavaJNI.InvokeRequest_finalize_set(record, null, 0));
    }
    for (long record : new long[] {event, 0})
      Check.raisesNull(NULL_NODE, "Event.dom",
          () -> tavrixNativeJavaJNI.Event_dom_set(record, null, 0));

    Check.equal(250L, TestNatives.readUInt(tavrixNativeJavaJNI.SendRequest_delayMs_get(send, null)),
        "delay unchanged");
    Check.equal("k=v", TestNatives.readStringMap(tavrixNativeJavaJNI.SendRequest_params_get(send, null)),
        "params unchanged");
    Check.equal("k=v", TestNatives.readStringMap(tavrixNativeJavaJNI.SendRequest_namelist_get(send, null)),
        "namelist unchanged");
    Check.equal("k=v", TestNatives.readStringMap(tavrixNativeJavaJNI.InvokeRequest_params_get(invoke, null)),
        "invoke params unchanged");
    Check.quiet("delayMs on record 0", () -> tavrixNativeJavaJNI.SendRequest_delayMs_set(0, null, delay));
    Check.quiet("params on record 0", () -> tavrixNativeJavaJNI.SendRequest_params_set(0, null, params));
    tavrixNativeJavaJNI.delete_SendRequest(send);
    tavrixNativeJavaJNI.delete_InvokeRequest(invoke);
    tavrixNativeJavaJNI.delete_Event(event);
  }

  static void testDelayAndMapsAreCopies() {
    long send = tavrixNativeJavaJNI.new_SendRequest();
    long delay = TestNatives.newUInt(4000000000L);  // above the signed 32-bit range
    tavrixNativeJavaJNI.SendRequest_delayMs_set(send, null, delay);
    long d1 = tavrixNativeJavaJNI.SendRequest_delayMs_get(send, null);
    long d2 = tavrixNativeJavaJNI.SendRequest_delayMs_get(send, null);
    Check.notEqual(d1, d2, "two delay reads give two copies");
    Check.equal(4000000000L, TestNatives.readUInt(d1), "delay");
    tavrixNativeJavaJNI.SendRequest_delayMs_set(send, null, TestNatives.newUInt(5));
    Check.equal(4000000000L, TestNatives.readUInt(d2), "delay copy after a change");

    long params = TestNatives.newStringMap();
    TestNatives.putStringMap(params, "b", "2");
    TestNatives.putStringMap(params, "a", "1");
    tavrixNativeJavaJNI.SendRequest_params_set(send, null, params);
    TestNatives.putStringMap(params, "c", "3");  // the setter took a copy
    long p1 = tavrixNativeJavaJNI.SendRequest_params_get(send, null);
    Check.notEqual(p1, tavrixNativeJavaJNI.SendRequest_params_get(send, null), "map copies");
    Check.equal("a=1;b=2", TestNatives.readStringMap(p1), "params");
    Check.equal("", TestNatives.readStringMap(tavrixNativeJavaJNI.SendRequest_namelist_get(send, null)),
        "namelist is its own field");
    tavrixNativeJavaJNI.SendRequest_params_set(send, null, TestNatives.newStringMap());
    Check.equal("a=1;b=2", TestNatives.readStringMap(p1), "params copy after a change");
    tavrixNativeJavaJNI.delete_SendRequest(send);
  }

  static void testEnumerationsAndFlags() {
    long event = tavrixNativeJavaJNI.new_Event();
    long asData = tavrixNativeJavaJNI.Event_SWIGUpcast(event);
    tavrixNativeJavaJNI.Event_type_set(event, null, 2);
    tavrixNativeJavaJNI.Data_type_set(asData, null, 1);
    Check.equal(2, tavrixNativeJavaJNI.Event_type_get(event, null), "Event type");
    Check.equal(1, tavrixNativeJavaJNI.Data_type_get(asData, null), "payload type");
    tavrixNativeJavaJNI.Event_type_set(event, null, -5);
    Check.equal(-5, tavrixNativeJavaJNI.Event_type_get(event, null), "Event type unchecked");
    Check.equal(1, tavrixNativeJavaJNI.Data_type_get(asData, null), "payload type kept");
    Check.quiet("type setters on record 0", () -> {
      tavrixNativeJavaJNI.Event_type_set(0, null, 2);
      tavrixNativeJavaJNI.Data_type_set(0, null, 1);
      tavrixNativeJavaJNI.InvokeRequest_autoForward_set(0, null, true);
    });

    // The string field `type` of a request hides the event's enumeration.
    long send = tavrixNativeJavaJNI.new_SendRequest();
    tavrixNativeJavaJNI.SendRequest_type_set(send, null, str("basichttp"));
    Check.equal(1, tavrixNativeJavaJNI.Event_type_get(tavrixNativeJavaJNI.SendRequest_SWIGUpcast(send), null),
        "event type of a request");
    Check.equal("basichttp", read(tavrixNativeJavaJNI.SendRequest_type_get(send, null)), "processor type");

    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    tavrixNativeJavaJNI.InvokeRequest_autoForward_set(invoke, null, true);
    Check.equal(true, tavrixNativeJavaJNI.InvokeRequest_autoForward_get(invoke, null), "autoForward");
    tavrixNativeJavaJNI.InvokeRequest_autoForward_set(invoke, null, false);
    Check.equal(false, tavrixNativeJavaJNI.InvokeRequest_autoForward_get(invoke, null), "autoForward off");
    String library = new File(System.getProperty("tavrix.binding"), System.mapLibraryName("tavrixJAVA_wrap"))
        .getPath();
    TestNatives.setAutoForwardRaw(library, invoke, 2);
    Check.equal(true, tavrixNativeJavaJNI.InvokeRequest_autoForward_get(invoke, null), "autoForward 2");

    tavrixNativeJavaJNI.delete_Event(event);
    tavrixNativeJavaJNI.delete_SendRequest(send);
    tavrixNativeJavaJNI.delete_InvokeRequest(invoke);
  }

  static void testCompoundIsTheMemberItself() {
    long a = tavrixNativeJavaJNI.new_Data__SWIG_0();
    long b = tavrixNativeJavaJNI.new_Data__SWIG_0();
    long aCompound = tavrixNativeJavaJNI.Data_compound_get(a, null);
    Check.equal(aCompound, tavrixNativeJavaJNI.Data_compound_get(a, null), "same address each call");
    long bCompound = tavrixNativeJavaJNI.Data_compound_get(b, null);
    TestNatives.putDataMap(bCompound, "x", "1");
    TestNatives.putDataMap(bCompound, "y", "2");

    tavrixNativeJavaJNI.Data_compound_set(a, null, bCompound);
    Check.equal("x=1;y=2", TestNatives.readDataMap(aCompound), "earlier address shows the new entries");
    TestNatives.putDataMap(bCompound, "z", "3");
    Check.equal("x=1;y=2", TestNatives.readDataMap(aCompound), "A holds a copy of B's map");
    Check.contains(read(tavrixNativeJavaJNI.Data_toXMLString(a, null)), "name=\"y\">2<", "A's XML form");
    Check.quiet("compound set on record 0", () -> tavrixNativeJavaJNI.Data_compound_set(0, null, bCompound));

    tavrixNativeJavaJNI.delete_Data(a);
    tavrixNativeJavaJNI.delete_Data(b);
  }

  static void testArrayIsTheMemberItself() {
    long a = tavrixNativeJavaJNI.new_Data__SWIG_0();
    long b = tavrixNativeJavaJNI.new_Data__SWIG_0();
    long aArray = tavrixNativeJavaJNI.Data_array_get(a, null);
    Check.equal(aArray, tavrixNativeJavaJNI.Data_array_get(a, null), "same address each call");
    long bArray = tavrixNativeJavaJNI.Data_array_get(b, null);
    TestNatives.appendDataList(bArray, "one");
    TestNatives.appendDataList(bArray, "two");
    tavrixNativeJavaJNI.Data_array_set(a, null, bArray);
    Check.equal(2, TestNatives.dataListSize(aArray), "earlier address shows the new elements");
    TestNatives.appendDataList(bArray, "three");
    Check.equal(2, TestNatives.dataListSize(aArray), "A holds a copy of B's sequence");
    // A payload of array elements only gives an empty payload element.
    String xml = read(tavrixNativeJavaJNI.Data_toXMLString(a, null));
    Check.contains(xml, "payload", "A's XML form");
    Check.isTrue(!xml.contains("property"), "no property for array elements: " + xml);
    tavrixNativeJavaJNI.delete_Data(a);
    tavrixNativeJavaJNI.delete_Data(b);
  }

  static void testUpcastsReturnTheirArgument() {
    Check.equal(0L, tavrixNativeJavaJNI.Event_SWIGUpcast(0), "Event upcast of 0");
    Check.equal(0L, tavrixNativeJavaJNI.SendRequest_SWIGUpcast(0), "SendRequest upcast of 0");
    Check.equal(0L, tavrixNativeJavaJNI.InvokeRequest_SWIGUpcast(0), "InvokeRequest upcast of 0");
    long event = tavrixNativeJavaJNI.new_Event();
    long send = tavrixNativeJavaJNI.new_SendRequest();
    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    Check.equal(event, tavrixNativeJavaJNI.Event_SWIGUpcast(event), "Event upcast");
    Check.equal(send, tavrixNativeJavaJNI.SendRequest_SWIGUpcast(send), "SendRequest upcast");
    Check.equal(invoke, tavrixNativeJavaJNI.InvokeRequest_SWIGUpcast(invoke), "InvokeRequest upcast");

    // Destruction through a base-class handle destroys the whole record
    // (AddressSanitizer reports a mismatched delete otherwise).
    tavrixNativeJavaJNI.delete_Data(tavrixNativeJavaJNI.Event_SWIGUpcast(event));
    tavrixNativeJavaJNI.delete_Event(tavrixNativeJavaJNI.SendRequest_SWIGUpcast(send));
    tavrixNativeJavaJNI.delete_Data(tavrixNativeJavaJNI.InvokeRequest_SWIGUpcast(invoke));
  }

  static void testXmlFormRoundTrip() {
    long send = tavrixNativeJavaJNI.new_SendRequest();
    long asEvent = tavrixNativeJavaJNI.SendRequest_SWIGUpcast(send);
    tavrixNativeJavaJNI.Event_name_set(asEvent, null, str("ping.pong"));
    tavrixNativeJavaJNI.Event_sendid_set(asEvent, null, str("send-7"));
    tavrixNativeJavaJNI.Event_origin_set(asEvent, null, str("http://localhost/o"));
    tavrixNativeJavaJNI.SendRequest_target_set(send, null, str("http://localhost/t"));
    tavrixNativeJavaJNI.SendRequest_delayMs_set(send, null, TestNatives.newUInt(30));
    TestNatives.putDataMap(tavrixNativeJavaJNI.Data_compound_get(send, null), "p", "v");

    long text = tavrixNativeJavaJNI.SendRequest_toXMLString(send, null);
    String xml = read(text);
    Check.contains(xml, "sendid=\"send-7\"", "request form");
    Check.contains(xml, "source=\"http://localhost/o\"", "request form");
    long back = tavrixNativeJavaJNI.SendRequest_fromXML(text);
    long backEvent = tavrixNativeJavaJNI.SendRequest_SWIGUpcast(back);
    Check.equal("ping.pong", read(tavrixNativeJavaJNI.Event_name_get(backEvent, null)), "name read back");
    Check.equal("send-7", read(tavrixNativeJavaJNI.Event_sendid_get(backEvent, null)), "sendid read back");
    Check.equal("", read(tavrixNativeJavaJNI.Event_origin_get(backEvent, null)), "origin not read");
    Check.equal("", read(tavrixNativeJavaJNI.SendRequest_target_get(back, null)), "target default");
    Check.equal(0L, TestNatives.readUInt(tavrixNativeJavaJNI.SendRequest_delayMs_get(back, null)), "delay default");
    Check.equal("", TestNatives.readDataMap(tavrixNativeJavaJNI.Data_compound_get(back, null)), "payload not read");
    Check.equal(1, tavrixNativeJavaJNI.Event_type_get(backEvent, null), "type INTERNAL");

    // The method's class chooses the form: an Event's form has no sendid.
    String eventXml = read(tavrixNativeJavaJNI.Event_toXMLString(asEvent, null));
    Check.contains(eventXml, "name=\"ping.pong\"", "event form");
    Check.isTrue(!eventXml.contains("sendid"), "event form without sendid: " + eventXml);
    String dataXml = read(tavrixNativeJavaJNI.Data_toXMLString(send, null));
    Check.isTrue(!dataXml.contains("ping.pong"), "data form without name: " + dataXml);

    long invoke = tavrixNativeJavaJNI.new_InvokeRequest();
    long invokeEvent = tavrixNativeJavaJNI.InvokeRequest_SWIGUpcast(invoke);
    tavrixNativeJavaJNI.Event_name_set(invokeEvent, null, str("inv"));
    tavrixNativeJavaJNI.Event_invokeid_set(invokeEvent, null, str("id-1"));
    tavrixNativeJavaJNI.InvokeRequest_autoForward_set(invoke, null, true);
    long invokeText = tavrixNativeJavaJNI.InvokeRequest_toXMLString(invoke, null);
    Check.contains(read(invokeText), "invokeid=\"id-1\"", "invoke form");
    long invokeBack = tavrixNativeJavaJNI.InvokeRequest_fromXML(invokeText);
    long invokeBackEvent = tavrixNativeJavaJNI.InvokeRequest_SWIGUpcast(invokeBack);
    Check.equal("inv", read(tavrixNativeJavaJNI.Event_name_get(invokeBackEvent, null)), "invoke name");
    Check.equal("", read(tavrixNativeJavaJNI.Event_invokeid_get(invokeBackEvent, null)), "invokeid not read");
    Check.equal(false, tavrixNativeJavaJNI.InvokeRequest_autoForward_get(invokeBack, null), "autoForward default");

    long event = tavrixNativeJavaJNI.Event_fromXML(str("not <xml"));
    Check.equal("", read(tavrixNativeJavaJNI.Event_name_get(event, null)), "name from bad text");
    Check.equal(1, tavrixNativeJavaJNI.Event_type_get(event, null), "type from bad text");
    long data = tavrixNativeJavaJNI.Data_fromXML(text);
    Check.equal(0, tavrixNativeJavaJNI.Data_type_get(data, null), "Data.fromXML gives an empty Data");
    Check.equal("", TestNatives.readDataMap(tavrixNativeJavaJNI.Data_compound_get(data, null)), "no payload");

    long d1 = tavrixNativeJavaJNI.Event_toDocument(asEvent, null);
    long d2 = tavrixNativeJavaJNI.Event_toDocument(asEvent, null);
    Check.isTrue(d1 != 0 && d2 != 0 && d1 != d2, "toDocument gives a new document each call");
    Check.isTrue(tavrixNativeJavaJNI.Data_toDocument(send, null) != 0, "Data document");
    Check.isTrue(tavrixNativeJavaJNI.SendRequest_toDocument(send, null) != 0, "request document");
    Check.isTrue(tavrixNativeJavaJNI.InvokeRequest_toDocument(invoke, null) != 0, "invoke document");

    for (long record : new long[] {send, back, invoke, invokeBack, event, data})
      tavrixNativeJavaJNI.delete_Data(record);
  }

  static void testTextHandleZero() {
    Check.raisesNull(NULL_STRING_REF, "Data_fromXML", () -> tavrixNativeJavaJNI.Data_fromXML(0));
    Check.raisesNull(NULL_STRING_REF, "Event_fromXML", () -> tavrixNativeJavaJNI.Event_fromXML(0));
    Check.raisesNull(NULL_STRING_REF, "SendRequest_fromXML",
        () -> tavrixNativeJavaJNI.SendRequest_fromXML(0));
    Check.raisesNull(NULL_STRING_REF, "InvokeRequest_fromXML",
        () -> tavrixNativeJavaJNI.InvokeRequest_fromXML(0));
    Check.raisesNull(NULL_STRING_REF, "new_Data__SWIG_1", () -> tavrixNativeJavaJNI.new_Data__SWIG_1(0, 0));
    Check.raisesNull(NULL_STRING_REF, "new_Data__SWIG_2", () -> tavrixNativeJavaJNI.new_Data__SWIG_2(0));
  }
}
