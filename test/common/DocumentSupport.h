// Whole-document test helpers: an SCXML document from its body, and a timed
// wait for a state to become active in a running interpreter.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {

// An SCXML document named `name` around `body`, with the data model named
// when `datamodel` is not empty.
inline std::string doc(const std::string& name, const std::string& body,
                       const std::string& datamodel = "") {
  return "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"" + name + "\"" +
         (datamodel.empty() ? "" : " datamodel=\"" + datamodel + "\"") + ">" + body +
         "</scxml>";
}

// Whether the state with `id` is active within `timeoutMs`; reads only the
// configuration, so it is safe while the interpreter runs.
inline bool inState(Interpreter* interpreter, const std::string& id, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const dom::Node& state : interpreter->getConfiguration())
      if (state.getAttribute("id") == id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace test
}  // namespace tavrix
