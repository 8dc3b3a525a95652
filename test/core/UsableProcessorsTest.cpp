// The count of processors the process may use, from its affinity mask and
// its cgroup's CPU quota, and the rule that nothing polls on one processor.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tavrix/concurrency/SpareProcessors.h"
#include "tavrix/concurrency/SpinWait.h"
#include "tavrix/concurrency/UsableProcessors.h"

namespace tavrix {
namespace test {
namespace {

using namespace concurrency::processors;

TEST(UsableProcessorsTest, QuotaInWholeProcessors) {
  struct Case {
    const char* cpuMax;
    int processors;
  } cases[] = {
      {"max 100000\n", 0},   {"200000 100000\n", 2}, {"150000 100000\n", 1},
      {"50000 100000\n", 1}, {"1600000 100000", 16}, {"", 0},
      {"garbage\n", 0},      {"100000 0\n", 0},      {"-5 100000\n", 0},
      {"12x 100000\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.processors, quotaProcessors(c.cpuMax)) << c.cpuMax;
}

TEST(UsableProcessorsTest, CgroupPathAndMountFromProcTexts) {
  EXPECT_EQ("/user.slice/a.scope", cgroupV2Path("0::/user.slice/a.scope\n"));
  EXPECT_EQ("/", cgroupV2Path("9:name=systemd:/\n4:memory:/x\n1:cpu:/\n0::/\n"));
  EXPECT_EQ("", cgroupV2Path("4:memory:/x\n1:cpu,cpuacct:/\n"));

  std::string point, root;
  // A host that mounts both versions, the second under "unified".
  EXPECT_TRUE(cgroupV2Mount(
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:5 - cgroup2 cgroup2 rw\n",
      point, root));
  EXPECT_EQ("/sys/fs/cgroup/unified", point);
  EXPECT_EQ("/", root);
  EXPECT_TRUE(cgroupV2Mount(
      "30 23 0:26 /docker/abc /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n",
      point, root));
  EXPECT_EQ("/sys/fs/cgroup", point);
  EXPECT_EQ("/docker/abc", root);
  EXPECT_FALSE(cgroupV2Mount("37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
                             point, root));
}

// A hierarchy laid out in a temporary folder: the least quota on the way up
// from the process's cgroup counts, and cgroups without one do not.
TEST(UsableProcessorsTest, LeastQuotaOnThePathUp) {
  char folder[] = "/tmp/tavrix-cgroup-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string top = folder;
  auto write = [&](const std::string& dir, const std::string& cpuMax) {
    mkdir((top + dir).c_str(), 0700);
    if (!cpuMax.empty()) std::ofstream(top + dir + "/cpu.max") << cpuMax;
  };
  write("/a", "300000 100000\n");
  write("/a/b", "max 100000\n");
  write("/a/b/c", "100000 100000\n");
  write("/d", "");
  write("/d/e", "800000 100000\n");
  struct Case {
    const char* root;
    const char* path;
    int processors;
  } cases[] = {
      {"/", "/a/b", 3},         {"/", "/a/b/", 3},     {"/", "/a/b/c", 1},
      {"/", "/d", 0},           {"/", "/d/e", 8},      {"/", "/", 0},
      {"/", "/missing/x", 0},   {"/x", "/x/a/b", 3},   {"/x", "/y/a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.processors, cgroupProcessors(top, c.root, c.path)) << c.root << " " << c.path;
  // A sibling whose name begins with the root's is not below it: read as if
  // it were, its path would land beside the mount and find /a's quota.
  EXPECT_EQ(0, cgroupProcessors(top + "/a", "/x", "/xb/c"));
  std::filesystem::remove_all(top);
}

TEST(UsableProcessorsTest, CountIsAtMostTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
  const int usable = concurrency::usableProcessors();
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, CPU_COUNT(&set));
  EXPECT_EQ(usable > 1, concurrency::severalProcessors());
}

// In a process of its own that may run on one processor only, a bounded
// wait does not poll and the polling loops find no processor to spare.
TEST(UsableProcessorsTest, OnOneProcessorNothingPolls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0) std::_Exit(2);
        long looks = 0;
        concurrency::spinUntil(
            [&] {
              ++looks;
              return false;
            },
            std::chrono::microseconds(5000));
        const bool spare = processorsToSpare();
        std::_Exit(looks <= 2 && !spare ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
