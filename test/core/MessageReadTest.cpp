// The message reader that does without the XML parser: it takes every text
// the writer writes, and whatever it takes, the parser reads the same way
// (so a text it should not take is declined and left to the parser).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/MessageShapes.h"
#include "tavrix/Message.h"
#include "tavrix/MessageText.h"

namespace tavrix {
namespace {

struct ParsedFields {
  bool ok = false;
  std::string name;
  std::string sendid;
};

// What reading through the XML parser gives: the root's two attributes.
ParsedFields parsedByXml(const std::string& text) {
  ParsedFields fields;
  dom::ParseResult parsed = dom::parseXML(text);
  if (!parsed.ok()) return fields;
  dom::Node root = parsed.document.getDocumentElement();
  if (root.isNull()) return fields;
  fields.ok = true;
  if (root.hasAttribute("name")) fields.name = root.getAttribute("name");
  if (root.hasAttribute("sendid")) fields.sendid = root.getAttribute("sendid");
  return fields;
}

// True when the reader took the text; then it must agree with the parser.
bool readAsByXml(const std::string& text) {
  std::optional<MessageFields> read = readMessageText(text);
  if (!read) return false;
  ParsedFields parsed = parsedByXml(text);
  EXPECT_TRUE(parsed.ok) << "taken, but not a document: " << text;
  EXPECT_EQ(parsed.name, read->name) << text;
  EXPECT_EQ(parsed.sendid, read->sendid) << text;
  return true;
}

std::vector<std::string> writtenMessages() {
  const std::string texts[] = {"", "plain", test::printableAscii(), "a&b<c>d\"e'f", "&amp;&lt;",
                               "]]>", " lead and trail ", "x.y.z"};
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    for (int shape = 0; shape < test::kMessageShapes; shape++) {
      const SendRequest send = test::sendRequestOfShape(text, shape);
      out.push_back(send.toXMLString());
      out.push_back(test::invokeRequestOf(send, text).toXMLString());
      out.push_back(static_cast<const Event&>(send).toXMLString());
      out.push_back(static_cast<const Data&>(send).toXMLString());
    }
  }
  return out;
}

TEST(MessageRead, TakesEveryTextTheWriterWrites) {
  for (const std::string& text : writtenMessages()) EXPECT_TRUE(readAsByXml(text)) << text;
}

TEST(MessageRead, DeclinesTextsOfAnyOtherShape) {
  const std::string ns = "xmlns:scxml=\"http://www.w3.org/2005/07/scxml\"";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scxml:message " + ns;
  const std::string declined[] = {
      "",
      "<scxml:message " + ns + " name=\"n\"/>",                      // no declaration
      head + " name=\"n\" name=\"m\"/>",                             // repeated attribute
      head + " name=\"a<b\"/>",                                      // '<' in a value
      head + " name=\"a&b\"/>",                                      // bare '&'
      head + " name=\"&#65;\"/>",                                    // character reference
      head + " name=\"caf\xc3\xa9\"/>",                              // not ASCII
      head + " name=\"tab\there\"/>",                                // normalized by the parser
      head + " name='n'/>",                                          // other quotes
      head + " name = \"n\"/>",                                      // blanks around '='
      head + " scxml:name=\"n\"/>",                                  // prefixed attribute
      head + " xmlns=\"urn:x\" name=\"n\"/>",                        // a further declaration
      head + " name=\"n\">",                                         // not closed
      head + " name=\"n\"/><!-- c -->",                              // anything after the root
      head + " name=\"n\"/>x",
      head + "><scxml:payload><scxml:property name=\"k\">a]]>b</scxml:property>"
             "</scxml:payload></scxml:message>",                     // "]]>" in text
      head + "><scxml:payload><scxml:property name=\"k\">a<b/></scxml:property>"
             "</scxml:payload></scxml:message>",                     // markup in text
      head + "><scxml:payload></scxml:message>",                     // payload not closed
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scxml:message xmlns:scxml=\"urn:other\""
      " name=\"n\"/>",                                               // other namespace
  };
  for (const std::string& text : declined) EXPECT_FALSE(readMessageText(text)) << text;
}

// Edits of written messages with the characters that matter to XML: the
// reader may take an edited text only where the parser reads it alike.
TEST(MessageRead, EditedMessagesAreReadAsTheParserReadsThem) {
  const std::vector<std::string> written = writtenMessages();
  const std::string alphabet = "<>&;\"'=/ !?[]-:#x\t\nnamesdi\xc3\xa9";
  std::mt19937 random(20261226u);
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = written[random() % written.size()];
    const int edits = 1 + random() % 3;
    for (int k = 0; k < edits && !text.empty(); ++k) {
      const size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + at, c); break;
        case 2: text.erase(at, 1 + random() % 3); break;
        default: text.resize(at); break;
      }
    }
    if (readAsByXml(text)) ++taken;
    if (HasFailure()) return;
  }
  // Edits inside values keep many texts readable: the taking side is tried.
  EXPECT_GT(taken, 500);
}

// Texts at and just beyond the XML parser's limits on names and on the text
// it looks ahead in: the parser accepts the first and refuses the second, and
// reading the message gives exactly what the parser gives, either way.
TEST(MessageRead, AtAndBeyondTheParsersLimitsTheReaderGivesTheParsersResult) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scxml:message "
      "xmlns:scxml=\"http://www.w3.org/2005/07/scxml\" version=\"1.0\"";
  const size_t kMaxName = 50000;
  const size_t kMaxLookup = 10000000;
  // A message of exactly `size` bytes whose "name" value fills it.
  auto nameFilling = [&](size_t size) {
    const std::string open = head + " name=\"", close = "\" sendid=\"s\"/>";
    return open + std::string(size - open.size() - close.size(), 'v') + close;
  };
  // A short message followed by line breaks up to `size` bytes.
  auto blanksFilling = [&](size_t size) {
    std::string text = head + " name=\"n\"/>";
    return text + std::string(size - text.size(), '\n');
  };
  // A payload whose one property has a text filling the message.
  auto propertyFilling = [&](size_t size) {
    const std::string open = head + " name=\"n\"><scxml:payload><scxml:property name=\"k\">",
                      close = "</scxml:property></scxml:payload></scxml:message>";
    return open + std::string(size - open.size() - close.size(), 't') + close;
  };
  const struct {
    const char* what;
    std::string text;
    bool parserAccepts;
  } cases[] = {
      {"longest attribute name", head + " " + std::string(kMaxName, 'a') + "=\"x\" name=\"n\"/>",
       true},
      {"attribute name one longer",
       head + " " + std::string(kMaxName + 1, 'a') + "=\"x\" name=\"n\"/>", false},
      {"longest text, a value fills it", nameFilling(kMaxLookup), true},
      {"one byte more, a value fills it", nameFilling(kMaxLookup + 1), false},
      {"longest text, blanks fill it", blanksFilling(kMaxLookup), true},
      {"one byte more, blanks fill it", blanksFilling(kMaxLookup + 1), false},
      {"a property of a megabyte", propertyFilling(1 << 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedFields parsed = parsedByXml(c.text);
    ASSERT_EQ(parsed.ok, c.parserAccepts);
    Event read = Event::fromXML(c.text);
    EXPECT_EQ(read.name, parsed.name);
    EXPECT_EQ(read.sendid, parsed.sendid);
    // Taken without the parser only where the parser accepts it too.
    std::optional<MessageFields> fast = readMessageText(c.text);
    if (fast) {
      EXPECT_TRUE(parsed.ok);
      EXPECT_EQ(fast->name, parsed.name);
    }
  }
}

}  // namespace
}  // namespace tavrix
