// Creating an interpreter: loading the document, finding the root and the
// name, base URIs, UUIDs and normalisation.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>

#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/InterpreterIndex.h"

namespace tavrix {

namespace {

// UUIDs drawn per system call: one call costs about as much as formatting
// a few dozen ids, so a batch makes the source's cost small on the send path.
const size_t kUUIDsPerDraw = 64;
const size_t kUUIDBytes = 16;

// Fills `buffer` from the kernel's cryptographic random source; the ids must
// not be predictable from earlier ones, which peers see.
void drawRandomBytes(unsigned char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno == ENOSYS) {
      break;  // a kernel without the call: the device below
    } else if (got < 0 && errno != EINTR) {
      PLOG(FATAL) << "cannot read the system's random source";
    }
  }
  if (filled == size) return;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) PLOG(FATAL) << "cannot open /dev/urandom";
  while (filled < size) {
    ssize_t got = read(fd, buffer + filled, size - filled);
    if (got > 0)
      filled += static_cast<size_t>(got);
    else if (got == 0 || errno != EINTR)
      PLOG(FATAL) << "cannot read /dev/urandom";
  }
  close(fd);
}

}  // namespace

struct Interpreter::UUIDSource {
  unsigned char bytes[kUUIDsPerDraw * kUUIDBytes] = {};
  size_t used = sizeof bytes;  // nothing drawn yet
  bool forkHandled = false;

  // A forked child must not hand out the ids its parent still holds: the
  // batch is dropped in the child, under the same lock.
  static void beforeFork() { uuidMutex.lock(); }
  static void inParent() { uuidMutex.unlock(); }
  static void inChild() {
    uuidSource.used = sizeof uuidSource.bytes;
    uuidMutex.unlock();
  }

  // The next 16 random bytes; called with uuidMutex held.
  void next(unsigned char* id) {
    if (!forkHandled) {
      forkHandled = true;
      pthread_atfork(beforeFork, inParent, inChild);
    }
    if (used == sizeof bytes) {
      drawRandomBytes(bytes, sizeof bytes);
      used = 0;
    }
    std::memcpy(id, bytes + used, kUUIDBytes);
    used += kUUIDBytes;
  }
};

Interpreter::UUIDSource Interpreter::uuidSource;
std::mutex Interpreter::uuidMutex;

Interpreter::Interpreter() {}

Interpreter::Interpreter(const std::string& url) {
  LOG(INFO) << "runtime started with " << url;
  loadDocument(dom::InputSource::fromSystemId(url), "could not parse " + url + ":");
  init();
  _baseURI = toBaseURI(dom::URI(url));
}

Interpreter* Interpreter::fromInputSource(dom::InputSource& source) {
  Interpreter* interpreter = new Interpreter();
  interpreter->loadDocument(source, "could not parse input:");
  interpreter->init();
  return interpreter;
}

Interpreter* Interpreter::fromURI(const std::string& uri) {
  dom::InputSource source = dom::InputSource::fromSystemId(uri);
  Interpreter* interpreter = fromInputSource(source);
  interpreter->_baseURI = toBaseURI(dom::URI(uri));
  return interpreter;
}

Interpreter* Interpreter::fromXML(const std::string& xml) {
  dom::InputSource source = dom::InputSource::fromBytes(xml);
  return fromInputSource(source);
}

// The given node becomes the document element of a new document (an imported
// copy); a document node gives its document element. Without an element the
// new document keeps its empty scxml element.
Interpreter* Interpreter::fromDOM(const dom::Node& node) {
  Interpreter* interpreter = new Interpreter();
  dom::Document doc = dom::Document::create(SCXML_NAMESPACE, "scxml");
  dom::Node element = node;
  if (!element.isNull() && element.getNodeType() == dom::DOCUMENT_NODE)
    element = dom::Document(element).getDocumentElement();
  if (!element.isNull() && element.getNodeType() == dom::ELEMENT_NODE)
    doc.setDocumentElement(doc.importNode(element, true));
  interpreter->_doc = doc;
  interpreter->init();
  return interpreter;
}

void Interpreter::loadDocument(const dom::InputSource& source,
                               const std::string& failureLine) {
  dom::ResolveResult read = dom::resolve(source);
  if (!read.ok) {
    LOG(INFO) << failureLine;
    LOG(ERROR) << "no such file";
    return;
  }
  dom::ParseResult parsed = dom::parseXML(read.bytes, source.systemId);
  if (!parsed.ok()) {
    LOG(INFO) << failureLine;
    if (!parsed.errors.empty()) LOG(ERROR) << parsed.errors;
    return;
  }
  _doc = parsed.document;
}

void Interpreter::init() {
  _thread = nullptr;
  _dataModel = nullptr;
  _invoker = nullptr;
  _running = false;

  // Without its send queue (no loop or no thread could be had for it) the
  // interpreter does not run; it is still made, so that its owner deletes it
  // as any other.
  _sendQueue = new DelayedEventQueue();
  if (!_sendQueue->start()) {
    LOG(ERROR) << "The interpreter cannot run: its send queue could not be made";
    _startFailed = true;
  }

  if (_doc.isNull()) return;

  dom::Node docElement = _doc.getDocumentElement();
  std::string ns = docElement.isNull() ? std::string() : docElement.getNamespaceURI();
  if (!ns.empty()) {
    _nsURI = ns;
    _xpath.setNamespace("sc", ns);
    _nsPrefix = "sc:";
  }

  // The document element is the first element in document order.
  if (!docElement.isNull() && docElement.getTagName() == "scxml") {
    _scxml = docElement;
  } else {
    dom::NodeList roots = _doc.getElementsByTagName("scxml");
    if (roots.empty()) {
      LOG(ERROR) << "Cannot find SCXML element";
    } else {
      _scxml = roots[0];
    }
  }

  if (!_scxml.isNull() && _scxml.hasAttribute("name")) {
    _name = _scxml.getAttribute("name");
  } else {
    _name = getUUID();
  }
}

void Interpreter::setBaseURI(std::string baseURI) { _baseURI = dom::URI(baseURI); }

namespace {

// scheme "://", then host and ":" port unless the port is "0".
std::string authorityText(const dom::URI& uri) {
  std::string text;
  if (!uri.scheme().empty()) text += uri.scheme() + "://";
  if (!uri.host().empty()) {
    text += uri.host();
    std::string port = uri.port();
    if (!iequalsAscii(port, "0")) text += ":" + port;
  }
  return text;
}

}  // namespace

// A bare file name has no directory part; its base is the current directory
// ("."), so that relative references still resolve next to it.
dom::URI Interpreter::toBaseURI(const dom::URI& uri) {
  std::string text = authorityText(uri);
  const std::string& path = uri.path();
  if (!path.empty()) {
    size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos) {
      text += path.substr(0, cut);
    } else if (uri.scheme().empty() && uri.host().empty()) {
      text += ".";
    } else {
      text += path;
    }
  }
  return dom::URI(text);
}

dom::URI Interpreter::toAbsoluteURI(const dom::URI& uri, const dom::URI& baseUri) {
  if (baseUri.as_string().empty()) return uri;
  std::string text = authorityText(baseUri) + baseUri.path() + "/" + uri.path();
  return dom::URI(text);
}

std::string Interpreter::getUUID() {
  unsigned char id[kUUIDBytes];
  {
    std::lock_guard<std::mutex> lock(uuidMutex);
    uuidSource.next(id);
  }
  id[6] = static_cast<unsigned char>((id[6] & 0x0f) | 0x40);  // version 4: random
  id[8] = static_cast<unsigned char>((id[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string text(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < kUUIDBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes of 8-4-4-4-12
    text[at++] = kHex[id[i] >> 4];
    text[at++] = kHex[id[i] & 0x0f];
  }
  return text;
}

dom::Node::ElementWalk Interpreter::walkForStartUp() {
  if (_doc.isNull()) return dom::Node::ElementWalk();
  // The order of kWalkedState, kWalkedInvoke, kWalkedFinal, kWalkedHistory and
  // kWalkedData.
  return _doc.walkDescendantElements(_nsURI, {"state", "invoke", "final", "history", "data"},
                                     InterpreterIndex::attributesRead());
}

void Interpreter::normalize(const dom::Node& node) {
  dom::Node::ElementWalk walk = walkForStartUp();
  normalizeWalked(walk);
}

void Interpreter::normalizeWalked(dom::Node::ElementWalk& walk) {
  if (_doc.isNull()) return;
  // A new id goes into the document and into the walk's record of it.
  auto giveId = [&walk](int i) {
    walk.ids[i] = getUUID();
    walk.hasIds[i] = 1;
    walk.elements[i].setAttribute("id", walk.ids[i]);
  };
  // The ids are drawn kind after kind, each kind in document order.
  for (int i : walk.named[kWalkedState]) {
    walk.elements[i].setAttribute("isFirstEntry", "true");
    if (!walk.hasIds[i]) giveId(i);
  }
  for (int i : walk.named[kWalkedInvoke]) {
    if (!walk.hasIds[i] && !walk.elements[i].hasAttribute("idlocation")) giveId(i);
  }
  for (int i : walk.named[kWalkedFinal]) {
    walk.elements[i].setAttribute("isFirstEntry", "true");
    if (!walk.hasIds[i]) giveId(i);
  }
  for (int i : walk.named[kWalkedHistory]) {
    if (!walk.hasIds[i]) giveId(i);
  }
  dom::NodeSet roots = _xpath.evaluate("/" + _nsPrefix + "scxml", _doc);
  if (!roots.empty() && !roots[0].hasAttribute("id")) {
    // The document element, when it is the root, is the walk's first element.
    if (!walk.elements.empty() && walk.elements[0] == roots[0]) {
      giveId(0);
    } else {
      roots[0].setAttribute("id", getUUID());
    }
  }
}

InterpreterIndex& Interpreter::index() {
  InterpreterIndex* index = _index.load(std::memory_order_acquire);
  if (index == nullptr) {
    buildIndex();
    index = _index.load(std::memory_order_acquire);
  }
  return *index;
}

void Interpreter::buildIndex() {
  dom::Node::ElementWalk walk;
  if (!_doc.isNull())
    walk = _doc.walkDescendantElements(_nsURI, {}, InterpreterIndex::attributesRead());
  buildIndex(walk);
}

void Interpreter::buildIndex(dom::Node::ElementWalk& walk) {
  InterpreterIndex* fresh = new InterpreterIndex(walk);
  InterpreterIndex* old = _index.exchange(fresh, std::memory_order_acq_rel);
  delete old;
  _eventlessIndex = nullptr;  // its table belongs to the old index
  clearContentRecords();      // so do the content records
  std::lock_guard<std::mutex> lock(_mutex);
  _active.assign(fresh->elements.size(), 0);
  _defaultEntryMark.assign(fresh->elements.size(), 0);
  _configIds.clear();
  dom::NodeSet kept;
  for (const dom::Node& state : _configuration) {
    int s = fresh->find(state);
    if (s < 0 || _active[s]) continue;
    _active[s] = 1;
    _configIds.push_back(s);
    kept.push_back(state);
  }
  _configuration = kept;
  _statesToInvokeIds.clear();
  dom::NodeSet toInvoke;
  for (const dom::Node& state : _statesToInvoke) {
    int s = fresh->find(state);
    if (s < 0) continue;
    _statesToInvokeIds.push_back(s);
    toInvoke.push_back(state);
  }
  _statesToInvoke = toInvoke;
}

dom::NodeSet Interpreter::elementsToNodes(const std::vector<int>& elements) {
  InterpreterIndex& idx = index();
  dom::NodeSet nodes;
  for (int e : elements) nodes.push_back(idx.elements[e].node);
  return nodes;
}

std::vector<int> Interpreter::transitionsOf(const dom::NodeSet& transitions) {
  InterpreterIndex& idx = index();
  std::vector<int> records;
  for (const dom::Node& t : transitions) {
    int r = idx.transitionOf(idx.find(t));
    if (r >= 0) records.push_back(r);
  }
  return records;
}

}  // namespace tavrix
