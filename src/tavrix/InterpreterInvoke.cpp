// The interpreter's invoke element: starting and cancelling invocations.
#include "tavrix/Interpreter.h"

namespace tavrix {

void Interpreter::invoke(const dom::Node& element) {}

void Interpreter::cancelInvoke(const dom::Node& element) {}

}  // namespace tavrix
