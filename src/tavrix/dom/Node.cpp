// Node handles: type, names, values and navigation over libxml2 nodes.
#include <libxml/entities.h>

#include <cstring>
#include <functional>
#include <utility>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

// Reads libxml2 trees through W3C DOM style handles, with setNodeValue as the one change made
// here. A handle joins the document holder, a libxml2 node and, for a namespace declaration shown
// as an attribute, its xmlNs; the node is then the element that carries the declaration, so the
// accessors test _nsDecl before they look at the node's type. Navigation goes through childListOf,
// while the searches run walkSubtree and follow elements only. walkDescendantElements gathers
// names, ids and chosen attributes into parallel vectors in one pass, and readElement keeps those
// vectors in step, both for the walk and for later appends.
const char* const XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

namespace {

// Attributes, documents and document types are also passed around as xmlNodePtr, though they share
// only the leading fields of xmlNode (type, name, children, parent, siblings, doc). Check the type
// before reading ns, content or properties through the result.
xmlNodePtr asNode(void* p) { return static_cast<xmlNodePtr>(p); }
xmlNsPtr asNs(void* p) { return static_cast<xmlNsPtr>(p); }

// The node whose child list holds `n`'s children as the W3C DOM sees them:
// an entity reference shows the replacement content (libxml2 hangs the entity
// declaration in between); document types, attributes and the declarations
// inside a document type show none (null).
xmlNodePtr childListOf(xmlNodePtr n) {
  switch (n->type) {
    case XML_ENTITY_REF_NODE:
      // A reference to an undeclared entity has no declaration below it and so shows no children.
      return (n->children && n->children->type == XML_ENTITY_DECL) ? n->children
                                                                   : nullptr;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ENTITY_DECL:
      return n;
    // libxml2 stores an attribute's value as text and reference nodes below the attribute; ending
    // here keeps those out of navigation.
    default:
      return nullptr;
  }
}

xmlNodePtr firstChildOf(xmlNodePtr n) {
  xmlNodePtr list = childListOf(n);
  return list ? list->children : nullptr;
}

xmlNodePtr lastChildOf(xmlNodePtr n) {
  xmlNodePtr list = childListOf(n);
  return list ? list->last : nullptr;
}

// Attributes, documents and document-type declarations have no siblings in
// the W3C sense of child lists.
bool hasSiblings(xmlNodePtr n) {
  return n->type != XML_ATTRIBUTE_NODE && !detail::isDocumentType(n->type);
}

// xmlNodeGetContent hands over a fresh copy that the caller must release with xmlFree; a null
// result becomes an empty string.
std::string contentOf(xmlNodePtr n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = detail::str(c);
  if (c) xmlFree(c);
  return s;
}

}  // namespace

namespace detail {

std::string qualifiedName(xmlNodePtr node) {
  std::string name = str(node->name);
  if (node->ns && node->ns->prefix) return str(node->ns->prefix) + ":" + name;
  return name;
}

// Compares in place with one cursor, `rest`, moving through `name`: prefix, colon, then local
// part. For prefix "a" and local name "b", the name "a:b" leaves `rest` at the end and matches,
// while "a:bc" stops one character short and fails the last test.
bool hasQualifiedName(xmlNodePtr node, const std::string& name) {
  const char* rest = name.c_str();
  const char* end = rest + name.size();
  if (node->ns && node->ns->prefix) {
    const xmlChar* p = node->ns->prefix;
    for (; *p; ++p, ++rest)
      if (rest == end || static_cast<char>(*p) != *rest) return false;
    // The colon must follow directly, so prefix "a" does not match the start of "ab:c".
    if (rest == end || *rest != ':') return false;
    ++rest;
  }
  const xmlChar* l = node->name ? node->name : BAD_CAST "";
  for (; *l; ++l, ++rest)
    if (rest == end || static_cast<char>(*l) != *rest) return false;
  return rest == end;
}

}  // namespace detail

// Orders handles by address, node first and declaration second, which suits keys in ordered
// containers. It says nothing about document order; compareDocumentPosition does that.
bool Node::operator<(const Node& other) const {
  return std::less<std::pair<void*, void*>>()({_node, _nsDecl},
                                              {other._node, other._nsDecl});
}

int Node::getNodeType() const {
  if (!_node) return 0;
  // Must come before the switch: the node of such a handle is the carrying element and would be
  // reported as ELEMENT_NODE.
  if (_nsDecl) return ATTRIBUTE_NODE;
  switch (asNode(_node)->type) {
    case XML_ELEMENT_NODE: return ELEMENT_NODE;
    case XML_ATTRIBUTE_NODE: return ATTRIBUTE_NODE;
    case XML_TEXT_NODE: return TEXT_NODE;
    case XML_CDATA_SECTION_NODE: return CDATA_SECTION_NODE;
    case XML_ENTITY_REF_NODE: return ENTITY_REFERENCE_NODE;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: return ENTITY_NODE;
    case XML_PI_NODE: return PROCESSING_INSTRUCTION_NODE;
    case XML_COMMENT_NODE: return COMMENT_NODE;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return DOCUMENT_NODE;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return DOCUMENT_TYPE_NODE;
    case XML_DOCUMENT_FRAG_NODE: return DOCUMENT_FRAGMENT_NODE;
    case XML_NOTATION_NODE: return NOTATION_NODE;
    default: return 0;
  }
}

std::string Node::getNodeName() const {
  if (!_node) return "";
  if (_nsDecl) {
    xmlNsPtr ns = asNs(_nsDecl);
    return ns->prefix ? "xmlns:" + detail::str(ns->prefix) : "xmlns";
  }
  xmlNodePtr n = asNode(_node);
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return detail::qualifiedName(n);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    // For the remaining kinds the name field itself is the answer, such as the target of a
    // processing instruction or the name of an entity reference.
    default: return detail::str(n->name);
  }
}

std::string Node::getLocalName() const {
  if (!_node) return "";
  if (_nsDecl) {
    xmlNsPtr ns = asNs(_nsDecl);
    return ns->prefix ? detail::str(ns->prefix) : "xmlns";
  }
  xmlNodePtr n = asNode(_node);
  if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE)
    return detail::str(n->name);
  return "";
}

std::string Node::getNamespaceURI() const {
  if (!_node) return "";
  if (_nsDecl) return XMLNS_NAMESPACE;
  xmlNodePtr n = asNode(_node);
  // The type test guards the read of ns: other libxml2 structures, such as documents and document
  // types, keep different data at that offset.
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns)
    return detail::str(n->ns->href);
  return "";
}

std::string Node::getPrefix() const {
  if (!_node) return "";
  // A declaration written xmlns:a="..." has prefix "xmlns" and local name "a"; the unprefixed
  // xmlns="..." has no prefix and local name "xmlns".
  if (_nsDecl) return asNs(_nsDecl)->prefix ? "xmlns" : "";
  xmlNodePtr n = asNode(_node);
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns)
    return detail::str(n->ns->prefix);
  return "";
}

std::string Node::getNodeValue() const {
  if (!_node) return "";
  if (_nsDecl) return detail::str(asNs(_nsDecl)->href);
  xmlNodePtr n = asNode(_node);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return detail::str(n->content);
    // An attribute has no content field; its value may be split over several text and entity
    // reference children, which contentOf joins and expands.
    case XML_ATTRIBUTE_NODE: return contentOf(n);
    default: return "";
  }
}

void Node::setNodeValue(const std::string& value) {
  // Declarations are read-only through this method: the call is ignored, and the carrying element
  // is left alone.
  if (!_node || _nsDecl) return;
  detail::init();
  xmlNodePtr n = asNode(_node);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      xmlNodeSetContent(n, detail::xs(value));  // taken literally for these
      break;
    case XML_ATTRIBUTE_NODE:
      // xmlNodeSetContent would read entity references out of the value;
      // the value is literal text.
      detail::setAttributeValue(reinterpret_cast<xmlAttrPtr>(n), value);
      break;
    default:
      break;  // no value of their own (W3C: setting it has no effect)
  }
}

// Differs from getNodeValue in that elements answer too, with the text of their whole subtree
// joined together and entity references expanded.
std::string Node::getTextContent() const {
  if (!_node) return "";
  if (_nsDecl) return detail::str(asNs(_nsDecl)->href);
  xmlNodePtr n = asNode(_node);
  if (n->type == XML_DTD_NODE) return "";
  return contentOf(n);
}

Node Node::getParentNode() const {
  if (!_node || _nsDecl) return Node();
  xmlNodePtr n = asNode(_node);
  if (!hasSiblings(n) || !n->parent) return Node();  // attributes: none (W3C)
  return Node(_doc, n->parent);
}

Node Node::getFirstChild() const {
  if (!_node || _nsDecl) return Node();
  xmlNodePtr c = firstChildOf(asNode(_node));
  return c ? Node(_doc, c) : Node();
}

Node Node::getLastChild() const {
  if (!_node || _nsDecl) return Node();
  xmlNodePtr c = lastChildOf(asNode(_node));
  return c ? Node(_doc, c) : Node();
}

Node Node::getNextSibling() const {
  if (!_node || _nsDecl) return Node();
  xmlNodePtr n = asNode(_node);
  if (!hasSiblings(n) || !n->next) return Node();
  return Node(_doc, n->next);
}

Node Node::getPreviousSibling() const {
  if (!_node || _nsDecl) return Node();
  xmlNodePtr n = asNode(_node);
  if (!hasSiblings(n) || !n->prev) return Node();
  return Node(_doc, n->prev);
}

bool Node::hasChildNodes() const {
  return _node && !_nsDecl && firstChildOf(asNode(_node)) != nullptr;
}

// The list is filled once, in sibling order, and does not follow later changes to the tree. For an
// entity reference it holds the entity's replacement content, as childListOf decides.
NodeList Node::getChildNodes() const {
  NodeList out;
  if (!_node || _nsDecl) return out;
  for (xmlNodePtr c = firstChildOf(asNode(_node)); c; c = c->next)
    out.emplace_back(_doc, c);
  return out;
}

NodeList Node::getChildElements() const {
  NodeList out;
  if (!_node || _nsDecl) return out;
  for (xmlNodePtr c = firstChildOf(asNode(_node)); c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.emplace_back(_doc, c);
  return out;
}

// The result comes from the holder, not from the node's place in the tree, so detached nodes have
// an owner as well, and a document handle gets its own document back.
Document Node::getOwnerDocument() const {
  if (!_node || !_doc) return Document();
  return Document(Node(_doc, _doc->doc));
}

NodeList Node::getElementsByTagName(const std::string& qualifiedName) const {
  NodeList out;
  if (!_node || _nsDecl) return out;
  xmlNodePtr root = asNode(_node);
  if (root->type != XML_ELEMENT_NODE && !detail::isDocumentType(root->type) &&
      root->type != XML_DOCUMENT_FRAG_NODE)
    return out;
  bool any = qualifiedName == "*";
  detail::walkSubtree(root, [&](xmlNodePtr n) {
    if (n == root) return true;  // descendants only
    // Stops at anything but an element. Entering an entity reference would lead to the entity's
    // declaration, whose parent and siblings belong to the document type, so the walk could not
    // climb back to the reference. Elements inside entity content are therefore not found,
    // although getChildNodes shows them.
    if (n->type != XML_ELEMENT_NODE) return false;
    if (any || detail::hasQualifiedName(n, qualifiedName)) out.emplace_back(_doc, n);
    return true;
  });
  return out;
}

namespace {

// The element-bearing node at which a search of descendants starts, or null.
xmlNodePtr searchRoot(void* node, void* nsDecl) {
  xmlNodePtr root = asNode(node);
  if (!root || nsDecl) return nullptr;
  if (root->type != XML_ELEMENT_NODE && !detail::isDocumentType(root->type) &&
      root->type != XML_DOCUMENT_FRAG_NODE)
    return nullptr;
  return root;
}

}  // namespace

// Serves several names with one walk: out[i] holds the matches for localNames[i] in document
// order, and a name listed twice gets its matches in both places. An empty namespaceURI selects
// elements without a namespace, and "*" has no special meaning here, unlike in
// getElementsByTagName.
std::vector<NodeList> Node::getElementsByTagNamesNS(
    const std::string& namespaceURI, const std::vector<std::string>& localNames) const {
  std::vector<NodeList> out(localNames.size());
  xmlNodePtr root = searchRoot(_node, _nsDecl);
  if (!root) return out;
  detail::walkSubtree(root, [&](xmlNodePtr n) {
    if (n == root) return true;  // descendants only
    if (n->type != XML_ELEMENT_NODE) return false;
    if (detail::inXPathNamespace(n, namespaceURI)) {
      const char* local = reinterpret_cast<const char*>(n->name);
      for (size_t i = 0; i < localNames.size(); ++i)
        if (local && localNames[i] == local) out[i].emplace_back(_doc, n);
    }
    return true;
  });
  return out;
}

NodeList Node::getElementsByTagNameNS(const std::string& namespaceURI,
                                      const std::string& localName) const {
  // Index 0 exists even for a null handle, because the result is sized by the number of names
  // before the node is looked at.
  return getElementsByTagNamesNS(namespaceURI, {localName})[0];
}

namespace {

// Adds what an ElementWalk keeps of element `n` at position `self`.
void readElement(Node::ElementWalk& walk, xmlNodePtr n) {
  // Each call adds exactly one entry to every per-element vector here; the caller has to add the
  // matching entries to `elements` and `parents`, or positions stop agreeing.
  walk.tags.push_back(detail::qualifiedName(n));
  // No namespace is treated as an empty URI, so an empty walk.namespaceURI marks the elements
  // without one.
  const char* href = n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
  walk.localNames.push_back(detail::str(n->name));
  walk.inNamespace.push_back(walk.namespaceURI == href);
  walk.ids.emplace_back();
  // Tells a missing id from an empty one, since both leave an empty string in `ids`.
  walk.hasIds.push_back(0);
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    xmlNodePtr attr = reinterpret_cast<xmlNodePtr>(a);
    static const std::string kId = "id";
    // Only the unprefixed "id" counts. It is stored in `ids` and skips the loop below, so listing
    // "id" in attributeNames does not put it into `attributes`.
    if (!walk.hasIds.back() && detail::hasQualifiedName(attr, kId)) {
      walk.ids.back() = detail::attributeValue(a);
      walk.hasIds.back() = 1;
      continue;
    }
    // Kept attributes are stored under their index in attributeNames. The break after a match
    // means that a name listed twice is recorded under its first index only.
    for (size_t k = 0; k < walk.attributeNames.size(); ++k) {
      if (detail::hasQualifiedName(attr, walk.attributeNames[k])) {
        // The first attribute of a name counts, as findAttribute finds it.
        bool seen = false;
        // The last entry of attributesBegin is still the start of this element's own slice, so
        // only this element's attributes are checked for a repeat.
        for (size_t j = walk.attributesBegin.back(); j < walk.attributes.size(); ++j)
          seen = seen || walk.attributes[j].first == static_cast<int>(k);
        if (!seen) walk.attributes.emplace_back(static_cast<int>(k), detail::attributeValue(a));
        break;
      }
    }
  }
  // Closes the slice: element i owns the attributes from attributesBegin[i] up to
  // attributesBegin[i + 1], which needs a leading 0 before the first element. If element 0 keeps
  // two attributes and element 1 none, the entries are 0, 2, 2.
  walk.attributesBegin.push_back(walk.attributes.size());
}

}  // namespace

// Adds an element that the walk did not reach itself. `parent` is stored unchecked and should be a
// position in `elements` or -1; the lists in `named` are not updated. Handles to other kinds of
// node are ignored.
void Node::ElementWalk::append(const Node& element, int parent) {
  xmlNodePtr n = asNode(element.impl());
  if (!n || n->type != XML_ELEMENT_NODE) return;
  parents.push_back(parent);
  elements.push_back(element);
  readElement(*this, n);
}

// `i` is a position in `elements` and `asked` an index into attributeNames; neither is
// range-checked. Null means the attribute is absent, while an empty value gives a pointer to an
// empty string. The pointer leads into the walk and must not outlive it.
const std::string* Node::ElementWalk::attribute(int i, int asked) const {
  for (size_t j = attributesBegin[i]; j < attributesBegin[i + 1]; ++j)
    if (attributes[j].first == asked) return &attributes[j].second;
  return nullptr;
}

Node::ElementWalk Node::walkDescendantElements(
    const std::string& namespaceURI, const std::vector<std::string>& localNames,
    const std::vector<std::string>& attributeNames) const {
  ElementWalk walk;
  // Sized before the early return, so named[i] can be read for each requested name even when there
  // is nothing to search.
  walk.named.resize(localNames.size());
  walk.namespaceURI = namespaceURI;
  walk.attributeNames = attributeNames;
  xmlNodePtr root = searchRoot(_node, _nsDecl);
  if (!root) return walk;
  // The open elements of the walk, innermost last, as positions in `elements`.
  std::vector<std::pair<xmlNodePtr, int>> open;
  detail::walkSubtree(root, [&](xmlNodePtr n) {
    if (n == root) return true;
    if (n->type != XML_ELEMENT_NODE) return false;
    while (!open.empty() && open.back().first != n->parent) open.pop_back();
    // After the pops above, the top of `open` is n's parent, or the stack is empty because n hangs
    // directly under the root. Searching from r in <r><a><b/></a><c/></r>, a is 0 with parent -1
    // and b is 1 with parent 0; at c both are popped, so c is 2 with parent -1. `self` must be
    // taken before n is added to `elements`.
    const int self = static_cast<int>(walk.elements.size());
    walk.parents.push_back(open.empty() ? -1 : open.back().second);
    open.emplace_back(n, self);
    walk.elements.emplace_back(_doc, n);
    if (!localNames.empty() && n->name && detail::inXPathNamespace(n, namespaceURI)) {
      const char* local = reinterpret_cast<const char*>(n->name);
      // Comparing first characters rejects other names cheaply; an empty requested name reads its
      // terminator there, which std::string allows.
      for (size_t i = 0; i < localNames.size(); ++i)
        if (localNames[i][0] == local[0] && localNames[i] == local) walk.named[i].push_back(self);
    }
    readElement(walk, n);
    return true;
  });
  return walk;
}

// Replaces the contents of both arguments. parents[i] is the position in `elements` of the nearest
// enclosing element, or -1 directly under the starting node, which is not listed itself.
void Node::getDescendantElements(NodeList& elements, std::vector<int>& parents) const {
  ElementWalk walk = walkDescendantElements(std::string(), {});
  elements = std::move(walk.elements);
  parents = std::move(walk.parents);
}

// Gives the same answer as comparing getNamespaceURI() with `uri`, but without building a string.
// A null handle or a node without a namespace matches the empty URI.
bool Node::hasNamespaceURI(const std::string& uri) const {
  if (!_node) return uri.empty();
  if (_nsDecl) return uri == XMLNS_NAMESPACE;
  xmlNodePtr n = asNode(_node);
  const char* href = nullptr;
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns)
    href = reinterpret_cast<const char*>(n->ns->href);
  if (!href) return uri.empty();
  return std::strlen(href) == uri.size() && uri.compare(href) == 0;
}

}  // namespace dom
}  // namespace tavrix
