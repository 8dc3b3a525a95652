// The XML message form of the records: the writer builds a flat
// "scxml:message" document, the reader recovers an event's name and send id.
#include <string>
#include <utility>

#include "tavrix/Message.h"
#include "tavrix/MessageText.h"

namespace tavrix {

dom::Document Data::toDocument() const {
  dom::Document document = dom::Document::create(SCXML_NAMESPACE, "scxml:message");
  dom::Node root = document.getDocumentElement();
  root.setAttribute("version", "1.0");

  // An array without compound members still yields a payload element, but an empty one. With
  // compound {a: "1", b: nested, no atom}, the payload holds a single property, a.
  if (!compound.empty() || !array.empty()) {
    dom::Node payload = document.createElementNS(SCXML_NAMESPACE, "scxml:payload");
    root.appendChild(payload);
    // Only flat text members travel; nested values and array elements do not.
    for (const auto& member : compound) {
      if (member.second.atom.empty()) continue;
      dom::Node property =
          document.createElementNS(SCXML_NAMESPACE, "scxml:property");
      property.setAttribute("name", member.first);
      property.appendChild(document.createTextNode(member.second.atom));
      payload.appendChild(property);
    }
  }
  return document;
}

std::string Data::toXMLString() const {
  if (std::optional<std::string> text = messageText(*this, {})) return *text;
  return toDocument().toXMLString();
}

Data Data::fromXML(const std::string&) { return Data(); }

dom::Document Event::toDocument() const {
  // The Data:: qualifier matters: an unqualified call would resolve to this method and recurse
  // without end.
  dom::Document document = Data::toDocument();
  dom::Node root = document.getDocumentElement();
  root.setAttribute("source", origin);
  root.setAttribute("name", name);
  return document;
}

std::string Event::toXMLString() const {
  if (std::optional<std::string> text = messageText(*this, {{"source", &origin}, {"name", &name}}))
    return *text;
  return toDocument().toXMLString();
}

Event Event::fromXML(const std::string& xmlString) {
  Event event;
  // When this reader succeeds, the DOM parser is never run.
  if (std::optional<MessageFields> fields = readMessageText(xmlString)) {
    event.name = std::move(fields->name);
    event.sendid = std::move(fields->sendid);
    return event;
  }
  try {
    dom::ParseResult parsed = dom::parseTransientXML(xmlString);
    if (!parsed.ok()) return event;
    dom::Node root = parsed.document.getDocumentElement();
    if (root.isNull()) return event;
    // An absent attribute leaves the member's default untouched. If reading sendid throws, a name
    // already stored is kept.
    if (root.hasAttribute("name")) event.name = root.getAttribute("name");
    if (root.hasAttribute("sendid")) event.sendid = root.getAttribute("sendid");
  } catch (...) {
    // The reader never fails: whatever could not be read stays at its default.
  }
  return event;
}

dom::Document SendRequest::toDocument() const {
  dom::Document document = Event::toDocument();
  document.getDocumentElement().setAttribute("sendid", sendid);
  return document;
}

std::string SendRequest::toXMLString() const {
  if (std::optional<std::string> text =
          messageText(*this, {{"source", &origin}, {"name", &name}, {"sendid", &sendid}}))
    return *text;
  return toDocument().toXMLString();
}

SendRequest SendRequest::fromXML(const std::string& xmlString) {
  SendRequest request;
  // Assigns just the Event part of the request, sendid included.
  static_cast<Event&>(request) = Event::fromXML(xmlString);
  return request;
}

dom::Document InvokeRequest::toDocument() const {
  dom::Document document = Event::toDocument();
  document.getDocumentElement().setAttribute("invokeid", invokeid);
  return document;
}

std::string InvokeRequest::toXMLString() const {
  if (std::optional<std::string> text =
          messageText(*this, {{"source", &origin}, {"name", &name}, {"invokeid", &invokeid}}))
    return *text;
  return toDocument().toXMLString();
}

InvokeRequest InvokeRequest::fromXML(const std::string& xmlString) {
  InvokeRequest request;
  // Event::fromXML fills name and sendid alone, so invokeid keeps its default.
  static_cast<Event&>(request) = Event::fromXML(xmlString);
  return request;
}

}  // namespace tavrix
