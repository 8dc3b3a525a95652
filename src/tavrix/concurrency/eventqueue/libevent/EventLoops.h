// Makes the library's libevent loops, and only while the process has the
// descriptors that a new loop takes.
//
// libevent ends the process when a new loop cannot get its descriptors (the
// loop's signal pipe is fatal to it), so no loop is made without this look
// first: a shortage then fails the one thing that wanted the loop.
//
// Threads: any; loops are made one at a time, process-wide.
#pragma once

#include <cstddef>

struct event_base;
struct event_config;

namespace tavrix {

// A new loop made from `config` (null: libevent's defaults), with libevent's
// locking switched on for the process first; or null, after an error line,
// when too few descriptors are free for it.
struct event_base* newEventLoop(struct event_config* config);

// Whether `loops` more loops could be made now. A look, not a reservation:
// other threads may take descriptors meanwhile, and newEventLoop looks again.
bool eventLoopsAffordable(size_t loops);

}  // namespace tavrix
