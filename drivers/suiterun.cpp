// suiterun: runs the two sample documents eventdata-01.xml and eventdata-02.xml
// of a directory, feeds each a fixed sequence of events and checks after every
// step which single state is active.
#include <iostream>
#include <string>

#include <glog/logging.h>

#include "Check.h"
#include "EndProcess.h"
#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"

using tavrix::Data;
using tavrix::Event;
using tavrix::Interpreter;

// "file://" followed by the directory named on the command line.
static std::string path;

// Exactly one state is active, and it is the state with this id. Two checks,
// written out in the calling function so that a failure names that function.
#define CHECK_ONLY_ACTIVE(interpreter, stateId)                              \
  DRIVER_CHECK(interpreter->getConfiguration().size() == 1);                 \
  DRIVER_CHECK(Interpreter::isMember(interpreter->getState(stateId),         \
                                     interpreter->getConfiguration()))

static Event makeEvent(const std::string& name, const std::string& atom) {
  Event event;
  event.name = name;
  event.atom = atom;  // keeps the default type, VERBATIM
  return event;
}

static bool testEvents1() {
  LOG(INFO) << "---- testEvent1 ";
  Interpreter* interpreter = new Interpreter(path + "/eventdata-01.xml");
  interpreter->start();
  interpreter->waitForStabilization();
  CHECK_ONLY_ACTIVE(interpreter, "state1");

  interpreter->receive(makeEvent("event.foo", "3"));
  interpreter->waitForStabilization();
  CHECK_ONLY_ACTIVE(interpreter, "state3");

  interpreter->receive(makeEvent("event.bar", "6"));
  interpreter->waitForStabilization();
  CHECK_ONLY_ACTIVE(interpreter, "state6");

  // Whether this last event is still taken before the destructor stops the
  // loop depends on timing; nothing checks it.
  interpreter->receive(makeEvent("event.baz", "7"));
  delete interpreter;
  return true;
}

static bool testEvents2() {
  LOG(INFO) << "---- testEvent2 ";
  Interpreter* interpreter = new Interpreter(path + "/eventdata-02.xml");
  interpreter->start();
  interpreter->waitForStabilization();
  CHECK_ONLY_ACTIVE(interpreter, "state0");

  interpreter->receive(makeEvent("connection.alerting", "'line2'"));
  interpreter->waitForStabilization();
  CHECK_ONLY_ACTIVE(interpreter, "state2");

  Event alerting;
  alerting.name = "connection.alerting";
  alerting.compound["line"] = Data("4", Data::INTERPRETED);
  interpreter->receive(alerting);
  delete interpreter;
  return true;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected path to scxml file from apache commons distribution"
              << std::endl;
    return 1;
  }
  path = std::string("file://") + argv[1];

  if (!testEvents1()) endProcess(1);
  if (!testEvents2()) endProcess(1);
  endProcess(0);
}
