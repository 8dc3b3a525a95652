// An I/O processor for tests that records the requests delivered to it.
#include "SendRecorder.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {

const char* const RECORDER_TYPE = "x-test-recorder";

namespace {

// One mutex guards both maps, since send runs on a delivery thread while the tests read from their
// own.
std::mutex recordMutex;
std::condition_variable recordCond;
std::map<std::string, std::vector<SendRequest>> records;
std::map<std::string, std::vector<std::thread::id>> threads;

class RecorderIOProcessor : public IOProcessor {
 public:
  // The registered object is only a prototype. The new instance takes the interpreter's name here,
  // and send files requests under it.
  IOProcessor* create(Interpreter* interpreter) override {
    RecorderIOProcessor* instance = new RecorderIOProcessor();
    instance->_name = interpreter->getName();
    return instance;
  }
  Data getDataModelVariables() override {
    Data data;
    data.compound["location"] = Data("recorder", Data::VERBATIM);
    return data;
  }
  void send(SendRequest& req) override {
    std::lock_guard<std::mutex> lock(recordMutex);
    // Both vectors grow under the same lock, so entry i of one always belongs to entry i of the
    // other.
    records[_name].push_back(req);
    threads[_name].push_back(std::this_thread::get_id());
    recordCond.notify_all();
  }

 private:
  std::string _name;
};

class RecorderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Factory::registerIOProcessor(RECORDER_TYPE, new RecorderIOProcessor());
    Factory::registerIOProcessor("x-test'quote", new RecorderIOProcessor());
  }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RecorderEnvironment());

}  // namespace

std::vector<SendRequest> recorded(const std::string& interpreterName) {
  std::lock_guard<std::mutex> lock(recordMutex);
  // A name with no requests yet gives an empty list. The copy is made before the lock is released,
  // so later deliveries cannot change it.
  return records[interpreterName];
}

std::vector<std::thread::id> deliveryThreads(const std::string& interpreterName) {
  std::lock_guard<std::mutex> lock(recordMutex);
  return threads[interpreterName];
}

bool waitRecorded(const std::string& interpreterName, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(recordMutex);
  // The predicate is tested before any waiting, so requests that arrived earlier count. Records
  // are never cleared, so each test needs its own interpreter name.
  return recordCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return records[interpreterName].size() >= count;
  });
}

}  // namespace test
}  // namespace tavrix
