// The process-wide plug-in registry: prototypes by name, and instances made
// from them for one interpreter each.
#include "tavrix/Factory.h"

#include "tavrix/datamodel/ecmascript/v8/V8DataModelPrototype.h"
#include "tavrix/invoker/scxml/TAVRIXInvoker.h"
#include "tavrix/ioprocessor/basichttp/libevent/EventIOProcessor.h"

#include <map>
#include <mutex>
#include <string>

namespace tavrix {

Factory* Factory::_instance = nullptr;

namespace {

// Guards the creation of the registry. A std::mutex is constant-initialised,
// so it exists before any code of the process runs.
std::mutex registryCreationMutex;

// The prototype's new instance for `interpreter`, or null when `name` is not
// registered.
template <class Plugin>
Plugin* createFrom(const std::map<std::string, Plugin*>& prototypes,
                   const std::string& name, Interpreter* interpreter) {
  auto found = prototypes.find(name);
  if (found == prototypes.end() || found->second == nullptr) return nullptr;
  return static_cast<Plugin*>(found->second->create(interpreter));
}

}  // namespace

Factory::Factory() {
  // ---- Built-in prototypes, registered in this order ----
  // 1. _dataModels "ecmascript": the ECMAScript data model.
  // 2. _ioProcessors "basichttp": a basic HTTP I/O processor.
  // 3. _ioProcessors SCXML_EVENT_IOPROCESSOR: a second, separate basic HTTP
  //    I/O processor (the type URI sorts after "basichttp", so interpreters
  //    make their "basichttp" instance first).
  // 4. _invokers "scxml": the SCXML invoker.
  // 5. _invokers SCXML_INVOKE_TYPE: the same invoker prototype as "scxml".
  // Nothing goes into _executableContent. Prototypes start no thread and
  // open no socket, and must not call back into the Factory.
  _dataModels["ecmascript"] = newV8DataModelPrototype();
  _ioProcessors["basichttp"] = new EventIOProcessor();
  _ioProcessors[SCXML_EVENT_IOPROCESSOR] = new EventIOProcessor();
  TAVRIXInvoker* scxmlInvoker = new TAVRIXInvoker();
  _invokers["scxml"] = scxmlInvoker;
  _invokers[SCXML_INVOKE_TYPE] = scxmlInvoker;
  // ---- end of built-in prototypes ----
}

Factory* Factory::getInstance() {
  // Initialised exactly once, whichever thread comes first; later calls only
  // read the pointer and take no lock.
  static Factory* const registry = [] {
    std::lock_guard<std::mutex> lock(registryCreationMutex);
    if (_instance == nullptr) _instance = new Factory();
    return _instance;
  }();
  return registry;
}

void Factory::registerDataModel(const std::string& name, DataModel* prototype) {
  getInstance()->_dataModels[name] = prototype;
}

void Factory::registerIOProcessor(const std::string& type, IOProcessor* prototype) {
  getInstance()->_ioProcessors[type] = prototype;
}

void Factory::registerInvoker(const std::string& type, Invoker* prototype) {
  getInstance()->_invokers[type] = prototype;
}

void Factory::registerExecutableContent(const std::string& name,
                                        ExecutableContent* prototype) {
  getInstance()->_executableContent[name] = prototype;
}

DataModel* Factory::getDataModel(const std::string& name, Interpreter* interpreter) {
  return createFrom(getInstance()->_dataModels, name, interpreter);
}

IOProcessor* Factory::getIOProcessor(const std::string& type,
                                     Interpreter* interpreter) {
  return createFrom(getInstance()->_ioProcessors, type, interpreter);
}

Invoker* Factory::getInvoker(const std::string& type, Interpreter* interpreter) {
  return createFrom(getInstance()->_invokers, type, interpreter);
}

ExecutableContent* Factory::getExecutableContent(const std::string& name,
                                                 Interpreter* interpreter) {
  return createFrom(getInstance()->_executableContent, name, interpreter);
}

}  // namespace tavrix
