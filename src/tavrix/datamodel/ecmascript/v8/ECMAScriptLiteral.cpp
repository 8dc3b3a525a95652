// Data trees as ECMAScript literals, with every text escaped.
#include "tavrix/datamodel/ecmascript/v8/ECMAScriptLiteral.h"

namespace tavrix {
namespace ecmascript {

void appendStringLiteral(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control characters as escapes, so that no line ends inside
        // the literal; every other byte (UTF-8 included) as it stands.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Line breaks where the printed form has them: an INTERPRETED atom that ends
// in a line comment then comments out no more than there.
void appendLiteral(std::string& out, const Data& data) {
  if (!data.compound.empty()) {
    out += "{\n";
    for (const auto& member : data.compound) {
      appendStringLiteral(out, member.first);
      out += " : ";
      appendLiteral(out, member.second);
      out += ",\n";
    }
    out += "}\n";
    return;
  }
  if (!data.array.empty()) {
    out += "[\n";
    for (const Data& element : data.array) {
      appendLiteral(out, element);
      out += ",\n";
    }
    out += "]\n";
    return;
  }
  if (data.atom.empty()) return;
  if (data.type == Data::VERBATIM)
    appendStringLiteral(out, data.atom);
  else
    out += data.atom;
}

}  // namespace ecmascript
}  // namespace tavrix
