// Creating interpreters: log lines, names, UUIDs, normalisation and base URIs.
#include <regex>

#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

const int INFO = google::GLOG_INFO;
const int ERROR = google::GLOG_ERROR;

// After a failed load the name stays empty, and no UUID is made up for it. The object must still
// accept start and wait, because callers get an interpreter even when the file is missing.
TEST(InterpreterCreation, MissingFileThroughConstructor) {
  LogCapture log;
  std::string url = fixture("does-not-exist.scxml");
  std::unique_ptr<Interpreter> interpreter(new Interpreter(url));
  EXPECT_TRUE(log.contains("runtime started with " + url, INFO));
  EXPECT_TRUE(log.contains("could not parse " + url + ":", INFO));
  EXPECT_TRUE(log.contains("no such file", ERROR));
  EXPECT_EQ(interpreter->getName(), "");
  interpreter->start();
  interpreter->waitForStabilization();  // the run ends at once
}

// Unlike the constructor, this route logs the word "input" in place of the URL.
TEST(InterpreterCreation, MissingFileThroughFromURI) {
  LogCapture log;
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromURI(fixture("nothing.scxml")));
  EXPECT_TRUE(log.contains("could not parse input:", INFO));
  EXPECT_TRUE(log.contains("no such file", ERROR));
  EXPECT_EQ(interpreter->getName(), "");
}

// A file that exists but does not parse must not be reported as missing. How many errors the
// parser gives for it is left open, so at least one error line is enough.
TEST(InterpreterCreation, MalformedFileLogsParserErrorsNotMissingFile) {
  LogCapture log;
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromURI(fixture("malformed.scxml")));
  EXPECT_TRUE(log.contains("could not parse input:", INFO));
  EXPECT_FALSE(log.contains("no such file"));
  size_t errors = 0;
  for (const LogCapture::Line& l : log.lines()) errors += l.severity == ERROR;
  EXPECT_GE(errors, 1u);
}

TEST(InterpreterCreation, EmptyTextFailsAndIsLogged) {
  LogCapture log;
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(""));
  EXPECT_TRUE(log.contains("could not parse input:", INFO));
  EXPECT_EQ(interpreter->getName(), "");
}

// The text parses, so this is not a load failure: the name is a generated UUID of 36 characters,
// 32 hex digits and 4 hyphens. The run still ends without any active state.
TEST(InterpreterCreation, NoScxmlElement) {
  LogCapture log;
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML("<foo><state id='a'/></foo>"));
  EXPECT_TRUE(log.contains("Cannot find SCXML element", ERROR));
  EXPECT_EQ(interpreter->getName().size(), 36u);
  interpreter->start();
  interpreter->waitForStabilization();
  EXPECT_TRUE(interpreter->getConfiguration().empty());
}

// What counts is that the attribute is present, not that it has a value. Only a missing name is
// replaced by a UUID.
TEST(InterpreterCreation, NameFromAttributeEvenWhenEmpty) {
  std::unique_ptr<Interpreter> named(Interpreter::fromXML("<scxml name='bob'/>"));
  EXPECT_EQ(named->getName(), "bob");
  std::unique_ptr<Interpreter> empty(Interpreter::fromXML("<scxml name=''/>"));
  EXPECT_EQ(empty->getName(), "");
}

TEST(InterpreterCreation, UUIDsAreVersion4AndDiffer) {
  // The third group starts with 4, the version, and the fourth with 8, 9, a or b, which carry the
  // variant bits.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = Probe::getUUID(), b = Probe::getUUID();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  std::unique_ptr<Interpreter> unnamed(Interpreter::fromXML("<scxml/>"));
  EXPECT_TRUE(std::regex_match(unnamed->getName(), form));
}

// The document declares a default namespace without a prefix, so "sc:" is the interpreter's own.
// The lookup of a state by id has to work with it and with the empty prefix.
TEST(InterpreterCreation, NamespacePrefix) {
  std::unique_ptr<Probe> scxmlNs(
      Probe::load("<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='a'/></scxml>"));
  EXPECT_EQ(scxmlNs->_nsPrefix, "sc:");
  EXPECT_FALSE(scxmlNs->getState("a").isNull());
  std::unique_ptr<Probe> bare(Probe::load("<scxml><state id='a'/></scxml>"));
  EXPECT_EQ(bare->_nsPrefix, "");
  EXPECT_FALSE(bare->getState("a").isNull());
}

// Called without starting the interpreter, so that the marks can be read before a run changes
// them. Only state and final get isFirstEntry, and parallel gets neither a mark nor an id.
TEST(InterpreterCreation, NormalizeAddsIdsAndFirstEntryMarks) {
  std::unique_ptr<Probe> p(Probe::load(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml'>"
      "<state id='keep'><invoke idlocation='x'/><invoke/><history/></state>"
      "<state/><parallel><final/></parallel></scxml>"));
  p->normalize(p->_doc);
  dom::NodeList all = p->_doc.getElementsByTagName("*");
  int states = 0, finals = 0;
  for (const dom::Node& e : all) {
    std::string tag = e.getLocalName();
    if (tag == "state" || tag == "final") {
      EXPECT_EQ(e.getAttribute("isFirstEntry"), "true") << tag;
      // Only the presence of an id is checked here, as one of the states brings its own; the
      // lookup of "keep" below shows that it is not overwritten.
      EXPECT_TRUE(e.hasAttribute("id")) << tag;
      (tag == "state" ? states : finals)++;
    }
    if (tag == "parallel") {
      EXPECT_FALSE(e.hasAttribute("id"));
      EXPECT_FALSE(e.hasAttribute("isFirstEntry"));
    }
    if (tag == "history") EXPECT_EQ(e.getAttribute("id").size(), 36u);
    if (tag == "scxml") EXPECT_EQ(e.getAttribute("id").size(), 36u);
  }
  // The counts make sure that the loop really met these elements; its checks would pass unnoticed
  // if the list were empty.
  EXPECT_EQ(states, 2);
  EXPECT_EQ(finals, 1);
  EXPECT_FALSE(p->getState("keep").isNull());
  dom::NodeList invokes = p->_doc.getElementsByTagName("invoke");
  ASSERT_EQ(invokes.size(), 2u);
  EXPECT_FALSE(invokes[0].hasAttribute("id"));  // has idlocation
  EXPECT_EQ(invokes[1].getAttribute("id").size(), 36u);
}

// The foreign element has the same local name as a real state, so matching on the local name alone
// would wrongly give it an id.
TEST(InterpreterCreation, NormalizeOnlyTouchesTheDocumentNamespace) {
  std::unique_ptr<Probe> p(Probe::load(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='a'/>"
      "<x:state xmlns:x='urn:other'/></scxml>"));
  p->normalize(p->_doc);
  dom::NodeList foreign = p->_doc.getElementsByTagName("x:state");
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_FALSE(foreign[0].hasAttribute("id"));
}

struct BaseCase {
  const char* url;
  const char* base;
};

// The last path segment is dropped, and an http address without a port gets 80 written out. A
// document directly under the host leaves no trailing slash, and a bare file name gives "." as its
// base.
TEST(InterpreterCreation, ToBaseURI) {
  const BaseCase cases[] = {
      {"http://example.org/a/b/doc.scxml", "http://example.org:80/a/b"},
      {"http://example.org:8080/doc.scxml", "http://example.org:8080"},
      {"file:///tmp/x/doc.scxml", "file:///tmp/x"},
      {"dir/doc.scxml", "dir"},
      {"doc.scxml", "."},
  };
  for (const BaseCase& c : cases)
    EXPECT_EQ(Probe::toBaseURI(dom::URI(c.url)).as_string(), c.base) << c.url;
}

// Exactly one slash joins base and name, also when the base ends at the port, as in the 8080 case.
// An empty base leaves the relative address unchanged.
TEST(InterpreterCreation, ToAbsoluteURI) {
  dom::URI base = Probe::toBaseURI(dom::URI("http://example.org/a/b/doc.scxml"));
  EXPECT_EQ(Probe::toAbsoluteURI(dom::URI("c.scxml"), base).as_string(),
            "http://example.org:80/a/b/c.scxml");
  dom::URI rootBase = Probe::toBaseURI(dom::URI("http://example.org:8080/doc.scxml"));
  EXPECT_EQ(Probe::toAbsoluteURI(dom::URI("c.scxml"), rootBase).as_string(),
            "http://example.org:8080/c.scxml");
  EXPECT_EQ(Probe::toAbsoluteURI(dom::URI("c.scxml"), dom::URI()).as_string(), "c.scxml");
}

// Covers the whole way from a file to a running machine: the name comes from the document, a is
// active at first, and the event t leads to b.
TEST(InterpreterCreation, LoadsFileAndRunsIt) {
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromURI(fixture("toggle.scxml")));
  EXPECT_EQ(interpreter->getName(), "toggle");
  interpreter->start();
  interpreter->waitForStabilization();
  EXPECT_EQ(configurationIds(*interpreter), "a");
  deliver(*interpreter, "t");
  EXPECT_EQ(configurationIds(*interpreter), "b");
}

// The source interpreter is never started and only lends its root element. It stays alive until
// the end of the test, so this says nothing about using the new interpreter after the source is
// gone.
TEST(InterpreterCreation, FromDOMRunsTheImportedDocument) {
  std::unique_ptr<Probe> source(Probe::load(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='s'/></scxml>"));
  std::unique_ptr<Interpreter> interpreter(
      Interpreter::fromDOM(source->_doc.getDocumentElement()));
  interpreter->start();
  interpreter->waitForStabilization();
  EXPECT_EQ(configurationIds(*interpreter), "s");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
