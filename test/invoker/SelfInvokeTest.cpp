// A chart that invokes itself nests interpreters until the process runs out
// of descriptors or threads: the child that cannot get them fails alone, the
// process goes on, and deleting the top interpreter deletes the whole chain.
// Each shortage is made in a child process with its limit lowered there.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/ResourceLimits.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {
namespace {

const std::string kDir = TAVRIX_TEST_DIR;

class SelfInvokeDeathTest : public ThreadsafeDeathTest {};

struct Shortage {
  const char* name;
  bool (*lower)();  // leaves room for a chain of a few interpreters
};

bool fewDescriptors() { return lowerDescriptorLimit(150); }
bool fewThreads() { return lowerThreadLimit(40); }

const Shortage kShortages[] = {{"descriptors", fewDescriptors}, {"threads", fewThreads}};

void invokeItselfUntilShort(const Shortage& shortage) {
  LogCapture log;
  if (!shortage.lower()) failChild(2, "the limit could not be lowered");
  std::unique_ptr<Interpreter> top(Interpreter::fromURI(kDir + "/self_invoking.scxml"));
  if (!top->start()) failChild(2, "the top interpreter did not start");
  // The chain grows by one interpreter at a time, each on its own thread,
  // until one cannot be had.
  for (int i = 0; i < 6000 && !log.contains("The interpreter cannot", google::GLOG_ERROR); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!log.contains("The interpreter cannot", google::GLOG_ERROR))
    failChild(3, "no nested interpreter failed to start");
  top.reset();
  _exit(0);
}

TEST_F(SelfInvokeDeathTest, ASelfInvokingChartStopsAtTheLimitAndIsDeletedWhole) {
  for (const Shortage& shortage : kShortages) {
    SCOPED_TRACE(shortage.name);
    if (shortage.lower == fewThreads && !canLowerThreadLimit()) {
      std::cout << "thread shortage skipped: the thread limit binds only when run as root\n";
      continue;
    }
    EXPECT_EXIT(invokeItselfUntilShort(shortage), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
