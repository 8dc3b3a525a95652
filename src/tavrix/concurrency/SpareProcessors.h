// Whether threads that poll for work instead of blocking may do so now.
#pragma once

namespace tavrix {

// Whether polling may pay: true while the machine has processors to spare,
// and never while this process can run on one processor only
// (UsableProcessors.h).
// Polling pays only while processors would otherwise idle: on a machine
// whose processors all have work, a polling thread takes time from threads
// that have something to do, and loses its own turn when its work comes
// (then blocking, and being woken ahead of the busy ones, is faster); the
// threads that have to be woken wait for a processor too, so that an
// exchange of events slows to a fraction of its pace without polling.
//
// The measure is the number of threads runnable right now, as the kernel
// counts them, less the threads of this process that are polling: there are
// processors to spare while the others leave room for kSpinBudget pollers
// (SpinningLoop.h).
// An average over time would see a machine that has just become busy only
// a minute later. Each thread looks again every kLoadCheckInterval
// (SpinningLoop.cpp).
bool processorsToSpare();

}  // namespace tavrix
