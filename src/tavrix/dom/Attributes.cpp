// Attribute access on elements, namespace declarations included.
#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

namespace {

xmlNodePtr elementOf(void* node, void* nsDecl) {
  xmlNodePtr n = static_cast<xmlNodePtr>(node);
  if (!n || nsDecl || n->type != XML_ELEMENT_NODE) return nullptr;
  return n;
}

// "xmlns" names the default declaration, "xmlns:p" the one of p.
bool isNamespaceName(const std::string& name, const xmlChar** prefix,
                     std::string* prefixText) {
  if (name.size() < 5 || name[0] != 'x') return false;
  if (name == "xmlns") {
    *prefix = nullptr;
    return true;
  }
  if (name.compare(0, 6, "xmlns:") == 0 && name.size() > 6) {
    *prefixText = name.substr(6);
    *prefix = detail::xs(*prefixText);
    return true;
  }
  return false;
}

xmlNsPtr findDeclaration(xmlNodePtr el, const xmlChar* prefix) {
  for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) {
    if (prefix == nullptr ? ns->prefix == nullptr
                          : (ns->prefix && xmlStrEqual(ns->prefix, prefix)))
      return ns;
  }
  return nullptr;
}

xmlAttrPtr findAttribute(xmlNodePtr el, const std::string& name) {
  for (xmlAttrPtr a = el->properties; a; a = a->next)
    if (detail::hasQualifiedName(reinterpret_cast<xmlNodePtr>(a), name))
      return a;
  return nullptr;
}

}  // namespace

namespace detail {

// The value as text: a value of one text node (the usual case) is read in
// place; one with entity references is put together by libxml2.
std::string attributeValue(xmlAttrPtr a) {
  xmlNodePtr c = a->children;
  if (c && !c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
    return detail::str(c->content);
  xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
  std::string s = detail::str(v);
  if (v) xmlFree(v);
  return s;
}

void setAttributeValue(xmlAttrPtr a, const std::string& value) {
  if (a->children) xmlFreeNodeList(a->children);
  a->children = a->last = nullptr;
  xmlNodePtr t = xmlNewDocText(a->doc, xs(value));
  if (t) {
    t->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = t;
  }
}

}  // namespace detail

bool Node::hasAttributes() const {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  return el && (el->nsDef || el->properties);
}

NodeList Node::getAttributes() const {
  NodeList out;
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el) return out;
  for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) out.emplace_back(_doc, el, ns);
  for (xmlAttrPtr a = el->properties; a; a = a->next)
    out.emplace_back(_doc, a);
  return out;
}

bool Node::hasAttribute(const std::string& name) const {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el) return false;
  const xmlChar* prefix;
  std::string prefixText;
  if (isNamespaceName(name, &prefix, &prefixText))
    return findDeclaration(el, prefix) != nullptr;
  return findAttribute(el, name) != nullptr;
}

std::string Node::getAttribute(const std::string& name) const {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el) return "";
  const xmlChar* prefix;
  std::string prefixText;
  if (isNamespaceName(name, &prefix, &prefixText)) {
    xmlNsPtr ns = findDeclaration(el, prefix);
    return ns ? detail::str(ns->href) : "";
  }
  xmlAttrPtr a = findAttribute(el, name);
  if (!a) return "";
  return detail::attributeValue(a);
}

bool Node::lookupAttribute(const std::string& name, std::string& value) const {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el) return false;
  const xmlChar* prefix;
  std::string prefixText;
  if (isNamespaceName(name, &prefix, &prefixText)) {
    xmlNsPtr ns = findDeclaration(el, prefix);
    if (!ns) return false;
    value = detail::str(ns->href);
    return true;
  }
  xmlAttrPtr a = findAttribute(el, name);
  if (!a) return false;
  value = detail::attributeValue(a);
  return true;
}

void Node::setAttribute(const std::string& name, const std::string& value) {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el || name.empty()) return;
  detail::init();
  const xmlChar* prefix;
  std::string prefixText;
  if (isNamespaceName(name, &prefix, &prefixText)) {
    // Changing a declaration rebinds whatever uses its prefix, as in the text.
    if (xmlNsPtr ns = findDeclaration(el, prefix)) {
      if (ns->href) xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = xmlStrdup(detail::xs(value));
    } else if (!(prefix && value.empty())) {
      xmlNewNs(el, detail::xs(value), prefix);
    }
    return;
  }
  if (xmlAttrPtr a = findAttribute(el, name)) {
    detail::setAttributeValue(a, value);
    return;
  }
  // A prefixed name joins the namespace its prefix is bound to here; with an
  // unbound prefix the name is kept whole, without namespace.
  size_t colon = name.find(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 < name.size()) {
    std::string p = name.substr(0, colon), local = name.substr(colon + 1);
    if (xmlNsPtr ns = xmlSearchNs(el->doc, el, detail::xs(p))) {
      xmlNewNsProp(el, ns, detail::xs(local), detail::xs(value));
      return;
    }
  }
  xmlNewNsProp(el, nullptr, detail::xs(name), detail::xs(value));
}

void Node::removeAttribute(const std::string& name) {
  xmlNodePtr el = elementOf(_node, _nsDecl);
  if (!el) return;
  const xmlChar* prefix;
  std::string prefixText;
  // Namespace declarations stay: the element and its descendants may still
  // refer to them, and handles to them would dangle.
  if (isNamespaceName(name, &prefix, &prefixText)) return;
  if (xmlAttrPtr a = findAttribute(el, name)) {
    // Unlinked, not freed: a handle to the attribute may still exist.
    xmlNodePtr n = reinterpret_cast<xmlNodePtr>(a);
    xmlUnlinkNode(n);
    if (_doc) _doc->detach(n);
  }
}

}  // namespace dom
}  // namespace tavrix
