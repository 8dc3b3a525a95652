// The plug-in interfaces and the process-wide registry that makes plug-ins
// by type name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tavrix/Message.h"

namespace tavrix {

class Interpreter;

class ExecutableContent {
 public:
  ExecutableContent() {}
  virtual ExecutableContent* create(Interpreter* interpreter) = 0;
  virtual ~ExecutableContent() {}
};

class IOProcessor {
 public:
  IOProcessor() {}
  virtual ~IOProcessor() {}
  // A new instance bound to `interpreter`, owned by the caller.
  virtual IOProcessor* create(Interpreter* interpreter) = 0;
  // What the interpreter publishes under _ioprocessors for this type.
  virtual Data getDataModelVariables() = 0;
  // Delivers the request; runs on the sending interpreter's send-queue thread.
  virtual void send(SendRequest& req) = 0;
};

// An invocation ends when its invoker is deleted.
class Invoker : public IOProcessor {
 public:
  Invoker() {}
  virtual ~Invoker() {}
  virtual void invoke(InvokeRequest& req) = 0;
  virtual void sendToParent(SendRequest& req) = 0;
  // Ends the scripts that the invoked service runs at this moment, if any;
  // called from any thread by the invoking interpreter's destructor, never
  // before invoke has returned nor after the invoker is deleted.
  virtual void endEvaluation() {}
};

// Evaluation operations report a failed evaluation by queueing an internal
// "error.execution" event on their interpreter and throwing that Event.
class DataModel {
 public:
  DataModel() {}
  virtual DataModel* create(Interpreter* interpreter) = 0;
  virtual ~DataModel() {}
  virtual bool validate(const std::string& location, const std::string& schema) = 0;
  virtual void setEvent(const Event& event) = 0;
  virtual uint32_t getLength(const std::string& expr) = 0;
  virtual void pushContext() = 0;
  virtual void popContext() = 0;
  virtual void eval(const std::string& expr) = 0;
  virtual std::string evalAsString(const std::string& expr) = 0;
  virtual bool evalAsBool(const std::string& expr) = 0;
  virtual void assign(const std::string& location, const std::string& expr) = 0;
  virtual void assign(const std::string& location, const Data& data) = 0;
  // Ends the evaluation that runs at this moment, if any, so that a script
  // that never returns cannot keep the interpreter from being deleted. Called
  // by the interpreter's destructor, from its own thread, while the loop's
  // thread may be evaluating; an evaluation so ended fails like any other.
  virtual void endEvaluation() {}

  // A caller about to make many calls in a row on its thread may hold the
  // engine across them, so that the calls in between do not each take it
  // anew; calling holdEngine again between calls lets the data model give
  // the engine to other threads that want it. The caller releases it before
  // it waits for another thread that may need the engine. Both do nothing by
  // default.
  virtual void holdEngine() {}
  virtual void releaseEngine() {}
};

// The registry: one prototype per name in each of four maps. Created, with the
// built-in prototypes, on first use under a process-wide lock; lives as long
// as the process. The register operations are to be called before any
// interpreter that uses the registry starts; lookups take no lock.
class Factory {
 public:
  static void registerIOProcessor(const std::string& type, IOProcessor* prototype);
  static void registerDataModel(const std::string& name, DataModel* prototype);
  static void registerInvoker(const std::string& type, Invoker* prototype);
  static void registerExecutableContent(const std::string& name,
                                        ExecutableContent* prototype);

  // A new instance made by the prototype's create, or null for a name that is
  // not registered (names compare exactly).
  static DataModel* getDataModel(const std::string& name, Interpreter* interpreter);
  static IOProcessor* getIOProcessor(const std::string& type, Interpreter* interpreter);
  static Invoker* getInvoker(const std::string& type, Interpreter* interpreter);
  static ExecutableContent* getExecutableContent(const std::string& name,
                                                 Interpreter* interpreter);

  static Factory* getInstance();

  std::map<std::string, DataModel*> _dataModels;
  std::map<std::string, IOProcessor*> _ioProcessors;
  std::map<std::string, Invoker*> _invokers;
  std::map<std::string, ExecutableContent*> _executableContent;

  static Factory* _instance;

 protected:
  Factory();
};

}  // namespace tavrix
