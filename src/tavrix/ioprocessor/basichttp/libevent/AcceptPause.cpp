// Pauses accepting connections when accepting fails or descriptors run low,
// and resumes by itself.
#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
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

std::atomic<size_t> reserveForTests{std::numeric_limits<size_t>::max()};

// The entries of the directory `dir` (read again from its start), without
// "." and ".."; -1 when it cannot be read.
long countEntries(int dir) {
  if (lseek(dir, 0, SEEK_SET) != 0) return -1;
  alignas(8) char buffer[32 * 1024];
  long entries = 0;
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
    if (n < 0) return -1;
    if (n == 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode, offset, record length, type, name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof(length));
      const char* name = buffer + at + 19;
      if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
        entries++;
      at += length;
    }
  }
  return entries;
}

}  // namespace

AcceptPause::AcceptPause(struct evconnlistener* listener, struct event_base* base)
    : _listener(listener) {
  _resumeTimer = evtimer_new(base, &AcceptPause::resume, this);
  _descriptorsDir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    std::lock_guard<std::mutex> lock(pausesMutex());
    pauses()[listener] = this;
  }
  evconnlistener_set_error_cb(listener, &AcceptPause::acceptFailed);
}

AcceptPause::~AcceptPause() {
  {
    std::lock_guard<std::mutex> lock(pausesMutex());
    pauses().erase(_listener);
  }
  if (_resumeTimer) event_free(_resumeTimer);
  if (_descriptorsDir >= 0) close(_descriptorsDir);
}

void AcceptPause::setReserveForTests(size_t descriptors) { reserveForTests = descriptors; }

bool AcceptPause::belowReserve() {
  _lastCount = std::chrono::steady_clock::now();
  _acceptsBeforeCount = 0;
  struct rlimit limit;
  if (_descriptorsDir < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return false;  // nothing to count against: no reserve
  long open = countEntries(_descriptorsDir);
  if (open < 0) return false;
  size_t reserve = reserveForTests;
  if (reserve == std::numeric_limits<size_t>::max())
    reserve = std::min<size_t>(kReserveDescriptors, limit.rlim_cur / 4);
  size_t free = limit.rlim_cur > static_cast<rlim_t>(open) ? limit.rlim_cur - open : 0;
  if (free < reserve) return true;
  // The server's own accepts take one each: until half of what lies above
  // the reserve is gone, no count is needed for them.
  _acceptsBeforeCount = (free - reserve) / 2;
  return false;
}

void AcceptPause::accepted() {
  if (_acceptsBeforeCount > 0 &&
      std::chrono::steady_clock::now() - _lastCount < std::chrono::milliseconds(kRecountMs)) {
    _acceptsBeforeCount--;
    return;
  }
  if (!belowReserve()) return;
  _reservePauses++;
  pause();
}

void AcceptPause::pause() {
  if (_resumeTimer == nullptr) return;  // no timer: keep accepting
  evconnlistener_disable(_listener);
  struct timeval pause = {0, kPauseMs * 1000};
  evtimer_add(_resumeTimer, &pause);
}

void AcceptPause::acceptFailed(struct evconnlistener* listener, void*) {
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
  if (!self->_reported || now - self->_lastReport >= std::chrono::milliseconds(kLogIntervalMs)) {
    LOG(ERROR) << "HTTP server could not accept a connection: "
               << evutil_socket_error_to_string(error) << " (" << self->_unreported
               << " failures since the last report); accepting pauses for " << kPauseMs
               << " ms";
    self->_reported = true;
    self->_lastReport = now;
    self->_unreported = 0;
  }
  self->pause();
}

// Accepting resumes once the reserve is free; until then it waits another
// pause.
void AcceptPause::resume(int, short, void* arg) {
  AcceptPause* self = static_cast<AcceptPause*>(arg);
  if (self->belowReserve()) {
    struct timeval pause = {0, kPauseMs * 1000};
    evtimer_add(self->_resumeTimer, &pause);
    return;
  }
  evconnlistener_enable(self->_listener);
}

}  // namespace tavrix
