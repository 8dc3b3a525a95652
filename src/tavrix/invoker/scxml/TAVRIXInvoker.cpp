// The SCXML invoker: a nested interpreter per invocation.
#include "tavrix/invoker/scxml/TAVRIXInvoker.h"

#include <glog/logging.h>

#include "tavrix/Interpreter.h"

namespace tavrix {

TAVRIXInvoker::~TAVRIXInvoker() {
  // The child's destructor stops its send queue, so a delivery to the parent
  // that is still running completes against this still intact invoker.
  if (_invokedInterpreter) delete _invokedInterpreter;
}

IOProcessor* TAVRIXInvoker::create(Interpreter* interpreter) {
  TAVRIXInvoker* invoker = new TAVRIXInvoker();
  invoker->_parentInterpreter = interpreter;
  return invoker;
}

Data TAVRIXInvoker::getDataModelVariables() { return Data(); }

void TAVRIXInvoker::send(SendRequest& req) {}

void TAVRIXInvoker::invoke(InvokeRequest& req) {
  // Called once per instance; a repeated call must not orphan a running child.
  if (_invokedInterpreter) delete _invokedInterpreter;
  _invokedInterpreter = Interpreter::fromURI(req.src);
  _invokedInterpreter->setInvoker(this);
  if (!_invokedInterpreter->start()) {
    // A child that cannot get its thread or its descriptors never runs; it
    // gives them back at once, and the invocation stays childless until the
    // parent cancels it, as one whose child ended at once.
    LOG(ERROR) << "Could not start the invoked interpreter for " << req.src;
    delete _invokedInterpreter;
    _invokedInterpreter = nullptr;
  }
}

void TAVRIXInvoker::sendToParent(SendRequest& req) {
  _parentInterpreter->receive(req);
}

void TAVRIXInvoker::cancel(const std::string cancelId) {}

void TAVRIXInvoker::endEvaluation() {
  if (_invokedInterpreter) _invokedInterpreter->endEvaluation();
}

}  // namespace tavrix
