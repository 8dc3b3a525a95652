// Parsing: malformed text, entity tricks, huge and deeply nested input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

// The steady clock is not affected by changes to the system time, so the time limits in the tests
// below hold even if the clock is set during a run.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

TEST(DomParse, MalformedTextFailsWithTheParsersMessages) {
  // The text is a std::string with its own length, since one case contains zero bytes at which a
  // plain C string would end.
  struct Case { const char* name; std::string text; };
  const Case cases[] = {
      {"empty", ""},
      {"blanks only", "  \n "},
      {"unclosed", "<a><b></a>"},
      {"not xml", std::string("\x89PNG\r\n\x1a\n\0\0garbage", 18)},
      {"two roots", "<a/><b/>"},
      {"text only", "hello"},
      {"bad attribute", "<a x=1/>"},
  };
  for (const Case& c : cases) {
    ParseResult r = parseXML(c.text, "mem.xml");
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.document.isNull()) << c.name;
    EXPECT_FALSE(r.errors.empty()) << c.name;
  }
  ParseResult r = parseXML("<a>\n<b>\n</a>", "doc.xml");
  // One line per message, each naming where it happened.
  EXPECT_NE(r.errors.find("doc.xml:line 3"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.back(), '\n');
}

TEST(DomParse, ExternalEntitiesAndDtdsAreNeverRead) {
  // The file must really exist with known content: a parser that opened it would then show the
  // marker text in its result.
  std::string secretPath = std::string(TAVRIX_BINARY_DIR) + "/dom_parse_secret.txt";
  {
    // The inner block closes the stream, which writes the text to disk before any document is
    // parsed.
    std::ofstream f(secretPath);
    f << "TOP-SECRET";
  }
  // The routes tried are a general entity by URL and by bare path, an external DTD, a parameter
  // entity, and an XInclude element.
  const std::string docs[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secretPath + "'>]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM '" + secretPath + "'>]><r a='b'>&x;</r>",
      "<!DOCTYPE r SYSTEM 'file://" + secretPath + "'><r/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + secretPath + "'> %p;]><r/>",
      "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" +
          secretPath + "' parse='text'/></r>",
  };
  for (const std::string& text : docs) {
    ParseResult r = parseXML(text);
    // Refusing the document and parsing it without the entity's content are both accepted; only
    // the appearance of the file's text counts as a failure.
    if (r.ok()) {
      // Serialized form and text content are checked separately, because an entity reference may
      // stay unexpanded in one and be resolved in the other.
      EXPECT_EQ(r.document.toXMLString().find("TOP-SECRET"), std::string::npos)
          << text;
      EXPECT_EQ(r.document.getDocumentElement().getTextContent().find("TOP-SECRET"),
                std::string::npos)
          << text;
    }
  }
  std::remove(secretPath.c_str());
}

TEST(DomParse, EntityExpansionBombsEndQuickly) {
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
  // Each level refers ten times to the one below, so lol9 stands for 10^9 copies of a three-letter
  // word, about 3 billion characters from a very short document.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j)
      laughs += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  // One big entity referenced many times (quadratic blow-up).
  std::string big(100000, 'x');
  std::string quadratic = "<!DOCTYPE r [<!ENTITY a '" + big + "'>]><r>";
  // 20000 references to 100000 characters would expand to 2 billion, although the document itself
  // is only about 160 KB and has no nested entities.
  for (int i = 0; i < 20000; ++i) quadratic += "&a;";
  quadratic += "</r>";
  for (const std::string* text : {&laughs, &quadratic}) {
    auto start = std::chrono::steady_clock::now();
    ParseResult r = parseXML(*text);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.errors.empty());
    EXPECT_LT(secondsSince(start), 10.0);
  }
}

TEST(DomParse, DeepNestingIsRefusedNotACrash) {
  std::string deep;
  // The text is well-formed, so only a depth limit can refuse it. Code that recursed once per
  // level could exhaust the stack here.
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) deep += "<a>";
  for (int i = 0; i < depth; ++i) deep += "</a>";
  auto start = std::chrono::steady_clock::now();
  ParseResult r = parseXML(deep);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.errors.empty());
  EXPECT_LT(secondsSince(start), 10.0);
  // Ordinary depths parse.
  std::string fine;
  // Together with the case above this puts the accepted depth somewhere from 200 up to, but not
  // including, 100000.
  for (int i = 0; i < 200; ++i) fine += "<a>";
  for (int i = 0; i < 200; ++i) fine += "</a>";
  EXPECT_TRUE(parseXML(fine).ok());
}

TEST(DomParse, LargeDocumentsParse) {
  std::string text = "<r>";
  for (int i = 0; i < 200000; ++i)
    text += "<s id='s" + std::to_string(i) + "'>v</s>";
  text += "</r>";
  auto start = std::chrono::steady_clock::now();
  ParseResult r = parseXML(text);
  ASSERT_TRUE(r.ok()) << r.errors;
  EXPECT_EQ(r.document.getDocumentElement().getChildElements().size(), 200000u);
  EXPECT_LT(secondsSince(start), 20.0) << "well-formed";
  // A flood of errors is reported, but bounded.
  std::string broken(5 * 1024 * 1024, '<');
  start = std::chrono::steady_clock::now();
  ParseResult bad = parseXML("<r>" + broken);
  EXPECT_FALSE(bad.ok());
  EXPECT_LT(secondsSince(start), 20.0);
  EXPECT_LT(bad.errors.size(), 1024u * 1024u);
}
