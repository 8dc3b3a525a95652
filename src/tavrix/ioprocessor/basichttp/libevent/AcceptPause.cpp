// Pauses accepting connections when accepting fails and resumes by itself.
#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <event2/event.h>
#include <event2/listener.h>
#include <event2/util.h>
#include <glog/logging.h>

namespace tavrix {

namespace {

// The listener's callbacks carry the HTTP server's argument, not ours; the
// pause of each listener is found here.
std::mutex& pausesMutex() {
  // Being local to the function, the mutex is built on first use, so it is ready however early a
  // listener is set up.
  static std::mutex mutex;
  return mutex;
}
std::map<struct evconnlistener*, AcceptPause*>& pauses() {
  static std::map<struct evconnlistener*, AcceptPause*> map;
  return map;
}

}  // namespace

AcceptPause::AcceptPause(struct evconnlistener* listener, struct event_base* base)
    : _listener(listener) {
  _resumeTimer = evtimer_new(base, &AcceptPause::resume, this);
  {
    // The entry is made before the error callback is installed, so acceptFailed can find this
    // object from its first call.
    std::lock_guard<std::mutex> lock(pausesMutex());
    pauses()[listener] = this;
  }
  evconnlistener_set_error_cb(listener, &AcceptPause::acceptFailed);
}

void AcceptPause::acceptFailed(struct evconnlistener* listener, void*) {
  // Read before anything else, since later calls may overwrite the socket error.
  int error = EVUTIL_SOCKET_ERROR();
  AcceptPause* self = nullptr;
  {
    std::lock_guard<std::mutex> lock(pausesMutex());
    auto found = pauses().find(listener);
    if (found != pauses().end()) self = found->second;
  }
  if (self == nullptr) return;
  self->_failures++;
  self->_unreported++;
  auto now = std::chrono::steady_clock::now();
  // The first failure is reported at once; later ones are only counted until the interval has
  // passed, so a lasting fault does not flood the log.
  if (!self->_reported || now - self->_lastReport >= std::chrono::milliseconds(kLogIntervalMs)) {
    LOG(ERROR) << "HTTP server could not accept a connection: "
               << evutil_socket_error_to_string(error) << " (" << self->_unreported
               << " failures since the last report); accepting pauses for " << kPauseMs
               << " ms";
    self->_reported = true;
    self->_lastReport = now;
    self->_unreported = 0;
  }
  if (self->_resumeTimer == nullptr) return;  // no timer: keep accepting
  // A connection that could not be accepted stays pending and would trigger the callback again
  // immediately, so the listener rests until the timer fires.
  evconnlistener_disable(listener);
  // The whole pause goes into the microseconds field, so kPauseMs must stay below 1000.
  struct timeval pause = {0, kPauseMs * 1000};
  evtimer_add(self->_resumeTimer, &pause);
}

void AcceptPause::resume(int, short, void* arg) {
  // The timer fires once per pause; if accepting still fails, acceptFailed arms it again.
  evconnlistener_enable(static_cast<AcceptPause*>(arg)->_listener);
}

}  // namespace tavrix
