// Which numbered path a new processor gets, in time independent of how many
// paths of the same name are already taken.
//
// The rule it implements: the path for base name b is the first free one of
// b, b2, b3, ... A plain scan makes starting K interpreters of one name
// quadratic in K, so each base name keeps the number below which every
// candidate has been handed out, and the candidates below it that have been
// given up since. The registry itself stays the judge of what is taken: a
// path of another base name can coincide with a candidate ("x12" is both the
// twelfth "x" and the second "x1"), so every pick is checked against it.
//
// Not thread-safe: the server calls it under its own `_mutex`.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

namespace tavrix {

class PathNumbering {
 public:
  typedef std::function<bool(const std::string& path)> IsTaken;

  // The first candidate of `base` that `isTaken` says is free; the caller
  // takes it into its registry before asking again.
  std::string claim(const std::string& base, const IsTaken& isTaken);
  // `path` has left the registry: wherever it is a candidate of a base name
  // that counted it as handed out, it becomes free again.
  void release(const std::string& path);

  // The candidate of `base` with `number` (1 is the base itself).
  static std::string candidate(const std::string& base, unsigned int number);

 private:
  struct Numbers {
    unsigned int next = 1;         // every candidate below was handed out...
    std::set<unsigned int> freed;  // ...except these, given up since
  };
  std::map<std::string, Numbers> _bases;
};

}  // namespace tavrix
