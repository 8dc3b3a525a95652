// The blocking queue: order, blocking pops, one element per consumer, copies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tavrix/Message.h"
#include "tavrix/concurrency/BlockingQueue.h"

namespace tavrix {
namespace {

using concurrency::BlockingQueue;
using namespace std::chrono_literals;

TEST(BlockingQueue, ElementsLeaveInTheOrderPushed) {
  BlockingQueue<int> queue;
  for (int i = 0; i < 1000; ++i) queue.push(i);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(i, queue.pop());
}

// The event is changed after the push in a plain string, in a nested compound entry and in sendid,
// so a queue that shared any of these with the caller would hand out "changed".
TEST(BlockingQueue, PoppedEventIsAnIndependentCopy) {
  BlockingQueue<Event> queue;
  Event e;
  e.name = "ping";
  e.type = Event::EXTERNAL;
  e.sendid = "s";
  e.invokeid = "i";
  e.compound["k"] = Data("v", Data::VERBATIM);
  queue.push(e);
  e.name = "changed";
  e.compound["k"].atom = "changed";
  e.sendid = "changed";

  Event out = queue.pop();
  EXPECT_EQ("ping", out.name);
  EXPECT_EQ(Event::EXTERNAL, out.type);
  EXPECT_EQ("s", out.sendid);
  EXPECT_EQ("i", out.invokeid);
  EXPECT_EQ("v", out.compound["k"].atom);
}

TEST(BlockingQueueConcurrency, PopBlocksUntilAPush) {
  BlockingQueue<Event> queue;
  std::atomic<bool> returned{false};
  Event got;
  std::thread consumer([&] {
    got = queue.pop();
    returned = true;
  });
  // Gives the consumer time to reach pop on the empty queue; a pop that did not block would have
  // set the flag by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  Event e;
  e.name = "wake";
  queue.push(e);
  // The join orders the consumer's write to the plain variable got before the read below.
  consumer.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ("wake", got.name);
}

TEST(BlockingQueueConcurrency, OnePushReleasesExactlyOneOfTwoConsumers) {
  BlockingQueue<int> queue;
  std::atomic<int> returned{0};
  std::vector<int> got(2, -1);
  std::vector<std::thread> consumers;
  for (int i = 0; i < 2; ++i)
    consumers.emplace_back([&, i] {
      got[i] = queue.pop();
      returned.fetch_add(1);
    });
  std::this_thread::sleep_for(50ms);
  queue.push(7);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (returned.load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  // The loop above ends at the first return, so this extra wait gives a wrongly released second
  // consumer time to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(1, returned.load());

  queue.push(8);
  for (std::thread& t : consumers) t.join();
  // Which consumer got which element is open, but the sum is 7 + 8 = 15 either way; an unserved
  // slot would still hold -1.
  EXPECT_EQ(15, got[0] + got[1]);
}

TEST(BlockingQueueConcurrency, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4, kConsumers = 3, kEach = 5000;
  BlockingQueue<int> queue;
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      for (;;) {
        int v = queue.pop();
        if (v < 0) return;
        received[c].push_back(v);
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      // Values are unique and name their producer: p = 2, i = 10 gives 10010, and 10010 / 5000 is
      // 2 again.
      for (int i = 0; i < kEach; ++i) queue.push(p * kEach + i);
    });
  for (std::thread& t : producers) t.join();
  // Pushed only after the producers are joined, so the end marks queue behind all real elements.
  // Each consumer returns on its first -1, so one mark per consumer ends them all.
  for (int c = 0; c < kConsumers; ++c) queue.push(-1);
  for (std::thread& t : threads) t.join();

  std::vector<int> count(kProducers * kEach, 0);
  for (const auto& values : received) {
    // Each consumer sees every producer's elements in the order pushed.
    std::vector<int> last(kProducers, -1);
    for (int v : values) {
      ++count[v];
      EXPECT_LT(last[v / kEach], v);
      last[v / kEach] = v;
    }
  }
  for (int n : count) ASSERT_EQ(1, n);
}

}  // namespace
}  // namespace tavrix
