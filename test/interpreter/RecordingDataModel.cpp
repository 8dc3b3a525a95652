// The recording data model of the interpreter tests.
#include "RecordingDataModel.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace tavrix {
namespace test {

// Keeps one process-wide Script that stores the calls made on the data model and the answers a
// test prepared. Instances made by create write to it, while tests reach the same state through
// the static functions. Evaluating calls are recorded first, then checked against the failing set,
// then answered from a table, so a failed call still shows up in the record. One mutex guards the
// fields and is not recursive, so a method must release it before calling record or failIfTold,
// which lock it again. The Script is never deleted and therefore stays usable during static
// destruction.
RecordingDataModel::Script& RecordingDataModel::script() {
  static Script* instance = new Script();
  return *instance;
}

void RecordingDataModel::reset() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.events.clear();
  s.failing.clear();
  s.bools.clear();
  s.strings.clear();
  s.lengths.clear();
  s.sleepMs.clear();
  s.trueTimes.clear();
  s.recordEvents = true;
  s.countOnly.clear();
  s.assignCounts.clear();
  s.ended = false;
  s.countsAtEnd.clear();
}

// Returns a copy made under the lock, so a test can iterate over it while further calls are being
// appended.
std::vector<std::string> RecordingDataModel::calls() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

int RecordingDataModel::eventCount(const std::string& name) {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.events.find(name);
  return it == s.events.end() ? 0 : it->second;
}

void RecordingDataModel::registerPrototype() {
  static bool done = [] {
    Factory::registerDataModel("recording", new RecordingDataModel());
    return true;
  }();
  (void)done;
}

void RecordingDataModel::record(const std::string& call) {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.push_back(call);
}

// Needs an instance made by create, because the prototype's _interpreter is null. The lock covers
// just the look-up and is released before the error is queued and thrown.
void RecordingDataModel::failIfTold(const std::string& expr) {
  bool fail;
  {
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    fail = s.failing.count(expr) > 0;
  }
  if (!fail) return;
  Event error;
  error.name = "error.execution";
  error.compound["message"] = Data("failed: " + expr, Data::VERBATIM);
  _interpreter->receiveInternal(error);
  throw error;
}

DataModel* RecordingDataModel::create(Interpreter* interpreter) {
  RecordingDataModel* dm = new RecordingDataModel();
  dm->_interpreter = interpreter;
  record("create");
  return dm;
}

bool RecordingDataModel::validate(const std::string& location, const std::string& schema) {
  record("validate(" + location + "," + schema + ")");
  failIfTold(location);
  return true;
}

void RecordingDataModel::setEvent(const Event& event) {
  {
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted even when recordEvents is off, so eventCount still works in runs that keep setEvent
    // out of the call list.
    ++s.events[event.name];
    if (s.recordEvents) {
      std::string dom = event.dom.isNull() ? "" : "|" + event.dom.getLocalName();
      s.calls.push_back("setEvent(" + event.name + dom + ")");
    }
  }
  failIfTold("setEvent:" + event.name);
}

uint32_t RecordingDataModel::getLength(const std::string& expr) {
  record("getLength(" + expr + ")");
  failIfTold(expr);
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.lengths.find(expr);
  return it == s.lengths.end() ? 0 : it->second;
}

void RecordingDataModel::pushContext() { record("pushContext"); }
void RecordingDataModel::popContext() { record("popContext"); }

void RecordingDataModel::eval(const std::string& expr) {
  record("eval(" + expr + ")");
  failIfTold(expr);
}

std::string RecordingDataModel::evalAsString(const std::string& expr) {
  record("evalAsString(" + expr + ")");
  failIfTold(expr);
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.strings.find(expr);
  return it == s.strings.end() ? expr : it->second;
}

bool RecordingDataModel::evalAsBool(const std::string& expr) {
  record("evalAsBool(" + expr + ")");
  failIfTold(expr);
  Script& s = script();
  int sleep;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sleep = s.sleepMs.count(expr) ? s.sleepMs[expr] : 0;
  }
  // Sleeps without the lock, so other threads can record calls and read the Script meanwhile.
  if (sleep > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
  std::lock_guard<std::mutex> lock(s.mutex);
  auto times = s.trueTimes.find(expr);
  // A count of 2 answers true, true, false: it falls to 1, then 0, and the first test keeps it
  // from going negative. An entry here takes precedence over one in bools.
  if (times != s.trueTimes.end()) return times->second > 0 && times->second-- > 0;
  auto it = s.bools.find(expr);
  return it == s.bools.end() ? true : it->second;
}

void RecordingDataModel::assign(const std::string& location, const std::string& expr) {
  {
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Returns before the failure checks, so an assignment to a counted location succeeds even if
    // its location or expression is listed as failing.
    if (s.countOnly.count(location)) {
      ++s.assignCounts[location];
      return;
    }
  }
  record("assign(" + location + "," + expr + ")");
  failIfTold(expr);
  failIfTold(location);
}

void RecordingDataModel::assign(const std::string& location, const Data& data) {
  std::ostringstream printed;
  printed << data;
  record("assignData(" + location + ")");
  failIfTold(location);
}

void RecordingDataModel::endEvaluation() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Later calls leave the snapshot alone, so a difference between assignCounts and countsAtEnd
  // shows assignments made after the first call.
  if (s.ended) return;
  s.ended = true;
  s.countsAtEnd = s.assignCounts;
}

}  // namespace test
}  // namespace tavrix
