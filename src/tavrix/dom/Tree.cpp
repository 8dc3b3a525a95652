// Changing the tree: appending and removing children, keeping namespaces
// declared where serialisation needs them.
#include <string>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {
namespace detail {

namespace {

bool isXmlPrefix(const xmlChar* prefix) {
  return prefix && xmlStrEqual(prefix, BAD_CAST "xml");
}

bool declares(xmlNodePtr el, const xmlChar* prefix) {
  for (xmlNsPtr d = el->nsDef; d; d = d->next)
    if (prefix ? (d->prefix && xmlStrEqual(d->prefix, prefix)) : !d->prefix)
      return true;
  return false;
}

// Calls f(node) for every element of the subtree, parents before children.
template <typename F>
void forEachElement(xmlNodePtr root, F f) {
  walkSubtree(root, [&](xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE) return false;
    f(n);
    return true;
  });
}

void repoint(xmlNodePtr root, xmlNsPtr from, xmlNsPtr to) {
  forEachElement(root, [&](xmlNodePtr el) {
    if (el->ns == from) el->ns = to;
    for (xmlAttrPtr a = el->properties; a; a = a->next)
      if (a->ns == from) a->ns = to;
  });
}

// A declaration binding `ns`'s namespace that `el` (or `attr` on it) can use:
// in scope already, else added at the root of the subtree when the prefix is
// free there, else on the element, under a fresh prefix if need be.
xmlNsPtr resolve(DocumentHolder& h, xmlNodePtr root, xmlNodePtr el, xmlNsPtr ns,
                 bool forAttribute) {
  xmlDocPtr doc = h.doc;
  const xmlChar* prefix = ns->prefix;
  const xmlChar* href = ns->href ? ns->href : BAD_CAST "";
  // An attribute in a namespace needs a prefix.
  if (!(forAttribute && !prefix)) {
    xmlNsPtr s = xmlSearchNs(doc, el, prefix);
    if (s == ns) return ns;
    if (s && s->href && xmlStrEqual(s->href, href)) return s;
    xmlNodePtr where = nullptr;
    if (!s && root->type == XML_ELEMENT_NODE && !declares(root, prefix))
      where = root;
    else if (!declares(el, prefix))
      where = el;
    if (where) {
      xmlNsPtr d = xmlNewNs(where, href, prefix);
      if (d) {
        h.generatedNs.insert(d);
        return d;
      }
    }
  } else if (xmlNsPtr s = xmlSearchNsByHref(doc, el, href)) {
    if (s->prefix) return s;
  }
  for (int i = 0; i < 10000; ++i) {
    std::string p = "ns" + std::to_string(i);
    if (xmlSearchNs(doc, el, xs(p))) continue;
    xmlNsPtr d = xmlNewNs(el, href, xs(p));
    if (d) h.generatedNs.insert(d);
    return d;
  }
  return nullptr;
}

}  // namespace

void forgetOrder(xmlNodePtr subtree) {
  forEachElement(subtree, [](xmlNodePtr el) { el->content = nullptr; });
}

void reconcileNamespaces(DocumentHolder& h, xmlNodePtr root) {
  xmlDocPtr doc = h.doc;
  if (root->type == XML_ELEMENT_NODE && root->parent &&
      root->parent->type == XML_ELEMENT_NODE) {
    // Generated declarations that the new parent's scope makes redundant.
    xmlNsPtr* link = &root->nsDef;
    while (xmlNsPtr d = *link) {
      bool same = false;
      xmlNsPtr s = nullptr;
      if (h.generatedNs.count(d)) {
        s = xmlSearchNs(doc, root->parent, d->prefix);
        const xmlChar* href = d->href ? d->href : BAD_CAST "";
        same = s ? xmlStrEqual(s->href ? s->href : BAD_CAST "", href)
                 : (!d->prefix && !*href);  // xmlns="" with no default above
      }
      if (same) {
        repoint(root, d, s);
        *link = d->next;
        d->next = nullptr;
        h.generatedNs.erase(d);
        h.retiredNs.push_back(d);
      } else {
        link = &d->next;
      }
    }
  }
  forEachElement(root, [&](xmlNodePtr el) {
    if (el->ns) {
      if (!isXmlPrefix(el->ns->prefix)) el->ns = resolve(h, root, el, el->ns, false);
    } else {
      // No namespace under a default one: say so with xmlns="".
      xmlNsPtr s = xmlSearchNs(doc, el, nullptr);
      if (s && s->href && *s->href && !declares(el, nullptr)) {
        if (xmlNsPtr d = xmlNewNs(el, BAD_CAST "", nullptr))
          h.generatedNs.insert(d);
      }
    }
    for (xmlAttrPtr a = el->properties; a; a = a->next)
      if (a->ns && !isXmlPrefix(a->ns->prefix))
        a->ns = resolve(h, root, el, a->ns, true);
  });
}

}  // namespace detail

namespace {

bool canHoldChildren(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE || detail::isDocumentType(n->type) ||
         n->type == XML_DOCUMENT_FRAG_NODE;
}

bool canBeChild(xmlNodePtr parent, xmlNodePtr c) {
  switch (c->type) {
    case XML_ELEMENT_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
      return !detail::isDocumentType(parent->type);
    default:
      return false;
  }
}

}  // namespace

Node Node::appendChild(const Node& child) {
  if (!_node || _nsDecl || !child._node || child._nsDecl || _doc != child._doc)
    return Node();
  xmlNodePtr parent = static_cast<xmlNodePtr>(_node);
  xmlNodePtr c = static_cast<xmlNodePtr>(child._node);
  if (!canHoldChildren(parent) || !canBeChild(parent, c)) return Node();
  // Content inside an entity declaration is shared by its references.
  if (c->parent && c->parent->type == XML_ENTITY_DECL) return Node();
  for (xmlNodePtr p = parent; p; p = p->parent)
    if (p == c) return Node();  // would make a cycle
  if (detail::isDocumentType(parent->type) && c->type == XML_ELEMENT_NODE) {
    xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
    if (root && root != c) return Node();  // one document element only
  }
  detail::init();
  if (c->parent)
    xmlUnlinkNode(c);
  else
    _doc->attach(c);
  // Linked by hand: libxml2's xmlAddChild merges adjacent text nodes and
  // frees the appended one, which would leave the caller's handle dangling.
  c->parent = parent;
  c->prev = parent->last;
  c->next = nullptr;
  if (parent->last)
    parent->last->next = c;
  else
    parent->children = c;
  parent->last = c;
  detail::forgetOrder(c);
  detail::reconcileNamespaces(*_doc, c);
  return child;
}

Node Node::removeChild(const Node& child) {
  if (!_node || _nsDecl || !child._node || child._nsDecl || _doc != child._doc)
    return Node();
  xmlNodePtr c = static_cast<xmlNodePtr>(child._node);
  if (c->type == XML_ATTRIBUTE_NODE || c->parent != _node) return Node();
  detail::init();
  xmlUnlinkNode(c);
  _doc->detach(c);
  detail::forgetOrder(c);
  // Declarations above the old place no longer reach the subtree.
  detail::reconcileNamespaces(*_doc, c);
  return child;
}

}  // namespace dom
}  // namespace tavrix
