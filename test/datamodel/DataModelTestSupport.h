// Helpers shared by the ECMAScript data model tests: an interpreter to bind
// to, and a look at the events a data model queued on it.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"

namespace tavrix {
namespace test {

// Reaches the interpreter's internal queue through a member pointer, which a
// derived class may name; nothing is ever constructed as this type.
struct InternalQueuePeek : Interpreter {
  static std::list<Event> Interpreter::*queue() { return &InternalQueuePeek::_internalQueue; }
};

inline std::list<Event>& internalQueue(Interpreter* interpreter) {
  return interpreter->*InternalQueuePeek::queue();
}

// A small loaded, never started interpreter with states s1, s2 and p.
inline std::unique_ptr<Interpreter> idleInterpreter(const std::string& name = "probe") {
  return std::unique_ptr<Interpreter>(Interpreter::fromXML(
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' name='" + name +
      "' datamodel='ecmascript'><state id='s1'/><state id='s2'/></scxml>"));
}

}  // namespace test
}  // namespace tavrix
