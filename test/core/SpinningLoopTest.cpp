// The gate on polling: a machine whose processors have all just been given
// work has none to spare, at once and not only once an average over time
// has caught up.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavrix/concurrency/eventqueue/libevent/SpinningLoop.h"

namespace tavrix {
namespace test {
namespace {

TEST(SpinningLoopConcurrencyTest, ABusyMachineHasNoProcessorsToSpare) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> stop{false};
  std::atomic<unsigned> running{0};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < processors; i++) {
    busy.emplace_back([&] {
      running++;
      while (!stop) {
      }
    });
  }
  while (running < processors) std::this_thread::yield();
  // A thread of its own, so that no earlier answer is remembered.
  bool spare = true;
  std::thread ask([&] { spare = processorsToSpare(); });
  ask.join();
  stop = true;
  for (std::thread& t : busy) t.join();
  EXPECT_FALSE(spare);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
