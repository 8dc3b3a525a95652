// Document validation lines and the document dump's exact text.
#include <gtest/gtest.h>

#include "Support.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// The document is parsed before the LogCapture exists, so messages from parsing stay out and the
// returned lines come from validate() alone, in the order they were logged. Pass `result` to get
// validate()'s own verdict as well; with the default null it is dropped.
std::vector<std::string> validationLines(const std::string& xml, bool* result = nullptr) {
  std::unique_ptr<Interpreter> i(Interpreter::fromXML(xml));
  LogCapture log;
  bool ok = i->validate();
  if (result) *result = ok;
  std::vector<std::string> lines;
  for (const LogCapture::Line& l : log.lines()) {
    // Checked here so that the tests need to compare texts only; a line of another severity fails
    // the calling test but is still returned.
    EXPECT_EQ(l.severity, google::GLOG_ERROR) << l.text;
    lines.push_back(l.text);
  }
  return lines;
}

// Leaves the scxml element open: the caller appends the children and the closing tag.
const std::string kHead =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' datamodel='ecmascript'>";

// The unclosed element makes parsing fail, yet fromXML still returns an object to call validate()
// on. The expected text is compared whole, including its two blanks in a row.
TEST(InterpreterValidate, UnparsedDocument) {
  std::unique_ptr<Interpreter> i(Interpreter::fromXML("<scxml>"));
  LogCapture log;
  EXPECT_FALSE(i->validate());
  // Has to be an ASSERT, as the next line indexes the first entry.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "Document  was not parsed successfully");
}

// Also shows what must not be reported: the capitalised Transition, so element names match
// regardless of case, and the comment and plain text between the elements.
TEST(InterpreterValidate, CleanDocumentLogsNothing) {
  bool ok = false;
  EXPECT_TRUE(validationLines(kHead +
                                  "<datamodel><data id='d'/></datamodel><script/>"
                                  "<state id='s'><onentry/><Transition event='e'/><initial>"
                                  "<transition/></initial><history><transition/></history>"
                                  "<state id='c'/><invoke/></state>"
                                  "<parallel><state/></parallel><final><onexit/>"
                                  "<donedata/></final><!-- comment --> text </scxml>",
                              &ok)
                  .empty());
  EXPECT_TRUE(ok);
}

TEST(InterpreterValidate, ScriptWithoutDataModel) {
  EXPECT_EQ(validationLines("<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'>"
                            "<script/></scxml>"),
            (std::vector<std::string>{"Script elements used, but no datamodel specified"}));
}

// Findings come grouped by element name, not by position: baz, inside the nested scxml, is listed
// before bar, which stands earlier in the document. The nested scxml lacks the xmlns attribute
// although it inherits the namespace, so the attribute itself is what counts. x:other is reported
// as a child of scxml, but qux inside x:state is not, because elements of another namespace are
// not checked themselves.
TEST(InterpreterValidate, EveryKindOfFinding) {
  bool ok = true;
  std::vector<std::string> lines = validationLines(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' datamodel='x'><foo/>"
      "<state id='s'><bar/><transition cond='c'/>"
      "<invoke><content><scxml version='1.0'><baz/></scxml></content></invoke></state>"
      "<parallel><final/></parallel><final><invoke/></final>"
      "<state><initial><state/></initial><history><onentry/></history></state>"
      "<datamodel><data/><state/></datamodel><x:other xmlns:x='urn:x'><x:state><qux/></x:state>"
      "</x:other></scxml>",
      &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "More than one scxml element found",
                       "scxml element has no version attribute",
                       "scxml element has unspecified child foo",
                       "scxml element has unspecified child x:other",
                       "scxml element has no xmlns attribute",
                       "scxml element has unspecified child baz",
                       "state element has unspecified child bar",
                       "parallel element has unspecified child final",
                       "transition element with cond attribute but without event attribute "
                       "not allowed",
                       "initial element has unspecified child state",
                       "final element has unspecified child invoke",
                       "history element has unspecified child onentry",
                       "datamodel element has unspecified child state",
                       "data element has no id attribute"}));
}

TEST(InterpreterValidate, MissingXmlnsAttribute) {
  EXPECT_EQ(validationLines("<scxml version='1.0'/>"),
            (std::vector<std::string>{"scxml element has no xmlns attribute"}));
}

// Only one capture of standard output can be active at a time, so don't call this while a
// StdoutCapture that has not been taken is alive.
std::string dumped(const dom::Node& node, int lvl) {
  StdoutCapture out;
  Interpreter::dump(node, lvl);
  return out.take();
}

TEST(InterpreterDump, ElementWithOneAttributeAtLevelTwo) {
  std::unique_ptr<Probe> p(Probe::load("<scxml><state id='s1'/></scxml>"));
  dom::Node state = p->getState("s1");
  // Three blanks per level: 2 * 3 = 6. The attribute line adds 3 more and its details 5. An empty
  // namespace or prefix still leaves the blank after its colon.
  std::string six(6, ' ');
  EXPECT_EQ(dumped(state, 2), six + "ELEMENT_NODE:  state\n" + six + "   id = s1 (\n" + six +
                                  "     namespace: \n" + six + "     nodeName: id\n" + six +
                                  "     prefix: \n" + six + "   )\n");
}

TEST(InterpreterDump, WholeDocument) {
  // The text of blank, tab and newline gets a node line but no Value line. The carriage return is
  // written as &#13; because the parser would turn a literal one into a newline; it does get a
  // Value line.
  std::unique_ptr<Interpreter> i(
      Interpreter::fromXML("<scxml><!--note--><state> \t\n<a>&#13;</a></state></scxml>"));
  StdoutCapture out;
  i->dump();
  EXPECT_EQ(out.take(),
            "DOCUMENT_NODE:  #document\n"
            "   ELEMENT_NODE:  scxml\n"
            "      COMMENT_NODE:  #comment\n"
            "      Value: 'note'\n"
            "      ELEMENT_NODE:  state\n"
            "         TEXT_NODE:  #text\n"
            "         ELEMENT_NODE:  a\n"
            "            TEXT_NODE:  #text\n"
            "            Value: '\r'\n");
}

TEST(InterpreterDump, NamespacedAttributesAndLevels) {
  std::unique_ptr<Probe> p(Probe::load(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' xmlns:x='urn:x' x:flag='on'/>"));
  std::string printed = dumped(p->_scxml, 0);
  // The namespace stands between the two blanks that are adjacent when an element has none.
  EXPECT_EQ(printed.substr(0, printed.find('\n')),
            "ELEMENT_NODE: http://www.w3.org/2005/07/scxml scxml");
  // The heading shows the local name and nodeName the prefixed one. Searching for the block keeps
  // the test independent of where the attribute comes among the others.
  EXPECT_NE(printed.find("   flag = on (\n     namespace: urn:x\n     nodeName: x:flag\n"
                         "     prefix: x\n   )\n"),
            std::string::npos)
      << printed;
  StdoutCapture out;
  Interpreter::dump(p->_scxml);
  // Taking the output ends this capture, which the dumped() call below needs before it can start
  // its own. Together the two checks show that a missing level and a negative one both print like
  // level 0.
  EXPECT_EQ(out.take(), printed);
  EXPECT_EQ(dumped(p->_scxml, -3), printed);
}

TEST(InterpreterDump, NothingWithoutDocumentOrNode) {
  std::unique_ptr<Interpreter> i(Interpreter::fromXML("<broken"));
  StdoutCapture out;
  i->dump();
  Interpreter::dump(dom::Node(), 1);
  EXPECT_EQ(out.take(), "");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
