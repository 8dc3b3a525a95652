// The interpreter's invoke element: starting and cancelling invocations.
#include <iostream>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <glog/logging.h>

#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterEngine.h"

namespace tavrix {

// Starts an invocation by gathering an InvokeRequest from the element's attributes and children,
// getting an Invoker for its type and recording it in _invokerIds under the invocation's id.
// Cancelling works that id out again from the element, takes the entry out of the map and deletes
// the invoker, which the map owns. Look-ups go without _invokersMutex, but both methods change the
// map under it, because endEvaluation walks the map from the destructor's thread. An invoker is
// deleted with the mutex free and the engine released, since the nested interpreter's thread may
// need the engine before it can be joined.
void Interpreter::invoke(const dom::Node& element) {
  InvokeRequest invokeReq;
  try {
    // The expression wins over the literal attribute when both are present; without a data model
    // typeexpr is passed over and type is used.
    if (_dataModel && element.hasAttribute("typeexpr")) {
      invokeReq.type = _dataModel->evalAsString(element.getAttribute("typeexpr"));
    } else if (element.hasAttribute("type")) {
      invokeReq.type = element.getAttribute("type");
    } else {
      LOG(ERROR) << "invoke element is missing type or typeexpr or no datamodel "
                    "is specified";
    }

    std::string source;
    if (_dataModel && element.hasAttribute("srcexpr")) {
      source = _dataModel->evalAsString(element.getAttribute("srcexpr"));
    } else if (element.hasAttribute("src")) {
      source = element.getAttribute("src");
    } else {
      LOG(ERROR) << "invoke element is missing src or srcexpr or no datamodel is "
                    "specified";
    }

    dom::URI srcURI(source);
    // An absolute URI is taken as it stands, while a relative one such as child.scxml is resolved
    // against _baseURI.
    if (srcURI.isAbsolute()) {
      invokeReq.src = srcURI.as_string();
    } else if (!_baseURI.as_string().empty()) {
      invokeReq.src = toAbsoluteURI(srcURI, _baseURI).as_string();
    } else {
      LOG(ERROR) << "invoke element has relative src with no baseURI set";
      return;
    }

    // The value the location holds is the id; nothing is stored into it.
    if (_dataModel && element.hasAttribute("idlocation")) {
      invokeReq.invokeid = _dataModel->evalAsString(element.getAttribute("idlocation"));
    } else if (element.hasAttribute("id")) {
      invokeReq.invokeid = element.getAttribute("id");
    } else {
      LOG(ERROR) << "invoke element has idlocation but no datamodel is specified; "
                    "not invoking";
      // Without an id there is no key under which cancelInvoke could find the invoker, so none is
      // made.
      return;
    }

    if (element.hasAttribute("namelist")) invokeReq.namelist = element.getAttribute("namelist");
    // Letter case is ignored, so "TRUE" turns forwarding on; "1" or a missing attribute leaves it
    // off.
    invokeReq.autoForward = element.hasAttribute("autoforward") &&
                            boost::iequals(element.getAttribute("autoforward"), "true");

    std::vector<dom::Node> contents;
    readParamsAndContents(element, invokeReq.params, contents);
    if (contents.size() > 1)
      LOG(ERROR) << "Only a single content element is allowed for invoke elements "
                    "- using first one";
    if (!contents.empty() && contents.front().hasChildNodes())
      invokeReq.content = contents.front().getFirstChild().getNodeValue();
  } catch (const Event& e) {
    // No invoker has been made or displaced yet, so a failing expression leaves a running
    // invocation with the same id untouched.
    LOG(ERROR) << "Syntax error in invoke element:" << std::endl << e << std::endl;
    return;
  }

  Invoker* invoker = Factory::getInvoker(invokeReq.type, this);
  if (invoker == nullptr) return;

  // An invocation whose id a later one takes over could never be cancelled
  // any more; it ends now instead of running unowned.
  auto it = _invokerIds.find(invokeReq.invokeid);
  if (it != _invokerIds.end()) {
    // Copied before the erase, which invalidates the iterator.
    Invoker* displaced = it->second;
    {
      // Taken out of the map before it is deleted, so that endEvaluation cannot meet a dead
      // invoker.
      std::lock_guard<std::mutex> lock(_invokersMutex);
      _invokerIds.erase(it);
    }
    EngineReleased released(*this);  // joins the nested interpreter's thread
    delete displaced;
  }
  // Recorded once invoked, so that endEvaluation only meets invokers whose
  // service runs.
  invoker->invoke(invokeReq);
  std::lock_guard<std::mutex> lock(_invokersMutex);
  _invokerIds[invokeReq.invokeid] = invoker;
}

void Interpreter::cancelInvoke(const dom::Node& element) {
  std::string invokeId;
  // The location is evaluated afresh, so it must still hold the value it had when the invocation
  // started.
  if (_dataModel && element.hasAttribute("idlocation")) {
    try {
      invokeId = _dataModel->evalAsString(element.getAttribute("idlocation"));
    } catch (const Event& e) {
      LOG(ERROR) << "Syntax error in idlocation of invoke element, not cancelling:"
                 << std::endl << e << std::endl;
      return;
    }
  } else if (element.hasAttribute("id")) {
    invokeId = element.getAttribute("id");
  } else {
    LOG(ERROR) << "Cannot cancel invoke: invoke element has idlocation but no "
                  "datamodel is specified";
    return;
  }

  auto it = _invokerIds.find(invokeId);
  // Also reached for an invoke element whose start was given up, since exitInterpreter cancels the
  // invokes of every active state.
  if (it == _invokerIds.end()) {
    LOG(ERROR) << "Cannot cancel invoke for id " << invokeId << ": no soch invokation";
    return;
  }
  Invoker* invoker = it->second;
  {
    std::lock_guard<std::mutex> lock(_invokersMutex);
    _invokerIds.erase(it);
  }
  EngineReleased released(*this);  // joins the nested interpreter's thread
  delete invoker;
}

}  // namespace tavrix
