// A libevent loop that polls briefly after activity before it blocks.
#include "tavrix/concurrency/eventqueue/libevent/SpinningLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <event2/event.h>

#include "tavrix/concurrency/SpinningLock.h"
#include "tavrix/concurrency/UsableProcessors.h"

namespace tavrix {

namespace {

typedef std::chrono::steady_clock Clock;

// Time between two non-blocking passes while nothing is counted: each pass
// holds the loop's lock, which threads adding events need, so the loop
// polls the count in between and looks at its sockets only this often.
const std::chrono::microseconds kPollGap(10);

// A gap this long between two polls means the thread lost its processor:
// no processor is idle, and polling on would only keep others from working.
const std::chrono::microseconds kPreempted(50);

// How often a thread looks again at the machine's load.
const std::chrono::milliseconds kLoadCheckInterval(100);

// Threads of this process polling right now (they count as runnable).
std::atomic<int> pollingThreads{0};

// Counts the calling thread as polling while it lives.
class Polling {
 public:
  Polling() { pollingThreads.fetch_add(1, std::memory_order_relaxed); }
  ~Polling() { pollingThreads.fetch_sub(1, std::memory_order_relaxed); }
  Polling(const Polling&) = delete;
  Polling& operator=(const Polling&) = delete;
};

// The number of threads runnable on the machine right now (the fourth field
// of /proc/loadavg, "runnable/total"), or -1.
int runnableThreads() {
  int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  ssize_t length = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (length <= 0) return -1;
  text[length] = '\0';
  // "0.47 2.41 5.28 3/512 12345": the number before the slash.
  const char* slash = strchr(text, '/');
  if (slash == nullptr) return -1;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == slash) return -1;
  return atoi(digits);
}

}  // namespace

bool processorsToSpare() {
  static const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  thread_local Clock::time_point checked;
  thread_local bool spare = false;
  const Clock::time_point now = Clock::now();
  if (!concurrency::severalProcessors(now)) return false;
  if (checked != Clock::time_point() && now - checked < kLoadCheckInterval) return spare;
  checked = now;
  const int runnable = runnableThreads();
  if (runnable >= 0) {
    const int others = runnable - pollingThreads.load(std::memory_order_relaxed);
    spare = others + kSpinBudget <= processors;
  } else {
    double load = 0;
    spare = getloadavg(&load, 1) == 1 && load + kSpinBudget <= processors;
  }
  return spare;
}

void runSpinning(struct event_base* base, const std::atomic<bool>& keepRunning,
                 const std::atomic<unsigned>& activity) {
  while (keepRunning) {
    // Blocks until something is active and runs it.
    event_base_loop(base, EVLOOP_ONCE | EVLOOP_NO_EXIT_ON_EMPTY);
    if (!processorsToSpare()) continue;
    Polling polling;
    unsigned seen = activity.load(std::memory_order_relaxed);
    Clock::time_point now = Clock::now();
    Clock::time_point until = now + kLoopSpin;
    bool preempted = false;
    while (keepRunning && !preempted) {
      event_base_loop(base, EVLOOP_NONBLOCK);
      now = Clock::now();
      const Clock::time_point nextPass = now + kPollGap;
      unsigned current;
      while ((current = activity.load(std::memory_order_relaxed)) == seen && now < nextPass &&
             now < until) {
        concurrency::cpuRelax();
        Clock::time_point last = now;
        now = Clock::now();
        if (now - last > kPreempted) {
          preempted = true;
          break;
        }
      }
      if (current != seen) {
        seen = current;
        // Work that keeps coming must not keep the thread polling on a
        // machine that has meanwhile become busy.
        if (!processorsToSpare()) break;
        until = now + kLoopSpin;
      } else if (now >= until) {
        break;
      }
    }
  }
}

LoopPoller::LoopPoller(struct event_base* base)
    : _timer(evtimer_new(base, &LoopPoller::onTimer, this)) {}

LoopPoller::~LoopPoller() {
  if (_timer != nullptr) event_free(_timer);
  if (_armed) pollingThreads.fetch_sub(1, std::memory_order_relaxed);
}

void LoopPoller::poke() {
  _until = Clock::now() + kLoopSpin;
  if (_armed || _timer == nullptr || !processorsToSpare()) return;
  static const struct timeval kNow = {0, 0};
  _armed = event_add(_timer, &kNow) == 0;
  if (_armed) pollingThreads.fetch_add(1, std::memory_order_relaxed);
}

void LoopPoller::onTimer(int, short, void* self) {
  LoopPoller* poller = static_cast<LoopPoller*>(self);
  static const struct timeval kNow = {0, 0};
  // Requests that keep coming extend the polling, but only while the
  // machine still has processors to spare.
  poller->_armed = Clock::now() < poller->_until && processorsToSpare() &&
                   event_add(poller->_timer, &kNow) == 0;
  if (!poller->_armed) pollingThreads.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace tavrix
