// Records handed from one thread to another through a std::map that a mutex
// guards, with the map's node made and freed outside the mutex.
//
// The threads that meet on such a map are a sender and a worker that runs
// right behind it. Holding the mutex only to link or unlink a node keeps
// each hold to a few instructions, so the other side never has to sleep on
// it: the copy of the record, the allocation of the node and its freeing
// (which may take the allocator's own lock when the node came from another
// thread) all happen before or after.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "tavrix/concurrency/SpinningLock.h"

namespace tavrix {
namespace concurrency {

// records[key] = record, as one step under `mutex`. A record already pending
// under the key is replaced and freed after the mutex is released.
template <class Key, class Record>
void putPending(std::map<Key, Record>& records, std::mutex& mutex, Key key, Record record) {
  std::map<Key, Record> made;
  typename std::map<Key, Record>::node_type node =
      made.extract(made.emplace(std::move(key), std::move(record)).first);
  typename std::map<Key, Record>::node_type replaced;
  SpinningLock lock(mutex);
  auto result = records.insert(std::move(node));
  if (!result.inserted) {
    replaced = records.extract(result.position);
    records.insert(std::move(result.node));
  }
}

// Removes the record under `key` and hands it over: an empty handle when
// none is pending. The caller frees it, outside the mutex.
template <class Key, class Record>
typename std::map<Key, Record>::node_type takePending(std::map<Key, Record>& records,
                                                      std::mutex& mutex, const Key& key) {
  SpinningLock lock(mutex);
  auto found = records.find(key);
  if (found == records.end()) return {};
  return records.extract(found);
}

}  // namespace concurrency
}  // namespace tavrix
