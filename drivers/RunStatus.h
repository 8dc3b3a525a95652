// The exit status a document runner ends with, once its interpreter has run.
#pragma once

#include "tavrix/Interpreter.h"

// A document that was loaded (it has an scxml root) gets a session id when
// its run begins; one that could not be loaded (missing, not well-formed,
// empty, no scxml root) never runs, and the library has already logged why.
// A run that could not get what it needs (a thread, file descriptors) ends
// at once after an error line, and counts as failed too. Read only after
// the run has begun and settled or ended: after interpret returned, or after
// waitForStabilization.
inline int runStatus(tavrix::Interpreter& interpreter) {
  return interpreter.getSessionId().empty() || interpreter.startFailed() ? 1 : 0;
}
