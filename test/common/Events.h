// Events that tests hand to interpreters and queues.
#pragma once

#include <string>

#include "tavrix/Message.h"

namespace tavrix {
namespace test {

// An external event with only its name set.
inline Event externalEvent(const std::string& name) {
  Event e;
  e.name = name;
  e.type = Event::EXTERNAL;
  return e;
}

}  // namespace test
}  // namespace tavrix
