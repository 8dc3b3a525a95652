// Lowers this process's limits on descriptors or threads, for tests that run
// out of them in a child process of their own (a death test).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tavrix {
namespace test {

// Death tests whose child runs the test program again from the start, so
// that it makes its own server and threads rather than sharing the parent's.
class ThreadsafeDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends a death test's child with `code`, the reason on standard error.
[[noreturn]] inline void failChild(int code, const std::string& why) {
  std::string line = why + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  _exit(code);
}

// The descriptors this process holds now.
inline size_t openDescriptors() {
  size_t n = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
  return n > 0 ? n - 1 : 0;  // the iterator's own
}

// The descriptors in use below the limit, found without opening one (the
// table may be full).
inline size_t descriptorsInUse() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  size_t n = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd) n += fcntl(static_cast<int>(fd), F_GETFD) != -1;
  return n;
}

// Whether one more descriptor could be had now.
inline bool aDescriptorIsFree() {
  int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fd = fcntl(2, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The threads this process runs now.
inline size_t threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 8, "Threads:") == 0) return std::stoul(line.substr(8));
  return 0;
}

// Leaves `more` descriptors free beyond those open now.
inline bool lowerDescriptorLimit(size_t more) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = openDescriptors() + more;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Whether lowerThreadLimit can work here: the thread limit binds only an
// unprivileged user, and only root can become one.
inline bool canLowerThreadLimit() { return geteuid() == 0; }

// Lets the process make at most `more` threads beyond those it runs now
// (fewer when other processes of the unprivileged user run). Root's threads
// are not bound by the limit, so the process first becomes the user nobody;
// it stays readable through /proc.
inline bool lowerThreadLimit(size_t more) {
  if (!canLowerThreadLimit()) return false;
  const rlim_t allowed = threadsNow() + more;
  if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
      setresuid(65534, 65534, 65534) != 0)
    return false;
  prctl(PR_SET_DUMPABLE, 1);
  struct rlimit limit = {allowed, allowed};
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

}  // namespace test
}  // namespace tavrix
