// The interpreter's send element, delayed delivery and I/O processor set-up.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterEngine.h"
#include "tavrix/concurrency/PendingRecords.h"

namespace tavrix {

namespace {

// The longest delay a send is held for: its record keeps the delay in
// milliseconds in 32 bits (about 49.7 days). A longer one is refused rather
// than cut short or wrapped, so that no send ever goes out early.
constexpr uint64_t kLongestDelayMs = std::numeric_limits<uint32_t>::max();

// Leading white space skipped, then the decimal digits up to the first other
// character; no digit gives 0. A number past kLongestDelayMs gives
// kLongestDelayMs + 1.
uint64_t readUnsigned(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > kLongestDelayMs) return kLongestDelayMs + 1;
  }
  return value;
}

// "500ms", "2s", "1S": milliseconds, into `delayMs`; a text without a known
// unit is reported and gives 0. False, reported, for a delay longer than
// kLongestDelayMs: such a send is not made.
bool parseDelay(const std::string& delayText, uint32_t& delayMs) {
  delayMs = 0;
  if (delayText.empty()) return true;
  std::string delay = boost::algorithm::trim_copy(delayText);
  uint64_t ms;
  if (delay.size() > 2 && boost::iequals(delay.substr(delay.size() - 2), "ms")) {
    ms = readUnsigned(delay.substr(0, delay.size() - 2));
  } else if (delay.size() > 1 && boost::iequals(delay.substr(delay.size() - 1), "s")) {
    ms = readUnsigned(delay.substr(0, delay.size() - 1)) * 1000u;
  } else {
    LOG(ERROR) << "Cannot make sense of delay value " << delay
               << ": does not end in 's' or 'ms'";
    return true;
  }
  if (ms > kLongestDelayMs) {
    LOG(ERROR) << "Cannot make sense of delay value " << delay << ": longer than "
               << kLongestDelayMs << "ms, the longest delay kept; the event is not sent";
    return false;
  }
  delayMs = static_cast<uint32_t>(ms);
  return true;
}

}  // namespace

// Adds to `params` and `contents` without clearing them. A param that lacks a name or a usable
// value is logged and left out, and the rest are still read. An Event thrown during evaluation is
// not caught here but passes to send(), which abandons the whole request.
void Interpreter::readParamsAndContents(const dom::Node& element,
                                        std::map<std::string, std::string>& params,
                                        std::vector<dom::Node>& contents) {
  // Direct children in the document's namespace, as the interpreter's XPath
  // queries with _nsPrefix would find them.
  for (const dom::Node& child : element.getChildElements()) {
    if (child.getNamespaceURI() != _nsURI) continue;
    std::string localName = child.getLocalName();
    if (localName == "content") {
      contents.push_back(child);
      continue;
    }
    if (localName != "param") continue;
    if (!child.hasAttribute("name")) {
      LOG(ERROR) << "param element is missing name attribut";
      continue;
    }
    std::string value;
    // With both attributes present expr wins, and location is not evaluated.
    if (_dataModel && child.hasAttribute("expr")) {
      value = _dataModel->evalAsString(child.getAttribute("expr"));
    } else if (_dataModel && child.hasAttribute("location")) {
      value = _dataModel->evalAsString(child.getAttribute("location"));
    } else {
      LOG(ERROR) << "param element is missing expr or location or no "
                    "datamodel is specified";
      continue;
    }
    // A repeated name overwrites the earlier entry, so the last param of that name wins.
    params[child.getAttribute("name")] = value;
  }
}

void Interpreter::send(const dom::Node& element) {
  SendRequest sendReq;
  try {
    if (_dataModel && element.hasAttribute("eventexpr")) {
      sendReq.name = _dataModel->evalAsString(element.getAttribute("eventexpr"));
    } else if (element.hasAttribute("event")) {
      sendReq.name = element.getAttribute("event");
    } else {
      LOG(ERROR) << "send element does not feature event, or eventexpr without "
                    "datamodel given";
      return;
    }

    if (_dataModel && element.hasAttribute("targetexpr")) {
      sendReq.target = _dataModel->evalAsString(element.getAttribute("targetexpr"));
    } else if (element.hasAttribute("target")) {
      sendReq.target = element.getAttribute("target");
    }

    if (_dataModel && element.hasAttribute("typeexpr")) {
      sendReq.type = _dataModel->evalAsString(element.getAttribute("typeexpr"));
    } else if (element.hasAttribute("type")) {
      sendReq.type = element.getAttribute("type");
    } else {
      sendReq.type = SCXML_EVENT_IOPROCESSOR;
    }

    // The value the location holds is the id; nothing is stored into it.
    if (_dataModel && element.hasAttribute("idlocation")) {
      sendReq.sendid = _dataModel->evalAsString(element.getAttribute("idlocation"));
    } else if (element.hasAttribute("id")) {
      sendReq.sendid = element.getAttribute("id");
    } else {
      sendReq.sendid = getUUID();
    }

    std::string delay;
    if (_dataModel && element.hasAttribute("delayexpr")) {
      delay = _dataModel->evalAsString(element.getAttribute("delayexpr"));
    } else if (element.hasAttribute("delay")) {
      delay = element.getAttribute("delay");
    }
    if (!parseDelay(delay, sendReq.delayMs)) return;

    if (_dataModel && element.hasAttribute("namelist")) {
      for (const std::string& name : tokenizeIdRefs(element.getAttribute("namelist")))
        sendReq.namelist[name] = _dataModel->evalAsString(name);
    }

    std::vector<dom::Node> contents;
    readParamsAndContents(element, sendReq.params, contents);

    if (contents.size() > 1)
      LOG(ERROR) << "Only a single content element is allowed for send elements "
                    "- using first one";
    if (!contents.empty()) {
      const dom::Node& content = contents.front();
      if (content.hasAttribute("expr")) {
        if (_dataModel) {
          sendReq.content = _dataModel->evalAsString(content.getAttribute("expr"));
        } else {
          LOG(ERROR) << "content element has expr attribute but no datamodel is "
                        "specified.";
        }
      } else if (content.hasChildNodes()) {
        sendReq.content = content.getFirstChild().getNodeValue();
      } else {
        LOG(ERROR) << "content element does not specify any content.";
      }
    }
  } catch (const Event& e) {
    LOG(ERROR) << "Syntax error in send element:" << std::endl << e << std::endl;
    return;
  }

  // The pending-send lock is never held while calling into the queue: the
  // queue's worker takes it while holding the queue's own mutex.
  concurrency::putPending(_sendIds, _sendIdsMutex, sendReq.sendid,
                          std::make_pair(this, sendReq));
  // The queue's lock is held while it delivers, which may take a while.
  EngineReleased released(*this);
  _sendQueue->addEvent(sendReq.sendid, Interpreter::delayedSend, sendReq.delayMs, this);
}

// Called by the send queue with the pointer and the id that send() gave it; `eventName` is the
// sendid, not the name of the event.
void Interpreter::delayedSend(void* userdata, std::string eventName) {
  Interpreter* interpreter = static_cast<Interpreter*>(userdata);

  // The record goes at once.
  auto pending =
      concurrency::takePending(interpreter->_sendIds, interpreter->_sendIdsMutex, eventName);
  if (pending.empty()) return;
  // The record has left the shared map and is owned by `pending`, so this reference stays valid
  // without the lock until the method returns.
  SendRequest& sendReq = pending.mapped().second;

  // Tested before the processor look-up, so for this target the request's type plays no part.
  if (boost::iequals(sendReq.target, "_parent")) {
    if (interpreter->_invoker) {
      interpreter->_invoker->sendToParent(sendReq);
    } else {
      LOG(ERROR) << "Can not send to parent, we were not invoked" << std::endl;
    }
    return;
  }

  IOProcessor* ioProc = interpreter->getIOProcessor(sendReq.type);
  // Null stands for an unknown type, already logged by the look-up, or for a type that
  // setupIOProcessors() filed with a null processor; the send is dropped in both cases.
  if (ioProc) ioProc->send(sendReq);
}

// An exchange with a peer takes a few hundred microseconds.
void Interpreter::expectExternalEvent() {
  _externalQueue.expectWithin(std::chrono::microseconds(1000));
}

// Uses find() so that a failed look-up does not add a null entry under the unknown type.
IOProcessor* Interpreter::getIOProcessor(const std::string& type) {
  auto it = _ioProcessors.find(type);
  if (it == _ioProcessors.end()) {
    LOG(ERROR) << "No ioProcessor known for type " << type;
    return nullptr;
  }
  return it->second;
}

void Interpreter::setupIOProcessors() {
  // In the registry's order of names: "basichttp" is made, and so takes its
  // path on the HTTP server, first.
  for (const auto& entry : Factory::getInstance()->_ioProcessors) {
    const std::string& type = entry.first;
    IOProcessor* ioProc = Factory::getIOProcessor(type, this);
    _ioProcessors[type] = ioProc;
    if (ioProc == nullptr) continue;
    if (_dataModel) {
      // Caught inside the loop, so a failed assignment for one type does not keep the remaining
      // processors from being set up. The processor concerned is already in _ioProcessors and can
      // still be used for sending.
      try {
        _dataModel->assign("_ioprocessors['" + type + "']",
                           ioProc->getDataModelVariables());
        std::cout << _dataModel->evalAsString("_ioprocessors['basichttp'].location")
                  << std::endl;
      } catch (const Event& e) {
        LOG(ERROR) << "Syntax error when setting _ioprocessors:" << std::endl
                   << e << std::endl;
      }
    } else {
      LOG(INFO) << "Not registering " << type
                << " at _ioprocessors in datamodel, no datamodel specified";
    }
  }
}

}  // namespace tavrix
