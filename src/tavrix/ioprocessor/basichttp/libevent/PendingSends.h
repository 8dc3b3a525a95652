// The send requests handed to a processor and not yet made into HTTP
// requests, kept in the order in which they were handed over.
//
// Each hand-over names its request by send id, and the worker is called
// back once per id; the callbacks need not come in the order of the
// hand-overs. Taking a request therefore takes every request handed over
// before it as well, oldest first, so that the requests are made in the
// order the interpreter sent them whatever order the callbacks come in (the
// later callbacks of the ones taken early find nothing). A request handed
// over again under a pending id replaces the earlier one and takes its
// place at the end, as its new hand-over comes last.
//
// Threads: put on the sending interpreter's send-queue thread, take on the
// processor's worker. The mutex is held only to link or unlink nodes made
// and freed outside it.
#pragma once

#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tavrix/concurrency/SpinningLock.h"

namespace tavrix {

template <class Record>
class PendingSends {
 public:
  typedef std::pair<std::string, Record> Entry;  // send id, request

  void put(const std::string& sendId, Record record) {
    std::list<Entry> made;
    made.emplace_back(sendId, std::move(record));
    Places madePlace;
    typename Places::node_type place =
        madePlace.extract(madePlace.emplace(sendId, made.begin()).first);
    std::list<Entry> replaced;
    typename Places::node_type unused;
    concurrency::SpinningLock lock(_mutex);
    auto result = _places.insert(std::move(place));
    if (!result.inserted) {
      replaced.splice(replaced.end(), _records, result.position->second);
      result.position->second = made.begin();
      unused = std::move(result.node);
    }
    _records.splice(_records.end(), made);
  }  // the lock goes first, then what was replaced

  // The request of `sendId` and all handed over before it, oldest first;
  // none when it is not pending (taken already, with a later one).
  std::list<Entry> takeUpTo(const std::string& sendId) {
    std::list<Entry> taken;
    typename Places::node_type place;
    std::vector<typename Places::node_type> earlier;
    concurrency::SpinningLock lock(_mutex);
    auto found = _places.find(sendId);
    if (found == _places.end()) return taken;
    auto end = std::next(found->second);
    for (auto it = _records.begin(); it != found->second; ++it)
      earlier.push_back(_places.extract(it->first));
    taken.splice(taken.end(), _records, _records.begin(), end);
    place = _places.extract(found);
    return taken;
  }  // the lock goes first, then the index nodes

 private:
  typedef std::map<std::string, typename std::list<Entry>::iterator> Places;
  std::mutex _mutex;  // guards both members
  std::list<Entry> _records;  // oldest first
  Places _places;  // each pending send id's place in _records
};

}  // namespace tavrix
