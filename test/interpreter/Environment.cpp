// Test set-up: the recording data model is registered, and the I/O processor
// prototypes are set aside so that interpreters under test open no sockets.
#include <map>

#include <gtest/gtest.h>

#include "RecordingDataModel.h"

namespace {

class InterpreterTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    tavrix::test::RecordingDataModel::registerPrototype();
    std::map<std::string, tavrix::IOProcessor*>& processors =
        tavrix::Factory::getInstance()->_ioProcessors;
    setAside().insert(processors.begin(), processors.end());
    processors.clear();
  }
  // Kept reachable for the rest of the process.
  static std::map<std::string, tavrix::IOProcessor*>& setAside() {
    static auto* kept = new std::map<std::string, tavrix::IOProcessor*>();
    return *kept;
  }
};

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new InterpreterTestEnvironment());

}  // namespace
