// Private pieces shared by the DOM layer's implementation files.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavrix/dom/Dom.h"

namespace tavrix {
namespace dom {

// Owns one libxml2 document, plus the nodes of that document that hang in no
// tree (created, imported or removed and not placed again): libxml2 frees a
// node only with the tree it sits in, so these are freed here.
struct DocumentHolder {
  explicit DocumentHolder(xmlDocPtr d) : doc(d) {}
  ~DocumentHolder();
  DocumentHolder(const DocumentHolder&) = delete;
  DocumentHolder& operator=(const DocumentHolder&) = delete;

  void detach(xmlNodePtr node) { detached.insert(node); }
  void attach(xmlNodePtr node) { detached.erase(node); }

  xmlDocPtr doc;
  std::unordered_set<xmlNodePtr> detached;  // roots of free-standing subtrees
  // Declarations this layer added to keep serialisation well-formed (not
  // written by anyone); they may be dropped again when they become redundant.
  std::unordered_set<xmlNsPtr> generatedNs;
  // Declarations taken off their element, kept until the document goes since
  // a handle may still show them.
  std::vector<xmlNsPtr> retiredNs;
};

namespace detail {

// One-time libxml2 set-up (thread-safe), and silencing of libxml2's default
// error printing on the calling thread. Every entry point calls it.
void init();

// Collects libxml2's error reports on this thread while it lives, then puts
// the previous handlers back.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  const std::string& text() const { return _text; }  // one message per line
  void add(const std::string& line);
  int parserErrors = 0;  // counted to give up on hopeless documents

 private:
  std::string _text;
  std::string _last;  // repeats of one message are reported once
  xmlStructuredErrorFunc _oldStructured;
  void* _oldStructuredCtx;
  xmlGenericErrorFunc _oldGeneric;
  void* _oldGenericCtx;
};

std::shared_ptr<DocumentHolder> adopt(xmlDocPtr doc);

inline std::string str(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}
inline const xmlChar* xs(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}
inline bool isDocumentType(int t) {
  return t == XML_DOCUMENT_NODE || t == XML_HTML_DOCUMENT_NODE;
}

// Qualified name of an element or attribute: "prefix:local" or "local".
std::string qualifiedName(xmlNodePtr node);
// Whether qualifiedName(node) equals `name`, without building it.
bool hasQualifiedName(xmlNodePtr node, const std::string& name);
// Whether the element or attribute is in `uri`'s namespace as XPath name tests
// see it: an empty `uri` means no namespace at all.
inline bool inXPathNamespace(xmlNodePtr node, const std::string& uri) {
  if (uri.empty()) return node->ns == nullptr;
  return node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), uri.c_str()) == 0 &&
         std::strlen(reinterpret_cast<const char*>(node->ns->href)) == uri.size();
}

// Visits the subtree at `root` in pre-order without recursion (trees built
// through the API may be deeper than the stack allows); `visit(node)` returns
// whether to go on into that node's children.
template <typename Visit>
void walkSubtree(xmlNodePtr root, Visit visit) {
  xmlNodePtr n = root;
  while (n) {
    if (visit(n) && n->children) {
      n = n->children;
      continue;
    }
    if (n == root) return;
    while (!n->next) {
      n = n->parent;
      if (!n || n == root) return;
    }
    n = n->next;
  }
}

// Drops the document-order index of every element of the subtree (the index
// that xmlXPathOrderDocElems keeps in the content field), so that a moved or
// removed subtree is compared by walking the tree instead of by stale numbers.
void forgetOrder(xmlNodePtr subtree);

// Makes every namespace reference in the subtree resolvable from where it now
// sits: drops generated declarations of its root that an ancestor already
// makes, reuses in-scope declarations and declares the rest.
void reconcileNamespaces(DocumentHolder& holder, xmlNodePtr subtree);

// The value of an attribute as text.
std::string attributeValue(xmlAttrPtr attr);

// Replaces the value of an attribute with literal text (no entity parsing).
void setAttributeValue(xmlAttrPtr attr, const std::string& value);

}  // namespace detail
}  // namespace dom
}  // namespace tavrix
