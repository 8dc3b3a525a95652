// Loads a state chart from text, starts it, sends it one event and checks
// that the event's transition was taken; exits 0 when all holds.
#include <iostream>
#include <string>

#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"

namespace {

// The condition runs on the ECMAScript data model, so the program links and
// starts V8 as well as the HTTP server that every interpreter gets.
const char* const kDocument = R"(<?xml version="1.0"?>
<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0"
       datamodel="ecmascript" initial="waiting">
  <state id="waiting">
    <transition event="go" cond="_event.name == 'go'" target="done"/>
  </state>
  <state id="done"/>
</scxml>)";

bool onlyActive(tavrix::Interpreter& interpreter, const std::string& stateId) {
  tavrix::dom::NodeSet configuration = interpreter.getConfiguration();
  if (configuration.size() != 1 ||
      !tavrix::Interpreter::isMember(interpreter.getState(stateId), configuration)) {
    std::cerr << "consumer: expected only '" << stateId << "' to be active, found "
              << configuration.size() << " states" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

int main() {
  tavrix::Interpreter* interpreter = tavrix::Interpreter::fromXML(kDocument);
  interpreter->start();
  interpreter->waitForStabilization();
  bool ok = onlyActive(*interpreter, "waiting");

  tavrix::Event go;
  go.name = "go";
  interpreter->receive(go);
  interpreter->waitForStabilization();
  ok = ok && onlyActive(*interpreter, "done");

  delete interpreter;
  std::cout << (ok ? "consumer: reached 'done'" : "consumer: failed") << std::endl;
  return ok ? 0 : 1;
}
