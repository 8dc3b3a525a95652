// Numbered paths per base name: the first free of name, name2, name3, ...
#include "tavrix/ioprocessor/basichttp/libevent/PathNumbering.h"

#include <climits>

namespace tavrix {

std::string PathNumbering::candidate(const std::string& base, unsigned int number) {
  return number == 1 ? base : base + std::to_string(number);
}

std::string PathNumbering::claim(const std::string& base, const IsTaken& isTaken) {
  Numbers& numbers = _bases[base];
  // A given-up number may have been taken since under another base name.
  while (!numbers.freed.empty()) {
    unsigned int number = *numbers.freed.begin();
    numbers.freed.erase(numbers.freed.begin());
    std::string path = candidate(base, number);
    if (!isTaken(path)) return path;
  }
  // Above `next` only paths of other base names can be in the way.
  for (;;) {
    unsigned int number = numbers.next++;
    std::string path = candidate(base, number);
    if (!isTaken(path)) return path;
  }
}

void PathNumbering::release(const std::string& path) {
  // `path` is candidate `number` of base `path[0, split)` for the split
  // before its last decimal digits (number 1 when there are none). Numbers
  // are written without leading zeros and 1 is never written.
  size_t split = path.size();
  while (split > 0 && path[split - 1] >= '0' && path[split - 1] <= '9') split--;
  for (size_t at = path.size();; at--) {
    unsigned long long number = 1;
    bool isCandidate = true;
    if (at < path.size()) {
      if (path[at] == '0' || path.size() - at > 10) {
        isCandidate = false;
      } else {
        number = std::stoull(path.substr(at));
        isCandidate = number >= 2 && number <= UINT_MAX;
      }
    }
    if (isCandidate) {
      auto found = _bases.find(path.substr(0, at));
      if (found != _bases.end() && number < found->second.next) {
        Numbers& numbers = found->second;
        numbers.freed.insert(static_cast<unsigned int>(number));
        // Nothing of this base name is handed out any more: forget it.
        if (numbers.freed.size() + 1 == numbers.next) _bases.erase(found);
      }
    }
    if (at == split || at == 0) break;
  }
}

}  // namespace tavrix
