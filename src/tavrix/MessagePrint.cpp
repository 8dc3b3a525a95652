// The printed form of Data and Event: indented text shaped like an ECMAScript
// literal, for log lines.
#include <ostream>
#include <string>

#include "tavrix/Message.h"

namespace tavrix {

namespace {

// Indentation level of the calling thread; each level is two spaces. Per
// thread so that dumps written at once on different threads never mix.
thread_local int _dataIndentation = 1;

// Raises the level for one nested write and lowers it again, also when the
// stream throws.
class IndentRaise {
 public:
  explicit IndentRaise(int by) : _by(by) { _dataIndentation += _by; }
  ~IndentRaise() { _dataIndentation -= _by; }
  IndentRaise(const IndentRaise&) = delete;
  IndentRaise& operator=(const IndentRaise&) = delete;

 private:
  int _by;
};

}  // namespace

std::ostream& operator<<(std::ostream& stream, const Data& data) {
  const std::string indent(static_cast<size_t>(_dataIndentation) * 2, ' ');

  if (!data.compound.empty()) {
    size_t width = 0;
    for (const auto& member : data.compound)
      if (member.first.size() > width) width = member.first.size();

    stream << "{\n";
    for (const auto& member : data.compound) {
      stream << indent << "  \"" << member.first << "\" "
             << std::string(width - member.first.size(), ' ') << ": ";
      IndentRaise nested(2);
      stream << member.second << ",\n";
    }
    stream << indent << "}\n";
    return stream;
  }

  if (!data.array.empty()) {
    stream << "[\n";
    for (const Data& element : data.array) {
      IndentRaise nested(2);
      stream << indent << "  " << element << ",\n";
    }
    stream << indent << "]\n";
    return stream;
  }

  if (!data.atom.empty()) {
    if (data.type == Data::VERBATIM) {
      stream << indent << "\"" << data.atom << "\"";
    } else {
      stream << indent << data.atom;
    }
  }
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const Event& event) {
  stream << (event.type == Event::EXTERNAL ? "External" : "Internal")
         << " Event " << (event.dom.isNull() ? "" : "with DOM attached") << "\n";
  if (!event.name.empty()) stream << "  name: " << event.name << "\n";
  if (!event.origin.empty()) stream << "  origin: " << event.origin << "\n";
  if (!event.origintype.empty())
    stream << "  origintype: " << event.origintype << "\n";

  IndentRaise nested(1);
  stream << "  data: " << static_cast<const Data&>(event) << "\n";
  return stream;
}

}  // namespace tavrix
