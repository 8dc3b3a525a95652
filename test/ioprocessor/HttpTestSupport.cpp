// Test helpers for the HTTP I/O processor.
#include "HttpTestSupport.h"

#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"
#include "tavrix/ioprocessor/basichttp/libevent/HeaderDeadline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrix {

uint16_t EventIOServerTestAccess::bindFrom(uint16_t startPort) {
  // Never destroyed, so the servers stay reachable to the leak checker.
  static std::vector<EventIOServer*>* kept = new std::vector<EventIOServer*>();
  EventIOServer* server = new EventIOServer(startPort);
  kept->push_back(server);
  // A server without a handle has no port to report, so the caller gets 0 instead of a number that
  // nothing listens on.
  return server->_handle ? server->_port : 0;
}

uint16_t EventIOServerTestAccess::instancePort() {
  return EventIOServer::getInstance()->_port;
}

bool EventIOServerTestAccess::hasPath(const std::string& path) {
  EventIOServer* server = EventIOServer::getInstance();
  // Taken so that the lookup cannot overlap a change to the registry made under the same mutex.
  std::lock_guard<std::recursive_mutex> lock(server->_mutex);
  return server->_processors.count(path) > 0;
}

std::string EventIOServerTestAccess::resolve(const std::string& host) {
  return EventIOServer::syncResolve(host);
}

void EventIOServerTestAccess::setHeaderTimeoutMs(int ms) {
  EventIOServer::getInstance()->_headerDeadline->setTimeoutMs(ms);
}

size_t EventIOServerTestAccess::watchedConnections() {
  return EventIOServer::getInstance()->_headerDeadline->watched();
}

size_t EventIOServerTestAccess::scannedHeaderBytes() {
  return EventIOServer::getInstance()->_headerDeadline->scanned();
}

size_t EventIOServerTestAccess::acceptFailures() {
  EventIOServer* server = EventIOServer::getInstance();
  // Without an accept pause object there is nothing to count, and the answer is 0.
  return server->_acceptPause ? server->_acceptPause->failures() : 0;
}

namespace test {

namespace {

// BlockingQueue's members, reached from a derived class.
struct QueueProbe : public concurrency::BlockingQueue<Event> {
  // A member pointer named through QueueProbe has the base class's type, so it applies to a plain
  // queue that is no QueueProbe. Both mutexes are held for the whole count, so an event moving
  // from _queue to _taken is not missed or counted twice. Code holding both must lock them in this
  // same order, or the two can deadlock.
  static size_t size(concurrency::BlockingQueue<Event>& queue) {
    std::lock_guard<std::mutex> taking(queue.*(&QueueProbe::_takeMutex));
    std::lock_guard<std::mutex> lock(queue.*(&QueueProbe::_mutex));
    size_t n = 0;
    for (const Segment& segment : queue.*(&QueueProbe::_queue)) n += segment.size();
    const std::vector<Segment>& taken = queue.*(&QueueProbe::_taken);
    // Segments before _segment are used up, and in the current one the first _next events are
    // gone. With 5 events in _queue, taken segments of 4 and 3, _segment 0 and _next 2, the result
    // is 5 + 4 + 3 - 2 = 10. Once _segment is past the end, _next belongs to no counted segment
    // and is not subtracted.
    for (size_t s = queue.*(&QueueProbe::_segment); s < taken.size(); ++s) n += taken[s].size();
    return n - (queue.*(&QueueProbe::_segment) < taken.size() ? queue.*(&QueueProbe::_next) : 0);
  }
};

}  // namespace

bool InterpreterProbe::popExternal(Interpreter* interpreter, Event& event, int timeoutMs) {
  auto& queue = interpreter->*(&InterpreterProbe::_externalQueue);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tried before the clock is checked, so a timeout of 0 still makes one attempt.
    if (queue.tryPop(event)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

size_t InterpreterProbe::externalSize(Interpreter* interpreter) {
  return QueueProbe::size(interpreter->*(&InterpreterProbe::_externalQueue));
}

std::map<std::string, IOProcessor*>& InterpreterProbe::ioProcessors(Interpreter* interpreter) {
  return interpreter->*(&InterpreterProbe::_ioProcessors);
}

// The name goes into the XML unescaped, so it must not contain quotes, & or <. The caller deletes
// the interpreter.
Interpreter* idleInterpreter(const std::string& name) {
  return Interpreter::fromXML(
      "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"" + name +
      "\"><state id=\"s\"/></scxml>");
}

std::string locationOf(IOProcessor* processor) {
  return processor->getDataModelVariables().compound["location"].atom;
}

uint16_t portOf(const std::string& url) {
  size_t hostStart = url.find("://") + 3;
  size_t colon = url.find(':', hostStart);
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::string pathOf(const std::string& url) {
  size_t hostStart = url.find("://") + 3;
  // The leading slash is dropped, and loopbackURL puts it back.
  return url.substr(url.find('/', hostStart) + 1);
}

std::string loopbackURL(const std::string& url) {
  return "http://127.0.0.1:" + std::to_string(portOf(url)) + "/" + pathOf(url);
}

int listenOn(bool allInterfaces, uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // As the server binds: a port that only closed connections still hold (in
  // TIME_WAIT, plentiful while other tests run) counts as free.
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  // With port 0 the kernel picks the number, so it has to be read back from the socket.
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (bound) *bound = ntohs(addr.sin_port);
  return fd;
}

int listenLoopback(uint16_t* port) { return listenOn(false, 0, port); }

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string readSome(int fd, int timeoutMs, bool untilBlankLine) {
  std::string result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    // The deadline covers the whole read, so a peer that trickles bytes cannot extend it. A
    // negative timeout would make poll wait forever.
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
    // The whole text is searched because the blank line may be split over two reads. Bytes that
    // arrived behind it stay in the result.
    if (untilBlankLine && result.find("\r\n\r\n") != std::string::npos) break;
  }
  return result;
}

std::string rawRequest(uint16_t port, const std::string& request, int timeoutMs) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  std::string reply;
  // Reading ends with the header block, so a reply's body may be missing or cut short.
  if (sendAll(fd, request)) reply = readSome(fd, timeoutMs, true);
  close(fd);
  return reply;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

int statusOf(const std::string& reply) {
  if (reply.compare(0, 5, "HTTP/") != 0) return 0;
  size_t space = reply.find(' ');
  if (space == std::string::npos) return 0;
  // For "HTTP/1.1 503 Service Unavailable" the space is at 8 and atoi reads 503, stopping at the
  // next space. An empty reply has already failed the prefix check and given 0.
  return std::atoi(reply.c_str() + space + 1);
}

pid_t forkIdlePeer(uint16_t port, int connections) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t peer = fork();
  if (peer == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // This process's limit may have been lowered to what it holds: the
    // peer lets go of all of it and takes room for its own connections.
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    for (int fd = 3; fd < static_cast<int>(limit.rlim_cur); fd++)
      if (fd != ready[1]) close(fd);
    const rlim_t wanted = static_cast<rlim_t>(connections) + 64;
    if (limit.rlim_cur < wanted) {
      limit.rlim_cur = limit.rlim_max < wanted ? limit.rlim_max : wanted;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Non-blocking, so that a connection the listen queue has no room for
    // does not hold up the others.
    for (int i = 0; i < connections; i++) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ssize_t ignored = write(ready[1], "r", 1);
    (void)ignored;
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  const bool started = peer > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (peer > 0 && !started) {
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
  }
  return started ? peer : -1;
}

}  // namespace test
}  // namespace tavrix
