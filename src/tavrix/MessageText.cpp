#include "tavrix/MessageText.h"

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

}  // namespace tavrix
