// Parsing XML text into a document, with nothing loaded from outside.
#include <libxml/parser.h>

#include <climits>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

ParseResult parseXML(const std::string& text, const std::string& url) {
  ParseResult result;
  detail::ErrorCapture errors;
  if (text.empty()) {
    result.errors = "Document is empty";
    return result;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    result.errors = "Document is too large";
    return result;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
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
  xmlFreeParserCtxt(ctxt);
  if (doc && !wellFormed) {  // recovered trees are not documents
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  result.errors = errors.text();
  if (!doc) {
    if (result.errors.empty()) result.errors = "Document could not be parsed";
    return result;
  }
  result.document = Document(Node(detail::adopt(doc), doc));
  return result;
}

}  // namespace dom
}  // namespace tavrix
