// The invoker for SCXML invocations: runs the invoked document in a nested
// interpreter and passes its sends to "_parent" onto the parent's queue.
//
// Threads: create, invoke and the destructor run on the parent's thread;
// sendToParent on the child's send-queue thread; endEvaluation on the thread
// that deletes the parent.
#pragma once

#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Message.h"

namespace tavrix {

class Interpreter;

class TAVRIXInvoker : public Invoker {
 public:
  TAVRIXInvoker() {}
  // Deletes the child, which ends its loop and joins its threads first.
  virtual ~TAVRIXInvoker();
  virtual IOProcessor* create(Interpreter* interpreter);
  virtual Data getDataModelVariables();
  virtual void send(SendRequest& req);
  virtual void invoke(InvokeRequest& req);
  virtual void sendToParent(SendRequest& req);
  virtual void cancel(const std::string cancelId);
  virtual void endEvaluation();

 protected:
  Interpreter* _invokedInterpreter = nullptr;  // the child; owned
  Interpreter* _parentInterpreter = nullptr;   // not owned
};

}  // namespace tavrix
