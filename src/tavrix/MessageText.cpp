// The XML message form written straight into text and read back without a document.
#include "tavrix/MessageText.h"

#include <array>
#include <string_view>

#include "tavrix/Message.h"

namespace tavrix {

namespace {

bool printableAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// The serializer's escapes for printable ASCII: in attribute values also the
// quote, in text not.
void appendEscaped(std::string& out, const std::string& text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
}

}  // namespace

std::optional<std::string> messageText(const Data& data, const MessageAttributes& attributes) {
  for (const auto& attribute : attributes)
    if (!printableAscii(*attribute.second)) return std::nullopt;
  for (const auto& member : data.compound) {
    if (member.second.atom.empty()) continue;
    if (!printableAscii(member.first) || !printableAscii(member.second.atom)) return std::nullopt;
  }

  std::string out;
  out.reserve(256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scxml:message xmlns:scxml=\"";
  out += SCXML_NAMESPACE;
  out += "\" version=\"1.0\"";
  for (const auto& attribute : attributes) {
    out += ' ';
    out += attribute.first;
    out += "=\"";
    appendEscaped(out, *attribute.second, true);
    out += '"';
  }
  if (data.compound.empty() && data.array.empty()) {
    out += "/>\n";
    return out;
  }
  // Only flat text members travel; nested values and array elements do not.
  std::string properties;
  for (const auto& member : data.compound) {
    if (member.second.atom.empty()) continue;
    properties += "<scxml:property name=\"";
    appendEscaped(properties, member.first, true);
    properties += "\">";
    appendEscaped(properties, member.second.atom, false);
    properties += "</scxml:property>";
  }
  out += "><scxml:payload";
  if (properties.empty()) {
    out += "/>";
  } else {
    out += '>';
    out += properties;
    out += "</scxml:payload>";
  }
  out += "</scxml:message>\n";
  return out;
}

namespace {

// The XML parser's own limits (libxml2 without XML_PARSE_HUGE), beyond which
// it refuses a text that is otherwise well formed; the reader declines such
// texts and leaves them to the parser, so that both always give the same.
// The longest name the parser accepts (XML_MAX_NAME_LENGTH): an attribute
// name one character longer is an error.
const size_t kParserMaxNameLength = 50000;
// How far the parser looks ahead in its input (XML_MAX_LOOKUP_LIMIT): a
// longer text may be refused, depending on where the parser can let go of
// what it has read; no text within it is. Every value of a text within it is
// shorter than the parser's limit on values and text (XML_MAX_TEXT_LENGTH).
const size_t kParserMaxLookup = 10000000;

// A cursor over a message text that only ever moves forward; every step
// either matches what the writer writes or fails the whole reading.
class MessageCursor {
 public:
  explicit MessageCursor(const std::string& text)
      : _at(text.data()), _end(text.data() + text.size()) {}

  bool atEnd() const { return _at == _end; }

  bool take(const char* literal) {
    const char* at = _at;
    for (; *literal != '\0'; ++literal, ++at)
      if (at == _end || *at != *literal) return false;
    _at = at;
    return true;
  }

  void skipBlanks() {
    while (_at != _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t')) ++_at;
  }

  // An attribute name of lower-case letters, none reserved for XML.
  bool attributeName(std::string_view& name) {
    const char* start = _at;
    while (_at != _end && *_at >= 'a' && *_at <= 'z') ++_at;
    name = std::string_view(start, static_cast<size_t>(_at - start));
    return !name.empty() && name.size() <= kParserMaxNameLength && name.substr(0, 3) != "xml";
  }

  // A quoted attribute value; with `value` null it is checked only.
  bool attributeValue(std::string* value) {
    if (!take("\"")) return false;
    for (;;) {
      if (_at == _end) return false;
      const char c = *_at;
      if (c == '"') {
        ++_at;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '<') return false;
      if (c == '&') {
        char decoded;
        if (!reference(decoded)) return false;
        if (value) value->push_back(decoded);
        continue;
      }
      if (value) value->push_back(c);
      ++_at;
    }
  }

  // Character data up to the next '<', which is left for the caller.
  bool text() {
    const char* start = _at;
    while (_at != _end && *_at != '<') {
      const char c = *_at;
      if (c < 0x20 || c > 0x7e) return false;
      if (c == '&') {
        char decoded;
        if (!reference(decoded)) return false;
        continue;
      }
      // "]]>" may not appear in character data.
      if (c == '>' && _at - start >= 2 && _at[-1] == ']' && _at[-2] == ']') return false;
      ++_at;
    }
    return true;
  }

 private:
  // One of the five predefined entities, decoded; the cursor moves past it.
  bool reference(char& decoded) {
    static const struct {
      const char* text;
      char value;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : kEntities) {
      if (take(entity.text)) {
        decoded = entity.value;
        return true;
      }
    }
    return false;
  }

  const char* _at;
  const char* _end;
};

}  // namespace

std::optional<MessageFields> readMessageText(const std::string& text) {
  if (text.size() > kParserMaxLookup) return std::nullopt;
  MessageCursor cursor(text);
  if (!cursor.take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) return std::nullopt;
  cursor.skipBlanks();
  if (!cursor.take("<scxml:message xmlns:scxml=\"")) return std::nullopt;
  if (!cursor.take(SCXML_NAMESPACE) || !cursor.take("\"")) return std::nullopt;

  MessageFields fields;
  // The writer writes four attributes after the namespace; a root with many
  // more is left to the parser.
  std::array<std::string_view, 8> seen;
  size_t attributes = 0;
  bool empty = false;
  for (;;) {
    if (cursor.take("/>")) {
      empty = true;
      break;
    }
    if (cursor.take(">")) break;
    if (!cursor.take(" ")) return std::nullopt;
    std::string_view name;
    if (attributes == seen.size() || !cursor.attributeName(name) || !cursor.take("="))
      return std::nullopt;
    for (size_t i = 0; i < attributes; ++i)
      if (seen[i] == name) return std::nullopt;  // a repeated attribute is an error
    std::string* value = name == "name" ? &fields.name : name == "sendid" ? &fields.sendid : nullptr;
    if (!cursor.attributeValue(value)) return std::nullopt;
    seen[attributes++] = name;
  }

  if (!empty) {
    if (!cursor.take("<scxml:payload/>") && cursor.take("<scxml:payload>")) {
      while (!cursor.take("</scxml:payload>")) {
        if (!cursor.take("<scxml:property name=") || !cursor.attributeValue(nullptr) ||
            !cursor.take(">") || !cursor.text() || !cursor.take("</scxml:property>"))
          return std::nullopt;
      }
    }
    if (!cursor.take("</scxml:message>")) return std::nullopt;
  }
  cursor.skipBlanks();
  if (!cursor.atEnd()) return std::nullopt;
  return fields;
}

}  // namespace tavrix
