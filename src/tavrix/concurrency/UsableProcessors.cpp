// How many processors this process may run on at once now: its affinity
// mask, less where its cgroup's CPU quota grants fewer processors' time.
#include "tavrix/concurrency/UsableProcessors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tavrix {
namespace concurrency {

namespace {

typedef std::chrono::steady_clock Clock;

// The whole of a small file (a /proc or cgroup file), or the empty string.
// Such files are at most a few kilobytes; mountinfo on a host with many
// mounts may be longer, and a bound keeps a hostile one from costing much.
std::string readSmallFile(const std::string& path) {
  static const size_t kMaxSize = 1 << 20;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  ssize_t length;
  while (text.size() < kMaxSize && (length = read(fd, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(length));
  close(fd);
  return text;
}

int affinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The count shared by every thread, and when it is next taken (steady clock
// ticks); 0 until the first count is done, which answers "one processor".
std::atomic<int> counted{0};
std::atomic<int64_t> nextCount{0};

}  // namespace

namespace processors {

std::string cgroupV2Path(const std::string& selfCgroup) {
  std::istringstream lines(selfCgroup);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, 3, "0::") == 0) return line.substr(3);
  return std::string();
}

bool cgroupV2Mount(const std::string& mountInfo, std::string& mountPoint, std::string& mountRoot) {
  // "36 35 0:30 ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE OPTIONS"
  std::istringstream lines(mountInfo);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    after >> type;
    if (type != "cgroup2") continue;
    std::istringstream before(line.substr(0, dash));
    std::string id, parent, device, root, point;
    if (!(before >> id >> parent >> device >> root >> point)) continue;
    mountPoint = point;
    mountRoot = root;
    return true;
  }
  return false;
}

int quotaProcessors(const std::string& cpuMax) {
  std::istringstream fields(cpuMax);
  std::string quota;
  long long period = 0;
  if (!(fields >> quota >> period) || quota == "max" || period <= 0) return 0;
  char* end = nullptr;
  const long long granted = std::strtoll(quota.c_str(), &end, 10);
  if (end == quota.c_str() || *end != '\0' || granted <= 0) return 0;
  return static_cast<int>(std::max(1LL, std::min(granted / period, 1LL << 20)));
}

int cgroupProcessors(const std::string& mountPoint, const std::string& mountRoot,
                     const std::string& path) {
  // The process's path is one from the hierarchy's root; the mount shows
  // the part below mountRoot.
  std::string relative = path;
  if (mountRoot != "/" && !mountRoot.empty()) {
    // The root's own folder or one below it, not a sibling that merely
    // begins with the same letters.
    if (relative.compare(0, mountRoot.size(), mountRoot) != 0) return 0;
    if (relative.size() > mountRoot.size() && relative[mountRoot.size()] != '/' &&
        mountRoot.back() != '/')
      return 0;
    relative = relative.substr(mountRoot.size());
  }
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  int least = 0;
  for (;;) {
    const int granted = quotaProcessors(readSmallFile(mountPoint + relative + "/cpu.max"));
    if (granted > 0 && (least == 0 || granted < least)) least = granted;
    if (relative.empty()) break;
    const size_t slash = relative.rfind('/');
    relative.erase(slash == std::string::npos ? 0 : slash);
  }
  return least;
}

int countNow() {
  int usable = affinityProcessors();
  // Where the hierarchy is mounted does not change while the process runs.
  static std::string mountPoint, mountRoot;
  static const bool mounted =
      cgroupV2Mount(readSmallFile("/proc/self/mountinfo"), mountPoint, mountRoot);
  if (mounted) {
    const std::string path = cgroupV2Path(readSmallFile("/proc/self/cgroup"));
    if (!path.empty()) {
      const int granted = cgroupProcessors(mountPoint, mountRoot, path);
      if (granted > 0) usable = std::min(usable, granted);
    }
  }
  return usable;
}

}  // namespace processors

int usableProcessors() {
  const int64_t now = Clock::now().time_since_epoch().count();
  int64_t next = nextCount.load(std::memory_order_relaxed);
  // One thread counts; the others go on with the count they have.
  if (now >= next &&
      nextCount.compare_exchange_strong(
          next,
          now + std::chrono::duration_cast<Clock::duration>(kUsableProcessorsRecount).count(),
          std::memory_order_relaxed))
    counted.store(processors::countNow(), std::memory_order_relaxed);
  return std::max(1, counted.load(std::memory_order_relaxed));
}

bool severalProcessors(Clock::time_point now) {
  if (now.time_since_epoch().count() < nextCount.load(std::memory_order_relaxed))
    return counted.load(std::memory_order_relaxed) > 1;
  return usableProcessors() > 1;
}

bool severalProcessors() { return severalProcessors(Clock::now()); }

}  // namespace concurrency
}  // namespace tavrix
