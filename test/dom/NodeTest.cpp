// Node handles: identity, shared ownership, names, attributes and tree changes.
#include <gtest/gtest.h>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

// Collects qualified names in list order, so one comparison checks content, order and length
// together. An empty list gives an empty vector.
std::vector<std::string> names(const NodeList& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.getNodeName());
  return out;
}

// Uses EXPECT_TRUE because the ASSERT macros return from the function without a value and so
// compile only in void functions. After a failed parse the test therefore carries on with the
// returned document, and the printed parser messages explain the failures that follow.
Document parse(const std::string& text) {
  ParseResult r = parseXML(text);
  EXPECT_TRUE(r.ok()) << r.errors;
  return r.document;
}

}  // namespace

TEST(DomNode, IdentityAndCopiesShareTheDocument) {
  // Declared outside the inner block so that it outlives the document handle and the other node
  // handles made there.
  Node kept;
  {
    Document doc = parse("<a><b id='x'>text</b><b/></a>");
    Node b1 = doc.getDocumentElement().getFirstChild();
    Node again = doc.getDocumentElement().getChildElements()[0];
    EXPECT_EQ(b1, again);
    EXPECT_NE(b1, b1.getNextSibling());
    // Ordering has to agree with equality: two handles to one node are equal, so neither may sort
    // before the other. Ordered containers keyed by nodes depend on this.
    EXPECT_FALSE(b1 < again || again < b1);
    kept = b1;
  }
  // Every Document handle is gone; the node keeps its document alive.
  EXPECT_EQ(kept.getAttribute("id"), "x");
  EXPECT_EQ(kept.getTextContent(), "text");
  EXPECT_EQ(kept.getOwnerDocument().getDocumentElement().getNodeName(), "a");
  // A default-constructed handle is the null node, and two null nodes compare equal.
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
  // ASSERT stops the test here, because the lines below index the list. The XML declaration and
  // the line breaks give no nodes, which leaves the document type and the root element.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].getNodeType(), DOCUMENT_TYPE_NODE);
  EXPECT_EQ(top[0].getNodeName(), "r");
  Node r = doc.getDocumentElement();
  EXPECT_EQ(r, top[1]);
  EXPECT_EQ(r.getParentNode(), doc);
  NodeList kids = r.getChildNodes();
  ASSERT_EQ(kids.size(), 5u);
  struct Case { int type; const char* name; const char* value; };
  // One row per child of the root, in document order. Character data keeps text and CDATA apart as
  // two nodes, and an element has a name but an empty node value.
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
  // The default namespace gives the element a namespace URI without giving it a prefix.
  EXPECT_EQ(r.getPrefix(), "");
  Node a = e.getAttributes().at(0);
  EXPECT_EQ(a.getNodeType(), ATTRIBUTE_NODE);
  EXPECT_EQ(a.getNodeName(), "p:a");
  EXPECT_EQ(a.getLocalName(), "a");
  EXPECT_EQ(a.getNamespaceURI(), "urn:p");
  EXPECT_EQ(a.getNodeValue(), "1");
  EXPECT_FALSE(a.hasChildNodes());
  // An attribute belongs to its element but is not its child, so it reports no parent.
  EXPECT_TRUE(a.getParentNode().isNull());
}

TEST(DomNode, AttributesInOrderWithNamespaceDeclarationsFirst) {
  Document doc = parse(
      "<r id='1' xmlns='urn:d' b='2' xmlns:p='urn:p' p:c='3' xml:lang='en'/>");
  Node r = doc.getDocumentElement();
  NodeList attrs = r.getAttributes();
  // In the source the declarations are mixed in with the attributes: id, xmlns, b, xmlns:p, p:c,
  // xml:lang. The list moves both declarations to the front and keeps source order within each
  // group.
  EXPECT_EQ(names(attrs), (std::vector<std::string>{"xmlns", "xmlns:p", "id", "b",
                                                    "p:c", "xml:lang"}));
  struct Case { const char* ns; const char* local; const char* prefix; const char* value; };
  // Rows follow the order checked above. A default declaration has the local name xmlns and no
  // prefix, while xmlns:p splits into prefix xmlns and local name p. The unprefixed id and b stay
  // in no namespace, because a default namespace does not apply to attributes.
  const Case cases[] = {
      {XMLNS_NAMESPACE, "xmlns", "", "urn:d"},
      {XMLNS_NAMESPACE, "p", "xmlns", "urn:p"},
      {"", "id", "", "1"},
      {"", "b", "", "2"},
      {"urn:p", "c", "p", "3"},
      {"http://www.w3.org/XML/1998/namespace", "lang", "xml", "en"},
  };
  for (size_t i = 0; i < attrs.size(); ++i) {
    EXPECT_EQ(attrs[i].getNodeType(), ATTRIBUTE_NODE) << i;
    EXPECT_EQ(attrs[i].getNamespaceURI(), cases[i].ns) << i;
    EXPECT_EQ(attrs[i].getLocalName(), cases[i].local) << i;
    EXPECT_EQ(attrs[i].getPrefix(), cases[i].prefix) << i;
    EXPECT_EQ(attrs[i].getNodeValue(), cases[i].value) << i;
  }
  // Handles to the same declaration are equal; different ones are not.
  EXPECT_EQ(attrs[0], r.getAttributes()[0]);
  EXPECT_NE(attrs[0], attrs[1]);
  EXPECT_NE(attrs[0], r);
  EXPECT_TRUE(r.hasAttribute("xmlns"));
  EXPECT_TRUE(r.hasAttribute("xmlns:p"));
  EXPECT_FALSE(r.hasAttribute("xmlns:q"));
  EXPECT_EQ(r.getAttribute("xmlns:p"), "urn:p");
  EXPECT_TRUE(r.hasAttribute("p:c"));
  EXPECT_FALSE(r.hasAttribute("c"));  // exact qualified names only
  EXPECT_EQ(r.getAttribute("missing"), "");

  // The temporary document handle is gone after this statement; the element handle alone keeps the
  // tree alive. With no default declaration present, xmlns must not be reported as an attribute.
  Node plain = parse("<r a='1'/>").getDocumentElement();
  EXPECT_FALSE(plain.hasAttribute("xmlns"));
}

TEST(DomNode, SetAndRemoveAttributes) {
  Document doc = parse("<r xmlns:p='urn:p' a='1'/>");
  Node r = doc.getDocumentElement();
  // Index 1, because the declaration of p takes index 0 even though a is the only ordinary
  // attribute.
  Node a = r.getAttributes()[1];
  r.setAttribute("a", "x&y<z");  // literal text, no entity parsing
  EXPECT_EQ(r.getAttribute("a"), "x&y<z");
  // This handle was taken before the call, so setting an existing attribute must change that node
  // in place and not put a new one in its stead.
  EXPECT_EQ(a.getNodeValue(), "x&y<z");
  r.setAttribute("p:n", "v");
  // A new attribute goes to the end of the list, and its prefix is resolved through the
  // declarations in scope on the element.
  EXPECT_EQ(r.getAttributes().back().getNamespaceURI(), "urn:p");
  r.setAttribute("isFirstEntry", "true");
  EXPECT_EQ(r.getAttribute("isFirstEntry"), "true");
  r.removeAttribute("a");
  EXPECT_FALSE(r.hasAttribute("a"));
  EXPECT_EQ(a.getNodeValue(), "x&y<z");  // the removed node stays usable
  a.setNodeValue("again");
  EXPECT_EQ(a.getNodeValue(), "again");
  EXPECT_NE(r.toString().find("isFirstEntry=\"true\""), std::string::npos);
  EXPECT_NE(r.toString().find("p:n=\"v\""), std::string::npos);
}

TEST(DomNode, ElementsByExactTagName) {
  Document doc = parse(
      "<scxml xmlns:sc='urn:s'><state id='1'><state id='2'/></state>"
      "<sc:state id='3'/><State id='4'/><x><state id='5'/></x></scxml>");
  Node root = doc.getDocumentElement();
  std::vector<std::string> ids;
  for (const Node& n : doc.getElementsByTagName("state")) ids.push_back(n.getAttribute("id"));
  // Nested matches come in document order. Ids 3 and 4 are left out because the whole qualified
  // name is compared, with case: sc:state and State are different names.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "5"}));
  EXPECT_EQ(doc.getElementsByTagName("sc:state").size(), 1u);
  EXPECT_EQ(doc.getElementsByTagName("scxml").at(0), root);
  EXPECT_EQ(root.getElementsByTagName("scxml").size(), 0u);  // not itself
  // The star matches elements of every name and namespace: the three state elements, sc:state,
  // State and x make six.
  EXPECT_EQ(root.getElementsByTagName("*").size(), 6u);
  EXPECT_EQ(Node().getElementsByTagName("*").size(), 0u);
}

TEST(DomNode, CreatedAndAppendedNodes) {
  Document doc = parse("<r>a</r>");
  Node r = doc.getDocumentElement();
  Node t = doc.createTextNode("b");
  // The appended node is returned on success and a null node on refusal, which is how the refused
  // cases below are told apart.
  EXPECT_EQ(r.appendChild(t), t);
  // Adjacent text nodes stay separate nodes, and the handle stays valid.
  EXPECT_EQ(r.getChildNodes().size(), 2u);
  EXPECT_EQ(t.getNodeValue(), "b");
  EXPECT_EQ(r.getTextContent(), "ab");
  Node e = doc.createElement("e");
  r.appendChild(e);
  EXPECT_EQ(e.getParentNode(), r);
  EXPECT_EQ(r.getLastChild(), e);
  // Refused: a cycle, a node of another document, a second root.
  Node inner = doc.createElement("inner");
  e.appendChild(inner);
  // At this point inner lies in e and e lies in r, so placing either of them under inner would
  // make a node its own ancestor.
  EXPECT_TRUE(inner.appendChild(e).isNull());
  EXPECT_TRUE(inner.appendChild(r).isNull());
  Document other = parse("<o/>");
  EXPECT_TRUE(r.appendChild(other.getDocumentElement()).isNull());
  EXPECT_TRUE(doc.appendChild(doc.createElement("second")).isNull());
  // Moving and removing.
  r.appendChild(inner);
  // Appending a node that already has a parent moves it: inner has left e and now follows it under
  // r.
  EXPECT_EQ(names(r.getChildNodes()), (std::vector<std::string>{"#text", "#text", "e", "inner"}));
  EXPECT_EQ(r.removeChild(e), e);
  EXPECT_TRUE(e.getParentNode().isNull());
  // A node that is no longer a child of r cannot be removed from it again, and the call answers
  // with a null node.
  EXPECT_TRUE(r.removeChild(e).isNull());
  EXPECT_EQ(r.toString(), "<r>ab<inner/></r>");
  // Nodes that are never placed are freed with the document (ASan checks).
  doc.createElement("orphan").appendChild(doc.createTextNode("x"));
  // The imported element is never placed either, so it also depends on the document for its
  // release.
  doc.importNode(other.getDocumentElement(), true);
}

TEST(DomNode, DocumentOrderAndSortedSets) {
  Document doc = parse("<r a='1' b='2'><x><y/></x><z/></r>");
  Node r = doc.getDocumentElement();
  Node x = r.getFirstChild(), y = x.getFirstChild(), z = r.getLastChild();
  NodeList attrs = r.getAttributes();
  EXPECT_LT(r.compareDocumentPosition(x), 0);
  EXPECT_GT(z.compareDocumentPosition(y), 0);
  EXPECT_LT(y.compareDocumentPosition(z), 0);
  EXPECT_EQ(y.compareDocumentPosition(y), 0);
  EXPECT_LT(doc.compareDocumentPosition(r), 0);
  // Attributes come after their element and before its children.
  EXPECT_LT(r.compareDocumentPosition(attrs[0]), 0);
  EXPECT_LT(attrs[0].compareDocumentPosition(attrs[1]), 0);
  EXPECT_LT(attrs[1].compareDocumentPosition(x), 0);

  // Nine entries for six distinct nodes, out of order. Sorting must also drop the repeats of z, y
  // and r, or the comparison below fails.
  NodeSet set = NodeList{z, y, attrs[1], z, r, x, attrs[0], y, r};
  set.sortDocumentOrder();
  EXPECT_EQ(set, (NodeSet(NodeList{r, attrs[0], attrs[1], x, y, z})));
  EXPECT_TRUE(set.contains(y));
  EXPECT_FALSE(set.contains(doc));

  // The order stays right after the tree changed, with or without a refresh.
  doc.orderElements();
  // This node is created after the ordering call above, so comparisons can't rely only on what
  // that call established.
  Node w = doc.createElement("w");
  x.appendChild(w);
  x.appendChild(y);  // y moves after w
  EXPECT_LT(w.compareDocumentPosition(y), 0);
  EXPECT_LT(y.compareDocumentPosition(z), 0);
  r.appendChild(x);  // x (with w, y) moves after z
  EXPECT_LT(z.compareDocumentPosition(w), 0);
  NodeSet again = NodeList{y, z, w, x};
  again.sortDocumentOrder();
  // The children of r are now z and x, and those of x are w and y, which gives z, x, w, y.
  EXPECT_EQ(again, (NodeSet(NodeList{z, x, w, y})));
  doc.orderElements();
  EXPECT_LT(z.compareDocumentPosition(y), 0);
  // Nodes out of the tree still compare, consistently.
  Node loose = attrs[0];
  r.removeAttribute("a");
  int c = loose.compareDocumentPosition(r);
  // Which of the two comes first is left open once the attribute is detached. The answer only has
  // to be non-zero and change sign when the operands are swapped, as sorting requires.
  EXPECT_NE(c, 0);
  EXPECT_EQ(r.compareDocumentPosition(loose), -c);
}
