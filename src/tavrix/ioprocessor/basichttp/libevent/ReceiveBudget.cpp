// A bound, per interpreter, on the memory of received events not yet taken.
#include "tavrix/ioprocessor/basichttp/libevent/ReceiveBudget.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tavrix/Message.h"

namespace tavrix {

namespace {

// Keeps one byte counter per interpreter address. Admitting an event adds its bytes to the counter
// and hands back a share, whose destruction subtracts them again. The map holds weak references,
// so a budget lives only while a caller or an outstanding share holds it. The mutex guards the map
// alone; admission and release work on atomics without it.
std::atomic<size_t> limitBytes{ReceiveBudget::kMaxPendingBytes};

std::mutex budgetsMutex;
std::map<const void*, std::weak_ptr<ReceiveBudget>> budgets;  // by interpreter

// Gives its bytes back to the budget when the event's last copy goes.
class Share {
 public:
  Share(std::shared_ptr<ReceiveBudget> budget, std::atomic<size_t>* pending, size_t bytes)
      : _budget(std::move(budget)), _pending(pending), _bytes(bytes) {}
  // A copy would subtract the same bytes a second time.
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share() { _pending->fetch_sub(_bytes); }

 private:
  std::shared_ptr<ReceiveBudget> _budget;  // keeps the counter alive
  std::atomic<size_t>* _pending;
  size_t _bytes;
};

// The block the C library's allocator takes for a request of `size` bytes:
// a header word, rounded up to 16 bytes, never less than 32.
size_t allocated(size_t size) {
  size_t block = (size + sizeof(size_t) + 15) & ~static_cast<size_t>(15);
  return block < 32 ? 32 : block;
}

// A text of `length` bytes: inside its string up to the string's own
// capacity, else in a block of its own with the terminating NUL.
size_t textStorage(size_t length) {
  return length <= std::string().capacity() ? 0 : allocated(length + 1);
}

// An entry of a payload's map: the node's links and colour next to the key
// and its value.
const size_t kEntryNode = allocated(sizeof(std::pair<const std::string, Data>) + 4 * sizeof(void*));

}  // namespace

ReceiveBudget::Cost::Cost()
    // The event in its queue, and the shared count that carries its share.
    : _bytes(sizeof(Event) + allocated(sizeof(Share) + 2 * sizeof(void*) + 2 * sizeof(int))) {}

void ReceiveBudget::Cost::header(size_t nameLength, size_t valueLength) {
  _bytes += kEntryNode + textStorage(nameLength) + textStorage(valueLength);
}

void ReceiveBudget::Cost::body(size_t length) {
  _bytes += kEntryNode + textStorage(sizeof("content") - 1) + textStorage(length);
}

std::shared_ptr<ReceiveBudget> ReceiveBudget::forInterpreter(const void* interpreter) {
  std::lock_guard<std::mutex> lock(budgetsMutex);
  // A new entry starts as an empty weak pointer, so a first request and an expired budget both
  // come out null here.
  std::shared_ptr<ReceiveBudget> budget = budgets[interpreter].lock();
  if (!budget) {
    budget = std::make_shared<ReceiveBudget>();
    budgets[interpreter] = budget;
  }
  return budget;
}

void ReceiveBudget::forget(const void* interpreter) {
  std::lock_guard<std::mutex> lock(budgetsMutex);
  auto found = budgets.find(interpreter);
  if (found != budgets.end() && found->second.expired()) budgets.erase(found);
}

std::shared_ptr<void> ReceiveBudget::admit(const std::shared_ptr<ReceiveBudget>& budget,
                                           size_t bytes) {
  const size_t limit = limitBytes;
  size_t pending = budget->_pending;
  do {
    // Subtracting from the limit avoids overflow in the sum. With limit 100 and 70 pending, 30
    // bytes pass (70 > 70 is false) and 31 do not (70 > 69). A failed exchange reloads `pending`,
    // so the test runs again on the current value.
    if (bytes > limit || pending > limit - bytes) return nullptr;
  } while (!budget->_pending.compare_exchange_weak(pending, pending + bytes));
  return std::make_shared<Share>(budget, &budget->_pending, bytes);
}

void ReceiveBudget::setLimitForTests(size_t bytes) {
  limitBytes = bytes == 0 ? kMaxPendingBytes : bytes;
}

}  // namespace tavrix
