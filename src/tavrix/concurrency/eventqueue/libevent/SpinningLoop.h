// Drives a libevent loop on the calling thread: blocks while idle, but keeps
// polling for a short while after activity, so that work handed over soon
// after is picked up without waking a blocked thread.
#pragma once

#include <atomic>
#include <chrono>

#include "tavrix/concurrency/SpareProcessors.h"

struct event;
struct event_base;

namespace tavrix {

// How long a loop keeps polling after its last activity. Waking a thread
// blocked in the kernel costs tens of microseconds, and an event from one
// interpreter to another passes four such hand-offs. An exchange of events
// with a peer interpreter takes a few hundred microseconds, so a loop that
// polls this long is still polling when the next one comes; an idle loop
// blocks after it and uses no processor time. Polling happens only while
// the machine has processors to spare.
const std::chrono::microseconds kLoopSpin(1000);

// The pollers one exchange between two interpreters keeps going (two send
// queues, two HTTP processors, the server) and one thread to spare.
const int kSpinBudget = 6;

// Runs `base` until `keepRunning` is cleared and the loop is broken (a break
// must then be posted as an event, so that it ends the pass it meets).
// `activity` is a count that others increase when they hand the loop work
// and that the loop's callbacks increase; each change means a pass now and
// extends the polling.
void runSpinning(struct event_base* base, const std::atomic<bool>& keepRunning,
                 const std::atomic<unsigned>& activity);

// Keeps a loop that runs on its own (dispatching until broken) polling for
// kLoopSpin after each poke, through a zero timer that re-arms itself: each
// pass of the loop then looks at the sockets without blocking. For a loop
// whose events only its own thread adds (each pass holds the loop's lock).
// Threads: construction before the loop runs; poke and the timer on the
// loop's thread.
class LoopPoller {
 public:
  explicit LoopPoller(struct event_base* base);
  ~LoopPoller();
  void poke();

 private:
  static void onTimer(int fd, short what, void* self);

  struct event* _timer = nullptr;
  std::chrono::steady_clock::time_point _until;
  bool _armed = false;
};

}  // namespace tavrix
