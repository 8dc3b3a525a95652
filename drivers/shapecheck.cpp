// shapecheck: loads a document without running it and checks the
// interpreter's state predicates, child-state and initial-state queries and
// event-name matching against fixed expectations.
#include <iostream>
#include <string>

#include "Check.h"
#include "EndProcess.h"
#include "tavrix/Interpreter.h"

using tavrix::Interpreter;
namespace dom = tavrix::dom;

// Never started and never deleted: only its document is queried.
static Interpreter* interpreter = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected path to shapecheck.scxml" << std::endl;
    return 1;
  }

  interpreter = new Interpreter(argv[1]);

  dom::Node atomicState = interpreter->getState("atomic");
  DRIVER_CHECK(Interpreter::isAtomic(atomicState));
  DRIVER_CHECK(!Interpreter::isParallel(atomicState));
  DRIVER_CHECK(!Interpreter::isCompound(atomicState));

  dom::Node compoundState = interpreter->getState("compound");
  DRIVER_CHECK(!Interpreter::isAtomic(compoundState));
  DRIVER_CHECK(!Interpreter::isParallel(compoundState));
  DRIVER_CHECK(Interpreter::isCompound(compoundState));

  dom::Node parallelState = interpreter->getState("parallel");
  DRIVER_CHECK(!Interpreter::isAtomic(parallelState));
  DRIVER_CHECK(Interpreter::isParallel(parallelState));
  DRIVER_CHECK(!Interpreter::isCompound(parallelState));

  dom::Node initialState = interpreter->getInitialState();
  DRIVER_CHECK(initialState == atomicState);

  dom::NodeSet childs = interpreter->getChildStates(compoundState);
  dom::Node compundChild1 = interpreter->getState("compundChild1");
  dom::Node compundChild2 = interpreter->getState("compundChild2");
  DRIVER_CHECK(childs.size() > 0);
  DRIVER_CHECK(Interpreter::isMember(compundChild1, childs));
  DRIVER_CHECK(Interpreter::isMember(compundChild2, childs));
  DRIVER_CHECK(!Interpreter::isMember(compoundState, childs));
  DRIVER_CHECK(Interpreter::isDescendant(compundChild1, compoundState));

  std::string transEvents;
  transEvents = "error";
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "error"));
  DRIVER_CHECK(!Interpreter::nameMatch(transEvents, "foo"));

  // A descriptor matches the name itself and names that continue it after a
  // dot, never a name that merely starts with the same letters; case counts.
  transEvents = "error foo";
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "error"));
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "error.send"));
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "error.send.failed"));
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "foo"));
  DRIVER_CHECK(Interpreter::nameMatch(transEvents, "foo.bar"));
  DRIVER_CHECK(!Interpreter::nameMatch(transEvents, "errors.my.custom"));
  DRIVER_CHECK(!Interpreter::nameMatch(transEvents, "errorhandler.mistake"));
  DRIVER_CHECK(!Interpreter::nameMatch(transEvents, "errOr.send"));
  DRIVER_CHECK(!Interpreter::nameMatch(transEvents, "foobar"));

  endProcess(0);
}
