// libxml2 set-up, error capture and the lifetime of documents.
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlIO.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tavrix/dom/DomInternal.h"

namespace tavrix {
namespace dom {

DocumentHolder::~DocumentHolder() {
  // Free-standing subtrees first: a tracked node that was placed again has a
  // parent by now and goes with the tree it sits in.
  std::vector<xmlNodePtr> roots;
  for (xmlNodePtr n : detached)
    if (n->parent == nullptr) roots.push_back(n);
  for (xmlNodePtr n : roots) {
    if (n->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
    else
      xmlFreeNode(n);
  }
  for (xmlNsPtr ns : retiredNs) xmlFreeNs(ns);
  xmlFreeDoc(doc);
}

namespace detail {
namespace {

void silentGeneric(void*, const char*, ...) {}
void silentStructured(void*, xmlErrorPtr) {}

// Documents never pull in anything from outside: no external DTD, entity or
// included file, whatever the parse options say.
xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// A broken document can raise an error at nearly every byte; past this many
// the parse is abandoned, since more messages say nothing new.
const int kMaxParserErrors = 100;

void collectStructured(void* ctx, xmlErrorPtr err) {
  if (!err || !ctx) return;
  ErrorCapture* capture = static_cast<ErrorCapture*>(ctx);
  if (err->domain == XML_FROM_PARSER && err->ctxt &&
      ++capture->parserErrors > kMaxParserErrors) {
    if (capture->parserErrors == kMaxParserErrors + 1) {
      capture->add("Too many errors, parsing stopped");
      xmlStopParser(static_cast<xmlParserCtxtPtr>(err->ctxt));
    }
    return;
  }
  std::string line;
  if (err->file && *err->file) line += std::string(err->file) + ":";
  if (err->line > 0) {
    line += "line " + std::to_string(err->line);
    if (err->int2 > 0) line += ", column " + std::to_string(err->int2);
    line += ": ";
  }
  std::string msg = err->message ? err->message : "unknown error";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
    msg.pop_back();
  line += msg;
  capture->add(line);
}

void collectGeneric(void* ctx, const char* msg, ...) {
  if (!ctx || !msg) return;
  char buf[512];
  va_list args;
  va_start(args, msg);
  std::vsnprintf(buf, sizeof buf, msg, args);
  va_end(args);
  std::string m(buf);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  if (!m.empty()) static_cast<ErrorCapture*>(ctx)->add(m);
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
    // Threads whose libxml2 state is made from now on start silent.
    xmlThrDefSetGenericErrorFunc(nullptr, silentGeneric);
    xmlThrDefSetStructuredErrorFunc(nullptr, silentStructured);
  });
  thread_local bool silenced = false;
  if (!silenced) {
    xmlSetGenericErrorFunc(nullptr, silentGeneric);
    xmlSetStructuredErrorFunc(nullptr, silentStructured);
    silenced = true;
  }
}

ErrorCapture::ErrorCapture() {
  init();
  _oldStructured = xmlStructuredError;
  _oldStructuredCtx = xmlStructuredErrorContext;
  _oldGeneric = xmlGenericError;
  _oldGenericCtx = xmlGenericErrorContext;
  xmlSetStructuredErrorFunc(this, collectStructured);
  xmlSetGenericErrorFunc(this, collectGeneric);
}

ErrorCapture::~ErrorCapture() {
  xmlSetStructuredErrorFunc(_oldStructuredCtx, _oldStructured);
  xmlSetGenericErrorFunc(_oldGenericCtx, _oldGeneric);
}

void ErrorCapture::add(const std::string& line) {
  // A flood of errors (a huge broken document) must not grow without bound.
  if (_text.size() > 64 * 1024 || line == _last) return;
  if (!_text.empty()) _text += '\n';
  _text += line;
  _last = line;
}

std::shared_ptr<DocumentHolder> adopt(xmlDocPtr doc) {
  if (!doc) return nullptr;
  return std::make_shared<DocumentHolder>(doc);
}

}  // namespace detail
}  // namespace dom
}  // namespace tavrix
