// XML message form: the written document, round trips, and a reader that
// survives any bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/MessageShapes.h"
#include "tavrix/Message.h"

namespace tavrix {
namespace {

// Attributes of an element without the namespace declarations, as
// name=value in document order.
std::vector<std::string> plainAttributes(const dom::Node& element) {
  std::vector<std::string> out;
  for (const dom::Node& attr : element.getAttributes()) {
    // Skipping by namespace URI rather than by prefix drops declarations such as xmlns:scxml
    // however they are spelled, so the expected lists below hold just the attributes with message
    // content.
    if (attr.getNamespaceURI() == dom::XMLNS_NAMESPACE) continue;
    out.push_back(attr.getNodeName() + "=" + attr.getNodeValue());
  }
  return out;
}

// An Event writes source and name even when both are empty, so the list holds "source=" and
// "name=" with nothing after the sign. With no payload to carry, the payload element is left out
// altogether.
TEST(MessageXML, EventWithEmptyPayloadHasRootAttributesOnly) {
  Event e;
  dom::Document doc = e.toDocument();
  dom::Node root = doc.getDocumentElement();
  EXPECT_EQ("message", root.getLocalName());
  EXPECT_EQ("scxml", root.getPrefix());
  EXPECT_EQ(SCXML_NAMESPACE, root.getNamespaceURI());
  EXPECT_EQ((std::vector<std::string>{"version=1.0", "source=", "name="}),
            plainAttributes(root));
  EXPECT_TRUE(root.getChildElements().empty());
}

// Every field that the records can carry, so that each row shows which of
// them reach the root's attributes.
template <class Record>
Record filled(Record record) {
  // origin is the field that shows up under another name: it is written as the source attribute.
  record.name = "ev";
  record.origin = "http://peer/";
  record.origintype = "basichttp";
  // The qualifier is needed because SendRequest and InvokeRequest have a text member called type,
  // which would otherwise be picked here instead of the event kind.
  record.Event::type = Event::EXTERNAL;
  record.sendid = "s1";
  record.invokeid = "i1";
  return record;
}

// The same filled fields go through each record type, so a difference between rows comes from the
// type and not from the values. A send and an invoke both hold s1 and i1, yet the send writes just
// sendid=s1 and the invoke just invokeid=i1.
TEST(MessageXML, RootAttributesPerRecordType) {
  SendRequest send = filled(SendRequest());
  // Target, delay and src are set to show that they stay out of the attributes; no expected row
  // mentions them.
  send.target = "http://elsewhere/";
  send.delayMs = 10;
  InvokeRequest invoke = filled(InvokeRequest());
  invoke.src = "child.scxml";
  const Event event = filled(Event());
  const Data& eventAsData = event;  // written as a Data: the form follows the static type

  struct Case {
    const char* label;
    dom::Document document;
    std::vector<std::string> expected;
  };
  // The lists are compared as whole vectors, so order counts as well: version first, then source,
  // name, and last the id that belongs to the request type. A new attribute, or a changed order in
  // the writer, fails here.
  const Case cases[] = {
      {"data", Data().toDocument(), {"version=1.0"}},
      {"event", event.toDocument(), {"version=1.0", "source=http://peer/", "name=ev"}},
      {"event through a Data reference", eventAsData.toDocument(), {"version=1.0"}},
      {"send request", send.toDocument(),
       {"version=1.0", "source=http://peer/", "name=ev", "sendid=s1"}},
      {"invoke request", invoke.toDocument(),
       {"version=1.0", "source=http://peer/", "name=ev", "invokeid=i1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, plainAttributes(c.document.getDocumentElement())) << c.label;
}

// Five members go in and two properties come out. A member reaches the payload when it holds an
// atom; nested (a compound), list (an array) and empty (nothing) are dropped without leaving an
// element behind.
TEST(MessageXML, PayloadCarriesFlatTextMembersOnly) {
  Event e;
  e.compound["b"] = Data("2 + 2");  // interpreted: travels as plain text
  e.compound["a"] = Data("one", Data::VERBATIM);
  // Indexing creates the member on the way, so this line adds nested to the payload and x inside
  // it.
  e.compound["nested"].compound["x"] = Data("hidden", Data::VERBATIM);
  e.compound["list"].array.push_back(Data("hidden", Data::VERBATIM));
  e.compound["empty"] = Data();
  // The document is a temporary that is gone after this line, so the checks below rely on a node
  // keeping its tree alive.
  dom::Node root = e.toDocument().getDocumentElement();

  dom::NodeList children = root.getChildElements();
  // All properties share one payload element; it is not repeated per member.
  ASSERT_EQ(1u, children.size());
  dom::Node payload = children[0];
  EXPECT_EQ("scxml:payload", payload.getNodeName());
  EXPECT_EQ(SCXML_NAMESPACE, payload.getNamespaceURI());

  dom::NodeList properties = payload.getChildElements();
  ASSERT_EQ(2u, properties.size());
  EXPECT_EQ("scxml:property", properties[0].getNodeName());
  EXPECT_EQ(SCXML_NAMESPACE, properties[0].getNamespaceURI());
  // Members are written in key order, so a comes first although b was added before it.
  EXPECT_EQ("a", properties[0].getAttribute("name"));
  EXPECT_EQ("one", properties[0].getTextContent());
  EXPECT_EQ("b", properties[1].getAttribute("name"));
  EXPECT_EQ("2 + 2", properties[1].getTextContent());
}

// Whether the payload element exists and what fills it are separate questions. An array alone
// brings the element but gives it no property, while an atom alone brings no element at all.
TEST(MessageXML, ArrayOnlyPayloadIsEmptyAndAtomOnlyHasNone) {
  Event arrayOnly;
  arrayOnly.array.push_back(Data("x", Data::VERBATIM));
  dom::NodeList children = arrayOnly.toDocument().getDocumentElement().getChildElements();
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ("scxml:payload", children[0].getNodeName());
  EXPECT_FALSE(children[0].hasChildNodes());

  Event atomOnly;
  atomOnly.atom = "x";
  EXPECT_FALSE(atomOnly.toDocument().getDocumentElement().hasChildNodes());
}

TEST(MessageXML, TextFormDeclaresThePrefix) {
  Event e;
  // The ampersand and the less-than sign would make the attribute ill-formed if written raw. The
  // name can come back as a&b<c from the parser below just because the writer escapes both
  // characters.
  e.name = "a&b<c";
  e.compound["k"] = Data("v", Data::VERBATIM);
  std::string text = e.toXMLString();
  // Position 0 means that the XML declaration comes first, with no blank or other byte before it.
  EXPECT_EQ(0u, text.find("<?xml")) << text;
  EXPECT_NE(std::string::npos,
            text.find("xmlns:scxml=\"http://www.w3.org/2005/07/scxml\""))
      << text;
  // The text parses back into the same document shape.
  dom::ParseResult parsed = dom::parseXML(text);
  ASSERT_TRUE(parsed.ok()) << parsed.errors;
  dom::Node root = parsed.document.getDocumentElement();
  EXPECT_EQ("message", root.getLocalName());
  EXPECT_EQ(SCXML_NAMESPACE, root.getNamespaceURI());
  EXPECT_EQ("a&b<c", root.getAttribute("name"));
  ASSERT_EQ(1u, root.getChildElements().size());
}

// Writing and reading are not symmetric. Origin and the payload member k are written but not read
// back, while invokeid, target, type, delay, params and content are not written for a send in the
// first place. What survives is name and sendid; the rest has the defaults of a new SendRequest.
TEST(MessageXML, SendRequestRoundTripKeepsNameAndSendIdOnly) {
  SendRequest send;
  send.name = "to.peer";
  send.sendid = "id-42";
  send.origin = "http://me/";
  send.invokeid = "inv";
  send.target = "http://peer/";
  send.type = "basichttp";
  send.delayMs = 300;
  send.params["p"] = "1";
  send.content = "body";
  send.compound["k"] = Data("v", Data::VERBATIM);

  SendRequest back = SendRequest::fromXML(send.toXMLString());
  EXPECT_EQ("to.peer", back.name);
  EXPECT_EQ("id-42", back.sendid);
  EXPECT_TRUE(back.origin.empty());
  EXPECT_TRUE(back.invokeid.empty());
  EXPECT_TRUE(back.compound.empty());
  EXPECT_TRUE(back.target.empty());
  EXPECT_TRUE(back.type.empty());
  EXPECT_EQ(0u, back.delayMs);
  EXPECT_TRUE(back.params.empty());
  EXPECT_TRUE(back.content.empty());
  // The event kind has no attribute in the XML form, so a message that has been read is INTERNAL
  // until its receiver sets something else.
  EXPECT_EQ(Event::INTERNAL, back.Event::type);
}

// The id is lost on the reading side here: an invoke does write invokeid as an attribute, but the
// reader does not pick it up. A caller that needs it must carry it by other means.
TEST(MessageXML, InvokeRequestRoundTripLosesTheInvokeId) {
  InvokeRequest invoke;
  invoke.name = "start";
  invoke.invokeid = "inv-7";
  invoke.autoForward = true;
  InvokeRequest back = InvokeRequest::fromXML(invoke.toXMLString());
  EXPECT_EQ("start", back.name);
  EXPECT_TRUE(back.invokeid.empty());
  EXPECT_FALSE(back.autoForward);

  Event e;
  e.name = "plain";
  // This loss is on the writing side instead. The reader does accept a sendid for an Event, but
  // the form of a plain Event has no such attribute.
  e.sendid = "not written";
  Event eBack = Event::fromXML(e.toXMLString());
  EXPECT_EQ("plain", eBack.name);
  EXPECT_TRUE(eBack.sendid.empty());
}

// The reader goes by the attributes name and sendid of whatever root it finds. The root is called
// other and has no namespace, and it is still accepted; source, invokeid and the payload are
// present in the text and ignored.
TEST(MessageXML, ReaderIgnoresRootNameAndNamespace) {
  Event e = Event::fromXML("<other name=\"n\" sendid=\"s\" source=\"o\" invokeid=\"i\">"
                           "<payload><property name=\"k\">v</property></payload></other>");
  EXPECT_EQ("n", e.name);
  EXPECT_EQ("s", e.sendid);
  EXPECT_TRUE(e.origin.empty());
  EXPECT_TRUE(e.invokeid.empty());
  EXPECT_TRUE(e.compound.empty());
}

// The label goes into each failure message, because several inputs share this check and the values
// alone would not tell which one failed.
void expectDefaultEvent(const Event& e, const std::string& label) {
  EXPECT_TRUE(e.name.empty()) << label;
  EXPECT_TRUE(e.sendid.empty()) << label;
  EXPECT_EQ(Event::INTERNAL, e.type) << label;
  EXPECT_TRUE(e.compound.empty()) << label;
}

TEST(MessageXML, NotXmlGivesDefaults) {
  // Reading is all or nothing. In the last row the attribute name="x" is complete before the
  // mismatched end tag, yet the event must stay at its defaults. The bytes ff fe 00 arrive as two
  // bytes, since the conversion from a C string stops at the zero.
  for (const char* text : {"", "not xml at all", "<", "<a name=\"x\"", "\xff\xfe\x00",
                           "<a name=\"x\"></b>"}) {
    expectDefaultEvent(Event::fromXML(text), text);
    Data d = Data::fromXML(text);
    EXPECT_TRUE(d.compound.empty() && d.array.empty() && d.atom.empty());
    EXPECT_EQ(Data::VERBATIM, d.type);
  }
  // Even a well-formed message gives an empty Data, so the result does not tell a caller whether
  // the text was valid.
  Data d = Data::fromXML(Event().toXMLString());
  EXPECT_TRUE(d.compound.empty() && d.atom.empty());
  SendRequest s = SendRequest::fromXML("garbage");
  EXPECT_EQ(0u, s.delayMs);
  EXPECT_TRUE(s.name.empty());
}

TEST(MessageXMLHostile, ExternalEntityIsNeverLoaded) {
  const std::string marker = "TAVRIX-SECRET-MARKER-7781";
  // mkstemp replaces the six X characters in place, so the path must be a writable array and not a
  // string literal. The entity texts below can be built only after that call.
  char path[] = "/tmp/tavrix-xxe-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The inner block closes the stream, which puts the marker on disk before the first parse.
    // Without that the file could still be empty and the checks would pass for the wrong reason.
    std::ofstream out(path);
    out << marker;
  }
  // Three ways of naming the file are tried: a general entity used in attributes and text, a
  // parameter entity expanded inside the DTD, and the file as the external DTD itself.
  const std::string general =
      std::string("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY xxe SYSTEM \"file://") +
      path + "\">]><m name=\"&xxe;\" sendid=\"&xxe;\">&xxe;</m>";
  const std::string parameter =
      std::string("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY % p SYSTEM \"") + path +
      "\"> %p;]><m name=\"x\" sendid=\"y\"/>";
  const std::string dtd =
      std::string("<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"") + path +
      "\"><m name=\"n\"/>";
  for (const std::string& text : {general, parameter, dtd}) {
    Event e = Event::fromXML(text);
    // The check is just that the marker is absent, so refusing the whole message and dropping the
    // entity are both accepted.
    EXPECT_EQ(std::string::npos, e.name.find(marker)) << text;
    EXPECT_EQ(std::string::npos, e.sendid.find(marker)) << text;
  }
  ::close(fd);
  std::remove(path);
}

// These inputs are small or simple to write but costly to read. The checks leave open whether a
// text is read or refused; what matters is that the call returns and its result stays bounded.
TEST(MessageXMLHostile, EntityExpansionAndDepthAreBounded) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY l0 \"lol\">";
  // Each entity refers ten times to the one before, so l1 stands for 10 copies of l0 and l12 for
  // 10 to the power 12. At three bytes each that would be about 3 TB from a text of a few hundred
  // bytes.
  for (int i = 1; i <= 12; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
              [&] {
                std::string s;
                for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
                return s;
              }() +
              "\">";
  laughs += "]><m name=\"&l12;\"/>";
  Event e = Event::fromXML(laughs);
  EXPECT_LT(e.name.size(), 100u * 1000 * 1000);

  std::string deep;
  // One hundred thousand open tags without an end tag: the text is ill-formed, and the parser
  // meets the depth before it can see that.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  Event d = Event::fromXML("<m name=\"n\">" + deep);
  EXPECT_EQ(Event::INTERNAL, d.type);

  std::string closedDeep = "<m name=\"deep\">";
  // Here the nesting is properly closed, so depth is the one unusual thing. Reading, and freeing
  // any tree that was built, must not exhaust the stack.
  for (int i = 0; i < 50000; ++i) closedDeep += "<a>";
  for (int i = 0; i < 50000; ++i) closedDeep += "</a>";
  closedDeep += "</m>";
  Event cd = Event::fromXML(closedDeep);
  EXPECT_EQ(Event::INTERNAL, cd.type);
}

TEST(MessageXMLHostile, HugeAttributeIsReadOrRefused) {
  std::string big(20u * 1000 * 1000, 'x');
  Event e = Event::fromXML("<m name=\"" + big + "\" sendid=\"s\"/>");
  // Either outcome is fine, but a shortened name is not: a caller could not tell it from a real
  // one.
  EXPECT_TRUE(e.name.empty() || e.name == big);
  Event truncated = Event::fromXML("<m name=\"" + big);
  expectDefaultEvent(truncated, "truncated huge");
}

TEST(MessageXMLHostile, RandomAndMutatedBytesNeverCrash) {
  // The fixed seed gives the same 3000 inputs on every run, so a failure can be repeated.
  std::mt19937 random(20240611u);
  SendRequest send;
  send.name = "a.b";
  send.sendid = "s";
  send.compound["k"] = Data("v", Data::VERBATIM);
  const std::string valid = send.toXMLString();

  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Each kind of input gets a third of the rounds: random bytes of length 0 to 299, the valid
    // text with damaged bytes, and the valid text cut short.
    if (i % 3 == 0) {
      size_t length = random() % 300;
      for (size_t k = 0; k < length; ++k) text.push_back(static_cast<char>(random() & 0xff));
    } else if (i % 3 == 1) {
      text = valid;
      // One to eight bytes are overwritten. A position can be hit twice or get its old value back,
      // so some of these texts may still be valid.
      int flips = 1 + random() % 8;
      for (int k = 0; k < flips; ++k)
        text[random() % text.size()] = static_cast<char>(random() & 0xff);
    } else {
      // The length is at most one less than the full size, so this is a true prefix, possibly an
      // empty one.
      text = valid.substr(0, random() % valid.size());
    }
    Event e = Event::fromXML(text);
    // A damaged text may still parse and yield some name, so names are not checked. The kind and
    // the delay are not read from XML and must have their defaults whatever the bytes were.
    ASSERT_EQ(Event::INTERNAL, e.type);
    SendRequest s = SendRequest::fromXML(text);
    ASSERT_EQ(0u, s.delayMs);
  }
}


// The text is written without building the document; it must be what
// serializing the document gives, for every kind of record and every text.
TEST(MessageXML, TextFormIsTheSerializedDocument) {
  // The texts cover what escaping can get wrong: markup characters, text that already looks
  // escaped, tabs and line ends, which attributes normalize when written raw, a zero byte and
  // bytes that are not UTF-8. The length 8 is needed because the string would otherwise end at the
  // zero.
  const std::string texts[] = {"", "plain", test::printableAscii(), "a&b<c>d\"e'f", "&amp;&#10;",
                               " lead and trail ", "caf\xc3\xa9", "tab\there",
                               "line\nbreak\r", std::string("nul\0byte", 8), "\xff\xfe"};
  for (const std::string& text : texts) {
    for (int shape = 0; shape < test::kMessageShapes; shape++) {
      const SendRequest send = test::sendRequestOfShape(text, shape);
      const InvokeRequest invoke = test::invokeRequestOf(send, text);
      // The form follows the static type, so these references let one record be compared in three
      // forms: send, event and plain data.
      const Event& event = send;
      const Data& data = send;
      EXPECT_EQ(send.toXMLString(), send.toDocument().toXMLString()) << text << shape;
      EXPECT_EQ(invoke.toXMLString(), invoke.toDocument().toXMLString()) << text << shape;
      EXPECT_EQ(event.toXMLString(), event.toDocument().toXMLString()) << text << shape;
      EXPECT_EQ(data.toXMLString(), data.toDocument().toXMLString()) << text << shape;
    }
  }
}

// Messages are read with a parser that the thread keeps: nothing of one
// message (its declarations, defaults, errors or names) reaches the next.
TEST(MessageXML, ReadingOneMessageLeavesNothingForTheNext) {
  // The DTD gives m a default name and a fixed sendid. The explicit attribute wins over the
  // default, so the name is the entity's text, expanded, and not fromdtd.
  const std::string declaring =
      "<!DOCTYPE m [<!ATTLIST m name CDATA \"fromdtd\" sendid CDATA #FIXED \"fixed\">"
      "<!ENTITY e \"expanded\">]><m name=\"&e;\"/>";
  EXPECT_EQ("expanded", Event::fromXML(declaring).name);
  // The same element name m is used on purpose: attribute defaults left over from the previous
  // message would appear here as name fromdtd and sendid fixed.
  Event plain = Event::fromXML("<m/>");
  EXPECT_TRUE(plain.name.empty());
  EXPECT_TRUE(plain.sendid.empty());
  // The entity was the earlier message's own.
  expectDefaultEvent(Event::fromXML("<m name=\"&e;\"/>"), "undeclared entity");
  // A message cut off inside an attribute is followed by a good one, so an error state that
  // outlived its message would spoil the next read.
  expectDefaultEvent(Event::fromXML("<m name=\"broken"), "cut short");
  EXPECT_EQ("after", Event::fromXML("<m name=\"after\" sendid=\"s\"/>").name);
  // Many distinct names: the kept parser lets its names go now and then.
  for (int i = 0; i < 2000; i++) {
    // Every round brings a name not seen before, used for the element and an attribute, as in <n7
    // n7="1" name="n7"/>. The name read must be right also in the round where the parser drops its
    // stored names.
    std::string n = "n" + std::to_string(i);
    Event e = Event::fromXML("<" + n + " " + n + "=\"1\" name=\"" + n + "\"/>");
    ASSERT_EQ(n, e.name);
  }
}

}  // namespace
}  // namespace tavrix

