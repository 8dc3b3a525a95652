// The message records (Data, Event, SendRequest, InvokeRequest), their
// printed form and their XML message form.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "tavrix/dom/Dom.h"

namespace tavrix {

// The SCXML namespace and the type URIs of the W3C recommendation.
extern const char* const SCXML_NAMESPACE;         // "http://www.w3.org/2005/07/scxml"
extern const char* const SCXML_EVENT_IOPROCESSOR;  // ".../scxml/#SCXMLEventProcessor"
extern const char* const SCXML_INVOKE_TYPE;        // "http://www.w3.org/TR/scxml/"

// A tree value: compound when `compound` is non-empty, else an array when
// `array` is non-empty, else an atom.
class Data {
 public:
  // A fixed underlying type: callers such as the Java binding store any int.
  enum Type : int { VERBATIM = 0, INTERPRETED = 1 };

  Data() : type(VERBATIM) {}
  Data(const std::string& atom, Type type = INTERPRETED) : atom(atom), type(type) {}
  // The tree built from a DOM node: attributes and element children become
  // compound members, repeated keys become arrays, a leaf its node value.
  explicit Data(const dom::Node& node);
  virtual ~Data() {}
  // Declared because the destructor is: without them a moved record would be
  // copied.
  Data(const Data&) = default;
  Data(Data&&) = default;
  Data& operator=(const Data&) = default;
  Data& operator=(Data&&) = default;

  dom::Document toDocument() const;
  std::string toXMLString() const;
  static Data fromXML(const std::string& xmlString);

  std::map<std::string, Data> compound;
  std::list<Data> array;
  std::string atom;
  Type type;
};

class Event : public Data {
 public:
  enum Type : int { PLATFORM = 0, INTERNAL = 1, EXTERNAL = 2 };

  Event() : type(INTERNAL) {}
  virtual ~Event() {}
  Event(const Event&) = default;
  Event(Event&&) = default;
  Event& operator=(const Event&) = default;
  Event& operator=(Event&&) = default;

  dom::Document toDocument() const;
  std::string toXMLString() const;
  static Event fromXML(const std::string& xmlString);

  std::string name;
  Type type;
  std::string origin;
  std::string origintype;
  dom::Node dom;
  std::string sendid;
  std::string invokeid;
  // Shared by every copy of the event and released with the last one, so
  // that whoever admitted the event learns when its interpreter is done with
  // it (the HTTP processor bounds the memory of received events this way).
  // Not part of the message: never printed, serialised or compared.
  std::shared_ptr<void> admission;
};

class SendRequest : public Event {
 public:
  SendRequest() : delayMs(0) {}
  virtual ~SendRequest() {}

  dom::Document toDocument() const;
  std::string toXMLString() const;
  static SendRequest fromXML(const std::string& xmlString);

  std::string target;
  std::string type;  // the I/O processor type (Event::type is the event's kind)
  uint32_t delayMs;
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> namelist;
  std::string content;
};

class InvokeRequest : public Event {
 public:
  InvokeRequest() : autoForward(false) {}
  virtual ~InvokeRequest() {}

  dom::Document toDocument() const;
  std::string toXMLString() const;
  static InvokeRequest fromXML(const std::string& xmlString);

  std::string type;  // the invoker type
  std::string src;
  std::string namelist;
  bool autoForward;
  dom::Node finalize;
  std::map<std::string, std::string> params;
  std::string content;
};

// Printed form: indented text shaped like an ECMAScript literal. The
// indentation level is per thread and back at its start after every call.
std::ostream& operator<<(std::ostream& stream, const Data& data);
std::ostream& operator<<(std::ostream& stream, const Event& event);

}  // namespace tavrix
