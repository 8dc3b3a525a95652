// The processor's pending sends: a request is taken with every one handed
// over before it, oldest first; a request handed over again under a
// pending id replaces the earlier one at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrix/ioprocessor/basichttp/libevent/PendingSends.h"

namespace tavrix {
namespace test {
namespace {

TEST(PendingSendsTest, TakingARequestTakesTheEarlierOnesInOrder) {
  struct Step {
    const char* take;
    std::vector<std::string> taken;  // the records, in order
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> puts;  // id, record
    std::vector<Step> takes;
  } cases[] = {
      {"in order", {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}}},
      {"the last callback first", {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       {{"c", {"1", "2", "3"}}, {"a", {}}, {"b", {}}}},
      {"a callback in the middle", {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       {{"b", {"1", "2"}}, {"a", {}}, {"c", {"3"}}}},
      {"a replaced id moves to the end", {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       {{"b", {"2"}}, {"a", {"3"}}}},
      {"a replaced id taken with the later ones", {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}},
       {{"c", {"2", "3", "4"}}, {"a", {}}}},
      {"an id never handed over", {{"a", "1"}}, {{"x", {}}, {"a", {"1"}}}},
  };
  for (const Case& c : cases) {
    PendingSends<std::string> pending;
    for (const auto& put : c.puts) pending.put(put.first, put.second);
    for (const Step& step : c.takes) {
      std::vector<std::string> taken;
      for (const auto& entry : pending.takeUpTo(step.take)) taken.push_back(entry.second);
      EXPECT_EQ(taken, step.taken) << c.what << ", taking " << step.take;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace tavrix
