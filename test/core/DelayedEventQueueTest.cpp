// The delayed event queue: timing, order, replacement, cancellation, stop and
// destruction, and a stress run of adds, replaces and cancels against firing
// timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavrix/concurrency/eventqueue/libevent/DelayedEventQueue.h"

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so 4.9 ms counts as 4; callers that compare against a delay allow a
// few milliseconds of slack.
long msSince(Clock::time_point start, Clock::time_point end) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// Collects the callbacks that ran, with their ids and times.
struct Recorder {
  struct Fired {
    std::string id;
    std::string tag;
    Clock::time_point at;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Fired> fired;

  void add(const std::string& id, const std::string& tag) {
    std::lock_guard<std::mutex> lock(mutex);
    // The time is taken under the lock, so the order of entries is also the order of their times.
    fired.push_back({id, tag, Clock::now()});
    changed.notify_all();
  }
  // Returns true at once when n callbacks have already run, and false only when the limit passes
  // first. More than n also satisfies it, so tests that need an exact number compare the size
  // afterwards.
  bool waitFor(size_t n, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return fired.size() >= n; });
  }
  // Hands out a copy, so a test can walk the entries without the lock while the worker may still
  // add more.
  std::vector<Fired> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired.size();
  }
};

void recordFirst(void* userData, const std::string eventId) {
  static_cast<Recorder*>(userData)->add(eventId, "first");
}
void recordSecond(void* userData, const std::string eventId) {
  static_cast<Recorder*>(userData)->add(eventId, "second");
}

// Ends the process when a block runs longer than its limit: a hang is a
// failure that no later check could report.
class Watchdog {
 public:
  // The thread starts in the constructor body, when the mutex, the condition and the flag it uses
  // are already initialised.
  explicit Watchdog(std::chrono::seconds limit, const char* what) : _what(what) {
    _thread = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(_mutex);
      // The wait yields the flag's value, so the branch is entered only when the limit passed and
      // the destructor has not yet set it. The abort ends the whole test program, not just the
      // current test.
      if (!_done.wait_for(lock, limit, [this] { return _finished; })) {
        std::fprintf(stderr, "hang: %s did not finish in time\n", _what);
        std::abort();
      }
    });
  }
  // The inner block releases the mutex before the join. The watching thread must take it again to
  // leave its wait, so joining with the lock held would hang. Setting the flag under the lock
  // keeps the change from slipping in between that thread's check and its sleep.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _finished = true;
    }
    _done.notify_all();
    _thread.join();
  }

 private:
  // Only the pointer is kept, so the text must outlive the watchdog; the tests pass string
  // literals.
  const char* _what;
  std::mutex _mutex;
  std::condition_variable _done;
  bool _finished = false;
  std::thread _thread;
};

TEST(DelayedEventQueue, DelayIsSplitIntoSecondsAndMicroseconds) {
  // Declared before the queue and therefore destroyed after it, because callbacks write into it
  // through the pointer handed over as userData.
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  const Clock::time_point start = Clock::now();
  // The values lie on both sides of one second: 1500 is 1 s and 500000 µs, 1001 is 1 s and 1000
  // µs, 999 is 0 s and 999000 µs. They are added longest first, so the order of adding does not
  // match the order of firing.
  const long delays[] = {1500, 1001, 999, 250};
  for (long d : delays)
    queue.addEvent("d" + std::to_string(d), recordFirst, static_cast<uint32_t>(d), &recorder);
  ASSERT_TRUE(recorder.waitFor(4));
  for (const Recorder::Fired& f : recorder.snapshot()) {
    // The id carries the delay: "d1500" without its first character gives 1500.
    long delay = std::stol(f.id.substr(1));
    long elapsed = msSince(start, f.at);
    // Losing the seconds would fire the 1500 ms timer after 500 ms, and losing the remainder after
    // 1000 ms; both fall below 1495. The upper bound catches a whole second too many while leaving
    // room for a busy machine.
    EXPECT_GE(elapsed, delay - 5) << f.id;
    EXPECT_LT(elapsed, delay + 900) << f.id;
  }
  queue.stop();
}

TEST(DelayedEventQueue, TimerNeverFiresBeforeItsDelay) {
  // Measured from before each addEvent, so no firing may come early, not
  // even by the few milliseconds of a coarse clock.
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  std::map<std::string, Clock::time_point> added;
  for (int i = 0; i < 30; ++i) {
    std::string id = "e" + std::to_string(20 + i);
    // Taken before the add, so the time spent inside addEvent counts towards the elapsed time and
    // cannot make a correct timer look early.
    added[id] = Clock::now();
    queue.addEvent(id, recordFirst, 20 + i, &recorder);
    // A step that is not a whole number of milliseconds makes the adds fall at varying points
    // within a millisecond, where rounding of the current time would show.
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  ASSERT_TRUE(recorder.waitFor(30));
  for (const Recorder::Fired& f : recorder.snapshot()) {
    long delay = std::stol(f.id.substr(1));
    // Compared in microseconds without slack: for "e20" an elapsed time of 19999 µs fails and
    // 20000 µs passes.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(f.at - added[f.id]);
    EXPECT_GE(elapsed.count(), delay * 1000) << f.id;
  }
  queue.stop();
}

TEST(DelayedEventQueue, ZeroDelayFiresAtOnce) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  const Clock::time_point start = Clock::now();
  queue.addEvent("now", recordFirst, 0, &recorder);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_LT(msSince(start, recorder.snapshot()[0].at), 500);
  EXPECT_EQ("now", recorder.snapshot()[0].id);
}

TEST(DelayedEventQueue, TimersAddedBeforeStartFireOnceItRuns) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.addEvent("early", recordFirst, 0, &recorder);
  // The zero delay has long passed by now, so the count of 0 shows that nothing runs before start,
  // and the later wait shows that the timer was kept.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(0u, recorder.count());
  queue.start();
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ("early", recorder.snapshot()[0].id);
}

// Expects the entry at index i to be the timer with delay i * step: with step 50, index 3 must be
// "event150", no earlier than 145 ms after start. Start has to be taken before the first add. The
// size is checked for equality because waitFor also accepts more than n.
void expectFiredInDelayOrder(Recorder& recorder, size_t n, Clock::time_point start,
                             long step) {
  ASSERT_TRUE(recorder.waitFor(n, 20000ms));
  std::vector<Recorder::Fired> fired = recorder.snapshot();
  ASSERT_EQ(n, fired.size());
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ("event" + std::to_string(i * step), fired[i].id);
    EXPECT_GE(msSince(start, fired[i].at), static_cast<long>(i * step) - 5);
  }
}

TEST(DelayedEventQueue, CallbacksRunInTheOrderOfTheirDelays) {
  // Added in a shuffled order so that only the delays decide.
  std::vector<int> steps;
  for (int i = 0; i <= 10; ++i) steps.push_back(i);
  // The fixed seed gives the same order of adds on each run with the same library, so a failure
  // can be repeated.
  std::shuffle(steps.begin(), steps.end(), std::mt19937(7));
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  const Clock::time_point start = Clock::now();
  for (int i : steps)
    queue.addEvent("event" + std::to_string(i * 50), recordFirst,
                   static_cast<uint32_t>(i * 50), &recorder);
  expectFiredInDelayOrder(recorder, 11, start, 50);
}

// Timers due at the same time, or so close together that a coarse clock
// takes them for equal, fire in the order in which they were added.
TEST(DelayedEventQueue, EqualDelaysFireInTheOrderAdded) {
  const uint32_t delays[] = {0, 1, 30};
  for (uint32_t delay : delays) {
    for (int round = 0; round < 5; ++round) {
      Recorder recorder;
      DelayedEventQueue queue;
      queue.start();
      const int n = 200;
      for (int i = 0; i < n; ++i)
        queue.addEvent("t" + std::to_string(i), recordFirst, delay, &recorder);
      ASSERT_TRUE(recorder.waitFor(n));
      std::vector<Recorder::Fired> fired = recorder.snapshot();
      std::vector<std::string> expected, got;
      for (int i = 0; i < n; ++i) expected.push_back("t" + std::to_string(i));
      for (const Recorder::Fired& f : fired) got.push_back(f.id);
      ASSERT_EQ(expected, got) << "delay " << delay << ", round " << round;
    }
  }
}

// Adds from several threads at once: each thread's timers fire in the order
// that thread added them, and where the adds are known to follow one another
// (the test serialises them itself) all timers fire in that order.
TEST(DelayedEventQueueConcurrency, EqualDelaysFromSeveralThreadsFireInTheOrderAdded) {
  constexpr int kThreads = 4, kEach = 100;
  for (bool serialised : {false, true}) {
    for (uint32_t delay : {0u, 20u}) {
      Recorder recorder;
      DelayedEventQueue queue;
      queue.start();
      std::mutex addMutex;
      std::vector<std::string> added;  // in the order of the adds, when serialised
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          ready++;
          while (ready < kThreads) {
          }
          for (int i = 0; i < kEach; ++i) {
            std::string id = std::to_string(t) + ":" + std::to_string(i);
            if (serialised) {
              std::lock_guard<std::mutex> lock(addMutex);
              queue.addEvent(id, recordFirst, delay, &recorder);
              added.push_back(id);
            } else {
              queue.addEvent(id, recordFirst, delay, &recorder);
            }
          }
        });
      }
      for (std::thread& th : threads) th.join();
      ASSERT_TRUE(recorder.waitFor(kThreads * kEach));
      std::vector<std::string> got;
      for (const Recorder::Fired& f : recorder.snapshot()) got.push_back(f.id);
      const std::string what = std::string(serialised ? "serialised" : "free") +
                               ", delay " + std::to_string(delay);
      if (serialised) {
        ASSERT_EQ(added, got) << what;
      } else {
        std::vector<int> next(kThreads, 0);
        for (const std::string& id : got) {
          const int t = std::stoi(id.substr(0, id.find(':')));
          ASSERT_EQ(std::to_string(t) + ":" + std::to_string(next[t]), id) << what;
          next[t]++;
        }
      }
    }
  }
}

TEST(DelayedEventQueue, DemonstrationDelaysFromZeroToFiveSeconds) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  const Clock::time_point start = Clock::now();
  // Eleven timers, 0 to 5000 in steps of 500, which is the count and step passed to the check
  // below.
  for (int d = 0; d <= 5000; d += 500)
    queue.addEvent("event" + std::to_string(d), recordFirst, static_cast<uint32_t>(d),
                   &recorder);
  expectFiredInDelayOrder(recorder, 11, start, 500);
}

TEST(DelayedEventQueue, AddingAPendingIdReplacesIt) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  queue.addEvent("x", recordFirst, 300, &recorder);
  std::this_thread::sleep_for(150ms);
  const Clock::time_point second = Clock::now();
  // Replaces the timer halfway: the first was due 300 ms after its add, the new one is due about
  // 450 ms after it.
  queue.addEvent("x", recordSecond, 300, &recorder);
  ASSERT_TRUE(recorder.waitFor(1));
  std::this_thread::sleep_for(300ms);  // well past the first timer's expiry
  std::vector<Recorder::Fired> fired = recorder.snapshot();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ("second", fired[0].tag);
  EXPECT_EQ("x", fired[0].id);
  // Measured from the second add. A replacement that kept the old expiry would fire after about
  // 150 ms and fail here.
  EXPECT_GE(msSince(second, fired[0].at), 295);
}

TEST(DelayedEventQueue, CancelRemovesOnlyPendingTimers) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  queue.cancelEvent("unknown");
  queue.addEvent("keep", recordFirst, 50, &recorder);
  queue.addEvent("drop", recordFirst, 50, &recorder);
  queue.addEvent("done", recordFirst, 0, &recorder);
  // Cancelled well within its 50 ms, so two of the three timers remain to run, "done" before
  // "keep".
  queue.cancelEvent("drop");
  queue.cancelEvent("unknown");
  ASSERT_TRUE(recorder.waitFor(2));
  // Both ids have fired by now; cancelling them must do no harm, and the count below must stay at
  // two.
  queue.cancelEvent("done");  // already ran
  queue.cancelEvent("keep");
  std::this_thread::sleep_for(150ms);
  std::vector<Recorder::Fired> fired = recorder.snapshot();
  ASSERT_EQ(2u, fired.size());
  EXPECT_EQ("done", fired[0].id);
  EXPECT_EQ("keep", fired[1].id);
  {
    // The worker uses the map too, so it is read under the queue's own mutex. That it is empty
    // shows that fired and cancelled timers both leave no entry behind.
    std::lock_guard<std::recursive_mutex> lock(queue._mutex);
    EXPECT_TRUE(queue._callbackData.empty());
  }
}

TEST(DelayedEventQueue, CancellingTheSoonestTimerLeavesTheNextOnTime) {
  Recorder recorder;
  DelayedEventQueue queue;
  queue.start();
  const Clock::time_point start = Clock::now();
  queue.addEvent("soonest", recordFirst, 50, &recorder);
  queue.addEvent("next", recordFirst, 150, &recorder);
  queue.cancelEvent("soonest");
  ASSERT_TRUE(recorder.waitFor(1));
  std::this_thread::sleep_for(100ms);
  std::vector<Recorder::Fired> fired = recorder.snapshot();
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ("next", fired[0].id);
  EXPECT_GE(msSince(start, fired[0].at), 150);
}

struct SelfAdding {
  DelayedEventQueue* queue;
  Recorder recorder;
  std::atomic<int> runs{0};
};

void addSelfAgain(void* userData, const std::string eventId) {
  SelfAdding* s = static_cast<SelfAdding*>(userData);
  s->recorder.add(eventId, "run");
  // fetch_add gives the value before the addition: runs one and two see 0 and 1 and add the id
  // again, run three sees 2 and stops.
  if (s->runs.fetch_add(1) < 2) s->queue->addEvent(eventId, addSelfAgain, 10, s);
}

TEST(DelayedEventQueue, CallbackMayAddItsOwnIdAgain) {
  DelayedEventQueue queue;
  SelfAdding s;
  s.queue = &queue;
  queue.start();
  queue.addEvent("again", addSelfAgain, 0, &s);
  ASSERT_TRUE(s.recorder.waitFor(3));
  // Long enough for a fourth run, due after 10 ms, to show itself. It also lets the third callback
  // finish, since that one records its entry before it raises the counter.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(3, s.runs.load());
  for (const Recorder::Fired& f : s.recorder.snapshot()) EXPECT_EQ("again", f.id);
}

struct Canceller {
  DelayedEventQueue* queue;
  Recorder recorder;
};

// Runs as a callback of the very queue it calls into, so cancelEvent and addEvent must both work
// from there.
void cancelVictim(void* userData, const std::string eventId) {
  Canceller* c = static_cast<Canceller*>(userData);
  c->recorder.add(eventId, "canceller");
  c->queue->cancelEvent("victim");
  c->queue->addEvent("follower", recordFirst, 0, &c->recorder);
}

TEST(DelayedEventQueue, CallbackMayCancelAndAddOtherTimers) {
  DelayedEventQueue queue;
  Canceller c;
  c.queue = &queue;
  // Both timers are added before start, so the victim is already pending when the canceller's
  // callback runs.
  queue.addEvent("canceller", cancelVictim, 0, &c);
  queue.addEvent("victim", recordFirst, 100, &c.recorder);
  queue.start();
  ASSERT_TRUE(c.recorder.waitFor(2));
  // Outlasts the victim's 100 ms, so a cancel without effect would appear as a third entry.
  std::this_thread::sleep_for(200ms);
  std::vector<Recorder::Fired> fired = c.recorder.snapshot();
  ASSERT_EQ(2u, fired.size());
  EXPECT_EQ("canceller", fired[0].id);
  EXPECT_EQ("follower", fired[1].id);
}

// The worker has taken a due timer off the loop and waits for the queue's
// mutex while another thread, holding it, cancels or replaces that id.
TEST(DelayedEventQueueConcurrency, CancelMeetingAFiringTimerWins) {
  // Declared first and so destroyed last, which puts the queue's destructor under the time limit
  // as well.
  Watchdog watchdog(20s, "cancel of a firing timer");
  Recorder recorder;
  {
    DelayedEventQueue queue;
    queue.start();
    {
      // The mutex is recursive, so this thread can hold it and still call addEvent and
      // cancelEvent, while the worker cannot get past it to run the callback.
      std::lock_guard<std::recursive_mutex> hold(queue._mutex);
      queue.addEvent("x", recordFirst, 0, &recorder);
      std::this_thread::sleep_for(100ms);  // the worker is now blocked on the mutex
      queue.cancelEvent("x");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(0u, recorder.count());

    {
      std::lock_guard<std::recursive_mutex> hold(queue._mutex);
      queue.addEvent("y", recordFirst, 0, &recorder);
      std::this_thread::sleep_for(100ms);
      // The first "y" is already due and waiting at the mutex. Once released, it must neither run
      // its old callback nor use up the new entry, so exactly one run, tagged "second", is
      // expected.
      queue.addEvent("y", recordSecond, 0, &recorder);  // replaces the firing one
    }
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(100ms);
    std::vector<Recorder::Fired> fired = recorder.snapshot();
    ASSERT_EQ(1u, fired.size());
    EXPECT_EQ("second", fired[0].tag);
  }
}

TEST(DelayedEventQueue, StopAndDestructionOfIdleQueues) {
  // The destructor prints a line to standard output. Capturing it lets the test check that each
  // queue prints it once and that repeated stops print nothing.
  testing::internal::CaptureStdout();
  {
    DelayedEventQueue neverStarted;
    // Stopping a queue that never started, and stopping twice, must both return without a thread
    // to join.
    neverStarted.stop();
    neverStarted.stop();
    EXPECT_EQ(nullptr, neverStarted._thread);
  }
  {
    DelayedEventQueue stopped;
    stopped.start();
    stopped.stop();
    EXPECT_EQ(nullptr, stopped._thread);
    EXPECT_FALSE(stopped._isStarted.load());
    stopped.stop();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Deleting DelayedEventQueue\nDeleting DelayedEventQueue\n", out);
}

TEST(DelayedEventQueue, DestructionDropsPendingTimers) {
  Recorder recorder;
  testing::internal::CaptureStdout();
  {
    DelayedEventQueue running;
    running.start();
    for (int i = 0; i < 5; ++i)
      running.addEvent("p" + std::to_string(i), recordFirst, 80, &recorder);
    // One timer of each queue is cancelled, so destruction meets both cancelled and pending ids,
    // once with a running worker and once without.
    running.cancelEvent("p0");
  }
  {
    DelayedEventQueue neverStarted;
    neverStarted.addEvent("q", recordFirst, 0, &recorder);
    neverStarted.addEvent("r", recordFirst, 0, &recorder);
    neverStarted.cancelEvent("r");
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Deleting DelayedEventQueue\nDeleting DelayedEventQueue\n", out);
  // Passes the 80 ms of the dropped timers; a callback that outlived its queue would be counted
  // below.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(0u, recorder.count());
}

TEST(DelayedEventQueueConcurrency, StopRightAfterStartIsNeverLost) {
  Watchdog watchdog(60s, "start followed by stop");
  Recorder recorder;
  testing::internal::CaptureStdout();
  // The stop lands at varying moments of the worker's start-up, among them
  // the one between its check of the flag and the start of its loop pass.
  for (int i = 0; i < 3000; ++i) {
    DelayedEventQueue queue;
    // Odd rounds give the loop a timer that is due at once, even rounds start it with nothing to
    // do.
    if (i % 2) queue.addEvent("t", recordFirst, 0, &recorder);
    queue.start();
    // Covers pauses of 0 to 149 µs, each 20 times in 3000 rounds. The loop below spins because a
    // sleep this short would usually overshoot.
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(i % 150);
    while (Clock::now() < until) {
    }
    queue.stop();
  }
  // Ends the capture and drops the text, which holds the destructor's line once per round.
  testing::internal::GetCapturedStdout();
}

// One add as seen by the thread that made it.
struct Token {
  std::atomic<int> runs{0};
  std::atomic<bool> dead{false};  // replaced or cancelled, and that call returned
  int runsWhenDead = -1;          // written by the owning thread only
};

std::atomic<int> lateRuns{0};
std::atomic<long> ownedRuns{0};  // runs of countRun so far, of any token

void countRun(void* userData, const std::string) {
  Token* t = static_cast<Token*>(userData);
  // Dead is set only after the replacing or cancelling call has returned, so a run that finds it
  // set started too late.
  if (t->dead.load()) lateRuns.fetch_add(1);
  t->runs.fetch_add(1);
  ownedRuns.fetch_add(1);
  if (t->runs.load() % 7 == 0) std::this_thread::sleep_for(50us);
}

// Ids shared by every thread; their callbacks sometimes re-add themselves.
struct SharedPool {
  DelayedEventQueue* queue;
  std::mutex mutex;
  // A deque leaves existing elements in place when it grows at the end, so the pointers given to
  // pending timers stay valid.
  std::deque<Token> tokens;
  std::atomic<bool> reAdd{true};
  Token* make() {
    // Called from the test's threads and, through sharedRun, from the queue's worker.
    std::lock_guard<std::mutex> lock(mutex);
    tokens.emplace_back();
    return &tokens.back();
  }
};

// The userData of a shared timer is its token, so the callback finds the pool through this
// pointer. It is set before the queue exists and cleared after the queue is destroyed.
SharedPool* sharedPool = nullptr;

void sharedRun(void* userData, const std::string eventId) {
  Token* t = static_cast<Token*>(userData);
  t->runs.fetch_add(1);
  // Looks at the last character's code: '0' is 48, so "shared-0" and "shared-2" add themselves
  // again, while "shared-1" and "shared-3" do not. Each new add gets a fresh token, so one token
  // still runs at most once.
  if (sharedPool->reAdd.load() && t->runs.load() == 1 && (eventId.back() % 2 == 0))
    sharedPool->queue->addEvent(eventId, sharedRun, 1, sharedPool->make());
}

TEST(DelayedEventQueueConcurrency, AddReplaceAndCancelWhileTimersFire) {
  Watchdog watchdog(60s, "stress of the delayed event queue");
  constexpr int kThreads = 4, kIds = 6;
  lateRuns = 0;
  ownedRuns = 0;
  // Each thread appends only to its own deque, so no lock is needed. The deques are declared
  // outside the queue's block because pending timers point into them.
  std::vector<std::deque<Token>> owned(kThreads);
  SharedPool pool;
  sharedPool = &pool;
  std::atomic<long> cancelsWon{0};

  testing::internal::CaptureStdout();
  {
    DelayedEventQueue queue;
    pool.queue = &queue;
    queue.start();
    // At least 1.5 s, and on a loaded machine on until timers and cancels
    // have both won often enough for the run to show something.
    const Clock::time_point end = Clock::now() + 1500ms;
    const Clock::time_point last = Clock::now() + 30s;
    auto goOn = [&] {
      Clock::time_point now = Clock::now();
      if (now < end) return true;
      return now < last && (ownedRuns.load() <= 100 || cancelsWon.load() <= 100);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(1000 + t);
        std::vector<Token*> current(kIds, nullptr);
        // Called only after addEvent or cancelEvent has returned, when the old timer may no longer
        // run. The run count is stored before dead is set, so a later run shows up as a difference
        // between the two counts. A count of 0 means the call beat the timer.
        auto retire = [&](int k) {
          Token* old = current[k];
          if (old == nullptr) return;
          old->runsWhenDead = old->runs.load();
          old->dead = true;
          if (old->runsWhenDead == 0) cancelsWon.fetch_add(1);
        };
        while (goOn()) {
          int k = random() % kIds;
          // The id contains the thread's number, so no other thread touches it and current[k]
          // reliably names its latest add.
          std::string id = "t" + std::to_string(t) + "-" + std::to_string(k);
          int op = random() % 10;
          // Out of ten draws, six add or replace, three cancel and one goes to the shared ids.
          if (op < 6) {
            owned[t].emplace_back();
            Token* token = &owned[t].back();
            queue.addEvent(id, countRun, random() % 4, token);
            retire(k);
            current[k] = token;
          } else if (op < 9) {
            queue.cancelEvent(id);
            retire(k);
            current[k] = nullptr;
          } else {
            std::string shared = "shared-" + std::to_string(random() % 4);
            if (random() % 2)
              queue.addEvent(shared, sharedRun, random() % 3, pool.make());
            else
              queue.cancelEvent(shared);
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    // Stops the callbacks from adding their ids again; otherwise a shared chain could go on while
    // the queue is being destroyed.
    pool.reAdd = false;
    // Destroyed with timers still pending and possibly firing.
  }
  testing::internal::GetCapturedStdout();
  sharedPool = nullptr;

  long total = 0;
  for (const auto& tokens : owned)
    for (const Token& token : tokens) {
      // The threads are joined and the queue is gone, so the counts are final: one add gives at
      // most one run, and a retired token has not run since it was retired.
      ASSERT_LE(token.runs.load(), 1);
      if (token.dead.load()) ASSERT_EQ(token.runsWhenDead, token.runs.load());
      total += token.runs.load();
    }
  for (const Token& token : pool.tokens) ASSERT_LE(token.runs.load(), 1);
  EXPECT_EQ(0, lateRuns.load());
  EXPECT_GT(total, 100);             // timers really fired during the run
  EXPECT_GT(cancelsWon.load(), 100);  // and cancels and replacements really won
}

}  // namespace
}  // namespace tavrix
