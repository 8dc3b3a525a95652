// Fuzz target: raw bytes are written as one client's request stream to the
// process-wide HTTP server, where a running interpreter's processors are
// registered under the path /fuzz; the client reads the replies as it
// writes, half-closes, and reads until the server closes. The interpreter
// lives across inputs and takes every event that arrives, so its payload
// reaches the data model too.
//
// So that small inputs reach the server's size limits (a 64 KiB header
// block, a 1 MiB body, the per-connection bound on unanswered requests), an
// input may repeat a piece of itself: the bytes FF FE, a count (two bytes,
// low first) and a length (one byte) stand for the next `length` bytes
// written `count` times. The receive budget is lowered for the run, so that
// one large request reaches it too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/ioprocessor/basichttp/libevent/ReceiveBudget.h"

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// How long the server may make no progress with an input, neither taking
// bytes nor answering, before the input counts as a hang: a request left
// unfinished by the input is ended by the half-close.
const auto kProgressBound = std::chrono::milliseconds(5000);

// The most bytes an input expands to: beyond every limit of the server.
const size_t kMaxExpanded = 3 * 1024 * 1024;

// The receive budget of the run: about what one request of many headers, or
// of a large body, holds.
const size_t kFuzzBudget = 256 * 1024;

// Every event matches the one transition, whose handling reads the event's
// payload through the data model.
const char* const kDocument =
    "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"fuzz\" datamodel=\"ecmascript\">"
    "<datamodel><data id=\"seen\" expr=\"0\"/></datamodel>"
    "<state id=\"s\"><transition event=\"*\">"
    "<assign location=\"seen\" expr=\"seen + 1 + JSON.stringify(_event.data).length * 0\"/>"
    "</transition></state></scxml>";

uint16_t serverPort = 0;

// The port of the URL that the interpreter's processor publishes.
uint16_t portOfLocation(const std::string& url) {
  size_t colon = url.find(':', url.find("://") + 3);
  return static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1));
}

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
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

// The input with its repetitions written out.
std::string expand(const uint8_t* data, size_t size) {
  std::string out;
  size_t at = 0;
  while (at < size && out.size() < kMaxExpanded) {
    if (at + 5 <= size && data[at] == 0xFF && data[at + 1] == 0xFE) {
      size_t count = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
      size_t length = data[at + 4];
      at += 5;
      length = std::min(length, size - at);
      for (size_t i = 0; i < count && out.size() < kMaxExpanded; i++)
        out.append(reinterpret_cast<const char*>(data + at), length);
      at += length;
    } else {
      out.push_back(static_cast<char>(data[at++]));
    }
  }
  if (out.size() > kMaxExpanded) out.resize(kMaxExpanded);
  return out;
}

// Writes the stream while reading (and dropping) the replies, so that a
// server that waits for its replies to be read is read; then half-closes
// and reads until the server closes. Aborts when the server makes no
// progress within the bound. The server may close early (an error reply).
void exchange(int fd, const std::string& stream) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  bool halfClosed = false;
  auto lastProgress = Clock::now();
  char buf[65536];
  for (;;) {
    if (!halfClosed && written == stream.size()) {
      shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd pfd{fd, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    poll(&pfd, 1, 100);
    bool progress = false;
    if (!halfClosed && (pfd.revents & POLLOUT)) {
      ssize_t n = send(fd, stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
      if (n > 0) {
        written += static_cast<size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        written = stream.size();  // the server closed: nothing more to write
      }
    }
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
      if (n > 0) progress = true;
    }
    if (progress) {
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > kProgressBound) {
      abort();  // the server holds a client that is done
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The interpreter and the server run between inputs, so no input frees
  // all it allocates; a leak check after each one would scan the engine's
  // whole heap every time. Flags given later on the command line still win.
  static std::vector<char*> args(*argv, *argv + *argc);
  static char noLeakChecks[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, noLeakChecks);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();

  ReceiveBudget::setLimitForTests(kFuzzBudget);

  // Lives as long as the process: the server does too.
  Interpreter* interpreter = Interpreter::fromXML(kDocument);
  interpreter->start();
  interpreter->waitForStabilization();
  IOProcessor* probe = Factory::getIOProcessor("basichttp", interpreter);
  serverPort = portOfLocation(probe->getDataModelVariables().compound["location"].atom);
  delete probe;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = expand(data, size);
  int fd = connectLoopback(serverPort);
  if (fd < 0) return 0;
  exchange(fd, stream);
  close(fd);
  return 0;
}
