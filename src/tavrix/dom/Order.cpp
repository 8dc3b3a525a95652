// Document order: comparing nodes and sorting node sets.
#include <libxml/xpath.h>

#include <algorithm>
#include <functional>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

namespace {

// Where a node sits: the tree node that carries it (an attribute's or a
// declaration's element), whether it is that node itself (0), one of its
// namespace declarations (1) or one of its attributes (2), and its place in
// that list.
struct Position {
  xmlNodePtr base;
  int rank;
  int index;
};

Position positionOf(const Node& n) {
  xmlNodePtr node = static_cast<xmlNodePtr>(n.impl());
  if (n.getNodeType() == ATTRIBUTE_NODE && node->type == XML_ELEMENT_NODE) {
    // A namespace declaration: the handle holds its element.
    int i = 0;
    for (xmlNsPtr d = node->nsDef; d; d = d->next, ++i)
      if (n == Node(n.holder(), node, d)) break;
    return {node, 1, i};
  }
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlNodePtr el = node->parent;
    if (!el) return {node, 0, 0};  // free-standing attribute
    int i = 0;
    for (xmlAttrPtr a = el->properties; a; a = a->next, ++i)
      if (reinterpret_cast<xmlNodePtr>(a) == node) break;
    return {el, 2, i};
  }
  return {node, 0, 0};
}

xmlNodePtr topOf(xmlNodePtr n) {
  while (n->parent) n = n->parent;
  return n;
}

// Order of two different tree nodes: negative when a comes first.
int compareTreeNodes(xmlNodePtr a, xmlNodePtr b) {
  // libxml2 compares attributes through their element, which a free-standing
  // attribute does not have.
  if (a->doc == b->doc && a->type != XML_ATTRIBUTE_NODE &&
      b->type != XML_ATTRIBUTE_NODE) {
    int r = xmlXPathCmpNodes(a, b);  // +1 when a comes before b
    if (r == 1) return -1;
    if (r == -1) return 1;
  }
  // Different documents or unconnected trees: any fixed order will do.
  xmlNodePtr ta = topOf(a), tb = topOf(b);
  if (ta != tb) return std::less<xmlNodePtr>()(ta, tb) ? -1 : 1;
  return std::less<xmlNodePtr>()(a, b) ? -1 : 1;
}

int compare(const Node& a, const Node& b) {
  if (a == b) return 0;
  if (a.isNull()) return -1;
  if (b.isNull()) return 1;
  Position pa = positionOf(a), pb = positionOf(b);
  if (pa.base != pb.base) return compareTreeNodes(pa.base, pb.base);
  if (pa.rank != pb.rank) return pa.rank < pb.rank ? -1 : 1;
  return pa.index < pb.index ? -1 : (pa.index > pb.index ? 1 : 0);
}

}  // namespace

int Node::compareDocumentPosition(const Node& other) const {
  return compare(*this, other);
}

void NodeSet::sortDocumentOrder() {
  if (size() < 2) return;
  std::stable_sort(begin(), end(), [](const Node& a, const Node& b) {
    return compare(a, b) < 0;
  });
  erase(std::unique(begin(), end()), end());
}

bool NodeSet::contains(const Node& node) const {
  return std::find(begin(), end(), node) != end();
}

}  // namespace dom
}  // namespace tavrix
