// How many processors this process may run on at once now: its affinity
// mask, less where its cgroup's CPU quota grants fewer processors' time.
#pragma once

#include <chrono>
#include <string>

namespace tavrix {
namespace concurrency {

// The processors this process can run on at the same time now: those of the
// calling thread's affinity mask (which a cpuset narrows too), fewer where
// the CPU quota of its cgroup or of one above it (cgroup v2 "cpu.max")
// grants less time than that, in whole processors, at least one. Counted
// again at most every kUsableProcessorsRecount by whichever thread asks
// first after that; otherwise one read of a shared value.
int usableProcessors();

// Whether a thread may poll for work instead of blocking: only while the
// process can run on more than one processor now. On one, a polling thread
// only keeps the thread it waits for from running. `now` saves the caller's
// clock read where it has one.
bool severalProcessors();
bool severalProcessors(std::chrono::steady_clock::time_point now);

// How often the count is taken again: a process moved to fewer processors
// (taskset, a container's new quota) stops polling within this time; the
// count reads a few small files, far too slow to do per event.
constexpr std::chrono::milliseconds kUsableProcessorsRecount{1000};

// The parts of the count, exposed for tests.
namespace processors {

// The cgroup v2 path in the text of /proc/self/cgroup (its line "0::PATH"),
// or the empty string when there is none (cgroup v1 only).
std::string cgroupV2Path(const std::string& selfCgroup);

// Where the cgroup v2 hierarchy is mounted, and the path within it that the
// mount shows as its root, from the text of /proc/self/mountinfo; false when
// no cgroup2 file system is mounted.
bool cgroupV2Mount(const std::string& mountInfo, std::string& mountPoint, std::string& mountRoot);

// Whole processors of time granted by the text of a "cpu.max" file
// ("QUOTA PERIOD" in microseconds, QUOTA "max" for none): at least 1;
// 0 when it sets no limit or cannot be read.
int quotaProcessors(const std::string& cpuMax);

// The least number of processors that the "cpu.max" files of the cgroup at
// `path` and of every cgroup above it grant, in the hierarchy mounted at
// `mountPoint` whose root is `mountRoot`; 0 when none sets a limit.
int cgroupProcessors(const std::string& mountPoint, const std::string& mountRoot,
                     const std::string& path);

// Counts now, from the calling thread's affinity and the process's cgroup.
int countNow();

}  // namespace processors

}  // namespace concurrency
}  // namespace tavrix
