// An I/O processor for tests that records every request delivered to it, by
// the name of the sending interpreter. Registered for the whole test program
// under "x-test-recorder" (and, to show a type that cannot be published,
// under "x-test'quote").
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "tavrix/Message.h"

namespace tavrix {
namespace test {

extern const char* const RECORDER_TYPE;

// The requests recorded so far for the interpreter of that name.
std::vector<SendRequest> recorded(const std::string& interpreterName);
// The threads on which those requests were delivered, in the same order.
std::vector<std::thread::id> deliveryThreads(const std::string& interpreterName);
// Waits until `count` requests are recorded for that interpreter.
bool waitRecorded(const std::string& interpreterName, size_t count, int timeoutMs);

}  // namespace test
}  // namespace tavrix
