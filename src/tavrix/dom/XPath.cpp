// XPath 1.0 evaluation with prefix bindings, over libxml2's engine.
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <map>
#include <mutex>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

namespace {

// Expressions are compiled once per evaluator, and the evaluation context is
// kept for as long as the same document is queried. One mutex guards both;
// evaluations of one evaluator do not overlap.
struct EvaluatorState {
  ~EvaluatorState() {
    for (auto& e : compiled) xmlXPathFreeCompExpr(e.second);
    if (context) xmlXPathFreeContext(context);
  }
  std::mutex mutex;
  std::map<std::string, xmlXPathCompExprPtr> compiled;
  xmlXPathContextPtr context = nullptr;
  std::weak_ptr<DocumentHolder> contextDoc;
  bool namespacesChanged = true;
};

}  // namespace

struct XPath::Cache : EvaluatorState {};

namespace {

// The evaluation's node as a handle; namespace nodes (copies that libxml2
// makes, pointing at their element) become the declaration they stand for.
Node toHandle(const std::shared_ptr<DocumentHolder>& h, xmlNodePtr n) {
  if (n->type != XML_NAMESPACE_DECL) return Node(h, n);
  xmlNsPtr copy = reinterpret_cast<xmlNsPtr>(n);
  xmlNodePtr el = reinterpret_cast<xmlNodePtr>(copy->next);
  for (; el && el->type == XML_ELEMENT_NODE; el = el->parent) {
    for (xmlNsPtr d = el->nsDef; d; d = d->next) {
      bool samePrefix = copy->prefix ? (d->prefix && xmlStrEqual(d->prefix, copy->prefix))
                                     : !d->prefix;
      if (samePrefix) {
        if (xmlStrEqual(d->href, copy->href)) return Node(h, el, d);
        return Node();
      }
    }
  }
  return Node();  // the implicit xml namespace has no declaration
}

}  // namespace

XPath::XPath() : _cache(new Cache) { detail::init(); }

XPath::~XPath() = default;

void XPath::setNamespace(const std::string& prefix, const std::string& uri) {
  std::lock_guard<std::mutex> lock(_cache->mutex);
  for (auto& ns : _namespaces) {
    if (ns.first == prefix) {
      ns.second = uri;
      _cache->namespacesChanged = true;
      return;
    }
  }
  _namespaces.emplace_back(prefix, uri);
  _cache->namespacesChanged = true;
}

void XPath::clearNamespaces() {
  std::lock_guard<std::mutex> lock(_cache->mutex);
  _namespaces.clear();
  _cache->namespacesChanged = true;
}

namespace {

const size_t kMaxCompiledExpressions = 4096;

// Runs the expression with `context` as the context node; the caller frees
// the result. Called with the state's mutex held and errors being captured.
xmlXPathObjectPtr evaluateLocked(
    EvaluatorState& c,
    const std::vector<std::pair<std::string, std::string>>& namespaces,
    const std::string& expr, const Node& context,
    const detail::ErrorCapture& capture, std::string* err) {
  if (context.isNull() || !context.holder()) {
    *err = "XPath evaluation without a context node";
    return nullptr;
  }
  const std::shared_ptr<DocumentHolder>& h = context.holder();
  if (!c.context || c.contextDoc.lock() != h) {
    if (c.context) xmlXPathFreeContext(c.context);
    c.context = xmlXPathNewContext(h->doc);
    c.contextDoc = h;
    c.namespacesChanged = true;
    if (!c.context) {
      *err = "Out of memory";
      return nullptr;
    }
  }
  xmlXPathContextPtr ctx = c.context;
  if (c.namespacesChanged) {
    xmlXPathRegisteredNsCleanup(ctx);
    for (const auto& ns : namespaces)
      if (!ns.first.empty())
        xmlXPathRegisterNs(ctx, detail::xs(ns.first), detail::xs(ns.second));
    c.namespacesChanged = false;
  }

  xmlXPathCompExprPtr comp = nullptr;
  bool owned = false;
  auto it = c.compiled.find(expr);
  if (it != c.compiled.end()) {
    comp = it->second;
  } else {
    comp = xmlXPathCompile(detail::xs(expr));
    if (!comp) {
      *err = capture.text().empty() ? "Invalid XPath expression: " + expr
                                    : capture.text();
      return nullptr;
    }
    if (c.compiled.size() < kMaxCompiledExpressions)
      c.compiled.emplace(expr, comp);
    else
      owned = true;
  }

  // A namespace declaration is queried from its element.
  xmlNodePtr node = static_cast<xmlNodePtr>(context.impl());
  ctx->doc = h->doc;
  ctx->node = node;
  ctx->contextSize = -1;
  ctx->proximityPosition = -1;
  xmlXPathObjectPtr res = xmlXPathCompiledEval(comp, ctx);
  ctx->node = nullptr;
  if (owned) xmlXPathFreeCompExpr(comp);
  if (!res)
    *err = capture.text().empty() ? "XPath evaluation failed: " + expr
                                  : capture.text();
  return res;
}

}  // namespace

NodeSet XPath::evaluate(const std::string& expr, const Node& context,
                        std::string* error) const {
  NodeSet out;
  std::string err;
  xmlXPathObjectPtr res = nullptr;
  {
    std::lock_guard<std::mutex> lock(_cache->mutex);
    detail::ErrorCapture capture;
    res = evaluateLocked(*_cache, _namespaces, expr, context, capture, &err);
    if (res && res->type != XPATH_NODESET) {
      xmlXPathFreeObject(res);
      res = nullptr;
      if (err.empty()) err = "XPath expression does not yield a node set: " + expr;
    }
    if (res && res->nodesetval) {
      xmlNodeSetPtr set = res->nodesetval;
      out.reserve(static_cast<size_t>(set->nodeNr));
      for (int i = 0; i < set->nodeNr; ++i) {
        Node n = toHandle(context.holder(), set->nodeTab[i]);
        if (n) out.push_back(n);
      }
    }
    if (res) xmlXPathFreeObject(res);
  }
  if (error) *error = err;
  return out;
}

std::string XPath::evaluateString(const std::string& expr, const Node& context,
                                  std::string* error) const {
  std::string out, err;
  {
    std::lock_guard<std::mutex> lock(_cache->mutex);
    detail::ErrorCapture capture;
    xmlXPathObjectPtr res =
        evaluateLocked(*_cache, _namespaces, expr, context, capture, &err);
    if (res) {
      xmlChar* s = xmlXPathCastToString(res);
      out = detail::str(s);
      if (s) xmlFree(s);
      xmlXPathFreeObject(res);
    }
  }
  if (error) *error = err;
  return out;
}

}  // namespace dom
}  // namespace tavrix
