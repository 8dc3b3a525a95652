// Helpers shared by the ECMAScript data model tests: an interpreter to bind
// to, and a look at the events a data model queued on it.
#pragma once

#include <chrono>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Events.h"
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

// A fixture document of this folder with @DIR@ replaced by the folder.
inline std::string fixtureText(const std::string& name) {
  std::ifstream in(std::string(TAVRIX_TEST_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string doc = text.str();
  for (size_t at = doc.find("@DIR@"); at != std::string::npos; at = doc.find("@DIR@", at))
    doc.replace(at, 5, TAVRIX_TEST_DIR);
  return doc;
}

// Whether the state with `id` (looked up while the interpreter is idle or not
// yet started) becomes active within `timeoutMs`.
inline bool waitActive(Interpreter& interpreter, const dom::Node& state, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (Interpreter::isMember(state, interpreter.getConfiguration()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The lines of a captured text.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace test
}  // namespace tavrix
