// Helpers of the interpreter tests: a subclass that reaches the protected
// operations, running documents to idle, capturing standard output.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "RecordingDataModel.h"
#include "common/Events.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {

// Exposes the protected operations of the interpreter.
class Probe : public Interpreter {
 public:
  static Probe* load(const std::string& xml) {
    Probe* probe = new Probe();
    probe->loadDocument(dom::InputSource::fromBytes(xml), "could not parse input:");
    probe->init();
    return probe;
  }
  using Interpreter::findLCCA;
  using Interpreter::isPreemptingTransition;
  using Interpreter::isTargetless;
  using Interpreter::isWithinSameChild;
  using Interpreter::getProperAncestors;
  using Interpreter::getTargetStates;
  using Interpreter::getUUID;
  using Interpreter::normalize;
  using Interpreter::parentIsScxmlState;
  using Interpreter::tokenizeIdRefs;
  using Interpreter::toAbsoluteURI;
  using Interpreter::toBaseURI;
  using Interpreter::_doc;
  using Interpreter::_nsPrefix;
  using Interpreter::_scxml;
  // Threads inside waitForStabilization, as the destructor sees them.
  unsigned waiters() const { return _stabilizationWaiters.load(); }
};

// Starts an interpreter over `xml` and waits until it is idle or has ended.
inline std::unique_ptr<Interpreter> startToIdle(const std::string& xml) {
  std::unique_ptr<Interpreter> interpreter(Interpreter::fromXML(xml));
  interpreter->start();
  interpreter->waitForStabilization();
  return interpreter;
}

// Hands `name` to the interpreter as an external event and waits until its
// macrostep is done and the loop is idle again (or the run has ended).
inline void deliver(Interpreter& interpreter, const std::string& name) {
  interpreter.receive(externalEvent(name));
  interpreter.waitForStabilization();
}

// Standard output written while the object lives (from any thread).
class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!_taken) testing::internal::GetCapturedStdout();
  }
  std::string take() {
    _taken = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool _taken = false;
};

// Runs `xml` to idle, sends `events` one macrostep each, and returns what
// its log elements printed until then (without a data model: their expr).
inline std::string runAndPrint(const std::string& xml,
                               const std::vector<std::string>& events = {}) {
  std::unique_ptr<Interpreter> interpreter;
  StdoutCapture out;
  interpreter = startToIdle(xml);
  for (const std::string& e : events) deliver(*interpreter, e);
  return out.take();
}

// The ids of the configuration, in entry order, separated by spaces.
inline std::string configurationIds(Interpreter& interpreter) {
  std::string ids;
  for (const dom::Node& s : interpreter.getConfiguration())
    ids += (ids.empty() ? "" : " ") + s.getAttribute("id");
  return ids;
}

inline std::string fixture(const std::string& name) {
  return std::string(TAVRIX_TEST_DIR) + "/" + name;
}

// Printed lines joined by ", ".
inline std::string lines(const std::string& printed) {
  std::string joined;
  size_t pos = 0;
  while (pos < printed.size()) {
    size_t end = printed.find('\n', pos);
    if (end == std::string::npos) end = printed.size();
    joined += (joined.empty() ? "" : ", ") + printed.substr(pos, end - pos);
    pos = end + 1;
  }
  return joined;
}

}  // namespace test
}  // namespace tavrix
