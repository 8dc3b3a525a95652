// Numbered paths: the index must hand out exactly what a scan of the
// registry for name, name2, name3, ... would, whatever was given up before.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrix/ioprocessor/basichttp/libevent/PathNumbering.h"

namespace tavrix {
namespace {

// The rule written out as the plain scan.
std::string scanFor(const std::string& base, const std::set<std::string>& taken) {
  unsigned int number = 1;
  while (taken.count(PathNumbering::candidate(base, number))) number++;
  return PathNumbering::candidate(base, number);
}

struct Registry {
  std::string claim(const std::string& base) {
    std::string path =
        numbering.claim(base, [this](const std::string& p) { return taken.count(p) > 0; });
    taken.insert(path);
    return path;
  }
  void release(std::string path) {  // a copy: it may be an element of `taken`
    taken.erase(path);
    numbering.release(path);
  }
  PathNumbering numbering;
  std::set<std::string> taken;
};

TEST(PathNumberingTest, NumbersFromTheSecondOnAndReusesTheLowestGivenUp) {
  Registry r;
  struct Step {
    const char* release;  // given up first, when set
    const char* base;
    const char* expected;
  } steps[] = {
      {nullptr, "x", "x"},   {nullptr, "x", "x2"},  {nullptr, "x", "x3"},
      {nullptr, "x", "x4"},  {"x3", "x", "x3"},     {"x2", "x", "x2"},
      {"x", "x", "x"},       {nullptr, "x", "x5"},  {"x4", "y", "y"},
      {nullptr, "x", "x4"},  {nullptr, "x", "x6"},
  };
  for (const Step& s : steps) {
    if (s.release) r.release(s.release);
    EXPECT_EQ(r.claim(s.base), s.expected) << (s.release ? s.release : "") << " " << s.base;
  }
}

TEST(PathNumberingTest, PathsOfOtherNamesThatLookLikeCandidatesAreSkippedAndFreed) {
  Registry r;
  EXPECT_EQ(r.claim("x1"), "x1");
  EXPECT_EQ(r.claim("x1"), "x12");  // also the twelfth candidate of x
  EXPECT_EQ(r.claim("x2"), "x2");   // the second candidate of x
  std::vector<std::string> xs;
  for (int i = 0; i < 11; i++) xs.push_back(r.claim("x"));
  EXPECT_EQ(xs.front(), "x");
  EXPECT_EQ(xs[1], "x3");
  EXPECT_EQ(xs.back(), "x13");
  r.release("x12");
  r.release("x2");
  EXPECT_EQ(r.claim("x"), "x2");
  EXPECT_EQ(r.claim("x"), "x12");
  EXPECT_EQ(r.claim("x"), "x14");
  EXPECT_EQ(r.claim("x1"), "x15");
}

TEST(PathNumberingTest, AgreesWithTheScanOverRandomClaimsAndReleases) {
  const std::vector<std::string> bases = {"a", "a1", "a12", "a2", "b", "a0", "a01"};
  Registry r;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; step++) {
    if (!r.taken.empty() && random() % 5 < 2) {
      auto it = r.taken.begin();
      std::advance(it, random() % r.taken.size());
      r.release(*it);
    } else {
      const std::string& base = bases[random() % bases.size()];
      std::string expected = scanFor(base, r.taken);
      ASSERT_EQ(r.claim(base), expected) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace tavrix
