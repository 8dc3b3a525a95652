// Record defaults, copy semantics and the Data tree built from a DOM node.
#include <gtest/gtest.h>

#include <string>

#include "tavrix/Message.h"

namespace tavrix {
namespace {

// The parse result is gone when this returns, so callers rely on the node keeping its tree alive.
// EXPECT is used because ASSERT returns without a value and does not compile in a function that
// returns one.
dom::Node parseRoot(const std::string& xml) {
  dom::ParseResult parsed = dom::parseXML(xml);
  EXPECT_TRUE(parsed.ok()) << parsed.errors;
  return parsed.document.getDocumentElement();
}

Data fromXml(const std::string& xml) { return Data(parseRoot(xml)); }

// The type is left out on purpose of this check: a value counts as empty whether it is VERBATIM or
// INTERPRETED.
bool isEmptyValue(const Data& d) {
  return d.compound.empty() && d.array.empty() && d.atom.empty();
}

TEST(Records, Defaults) {
  Data none;
  EXPECT_TRUE(isEmptyValue(none));
  EXPECT_EQ(Data::VERBATIM, none.type);

  // The default type depends on the constructor: an empty Data is VERBATIM, but one made from text
  // alone is INTERPRETED. Literal text therefore has to name VERBATIM explicitly.
  Data interpreted("1 + 2");
  EXPECT_EQ("1 + 2", interpreted.atom);
  EXPECT_EQ(Data::INTERPRETED, interpreted.type);

  Data verbatim("text", Data::VERBATIM);
  EXPECT_EQ(Data::VERBATIM, verbatim.type);

  Event event;
  EXPECT_EQ(Event::INTERNAL, event.type);
  EXPECT_TRUE(event.dom.isNull());
  EXPECT_TRUE(isEmptyValue(event));
  // Event has a type of its own that hides the one in Data, so the payload's type needs the
  // qualifier. In a SendRequest the plain name means yet another member, a text.
  EXPECT_EQ(Data::VERBATIM, event.Data::type);

  SendRequest send;
  EXPECT_EQ(0u, send.delayMs);
  EXPECT_EQ(Event::INTERNAL, send.Event::type);
  EXPECT_TRUE(send.type.empty());

  InvokeRequest invoke;
  EXPECT_FALSE(invoke.autoForward);
  EXPECT_TRUE(invoke.finalize.isNull());
  EXPECT_EQ(Event::INTERNAL, invoke.Event::type);
}

// The two parts of an event are copied differently: the payload becomes independent at every
// depth, while the DOM handle of the copy still refers to the same node.
TEST(Records, EventCopySharesDomAndCopiesPayloadDeeply) {
  dom::Node root = parseRoot("<donedata><p/></donedata>");
  Event original;
  original.type = Event::EXTERNAL;
  original.name = "done.state.s";
  original.sendid = "send-1";
  original.invokeid = "inv-1";
  original.dom = root;
  original.compound["k"].compound["deep"] = Data("v", Data::VERBATIM);

  Event copy(original);
  EXPECT_EQ(Event::EXTERNAL, copy.type);
  EXPECT_EQ("send-1", copy.sendid);
  EXPECT_EQ("inv-1", copy.invokeid);
  EXPECT_TRUE(copy.dom == original.dom);

  // The change is made two levels down, where a copy that shared its nested values would alter the
  // original too.
  copy.compound["k"].compound["deep"].atom = "changed";
  EXPECT_EQ("v", original.compound["k"].compound["deep"].atom);

  Event assigned;
  Event& result = (assigned = original);
  EXPECT_EQ(&assigned, &result);
  EXPECT_EQ("done.state.s", assigned.name);
  EXPECT_TRUE(assigned.dom == root);
}

TEST(Records, RequestCopiesKeepEveryPart) {
  SendRequest send;
  send.name = "e";
  send.Event::type = Event::EXTERNAL;
  send.target = "_parent";
  send.type = "basichttp";
  send.delayMs = 1500;
  send.params["p"] = "1";
  send.namelist["loc"] = "2";
  send.content = "body";
  // The array belongs to the Data base and checks that a request copy takes the payload along with
  // its own fields.
  send.array.push_back(Data("x"));
  SendRequest sendCopy = send;
  EXPECT_EQ("e", sendCopy.name);
  EXPECT_EQ(Event::EXTERNAL, sendCopy.Event::type);
  EXPECT_EQ("_parent", sendCopy.target);
  EXPECT_EQ("basichttp", sendCopy.type);
  EXPECT_EQ(1500u, sendCopy.delayMs);
  EXPECT_EQ("1", sendCopy.params["p"]);
  EXPECT_EQ("2", sendCopy.namelist["loc"]);
  EXPECT_EQ("body", sendCopy.content);
  ASSERT_EQ(1u, sendCopy.array.size());

  dom::Node fin = parseRoot("<finalize/>");
  InvokeRequest invoke;
  invoke.type = "scxml";
  invoke.src = "file:child.scxml";
  // In an InvokeRequest namelist is one text, whereas in a SendRequest it is a map from name to
  // value.
  invoke.namelist = "a b";
  invoke.autoForward = true;
  invoke.finalize = fin;
  // The invoke is copied by assignment to an existing record and the send by construction, so both
  // ways are covered between them.
  InvokeRequest invokeCopy;
  invokeCopy = invoke;
  EXPECT_EQ("scxml", invokeCopy.type);
  EXPECT_EQ("file:child.scxml", invokeCopy.src);
  EXPECT_EQ("a b", invokeCopy.namelist);
  EXPECT_TRUE(invokeCopy.autoForward);
  EXPECT_TRUE(invokeCopy.finalize == fin);
}

// Attributes and child elements go into the same compound. The two item children share one key, so
// that key gets an array in document order, while id occurs once and stays a direct member.
TEST(DataFromDom, RepeatedChildElementsBecomeAnArrayBesideTheId) {
  Data d = fromXml("<data id=\"d\"><item a=\"1\" b=\"2\"/><item c=\"3\"/></data>");
  ASSERT_EQ(2u, d.compound.size());
  EXPECT_EQ("d", d.compound["id"].atom);
  EXPECT_EQ(Data::VERBATIM, d.compound["id"].type);

  const Data& items = d.compound["item"];
  EXPECT_TRUE(items.compound.empty());
  EXPECT_TRUE(items.atom.empty());
  ASSERT_EQ(2u, items.array.size());
  const Data& first = items.array.front();
  const Data& second = items.array.back();
  ASSERT_EQ(2u, first.compound.size());
  EXPECT_EQ("1", first.compound.at("a").atom);
  EXPECT_EQ("2", first.compound.at("b").atom);
  ASSERT_EQ(1u, second.compound.size());
  EXPECT_EQ("3", second.compound.at("c").atom);
}

// The attribute k and two elements k collide and become one array of three. The attribute is
// first, then the elements as they appear in the document.
TEST(DataFromDom, AttributeSharingANameWithChildrenComesFirst) {
  Data d = fromXml("<x k=\"attr\"><k>text only</k><k><z/></k></x>");
  ASSERT_EQ(1u, d.compound.size());
  const Data& k = d.compound["k"];
  ASSERT_EQ(3u, k.array.size());
  auto it = k.array.begin();
  EXPECT_EQ("attr", it->atom);
  EXPECT_EQ(Data::VERBATIM, it->type);
  ++it;
  EXPECT_TRUE(isEmptyValue(*it));  // an element holding only text
  ++it;
  ASSERT_EQ(1u, it->compound.count("z"));
}

// An array is made just for a repeated name, so code that reads a list must also expect a single
// direct value when there is one child.
TEST(DataFromDom, DistinctChildrenStayMembers) {
  Data d = fromXml("<x><a/><b/></x>");
  ASSERT_EQ(2u, d.compound.size());
  for (const auto& member : d.compound) {
    EXPECT_TRUE(member.second.array.empty()) << member.first;
    EXPECT_TRUE(isEmptyValue(member.second)) << member.first;
    EXPECT_EQ(Data::VERBATIM, member.second.type) << member.first;
  }
  EXPECT_TRUE(d.array.empty());
}

TEST(DataFromDom, LeavesAndText) {
  // Text inside an element is not carried over: this gives the same empty value as the childless
  // element below.
  Data textOnly = fromXml("<x>some text</x>");
  EXPECT_TRUE(isEmptyValue(textOnly));

  Data childless = fromXml("<x/>");
  EXPECT_TRUE(isEmptyValue(childless));
  EXPECT_EQ(Data::VERBATIM, childless.type);

  Data attribute = fromXml("<x a=\"value\"/>");
  ASSERT_EQ(1u, attribute.compound.size());
  EXPECT_EQ("value", attribute.compound["a"].atom);
  EXPECT_EQ(Data::VERBATIM, attribute.compound["a"].type);

  // A text node itself is a leaf holding its text.
  dom::Node text = parseRoot("<x>leaf text</x>").getFirstChild();
  Data leaf(text);
  EXPECT_EQ("leaf text", leaf.atom);
  EXPECT_EQ(Data::VERBATIM, leaf.type);
}

// Elements are stored under their qualified name, so p:a and a are two members and not a
// repetition of one. The comment, processing instruction, CDATA section and text leave no member.
TEST(DataFromDom, NamelessChildrenAreSkippedAndPrefixesKept) {
  Data d = fromXml(
      "<x xmlns:p=\"urn:p\"><!--c--><?pi data?><![CDATA[cdata]]>"
      "text<p:a/><a/></x>");
  EXPECT_EQ(1u, d.compound.count("p:a"));
  EXPECT_EQ(1u, d.compound.count("a"));
  EXPECT_EQ(0u, d.compound.count("#comment"));
  EXPECT_EQ(0u, d.compound.count("#text"));
  EXPECT_EQ(0u, d.compound.count("#cdata-section"));
  EXPECT_EQ(0u, d.compound.count("pi"));
  EXPECT_TRUE(d.compound["p:a"].array.empty());
}

// Attributes, unlike elements, are stored by local name, so p:a and a meet under the key a. The
// later one replaces the earlier, and no array is made.
TEST(DataFromDom, LaterAttributeWithTheSameLocalNameWins) {
  Data d = fromXml("<x xmlns:p=\"urn:p\" p:a=\"first\" a=\"second\"/>");
  EXPECT_EQ("second", d.compound["a"].atom);
  EXPECT_TRUE(d.compound["a"].array.empty());
}

// Repetitions must extend the array that is already there. Wrapping it again at each one would
// nest arrays 2000 deep, which the size check and the empty array of each item rule out.
TEST(DataFromDom, ManyRepetitionsMakeOneArray) {
  std::string xml = "<x>";
  for (int i = 0; i < 2000; ++i) xml += "<i n=\"" + std::to_string(i) + "\"/>";
  xml += "<other/></x>";
  Data d = fromXml(xml);
  ASSERT_EQ(2u, d.compound.size());
  const Data& items = d.compound["i"];
  ASSERT_EQ(2000u, items.array.size());
  int expected = 0;
  for (const Data& item : items.array) {
    ASSERT_TRUE(item.array.empty());
    // The counter moves on with each element, so this checks document order as well as content:
    // item 0 holds n=0 and the last holds n=1999.
    ASSERT_EQ(std::to_string(expected++), item.compound.at("n").atom);
  }
  EXPECT_TRUE(d.compound["other"].array.empty());
}

}  // namespace
}  // namespace tavrix
