// An event for Interpreter.receive: a name and a payload of literal text.
package org.tavrix;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;

/**
 * An immutable value: it holds no native object and needs no closing. The
 * payload is an atom (one text) and a map from names to texts; in an
 * ECMAScript document, {@code _event.data} is the atom when the map is empty
 * and an object with the map's entries otherwise. Texts are taken literally,
 * never evaluated.
 */
public final class Event {
  private static final int EXTERNAL = 2;  // the event type of events from outside

  private final String name;
  private final String data;
  private final Map<String, String> dataMap;

  public Event(String name) {
    this(name, "", Collections.emptyMap());
  }

  public Event(String name, String data) {
    this(name, data, Collections.emptyMap());
  }

  public Event(String name, Map<String, String> dataMap) {
    this(name, "", dataMap);
  }

  public Event(String name, String data, Map<String, String> dataMap) {
    this.name = Objects.requireNonNull(name, "event name is null");
    this.data = Objects.requireNonNull(data, "event data is null");
    Objects.requireNonNull(dataMap, "event data map is null");
    Map<String, String> copy = new LinkedHashMap<>();
    for (Map.Entry<String, String> entry : dataMap.entrySet()) {
      copy.put(Objects.requireNonNull(entry.getKey(), "event data map holds a null key"),
          Objects.requireNonNull(entry.getValue(),
              "event data map holds a null value for " + entry.getKey()));
    }
    this.dataMap = Collections.unmodifiableMap(copy);
  }

  public String getName() {
    return name;
  }

  /** The payload atom; empty when the event has none. */
  public String getData() {
    return data;
  }

  /** The named payload entries, in the order given; unmodifiable. */
  public Map<String, String> getDataMap() {
    return dataMap;
  }

  @Override
  public String toString() {
    return "Event[" + name + (data.isEmpty() ? "" : ", " + data)
        + (dataMap.isEmpty() ? "" : ", " + dataMap) + "]";
  }

  /** A new native event of type external with this name and payload; the caller deletes it. */
  long toNative() {
    long event = tavrixNativeJavaJNI.new_Event();
    try {
      long text = SupportJNI.newString(name);
      try {
        tavrixNativeJavaJNI.Event_name_set(event, null, text);
      } finally {
        SupportJNI.deleteString(text);
      }
      tavrixNativeJavaJNI.Event_type_set(event, null, EXTERNAL);
      long payload = tavrixNativeJavaJNI.Event_SWIGUpcast(event);
      if (!data.isEmpty()) {
        text = SupportJNI.newString(data);
        try {
          tavrixNativeJavaJNI.Data_atom_set(payload, null, text);
        } finally {
          SupportJNI.deleteString(text);
        }
      }
      long map = tavrixNativeJavaJNI.Data_compound_get(payload, null);  // a member: not freed
      for (Map.Entry<String, String> entry : dataMap.entrySet())
        SupportJNI.putDataAtom(map, entry.getKey(), entry.getValue());
      return event;
    } catch (RuntimeException | Error e) {
      tavrixNativeJavaJNI.delete_Event(event);
      throw e;
    }
  }
}
