// Records handed over through a guarded map: what goes in comes out once,
// a record under a pending key replaces it, and a sender and a taker on two
// threads lose nothing.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tavrix/concurrency/PendingRecords.h"

namespace tavrix {
namespace {

using concurrency::putPending;
using concurrency::takePending;

// takePending gives back the map entry itself, key and value together, and removes it from the
// map. An empty result means that nothing was pending, so the second take of a and the take of
// none both come back empty, and neither adds an entry: b alone remains.
TEST(PendingRecords, TakeHandsOverWhatWasPutOnce) {
  std::map<std::string, std::string> records;
  std::mutex mutex;
  putPending(records, mutex, std::string("a"), std::string("first"));
  putPending(records, mutex, std::string("b"), std::string("second"));

  auto taken = takePending(records, mutex, std::string("a"));
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.key(), "a");
  EXPECT_EQ(taken.mapped(), "first");
  EXPECT_TRUE(takePending(records, mutex, std::string("a")).empty());
  EXPECT_TRUE(takePending(records, mutex, std::string("none")).empty());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("b"), "second");
}

// The later put wins and the earlier record is gone, so a key stands for at most one pending
// record.
TEST(PendingRecords, PuttingAPendingKeyReplacesItsRecord) {
  std::map<std::string, std::string> records;
  std::mutex mutex;
  putPending(records, mutex, std::string("id"), std::string("old"));
  putPending(records, mutex, std::string("id"), std::string("new"));
  ASSERT_EQ(records.size(), 1u);
  auto taken = takePending(records, mutex, std::string("id"));
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.mapped(), "new");
  EXPECT_TRUE(records.empty());
}

// The taker asks for keys 0 to 19999 in order, while the sender may be ahead or behind.
TEST(PendingRecordsConcurrency, ASenderAndATakerLoseNothing) {
  std::map<int, std::string> records;
  std::mutex mutex;
  const int kRecords = 20000;
  std::thread sender([&] {
    for (int i = 0; i < kRecords; ++i) putPending(records, mutex, i, std::to_string(i));
  });
  int taken = 0;
  for (int i = 0; i < kRecords; ++i) {
    for (;;) {
      auto record = takePending(records, mutex, i);
      // Empty here means that key i has not been put yet, so the taker yields and asks again for
      // the same key.
      if (record.empty()) {
        std::this_thread::yield();
        continue;
      }
      EXPECT_EQ(record.mapped(), std::to_string(i));
      ++taken;
      break;
    }
  }
  // The join must come before the map is read without the mutex.
  sender.join();
  EXPECT_EQ(taken, kRecords);
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace tavrix
