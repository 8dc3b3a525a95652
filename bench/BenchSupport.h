// Helpers shared by the benchmark programs.
#pragma once

#include <map>
#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Message.h"

namespace benchsupport {

// Measures the interpreter alone: no interpreter started after this call gets
// I/O processors, which would register HTTP paths at every start. The
// prototypes are kept alive, never deleted.
inline void setAsideIOProcessors() {
  static bool done = [] {
    auto& processors = tavrix::Factory::getInstance()->_ioProcessors;
    static auto* kept = new std::map<std::string, tavrix::IOProcessor*>(processors);
    (void)kept;
    processors.clear();
    return true;
  }();
  (void)done;
}

// The external event "t" that the toggle documents switch on.
inline tavrix::Event toggle() {
  tavrix::Event e;
  e.name = "t";
  e.type = tavrix::Event::EXTERNAL;
  return e;
}

}  // namespace benchsupport
