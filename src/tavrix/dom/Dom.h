// The small W3C-style DOM that the interpreter and the records work on.
//
// A Node is a value handle: it shares ownership of its document, so a node kept
// in an event or handed to Java never dangles, and two handles are equal when
// they refer to the same node. A default Node is the empty node. Only the
// implementation files of this folder include libxml2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {
namespace dom {

// W3C DOM node type numbers.
enum NodeType {
  ELEMENT_NODE = 1,
  ATTRIBUTE_NODE = 2,
  TEXT_NODE = 3,
  CDATA_SECTION_NODE = 4,
  ENTITY_REFERENCE_NODE = 5,
  ENTITY_NODE = 6,
  PROCESSING_INSTRUCTION_NODE = 7,
  COMMENT_NODE = 8,
  DOCUMENT_NODE = 9,
  DOCUMENT_TYPE_NODE = 10,
  DOCUMENT_FRAGMENT_NODE = 11,
  NOTATION_NODE = 12,
  MAX_TYPE = 13
};

// The namespace URI that namespace declarations ("xmlns", "xmlns:p") carry
// when they are seen as attributes.
extern const char* const XMLNS_NAMESPACE;

struct DocumentHolder;  // owns the underlying libxml2 document
class Document;
class Node;

// An ordered list of nodes (a snapshot: later changes to the tree do not
// change it).
typedef std::vector<Node> NodeList;

class Node {
 public:
  Node() = default;  // the empty node

  bool isNull() const { return _node == nullptr; }
  explicit operator bool() const { return _node != nullptr; }
  bool operator==(const Node& other) const {
    return _node == other._node && _nsDecl == other._nsDecl;
  }
  bool operator!=(const Node& other) const { return !(*this == other); }
  // An arbitrary but stable total order by identity, for maps and sets.
  bool operator<(const Node& other) const;

  // W3C node type number (NodeType); 0 for the empty node.
  int getNodeType() const;
  // Qualified name as written ("sc:state", "id"); "#text", "#cdata-section",
  // "#comment", "#document" for the nodes that have no name of their own.
  std::string getNodeName() const;
  std::string getTagName() const { return getNodeName(); }
  std::string getLocalName() const;
  std::string getNamespaceURI() const;
  std::string getPrefix() const;
  // Text of text, CDATA, comment, processing-instruction and attribute nodes;
  // empty for elements and documents.
  std::string getNodeValue() const;
  void setNodeValue(const std::string& value);
  // Concatenated text of the node and its descendants.
  std::string getTextContent() const;

  Node getParentNode() const;
  Node getFirstChild() const;
  Node getLastChild() const;
  Node getNextSibling() const;
  Node getPreviousSibling() const;
  bool hasChildNodes() const;
  NodeList getChildNodes() const;
  // Child nodes that are elements, in order.
  NodeList getChildElements() const;
  Document getOwnerDocument() const;

  // Attributes in document order. Namespace declarations count as attributes
  // ("xmlns" or "xmlns:p", namespace XMLNS_NAMESPACE) and come first.
  bool hasAttributes() const;
  NodeList getAttributes() const;
  // Attribute access by exact qualified name; "xmlns" and "xmlns:p" reach the
  // namespace declarations of an element.
  bool hasAttribute(const std::string& name) const;
  std::string getAttribute(const std::string& name) const;
  // Both at once: whether the attribute is there, and its value into `value`
  // when it is (`value` is left alone otherwise).
  bool lookupAttribute(const std::string& name, std::string& value) const;
  void setAttribute(const std::string& name, const std::string& value);
  void removeAttribute(const std::string& name);

  // Descendant elements (not the node itself) whose qualified name is exactly
  // `qualifiedName`, in document order; "*" matches every element.
  NodeList getElementsByTagName(const std::string& qualifiedName) const;
  // Descendant elements with the local name `localName` in the namespace
  // `namespaceURI`, in document order, matched as XPath name tests match:
  // an empty namespaceURI stands for elements without any namespace.
  NodeList getElementsByTagNameNS(const std::string& namespaceURI,
                                  const std::string& localName) const;
  // The same for several local names in one walk: one list per name.
  std::vector<NodeList> getElementsByTagNamesNS(
      const std::string& namespaceURI, const std::vector<std::string>& localNames) const;
  // Every descendant element in document order, with, for each, the position
  // in `elements` of its parent element (-1 for a child of this node).
  void getDescendantElements(NodeList& elements, std::vector<int>& parents) const;
  // The same walk, also picking out the elements of some local names in a
  // namespace (matched as getElementsByTagNameNS matches), and reading what
  // a caller needs of each element while the walk is at it, so that a large
  // tree is gone through once.
  struct ElementWalk {
    NodeList elements;
    std::vector<int> parents;
    std::vector<std::vector<int>> named;  // per local name: positions in elements
    // Per element: its qualified and its local name; whether its
    // getNamespaceURI() equals the walk's namespace; its "id" attribute (kept
    // apart, so that it can still be given one).
    std::vector<std::string> tags, localNames, ids;
    std::vector<char> inNamespace, hasIds;
    // The asked attributes it carries, as (position in the asked names,
    // value), from attributesBegin[i] to attributesBegin[i + 1].
    std::vector<std::pair<int, std::string>> attributes;
    std::vector<size_t> attributesBegin{0};
    // Reads `element` the same way and adds it after the walked ones, with
    // `parent` its parent's position (it must come last in document order).
    void append(const Node& element, int parent);
    // The value of asked attribute `asked` of element `i`, or null.
    const std::string* attribute(int i, int asked) const;

    std::string namespaceURI;
    std::vector<std::string> attributeNames;
  };
  ElementWalk walkDescendantElements(const std::string& namespaceURI,
                                     const std::vector<std::string>& localNames,
                                     const std::vector<std::string>& attributeNames = {}) const;
  // getNamespaceURI() == uri, without building the text.
  bool hasNamespaceURI(const std::string& uri) const;

  // Appends `child` (a node of the same document, not yet in the tree or
  // moved from elsewhere in it) as the last child; returns it.
  Node appendChild(const Node& child);
  Node removeChild(const Node& child);

  // Document order: negative when this node comes before `other`, 0 when they
  // are the same node, positive after.
  int compareDocumentPosition(const Node& other) const;

  // Serialised form of the node and its subtree.
  std::string toString() const;

  // For the implementation: the underlying libxml2 node (xmlNode*).
  void* impl() const { return _node; }
  Node(std::shared_ptr<DocumentHolder> doc, void* node, void* nsDecl = nullptr)
      : _doc(std::move(doc)), _node(node), _nsDecl(nsDecl) {}
  const std::shared_ptr<DocumentHolder>& holder() const { return _doc; }

 protected:
  std::shared_ptr<DocumentHolder> _doc;
  void* _node = nullptr;    // xmlNode*, xmlAttr* or xmlDoc*; for a namespace
                            // declaration, its element
  void* _nsDecl = nullptr;  // xmlNs* when the node is a namespace declaration
};

// A document node with the factory operations. A default Document is empty.
class Document : public Node {
 public:
  Document() = default;
  explicit Document(const Node& node);  // the empty document unless a doc node

  // A new document whose document element is `qualifiedName` in
  // `namespaceURI` (no namespace when empty), without a document type.
  static Document create(const std::string& namespaceURI,
                         const std::string& qualifiedName);
  // A new document without any child.
  static Document createEmpty();

  Node getDocumentElement() const;
  Node createElement(const std::string& tagName);
  Node createElementNS(const std::string& namespaceURI,
                       const std::string& qualifiedName);
  Node createTextNode(const std::string& text);
  // A deep copy of a node of any document, owned by this one, not yet placed.
  Node importNode(const Node& node, bool deep);
  // Puts `element` in place of the current document element.
  void setDocumentElement(const Node& element);

  // The document written as text: an XML declaration, then the root element.
  std::string toXMLString() const;

  // Prepares fast document-order comparisons; call again after the tree
  // changed shape (comparisons stay correct without it, only slower).
  void orderElements();
};

// A parsed document or the reasons why there is none.
struct ParseResult {
  Document document;   // empty when parsing failed
  std::string errors;  // the parser's messages, one per line
  bool ok() const { return !document.isNull() && document.hasChildNodes(); }
};

// Parses XML text. Never loads external entities or DTDs and never touches
// the network; `url` only names the document in messages and as its base.
ParseResult parseXML(const std::string& text, const std::string& url = "");
// The same for a text whose document the caller lets go before it returns,
// on the thread that parsed it (a received message, say): parsed with a
// parser that the thread keeps from one such text to the next.
ParseResult parseTransientXML(const std::string& text);

// Ordered nodes that may repeat (an XPath node set), with sorting into
// document order that keeps one copy of each node.
class NodeSet : public std::vector<Node> {
 public:
  NodeSet() = default;
  NodeSet(const NodeList& nodes) : std::vector<Node>(nodes) {}
  void sortDocumentOrder();
  bool contains(const Node& node) const;
};

// XPath 1.0 evaluator bound to a document with prefix bindings. Values such as
// ids are compared in C++, never spliced into an expression.
class XPath {
 public:
  XPath();
  ~XPath();
  XPath(const XPath&) = delete;
  XPath& operator=(const XPath&) = delete;

  void setNamespace(const std::string& prefix, const std::string& uri);
  void clearNamespaces();
  // Node-set result of `expr` evaluated with `context` as the context node
  // (absolute paths start at its document). An expression that fails or does
  // not yield a node set gives an empty set; `error`, when given, receives the
  // reason.
  NodeSet evaluate(const std::string& expr, const Node& context,
                   std::string* error = nullptr) const;
  std::string evaluateString(const std::string& expr, const Node& context,
                             std::string* error = nullptr) const;

 private:
  std::vector<std::pair<std::string, std::string>> _namespaces;
  struct Cache;  // compiled expressions and a reusable context
  std::unique_ptr<Cache> _cache;
};

}  // namespace dom
}  // namespace tavrix
