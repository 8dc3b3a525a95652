// The interpreter's send element, delayed delivery and I/O processor set-up.
#include "tavrix/Interpreter.h"

namespace tavrix {

void Interpreter::send(const dom::Node& element) {}

void Interpreter::delayedSend(void* userdata, std::string eventName) {}

IOProcessor* Interpreter::getIOProcessor(const std::string& type) { return nullptr; }

void Interpreter::setupIOProcessors() {}

}  // namespace tavrix
