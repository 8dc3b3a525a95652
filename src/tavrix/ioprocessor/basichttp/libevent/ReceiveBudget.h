// A bound, per interpreter, on the memory of events received over HTTP and
// not yet taken by that interpreter.
//
// Threads: admit runs on the server thread; a share is released on whatever
// thread drops the event's last copy (the interpreter's loop, or its owner
// when the interpreter is deleted with events still queued).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace tavrix {

class ReceiveBudget {
 public:
  // Generous: a peer that sends faster than the interpreter takes its events
  // would otherwise grow the process without bound; beyond the bound the
  // server answers 503 and delivers nothing, and a peer of this system logs
  // the code it got.
  static constexpr size_t kMaxPendingBytes = 64 * 1024 * 1024;

  // The budget of the interpreter (by address), shared by all its
  // processors; made when the first of them asks.
  static std::shared_ptr<ReceiveBudget> forInterpreter(const void* interpreter);
  // Drops the interpreter's entry once nothing holds its budget any more.
  static void forget(const void* interpreter);

  // A share of `bytes` that lives as long as the event it is attached to
  // (every copy of the event holds it), or null when admitting them would
  // pass the bound.
  static std::shared_ptr<void> admit(const std::shared_ptr<ReceiveBudget>& budget,
                                     size_t bytes);

  size_t pending() const { return _pending; }

  // Lowers the bound for tests (0: back to kMaxPendingBytes).
  static void setLimitForTests(size_t bytes);

 private:
  std::atomic<size_t> _pending{0};
};

}  // namespace tavrix
