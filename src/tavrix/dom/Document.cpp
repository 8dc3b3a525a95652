// Documents: creation, factory operations, import and serialisation.
#include <libxml/xpath.h>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

namespace {

xmlDocPtr docOf(const Node& n) {
  return n.holder() ? n.holder()->doc : nullptr;
}

// Splits at the first colon only: "sc:state" gives "sc" and "state", "a:b:c" gives "a" and "b:c".
// A name with its first colon at either end, such as ":a" or "a:", is not split and goes whole
// into local with an empty prefix.
void splitQName(const std::string& qname, std::string* prefix,
                std::string* local) {
  size_t colon = qname.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == qname.size()) {
    prefix->clear();
    *local = qname;
  } else {
    *prefix = qname.substr(0, colon);
    *local = qname.substr(colon + 1);
  }
}

// A new element of `doc` in the namespace, declared on the element itself so
// that it serialises well-formed on its own; the declaration counts as
// generated and is dropped where an ancestor makes it redundant.
xmlNodePtr newElementNS(DocumentHolder& h, const std::string& uri,
                        const std::string& qname) {
  if (qname.empty()) return nullptr;
  // Without a URI the name is not split, so "p:x" becomes an element literally named "p:x" that
  // belongs to no namespace.
  if (uri.empty())
    return xmlNewDocNode(h.doc, nullptr, detail::xs(qname), nullptr);
  std::string prefix, local;
  splitQName(qname, &prefix, &local);
  xmlNodePtr el = xmlNewDocNode(h.doc, nullptr, detail::xs(local), nullptr);
  if (!el) return nullptr;
  // The xml prefix is bound by the XML standard and needs no declaration on the element, so
  // libxml2's own binding is looked up and uri plays no part.
  if (prefix == "xml") {
    el->ns = xmlSearchNs(h.doc, el, BAD_CAST "xml");
  } else {
    xmlNsPtr ns = xmlNewNs(el, detail::xs(uri),
                           prefix.empty() ? nullptr : detail::xs(prefix));
    if (ns) h.generatedNs.insert(ns);
    el->ns = ns;
  }
  return el;
}

// Level and format are both 0, so no indentation is added that would change the text content.
std::string dumpNode(xmlDocPtr doc, xmlNodePtr n) {
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return "";
  xmlNodeDump(buf, doc, n, 0, 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s;
}

}  // namespace

Document::Document(const Node& node) {
  if (node && node.getNodeType() == DOCUMENT_NODE) {
    _doc = node.holder();
    _node = node.impl();
  }
}

Document Document::create(const std::string& namespaceURI,
                          const std::string& qualifiedName) {
  Document d = createEmpty();
  if (d.isNull()) return d;
  // The root goes straight into the tree, so it skips the detach step of createElementNS. An empty
  // qualifiedName yields no root and leaves the document without children.
  xmlNodePtr root = newElementNS(*d._doc, namespaceURI, qualifiedName);
  if (root) xmlDocSetRootElement(d._doc->doc, root);
  return d;
}

Document Document::createEmpty() {
  detail::init();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) return Document();
  std::shared_ptr<DocumentHolder> h = detail::adopt(doc);
  return Document(Node(h, doc));
}

Node Document::getDocumentElement() const {
  if (!_node) return Node();
  xmlNodePtr root = xmlDocGetRootElement(docOf(*this));
  return root ? Node(_doc, root) : Node();
}

Node Document::createElement(const std::string& tagName) {
  return createElementNS("", tagName);
}

Node Document::createElementNS(const std::string& namespaceURI,
                               const std::string& qualifiedName) {
  if (!_node) return Node();
  detail::init();
  xmlNodePtr el = newElementNS(*_doc, namespaceURI, qualifiedName);
  if (!el) return Node();
  // The element has no parent yet, so the holder has to know of it; setDocumentElement calls
  // attach once such a node is placed.
  _doc->detach(el);
  return Node(_doc, el);
}

Node Document::createTextNode(const std::string& text) {
  if (!_node) return Node();
  detail::init();
  xmlNodePtr t = xmlNewDocText(docOf(*this), detail::xs(text));
  if (!t) return Node();
  _doc->detach(t);
  return Node(_doc, t);
}

Node Document::importNode(const Node& node, bool deep) {
  if (!_node || !node || node.getNodeType() == DOCUMENT_NODE ||
      node.getNodeType() == DOCUMENT_TYPE_NODE)
    return Node();
  detail::init();
  xmlDocPtr doc = docOf(*this);
  xmlNodePtr src = static_cast<xmlNodePtr>(node.impl());
  xmlNodePtr copy = nullptr;
  // For a namespace declaration src is the element carrying it, so name and value are read through
  // the handle.
  if (node.getNodeType() == ATTRIBUTE_NODE) {
    // Outside an element an attribute cannot carry a namespace declaration,
    // so the copy keeps its name and value only.
    copy = reinterpret_cast<xmlNodePtr>(
        xmlNewDocProp(doc, detail::xs(node.getNodeName()),
                      detail::xs(node.getNodeValue())));
  } else {
    // In libxml2, 1 copies the whole subtree, while 2 copies the element with its attributes and
    // namespace declarations but no children.
    copy = xmlDocCopyNode(src, doc, deep ? 1 : 2);
    if (copy && copy->type == XML_ELEMENT_NODE) {
      // libxml2 appends declarations for namespaces that were in scope only
      // above the source: those are generated, the copied ones are not.
      xmlNsPtr d = copy->nsDef;
      // Steps past as many declarations as the source has itself: with two on the source and three
      // on the copy, only the third is recorded as generated.
      for (xmlNsPtr s = src->nsDef; s && d; s = s->next) d = d->next;
      for (; d; d = d->next) _doc->generatedNs.insert(d);
    }
  }
  if (!copy) return Node();
  _doc->detach(copy);
  return Node(_doc, copy);
}

void Document::setDocumentElement(const Node& element) {
  if (!_node || !element || element.getNodeType() != ELEMENT_NODE) return;
  // An element of another document stays where it is; a deep copy is placed, and the caller's
  // handle keeps referring to the original.
  Node el = element.holder() == _doc ? element : importNode(element, true);
  if (!el) return;
  xmlDocPtr doc = docOf(*this);
  xmlNodePtr n = static_cast<xmlNodePtr>(el.impl());
  xmlNodePtr old = xmlDocGetRootElement(doc);
  if (old == n) return;
  detail::init();
  // Must be read before the call below gives n a parent. An element moved from within the tree was
  // not detached, so it must not be attached.
  bool wasFree = n->parent == nullptr;
  xmlDocSetRootElement(doc, n);
  if (wasFree) _doc->attach(n);
  // The replaced root is now outside the tree but handles to it may remain, so it is handed to the
  // holder instead of being freed.
  if (old && old->parent == nullptr) {
    _doc->detach(old);
    detail::forgetOrder(old);
  }
  detail::forgetOrder(n);
  detail::reconcileNamespaces(*_doc, n);
}

std::string Document::toXMLString() const {
  if (!_node) return "";
  detail::init();
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(docOf(*this), &mem, &size, "UTF-8");
  std::string s = mem ? std::string(reinterpret_cast<const char*>(mem),
                                    static_cast<size_t>(size))
                      : std::string();
  if (mem) xmlFree(mem);
  return s;
}

void Document::orderElements() {
  if (_node) xmlXPathOrderDocElems(docOf(*this));
}

std::string Node::toString() const {
  if (!_node) return "";
  detail::init();
  // Tested first, because _node is then the element and would be serialised in its place. An href
  // of "a&b" on prefix p comes out as xmlns:p="a&amp;b".
  if (_nsDecl) {
    xmlNsPtr ns = static_cast<xmlNsPtr>(_nsDecl);
    std::string v = detail::str(ns->href);
    xmlChar* esc = xmlEncodeSpecialChars(nullptr, detail::xs(v));
    std::string s = getNodeName() + "=\"" + detail::str(esc) + "\"";
    if (esc) xmlFree(esc);
    return s;
  }
  xmlNodePtr n = static_cast<xmlNodePtr>(_node);
  xmlDocPtr doc = _doc->doc;
  if (detail::isDocumentType(n->type)) return Document(*this).toXMLString();
  // libxml2 writes an attribute with a leading space, as it stands inside a tag; that space is cut
  // off.
  if (n->type == XML_ATTRIBUTE_NODE) {
    std::string s = dumpNode(doc, n);
    return !s.empty() && s[0] == ' ' ? s.substr(1) : s;
  }
  if (n->type != XML_ELEMENT_NODE) return dumpNode(doc, n);
  // A copy of the element carries declarations for every namespace it uses,
  // also those declared above it, so the text stands on its own.
  xmlNodePtr copy = xmlDocCopyNode(n, doc, 1);
  if (!copy) return dumpNode(doc, n);
  std::string s = dumpNode(doc, copy);
  // The copy was never given to the holder or to a handle, so it is freed here.
  xmlFreeNode(copy);
  return s;
}

}  // namespace dom
}  // namespace tavrix
