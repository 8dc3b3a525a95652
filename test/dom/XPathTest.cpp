// XPath evaluation: prefix bindings, context nodes, order and bad expressions.
#include <gtest/gtest.h>

#include "tavrix/dom/Dom.h"

using namespace tavrix::dom;

namespace {

// Has to be the same URI as in the document below, since prefixes are matched through it.
const char* kScxmlNs = "http://www.w3.org/2005/07/scxml";

// Both documents have the same tree and ids and differ only in the default namespace, so any
// difference in results comes from the namespace alone.
const char* kWithNs =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' name='n'>"
    "<state id='a'><state id='a1'/><final id='f'/></state>"
    "<parallel id='p'><state id='b'/></parallel></scxml>";
const char* kWithoutNs =
    "<scxml name='n'><state id='a'><state id='a1'/><final id='f'/></state>"
    "<parallel id='p'><state id='b'/></parallel></scxml>";

// Keeps the order of the set, so comparing the result also checks document order.
std::vector<std::string> ids(const NodeSet& set) {
  std::vector<std::string> out;
  for (const Node& n : set) out.push_back(n.getAttribute("id"));
  return out;
}

}  // namespace

TEST(DomXPath, ScPrefixFindsElementsOnlyInTheirNamespace) {
  ParseResult withNs = parseXML(kWithNs), without = parseXML(kWithoutNs);
  ASSERT_TRUE(withNs.ok() && without.ok());
  XPath xp;
  // The binding belongs to the evaluator; neither document declares this prefix.
  xp.setNamespace("sc", kScxmlNs);
  Document d = withNs.document;
  EXPECT_EQ(ids(xp.evaluate("//sc:state", d)),
            (std::vector<std::string>{"a", "a1", "b"}));
  // Unprefixed names match elements without namespace only.
  EXPECT_TRUE(xp.evaluate("//state", d).empty());
  EXPECT_EQ(ids(xp.evaluate("//state", without.document)),
            (std::vector<std::string>{"a", "a1", "b"}));
  EXPECT_TRUE(xp.evaluate("//sc:state", without.document).empty());
  // Relative to a context node; absolute paths start at its document.
  Node a = xp.evaluate("//sc:state[@id='a']", d).at(0);
  // Only the children of a are considered, so a itself and b are missing. The union comes back in
  // document order.
  EXPECT_EQ(ids(xp.evaluate("sc:state | sc:final", a)),
            (std::vector<std::string>{"a1", "f"}));
  EXPECT_EQ(xp.evaluate("/sc:scxml", a).size(), 1u);
  // The attribute name needs no prefix, because the default namespace does not reach attributes.
  EXPECT_EQ(xp.evaluateString("string(/sc:scxml/@name)", a), "n");
}

TEST(DomXPath, BadExpressionsGiveEmptySetAndReason) {
  Document d = parseXML(kWithoutNs).document;
  XPath xp;
  // Among these are an unfinished predicate, an expression that gives a number and not nodes, a
  // prefix nobody bound and an unknown variable. Each must leave a reason.
  const char* bad[] = {"//state[", "count(//state)", "//undeclared:x", "", "$v"};
  for (const char* expr : bad) {
    std::string err;
    EXPECT_TRUE(xp.evaluate(expr, d, &err).empty()) << expr;
    EXPECT_FALSE(err.empty()) << expr;
  }
  // Starts with old text to show that a successful call clears it, so callers can reuse one
  // variable.
  std::string err = "stale";
  EXPECT_EQ(xp.evaluate("//state", d, &err).size(), 3u);
  EXPECT_EQ(err, "");
  // A valid expression without a context node is an error too, not merely an empty result.
  EXPECT_TRUE(xp.evaluate("//state", Node(), &err).empty());
  EXPECT_FALSE(err.empty());
}

TEST(DomXPath, NamespaceAndAttributeNodesAreTheDocumentsOwn) {
  ParseResult r = parseXML("<r xmlns:p='urn:p'><e a='1' b='2'/></r>");
  ASSERT_TRUE(r.ok());
  Node root = r.document.getDocumentElement();
  Node e = root.getFirstChild();
  XPath xp;
  NodeSet attrs = xp.evaluate("//@*", r.document);
  ASSERT_EQ(attrs.size(), 2u);
  // The result must be the same node that the element hands out, not a copy of it.
  EXPECT_EQ(attrs[0], e.getAttributes()[0]);
  EXPECT_EQ(attrs[1].getNodeValue(), "2");
  // Namespace nodes stand for the declaration they come from; the implicit
  // xml namespace has none and is left out.
  NodeSet ns = xp.evaluate("namespace::*", e);
  ASSERT_EQ(ns.size(), 1u);
  // The declaration is in scope on e but written on the root, so the result equals the root's own
  // attribute node.
  EXPECT_EQ(ns[0], root.getAttributes()[0]);
  EXPECT_EQ(ns[0].getNodeName(), "xmlns:p");
  // Results follow later changes to the tree.
  Document doc = r.document;
  root.appendChild(doc.createElement("e"));
  // The same evaluator is used before and after the change, so it must search the tree as it
  // stands now.
  EXPECT_EQ(xp.evaluate("//e", doc).size(), 2u);
  // A number is turned into text by XPath's rules, so a whole count has no decimal part.
  EXPECT_EQ(xp.evaluateString("count(//e)", doc), "2");
}
