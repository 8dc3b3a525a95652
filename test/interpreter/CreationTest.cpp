// Creating interpreters: log lines, names, UUIDs, normalisation and base URIs.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <set>
#include <vector>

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

// The 16 bytes of a UUID's text form.
std::vector<uint8_t> uuidBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '-') continue;
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return bytes;
}

TEST(InterpreterCreation, ManyUUIDsKeepTheFormAndNeverRepeat) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  const int count = 20000;
  // Every bit outside the version and variant bits takes both values.
  std::vector<int> ones(128, 0);
  for (int i = 0; i < count; ++i) {
    std::string id = Probe::getUUID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    std::vector<uint8_t> bytes = uuidBytes(id);
    for (int bit = 0; bit < 128; ++bit) ones[bit] += (bytes[bit / 8] >> (7 - bit % 8)) & 1;
  }
  for (int bit = 0; bit < 128; ++bit) {
    bool fixed = (bit >= 48 && bit < 52) || bit == 64 || bit == 65;
    if (fixed) continue;
    EXPECT_GT(ones[bit], count / 4) << "bit " << bit;
    EXPECT_LT(ones[bit], count * 3 / 4) << "bit " << bit;
  }
}

// The Mersenne twister's state word, from one of its outputs.
uint32_t untemper(uint32_t y) {
  y ^= y >> 18;
  y ^= (y << 15) & 0xefc60000u;
  uint32_t x = y;
  for (int i = 0; i < 4; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
  y = x;
  x = y;
  for (int i = 0; i < 2; ++i) x = y ^ (x >> 11);
  return x;
}

// Consecutive ids must not be the outputs of a 32-bit Mersenne twister, from
// which a peer that sees some of them computes the next. Its outputs satisfy
// x[k+624] = x[k+397] ^ twist(x[k], x[k+1]) for the untempered words x;
// with four output words per id (either byte order), every fourth word
// index k = 3 mod 4 has all four words free of the version and variant bits.
TEST(InterpreterCreation, ConsecutiveUUIDsAreNoMersenneTwisterSequence) {
  const size_t ids = 400;
  std::vector<std::vector<uint8_t>> drawn;
  for (size_t i = 0; i < ids; ++i) drawn.push_back(uuidBytes(Probe::getUUID()));
  for (bool littleEndian : {true, false}) {
    std::vector<uint32_t> x;
    for (const std::vector<uint8_t>& id : drawn)
      for (int w = 0; w < 4; ++w) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
          word |= uint32_t(id[4 * w + b]) << (littleEndian ? 8 * b : 8 * (3 - b));
        x.push_back(untemper(word));
      }
    int holds = 0, checked = 0;
    for (size_t k = 3; k + 624 < x.size(); k += 4) {
      uint32_t y = (x[k] & 0x80000000u) | (x[k + 1] & 0x7fffffffu);
      uint32_t next = x[k + 397] ^ (y >> 1) ^ ((x[k + 1] & 1u) ? 0x9908b0dfu : 0u);
      ++checked;
      if (next == x[k + 624]) ++holds;
    }
    ASSERT_GT(checked, 100);
    // By chance each holds with probability 2^-32.
    EXPECT_EQ(holds, 0) << (littleEndian ? "little" : "big") << "-endian words";
  }
}

// A forked child draws ids of its own, not the ones its parent draws next.
TEST(InterpreterCreation, AForkedChildDrawsOtherUUIDs) {
  Probe::getUUID();  // the parent has begun drawing
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string id = Probe::getUUID();
    ssize_t written = write(pipeEnds[1], id.data(), id.size());
    _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string parentId = Probe::getUUID();
  // A child that hangs (forked from a process with threads) fails the
  // test instead of holding it up.
  char buffer[64];
  ssize_t got = -1;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  if (poll(&ready, 1, 10000) == 1) got = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  if (got < 0) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(std::string(buffer, 36), parentId);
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
