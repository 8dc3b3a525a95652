// Whole-document searches without XPath: by namespace and local name, the
// walk of every element with its parent, and attribute look-ups; each must
// find what the equivalent XPath query finds.
#include <gtest/gtest.h>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

// Matches the URI written out in the documents below, whichever prefix they bind to it.
const char* kScxmlNs = "http://www.w3.org/2005/07/scxml";

// Documents where a search could go wrong: several namespaces, an undeclared
// default namespace, elements inside entity content, a document type with
// declarations, comments and processing instructions between elements.
const char* kDocuments[] = {
    "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='a'><state id='a1'/>"
    "<final id='f'/></state><x:state xmlns:x='urn:other' id='o'/>"
    "<sc:state xmlns:sc='http://www.w3.org/2005/07/scxml' id='p'/>"
    "<q xmlns=''><state id='none'/></q><data id='d'/></scxml>",
    "<scxml><state id='a'/><!--c--><?pi x?><state><data id='d1'/></state>"
    "<y:data xmlns:y='http://www.w3.org/2005/07/scxml' id='d2'/></scxml>",
    "<!DOCTYPE scxml [<!ELEMENT scxml ANY><!ENTITY e '<state id=\"inside\"/>'>]>"
    "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='before'/>&e;"
    "<state id='after'><data id='x'/></state></scxml>",
};

// An element without an id adds an empty string and so keeps its place, which means that lists of
// different length never look equal.
std::vector<std::string> ids(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.getAttribute("id"));
  return out;
}

}  // namespace

TEST(DomSearch, ByNamespaceAndLocalNameAsXPathFinds) {
  for (const char* text : kDocuments) {
    ParseResult parsed = parseXML(text);
    ASSERT_TRUE(parsed.ok()) << parsed.errors;
    Document doc = parsed.document;
    // The empty string asks for elements in no namespace, which is also what an unprefixed name
    // means in XPath.
    for (const std::string ns : {std::string(kScxmlNs), std::string()}) {
      XPath xpath;
      std::string prefix;
      if (!ns.empty()) {
        // The prefix is bound in the query only. It matches by URI, so elements under a default
        // namespace are found as well as prefixed ones.
        xpath.setNamespace("sc", ns);
        prefix = "sc:";
      }
      // No document contains a history element, so a name without matches must still get its own
      // empty list.
      std::vector<std::string> names = {"state", "final", "data", "history"};
      std::vector<NodeList> found = doc.getElementsByTagNamesNS(ns, names);
      ASSERT_EQ(found.size(), names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        // In the first document //sc:state finds a, a1 and p. It leaves out o, which is in another
        // namespace, and none, whose parent cancels the default namespace.
        NodeSet expected = xpath.evaluate("//" + prefix + names[i], doc);
        EXPECT_EQ(ids(found[i]), ids(expected)) << text << " " << ns << " " << names[i];
        // Equal ids don't prove equal nodes, since some elements have no id. This compares the
        // nodes themselves, while the check above gives a readable message.
        EXPECT_EQ(found[i], static_cast<const std::vector<Node>&>(expected));
        EXPECT_EQ(doc.getElementsByTagNameNS(ns, names[i]), found[i]);
      }
    }
  }
}

TEST(DomSearch, DescendantElementsInDocumentOrderWithParents) {
  for (const char* text : kDocuments) {
    ParseResult parsed = parseXML(text);
    ASSERT_TRUE(parsed.ok()) << parsed.errors;
    Document doc = parsed.document;
    NodeList elements;
    std::vector<int> parents;
    // Fills two parallel lists: parents[i] is the index within elements of the parent of
    // elements[i], or negative if that parent is the node the walk started from.
    doc.getDescendantElements(elements, parents);
    XPath xpath;
    NodeSet expected = xpath.evaluate("//*", doc);
    EXPECT_EQ(elements, static_cast<const std::vector<Node>&>(expected)) << text;
    ASSERT_EQ(parents.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      Node parent = elements[i].getParentNode();
      if (parents[i] < 0) {
        EXPECT_EQ(parent, doc) << text << " " << i;
      } else {
        // A parent comes before its children in document order, so its index must be smaller.
        // ASSERT also keeps the look-up on the next line within the list.
        ASSERT_LT(parents[i], static_cast<int>(i));
        EXPECT_EQ(elements[parents[i]], parent) << text << " " << i;
      }
    }
  }
  // Below an element: its descendants only, the element's children at -1.
  Document doc = parseXML("<a><b><c/></b><d/></a>").document;
  NodeList below;
  std::vector<int> parents;
  doc.getDocumentElement().getDescendantElements(below, parents);
  ASSERT_EQ(below.size(), 3u);
  // The elements are b, c and d: c lies in b at index 0, while b and d are children of the
  // starting element.
  EXPECT_EQ(parents, (std::vector<int>{-1, 0, -1}));
  // The lists still hold the previous result here, so the call on a null node has to clear them.
  Node().getDescendantElements(below, parents);
  EXPECT_TRUE(below.empty());
  EXPECT_TRUE(parents.empty());
}

TEST(DomSearch, AttributeLookupReportsPresenceAndValue) {
  Document doc = parseXML(
                     "<!DOCTYPE r [<!ENTITY e 'E'>]>"
                     "<r xmlns:p='urn:p' empty='' plain='v' ref='a&e;b' p:q='pq' "
                     "chars='&lt;&amp;'/>")
                     .document;
  Node r = doc.getDocumentElement();
  // The value column holds what the output variable should contain afterwards. Entities are
  // already expanded there, so a&e;b reads as aEb, and absent names leave the variable as it was.
  struct Case {
    const char* name;
    bool present;
    const char* value;
  } cases[] = {{"empty", true, ""},   {"plain", true, "v"},   {"ref", true, "aEb"},
               {"p:q", true, "pq"},   {"q", false, "kept"},   {"chars", true, "<&"},
               {"xmlns:p", true, "urn:p"}, {"missing", false, "kept"}};
  for (const Case& c : cases) {
    // Set anew for each case, so that an untouched variable can be told from one set to an empty
    // value.
    std::string value = "kept";
    EXPECT_EQ(r.lookupAttribute(c.name, value), c.present) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(r.hasAttribute(c.name), c.present) << c.name;
    // Skipped for absent names, where getAttribute returns an empty string and not the kept text.
    if (c.present) EXPECT_EQ(r.getAttribute(c.name), c.value) << c.name;
  }
  std::string value;
  EXPECT_FALSE(Node().lookupAttribute("plain", value));
}

TEST(DomSearch, NamespaceTestWithoutBuildingTheText) {
  Document doc = parseXML("<a xmlns='urn:a'><b xmlns=''/><p:c xmlns:p='urn:p'/></a>").document;
  Node a = doc.getDocumentElement();
  NodeList kids = a.getChildElements();
  ASSERT_EQ(kids.size(), 2u);
  // Covers a default namespace, a cancelled one, a prefixed one, a null node and the declaration
  // attribute, which is in the namespace reserved for declarations.
  for (const Node& n : {a, kids[0], kids[1], Node(), a.getAttributes()[0]}) {
    // "urn:" is only the beginning of two of the real URIs, so a comparison that stops at the
    // shorter text would be caught.
    for (const char* uri : {"urn:a", "urn:p", "", "urn:", XMLNS_NAMESPACE}) {
      EXPECT_EQ(n.hasNamespaceURI(uri), n.getNamespaceURI() == uri)
          << n.getNodeName() << " " << uri;
    }
  }
}
