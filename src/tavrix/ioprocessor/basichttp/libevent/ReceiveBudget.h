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

  // What an event received over HTTP holds while it waits on a queue: the
  // event itself, one map entry per header with the name and value inside it
  // or in storage of their own, the body, and the allocator's overhead on
  // each block. An entry costs about two hundred bytes whatever the length
  // of its name and value, so counting only their bytes would let a peer
  // queue many times the bound in requests of many short headers.
  class Cost {
   public:
    Cost();
    // A header of the request: a payload entry (or, for the event's message
    // header, its name and send id, which together are never larger).
    void header(size_t nameLength, size_t valueLength);
    // The body, kept as the payload entry "content".
    void body(size_t length);
    size_t bytes() const { return _bytes; }

   private:
    size_t _bytes;
  };

  // Lowers the bound for tests (0: back to kMaxPendingBytes).
  static void setLimitForTests(size_t bytes);

 private:
  std::atomic<size_t> _pending{0};
};

}  // namespace tavrix
