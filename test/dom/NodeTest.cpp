// Node handles: identity, shared ownership, names, attributes and tree changes.
#include <gtest/gtest.h>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

const char* kScxmlNs = "http://www.w3.org/2005/07/scxml";

Document parse(const std::string& text) {
  ParseResult r = parseXML(text);
  EXPECT_TRUE(r.ok()) << r.errors;
  return r.document;
}

}  // namespace

TEST(DomNode, IdentityAndCopiesShareTheDocument) {
  Node kept;
  {
    Document doc = parse("<a><b id='x'>text</b><b/></a>");
    Node b1 = doc.getDocumentElement().getFirstChild();
    Node again = doc.getDocumentElement().getChildElements()[0];
    EXPECT_EQ(b1, again);
    EXPECT_NE(b1, b1.getNextSibling());
    EXPECT_FALSE(b1 < again || again < b1);
    kept = b1;
  }
  // Every Document handle is gone; the node keeps its document alive.
  EXPECT_EQ(kept.getAttribute("id"), "x");
  EXPECT_EQ(kept.getTextContent(), "text");
  EXPECT_EQ(kept.getOwnerDocument().getDocumentElement().getNodeName(), "a");
  EXPECT_TRUE(Node().isNull());
  EXPECT_EQ(Node(), Node());
}

TEST(DomNode, TypesAndNames) {
  Document doc = parse(
      "<?xml version='1.0'?>\n<!DOCTYPE r>\n<r xmlns='urn:d' xmlns:p='urn:p'>"
      "t<![CDATA[c]]><!--m--><?pi data?><p:e p:a='1'/></r>");
  EXPECT_EQ(doc.getNodeType(), DOCUMENT_NODE);
  EXPECT_EQ(doc.getNodeName(), "#document");
  NodeList top = doc.getChildNodes();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].getNodeType(), DOCUMENT_TYPE_NODE);
  EXPECT_EQ(top[0].getNodeName(), "r");
  Node r = doc.getDocumentElement();
  EXPECT_EQ(r, top[1]);
  EXPECT_EQ(r.getParentNode(), doc);
  NodeList kids = r.getChildNodes();
  ASSERT_EQ(kids.size(), 5u);
  struct Case { int type; const char* name; const char* value; };
  const Case cases[] = {
      {TEXT_NODE, "#text", "t"},
      {CDATA_SECTION_NODE, "#cdata-section", "c"},
      {COMMENT_NODE, "#comment", "m"},
      {PROCESSING_INSTRUCTION_NODE, "pi", "data"},
      {ELEMENT_NODE, "p:e", ""},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kids[i].getNodeType(), cases[i].type) << i;
    EXPECT_EQ(kids[i].getNodeName(), cases[i].name) << i;
    EXPECT_EQ(kids[i].getNodeValue(), cases[i].value) << i;
  }
  Node e = kids[4];
  EXPECT_EQ(e.getLocalName(), "e");
  EXPECT_EQ(e.getPrefix(), "p");
  EXPECT_EQ(e.getNamespaceURI(), "urn:p");
  EXPECT_EQ(r.getNamespaceURI(), "urn:d");
  EXPECT_EQ(r.getPrefix(), "");
  Node a = e.getAttributes().at(0);
  EXPECT_EQ(a.getNodeType(), ATTRIBUTE_NODE);
  EXPECT_EQ(a.getNodeName(), "p:a");
  EXPECT_EQ(a.getLocalName(), "a");
  EXPECT_EQ(a.getNamespaceURI(), "urn:p");
  EXPECT_EQ(a.getNodeValue(), "1");
  EXPECT_FALSE(a.hasChildNodes());
  EXPECT_TRUE(a.getParentNode().isNull());
}
