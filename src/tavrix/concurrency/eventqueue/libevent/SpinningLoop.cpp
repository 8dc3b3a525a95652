// A libevent loop that polls briefly after activity before it blocks.
#include "tavrix/concurrency/eventqueue/libevent/SpinningLoop.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <event2/event.h>

#include "tavrix/concurrency/SpinningLock.h"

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
const std::chrono::milliseconds kLoadCheckInterval(250);

}  // namespace

bool processorsToSpare() {
  static const double processors = std::max(1u, std::thread::hardware_concurrency());
  thread_local Clock::time_point checked;
  thread_local bool spare = false;
  const Clock::time_point now = Clock::now();
  if (now - checked < kLoadCheckInterval) return spare;
  checked = now;
  double load = 0;
  spare = getloadavg(&load, 1) == 1 && load + 1 < processors;
  return spare;
}

void runSpinning(struct event_base* base, const std::atomic<bool>& keepRunning,
                 const std::atomic<unsigned>& activity) {
  while (keepRunning) {
    // Blocks until something is active and runs it.
    event_base_loop(base, EVLOOP_ONCE | EVLOOP_NO_EXIT_ON_EMPTY);
    if (!processorsToSpare()) continue;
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
}

void LoopPoller::poke() {
  _until = Clock::now() + kLoopSpin;
  if (_armed || _timer == nullptr || !processorsToSpare()) return;
  static const struct timeval kNow = {0, 0};
  _armed = event_add(_timer, &kNow) == 0;
}

void LoopPoller::onTimer(int, short, void* self) {
  LoopPoller* poller = static_cast<LoopPoller*>(self);
  static const struct timeval kNow = {0, 0};
  poller->_armed = Clock::now() < poller->_until && event_add(poller->_timer, &kNow) == 0;
}

}  // namespace tavrix
