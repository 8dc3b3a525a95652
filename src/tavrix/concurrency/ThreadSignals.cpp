// Signal set-up shared by every thread the library starts.
#include "tavrix/concurrency/ThreadSignals.h"

#include <pthread.h>
#include <signal.h>

namespace tavrix {
namespace concurrency {

void blockBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace concurrency
}  // namespace tavrix
