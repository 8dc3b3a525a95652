// Parsing XML text into a document, with nothing loaded from outside.
#include <libxml/parser.h>

#include <libxml/entities.h>

#include <climits>
#include <unordered_map>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

namespace {

// Entity references stay references in the tree (no substitution), so the
// parser's own amplification checks see each entity once; reading the text
// would expand every reference. This bounds what that expansion would yield.
class ExpansionMeter {
 public:
  explicit ExpansionMeter(size_t limit) : _limit(limit) {}

  // Text that the references in the document would produce, or more than the
  // limit when that is exceeded.
  size_t documentExpansion(xmlDocPtr doc) {
    size_t total = 0;
    walk(reinterpret_cast<xmlNodePtr>(doc), &total, true);
    return total;
  }

 private:
  void add(size_t* total, size_t n) {
    *total = (*total > _limit || n > _limit) ? _limit + 1 : *total + n;
  }

  size_t entitySize(xmlEntityPtr ent) {
    auto it = _sizes.find(ent);
    if (it != _sizes.end()) return it->second;
    _sizes[ent] = _limit + 1;  // a loop counts as too much
    size_t total = 0;
    for (xmlNodePtr c = ent->children; c && total <= _limit; c = c->next)
      walk(c, &total, false);
    _sizes[ent] = total;
    return total;
  }

  // Adds the expansion of the references in the subtree at `root` and, inside
  // entity content (`whole` false), its text as well.
  void walk(xmlNodePtr root, size_t* total, bool whole) {
    detail::walkSubtree(root, [&](xmlNodePtr n) {
      if (*total > _limit) return false;  // the answer is known already
      switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          if (!whole && n->content) add(total, xmlStrlen(n->content));
          return false;
        case XML_ENTITY_REF_NODE: {
          xmlNodePtr e = n->children;
          if (e && e->type == XML_ENTITY_DECL)
            add(total, entitySize(reinterpret_cast<xmlEntityPtr>(e)));
          return false;
        }
        case XML_ELEMENT_NODE:
          for (xmlAttrPtr a = n->properties; a; a = a->next)
            for (xmlNodePtr v = a->children; v; v = v->next)
              if (v->type == XML_ENTITY_REF_NODE && v->children &&
                  v->children->type == XML_ENTITY_DECL)
                add(total, entitySize(reinterpret_cast<xmlEntityPtr>(v->children)));
          return true;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
          return true;
        default:
          return false;
      }
    });
  }

  size_t _limit;
  std::unordered_map<xmlEntityPtr, size_t> _sizes;
};

// Without entity declarations a well-formed document holds no references
// that could expand (the predefined ones are replaced while parsing).
bool declaresEntities(xmlDocPtr doc) {
  return (doc->intSubset && doc->intSubset->entities) ||
         (doc->extSubset && doc->extSubset->entities);
}

// A parser context kept by a thread for the texts it reads and lets go at
// once. A context's dictionary holds the names of every document parsed with
// it, and a document may still use it after the parse: only documents that
// never leave the parsing call share one, and a dictionary that has grown
// beyond a few messages' names is let go with its context.
class KeptContext {
 public:
  ~KeptContext() { release(); }
  xmlParserCtxtPtr get() {
    if (!_ctxt) _ctxt = xmlNewParserCtxt();
    return _ctxt;
  }
  // A large text's buffers stay with the context until the next parse.
  void done(size_t textBytes) {
    if (_ctxt && (!_ctxt->dict || xmlDictSize(_ctxt->dict) > kMaxKeptNames ||
                  textBytes > kMaxKeptTextBytes))
      release();
  }

 private:
  static const int kMaxKeptNames = 256;
  static const size_t kMaxKeptTextBytes = 64 * 1024;
  void release() {
    if (_ctxt) xmlFreeParserCtxt(_ctxt);
    _ctxt = nullptr;
  }
  xmlParserCtxtPtr _ctxt = nullptr;
};

ParseResult parseWith(xmlParserCtxtPtr ctxt, const std::string& text, const std::string& url,
                      detail::ErrorCapture& errors) {
  ParseResult result;
  if (text.empty()) {
    result.errors = "Document is empty";
    return result;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    result.errors = "Document is too large";
    return result;
  }
  if (!ctxt) {
    result.errors = "Out of memory";
    return result;
  }
  // No network, and none of the options that would read a DTD or substitute
  // external entities. libxml2's own limits stay on (no XML_PARSE_HUGE): they
  // bound nesting depth, text size and entity amplification.
  const int options = XML_PARSE_NONET;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()),
                                    url.empty() ? nullptr : url.c_str(),
                                    nullptr, options);
  bool wellFormed = ctxt->wellFormed != 0;
  if (doc && !wellFormed) {  // recovered trees are not documents
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (doc && declaresEntities(doc)) {
    // Generous for any document that uses entities as abbreviations.
    size_t limit = 16u * 1024u * 1024u + 16u * text.size();
    if (ExpansionMeter(limit).documentExpansion(doc) > limit) {
      xmlFreeDoc(doc);
      doc = nullptr;
      errors.add("Entity references would expand beyond the size limit");
    }
  }
  result.errors = errors.text();
  if (!doc) {
    if (result.errors.empty()) result.errors = "Document could not be parsed";
    return result;
  }
  result.document = Document(Node(detail::adopt(doc), doc));
  return result;
}

}  // namespace

ParseResult parseXML(const std::string& text, const std::string& url) {
  detail::ErrorCapture errors;
  xmlParserCtxtPtr ctxt = text.empty() ? nullptr : xmlNewParserCtxt();
  ParseResult result = parseWith(ctxt, text, url, errors);
  if (ctxt) xmlFreeParserCtxt(ctxt);
  return result;
}

ParseResult parseTransientXML(const std::string& text) {
  thread_local KeptContext kept;
  detail::ErrorCapture errors;
  ParseResult result = parseWith(text.empty() ? nullptr : kept.get(), text, "", errors);
  kept.done(text.size());
  return result;
}

}  // namespace dom
}  // namespace tavrix
