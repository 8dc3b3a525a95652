// Making libevent loops behind a look at the free descriptors.
#include "tavrix/concurrency/eventqueue/libevent/EventLoops.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <event2/event.h>
#include <event2/thread.h>
#include <glog/logging.h>

namespace tavrix {

namespace {

// The most descriptors one new loop takes: the epoll descriptor, a timer
// descriptor for precise timers, the two ends of the signal pipe and the
// descriptor that wakes the loop from other threads.
const size_t kLoopDescriptors = 5;

// Free descriptors that must be left after the new loops: what other threads
// open between the look and libevent's creation is not covered by the lock,
// and the loop's owner soon opens sockets of its own on it.
const size_t kSpareDescriptors = 16;

std::mutex& loopMutex() {
  static std::mutex mutex;
  return mutex;
}

// libevent's locking must be on before the first loop so that events can be
// added and removed from threads other than the loop's.
void useThreadLocking() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

// Whether `count` descriptors can be had now: takes that many (copies of
// one descriptor kept open for this) and gives them back. Under loopMutex.
bool descriptorsFree(size_t count) {
  static int probe = -1;
  if (probe < 0) {
    probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return false;
  }
  std::vector<int> taken;
  taken.reserve(count);
  while (taken.size() < count) {
    int fd = fcntl(probe, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  const bool enough = taken.size() == count;
  for (int fd : taken) close(fd);
  return enough;
}

}  // namespace

struct event_base* newEventLoop(struct event_config* config) {
  useThreadLocking();
  std::lock_guard<std::mutex> lock(loopMutex());
  if (!descriptorsFree(kLoopDescriptors + kSpareDescriptors)) {
    LOG(ERROR) << "Could not create the event loop: too few file descriptors are free";
    return nullptr;
  }
  return config != nullptr ? event_base_new_with_config(config) : event_base_new();
}

bool eventLoopsAffordable(size_t loops) {
  std::lock_guard<std::mutex> lock(loopMutex());
  return descriptorsFree(loops * kLoopDescriptors + kSpareDescriptors);
}

}  // namespace tavrix
