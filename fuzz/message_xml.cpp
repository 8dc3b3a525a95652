// Fuzz target: the reader of the XML message form (Event::fromXML) on any
// bytes, a round trip of what it read through the writer, and, for texts
// that the reader takes without the XML parser, the parser's reading of them.
//
// Names and values near the parser's limits are far longer than inputs that
// mutations reach, so markers in the input stand for long runs of one
// character (see expand), and the expanded text is checked too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tavrix/Message.h"
#include "tavrix/MessageText.h"

namespace {

void expectSame(const char* what, const std::string& read, const std::string& again) {
  if (read == again) return;
  std::fprintf(stderr, "round trip changed the %s: read \"%s\", read again \"%s\"\n", what,
               read.c_str(), again.c_str());
  std::abort();
}

// A text read without the parser must be a document whose root the parser
// reads alike.
void expectParserAgrees(const std::string& text) {
  std::optional<tavrix::MessageFields> read = tavrix::readMessageText(text);
  if (!read) return;
  tavrix::dom::ParseResult parsed = tavrix::dom::parseXML(text);
  tavrix::dom::Node root = parsed.ok() ? parsed.document.getDocumentElement() : tavrix::dom::Node();
  if (root.isNull()) {
    std::fprintf(stderr, "read without the parser, but not a document\n");
    std::abort();
  }
  expectSame("name (parser)", root.hasAttribute("name") ? root.getAttribute("name") : "",
             read->name);
  expectSame("send id (parser)", root.hasAttribute("sendid") ? root.getAttribute("sendid") : "",
             read->sendid);
}

// The input with each marker replaced by its run: byte 0xFF, a byte d and a
// character c stand for c repeated 50,000 + d - 128 times (names around the
// longest the parser accepts); byte 0xFE, two bytes of a count n and c, for c
// repeated 4 * n times (values up to 256 KiB). Runs stop growing the text
// beyond kMaxExpanded, so that every input stays quick.
const size_t kMaxExpanded = 512u << 10;

bool expand(const std::string& text, std::string& out) {
  bool marked = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t count = 0;
    if (c == 0xff && i + 2 < text.size()) {
      count = 50000 + static_cast<unsigned char>(text[i + 1]) - 128;
      i += 2;
    } else if (c == 0xfe && i + 3 < text.size()) {
      count = 4 * (static_cast<unsigned char>(text[i + 1]) * 256u +
                   static_cast<unsigned char>(text[i + 2]));
      i += 3;
    } else {
      out.push_back(text[i]);
      continue;
    }
    marked = true;
    if (out.size() + count <= kMaxExpanded) out.append(count, text[i]);
  }
  return marked;
}

void check(const std::string& text) {
  const tavrix::Event read = tavrix::Event::fromXML(text);
  expectParserAgrees(text);

  // A send request carries both fields the reader recovers; written with a
  // payload (which the reader skips) made of what was read.
  tavrix::SendRequest written;
  written.name = read.name;
  written.sendid = read.sendid;
  written.origin = read.sendid;
  written.compound["name"] = tavrix::Data(read.name, tavrix::Data::VERBATIM);
  const tavrix::Event again = tavrix::Event::fromXML(written.toXMLString());
  expectSame("name", read.name, again.name);
  expectSame("send id", read.sendid, again.sendid);

  // The send request's reader is the event's.
  const tavrix::SendRequest asRequest = tavrix::SendRequest::fromXML(text);
  expectSame("name (as a send request)", read.name, asRequest.name);
  expectSame("send id (as a send request)", read.sendid, asRequest.sendid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  std::string expanded;
  if (expand(text, expanded)) check(expanded);
  return 0;
}
