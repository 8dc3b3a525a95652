// Fuzz target: a document given as text is loaded and started, run until it
// is idle (within a bound), handed a few of the events that its transitions
// name, and destroyed; every thread it started has ended when a run returns.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/dom/URI.h"

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// How long one run may take, from its start until the last event handed to
// it has been taken; a run that is not idle by then (an endless script, a
// chart that keeps itself busy) is destroyed as it is, which ends it.
const auto kRunBound = std::chrono::milliseconds(100);
// How many of the event names that the document's transitions name are
// delivered, one macrostep each.
const size_t kMaxEvents = 8;

// An interpreter over the text, made like Interpreter::fromXML, with a wait
// for stability that gives up at a deadline.
class FuzzedInterpreter : public Interpreter {
 public:
  explicit FuzzedInterpreter(const std::string& text) {
    loadDocument(dom::InputSource::fromBytes(text), "could not parse input:");
    init();
  }

  bool waitForStabilizationUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _stabilized.wait_until(lock, deadline, [this] { return _idle || _finished; });
  }

  // The first descriptor of every transition's event attribute, read from
  // the document before the interpreter starts.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    if (_doc.isNull()) return names;
    for (const std::string& tag : {"transition", "sc:transition", "scxml:transition"}) {
      for (const dom::Node& transition : _doc.getElementsByTagName(tag)) {
        std::istringstream descriptors(transition.getAttribute("event"));
        std::string first;
        if (descriptors >> first && names.size() < kMaxEvents) names.push_back(first);
      }
    }
    return names;
  }
};

// An I/O processor that hands on only the sends addressed to this process's
// own HTTP server, so that a fuzzed document never reaches out to the network
// nor to other programs on this host (other tests, other fuzzers).
class OwnServerOnlyProcessor : public IOProcessor {
 public:
  OwnServerOnlyProcessor(IOProcessor* inner, bool owned) : _inner(inner), _owned(owned) {
    if (owned) {
      Data variables = _inner->getDataModelVariables();
      auto location = variables.compound.find("location");
      if (location != variables.compound.end()) _own = dom::URI(location->second.atom);
    }
  }
  ~OwnServerOnlyProcessor() override {
    if (_owned) delete _inner;
  }
  IOProcessor* create(Interpreter* interpreter) override {
    IOProcessor* made = _inner->create(interpreter);
    return made ? new OwnServerOnlyProcessor(made, true) : nullptr;
  }
  Data getDataModelVariables() override { return _inner->getDataModelVariables(); }
  void send(SendRequest& req) override {
    const dom::URI target(req.target);
    const std::string host = target.host();
    const bool local = host == "localhost" || host == "127.0.0.1" || host == _own.host();
    if (local && !_own.host().empty() && target.port() == _own.port()) _inner->send(req);
  }

 private:
  IOProcessor* _inner;
  bool _owned;
  dom::URI _own;  // this instance's own location
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Documents fetched by URL (scripts, data, invoked charts) go through a
  // proxy that refuses at once: a fuzzed document reaches no server.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"})
    setenv(name, "http://127.0.0.1:1", 1);
  for (auto& entry : Factory::getInstance()->_ioProcessors)
    if (entry.second) entry.second = new OwnServerOnlyProcessor(entry.second, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Clock::time_point deadline = Clock::now() + kRunBound;
  FuzzedInterpreter* interpreter =
      new FuzzedInterpreter(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> events = interpreter->eventNames();
  interpreter->start();
  bool idle = interpreter->waitForStabilizationUntil(deadline);
  for (size_t i = 0; idle && i < events.size(); ++i) {
    Event event;
    event.name = events[i];
    event.type = Event::EXTERNAL;
    interpreter->receive(event);
    idle = interpreter->waitForStabilizationUntil(deadline);
  }
  delete interpreter;  // joins the loop and every thread the run started
  return 0;
}
