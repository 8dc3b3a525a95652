// Documents: creation, namespaces of created elements, import, serialisation.
#include <gtest/gtest.h>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

const char* kScxmlNs = "http://www.w3.org/2005/07/scxml";

// Serialised text must parse again, and give the same names and namespaces.
void expectRoundTrip(const Document& doc) {
  // Elements are compared pairwise in the order of the "*" query, by qualified name and namespace.
  // Attributes and text are not compared.
  std::string text = doc.toXMLString();
  ParseResult again = parseXML(text);
  ASSERT_TRUE(again.ok()) << text << "\n" << again.errors;
  NodeList a = doc.getElementsByTagName("*"), b = again.document.getElementsByTagName("*");
  // The sizes must agree before the loop, which indexes both lists with the same counter. A fatal
  // assertion leaves only this helper; the calling test runs on.
  ASSERT_EQ(a.size(), b.size()) << text;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].getNodeName(), b[i].getNodeName()) << text;
    EXPECT_EQ(a[i].getNamespaceURI(), b[i].getNamespaceURI()) << text;
  }
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(DomDocument, CreatedDocumentDeclaresItsPrefix) {
  // The qualified name brings a prefix along, so the new root must carry the matching xmlns:scxml
  // declaration without being told to.
  Document doc = Document::create(kScxmlNs, "scxml:message");
  Node root = doc.getDocumentElement();
  EXPECT_EQ(root.getNodeName(), "scxml:message");
  EXPECT_EQ(root.getLocalName(), "message");
  EXPECT_EQ(root.getNamespaceURI(), kScxmlNs);
  EXPECT_TRUE(root.hasAttribute("xmlns:scxml"));
  // Children in the same namespace reuse the declaration of the root.
  Node payload = doc.createElementNS(kScxmlNs, "scxml:payload");
  Node prop = doc.createElementNS(kScxmlNs, "scxml:property");
  prop.setAttribute("name", "k");
  // The raw ampersand is stored as it is and becomes &amp; only when the document is written out.
  prop.appendChild(doc.createTextNode("v & w"));
  payload.appendChild(prop);
  root.appendChild(payload);
  std::string text = doc.toXMLString();
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // text begins with the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << text;
  EXPECT_NE(text.find("<scxml:message xmlns:scxml=\"http://www.w3.org/2005/07/scxml\">"),
            std::string::npos) << text;
  // Three elements use the prefix, yet it is declared once: payload and property rely on the
  // root's declaration.
  EXPECT_EQ(count(text, "xmlns:scxml="), 1u) << text;
  EXPECT_NE(text.find("<scxml:property name=\"k\">v &amp; w</scxml:property>"),
            std::string::npos) << text;
  expectRoundTrip(doc);
  // A node's own text carries the declarations it needs.
  ParseResult part = parseXML(prop.toString());
  // Parsed on its own, the property no longer has the root above it, so this works only if its
  // text declares the prefix itself.
  ASSERT_TRUE(part.ok()) << prop.toString();
  EXPECT_EQ(part.document.getDocumentElement().getNamespaceURI(), kScxmlNs);

  // An empty namespace needs no declaration, so the root has no attributes at all; a namespace
  // without a prefix, as in the next case, becomes a plain xmlns attribute.
  Document plain = Document::create("", "root");
  EXPECT_EQ(plain.getDocumentElement().getNamespaceURI(), "");
  EXPECT_FALSE(plain.getDocumentElement().hasAttributes());
  Document def = Document::create(kScxmlNs, "scxml");
  EXPECT_EQ(def.getDocumentElement().getAttribute("xmlns"), kScxmlNs);
  EXPECT_FALSE(Document::createEmpty().hasChildNodes());
}

TEST(DomDocument, NamespacesOfElementsPlacedElsewhere) {
  // The root sets both a default namespace and the prefix p, so that each element added below
  // meets a different case.
  ParseResult r = parseXML("<scxml xmlns='http://www.w3.org/2005/07/scxml' "
                           "xmlns:p='urn:p'><state id='s'/></scxml>");
  ASSERT_TRUE(r.ok());
  Document doc = r.document;
  Node root = doc.getDocumentElement();
  // Default namespace in scope: reused, nothing new declared.
  Node initial = doc.createElementNS(kScxmlNs, "initial");
  root.appendChild(initial);
  EXPECT_FALSE(initial.hasAttributes());
  // A prefix bound differently above: declared on the element itself.
  Node clash = doc.createElementNS("urn:other", "p:x");
  root.appendChild(clash);
  EXPECT_EQ(clash.getNamespaceURI(), "urn:other");
  EXPECT_EQ(clash.getPrefix(), "p");
  // No namespace under a default one needs xmlns="".
  Node none = doc.createElement("plain");
  root.appendChild(none);
  EXPECT_EQ(none.getNamespaceURI(), "");
  expectRoundTrip(doc);
  // A subtree taken out keeps what it needs to be read on its own.
  Node state = root.getFirstChild();
  // The state was parsed without any declaration of its own and took its namespace from the root,
  // which is now out of reach.
  root.removeChild(state);
  ParseResult alone = parseXML(state.toString());
  ASSERT_TRUE(alone.ok()) << state.toString();
  EXPECT_EQ(alone.document.getDocumentElement().getNamespaceURI(), kScxmlNs);
}

TEST(DomDocument, ImportAndReplaceTheDocumentElement) {
  ParseResult src = parseXML("<a xmlns='urn:a' xmlns:q='urn:q'><b q:x='1'>t<c/></b></a>");
  ASSERT_TRUE(src.ok());
  Node b = src.document.getDocumentElement().getFirstChild();
  Document doc = Document::create(kScxmlNs, "scxml");
  // The deep import brings the text and the child element along, the shallow one only the element
  // with its attributes. Both are copies that belong to the new document and have no parent until
  // they are placed.
  Node deep = doc.importNode(b, true);
  Node shallow = doc.importNode(b, false);
  EXPECT_EQ(deep.getOwnerDocument(), doc);
  EXPECT_TRUE(deep.getParentNode().isNull());
  EXPECT_EQ(deep.getNamespaceURI(), "urn:a");
  EXPECT_EQ(deep.getTextContent(), "t");
  EXPECT_EQ(deep.getChildNodes().size(), 2u);
  EXPECT_FALSE(shallow.hasChildNodes());
  EXPECT_EQ(shallow.getAttribute("q:x"), "1");  // attributes come along
  EXPECT_NE(deep, b);
  // The source is untouched.
  EXPECT_EQ(b.getOwnerDocument(), src.document);
  EXPECT_EQ(b.getChildNodes().size(), 2u);

  Node oldRoot = doc.getDocumentElement();
  // The node already belongs to this document, so it is placed itself and not copied, as the
  // identity check below shows. The old root is detached but stays usable through its handle.
  doc.setDocumentElement(deep);
  EXPECT_EQ(doc.getDocumentElement(), deep);
  EXPECT_EQ(deep.getParentNode(), doc);
  EXPECT_TRUE(oldRoot.getParentNode().isNull());
  // Replacing must not leave the old root beside the new one: a document has one element at the
  // top.
  EXPECT_EQ(doc.getChildNodes().size(), 1u);
  expectRoundTrip(doc);
  // An element of another document is imported on the way.
  doc.setDocumentElement(src.document.getDocumentElement());
  EXPECT_EQ(doc.getDocumentElement().getNodeName(), "a");
  EXPECT_EQ(doc.getDocumentElement().getOwnerDocument(), doc);
  expectRoundTrip(doc);
}

TEST(DomDocument, NodeTextForms) {
  ParseResult r = parseXML("<r a='1&amp;2'><!--c--><x>t&lt;</x></r>");
  ASSERT_TRUE(r.ok());
  Node root = r.document.getDocumentElement();
  // Attributes come back in double quotes whatever the source used, and characters that were
  // escaped on input are escaped again.
  EXPECT_EQ(root.toString(), "<r a=\"1&amp;2\"><!--c--><x>t&lt;</x></r>");
  EXPECT_EQ(root.getAttributes()[0].toString(), "a=\"1&amp;2\"");
  EXPECT_EQ(root.getFirstChild().toString(), "<!--c-->");
  EXPECT_EQ(root.getLastChild().getFirstChild().toString(), "t&lt;");
  // A null handle gives an empty text, so callers can print a node without testing it first.
  EXPECT_EQ(Node().toString(), "");
  EXPECT_EQ(r.document.toString(), r.document.toXMLString());
}
