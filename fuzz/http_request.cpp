// Fuzz target: raw bytes are written as one client's request stream to the
// process-wide HTTP server, where a running interpreter's processors are
// registered under the path /fuzz; the client half-closes and reads the reply
// until the server closes. The interpreter lives across inputs and takes
// every event that arrives, so its payload reaches the data model too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// How long one input may wait for the server to finish with it; a request
// left unfinished by the input is ended by the half-close, so this is only
// reached when the server fails to answer or close.
const auto kReplyBound = std::chrono::milliseconds(2000);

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

// Writes what the server takes; it may close early (an error reply).
void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads until the server closes; aborts when it neither answers nor closes
// within the bound.
void readUntilClosed(int fd) {
  auto deadline = Clock::now() + kReplyBound;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) abort();  // the server holds a finished client
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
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
  int fd = connectLoopback(serverPort);
  if (fd < 0) return 0;
  writeAll(fd, data, size);
  shutdown(fd, SHUT_WR);
  readUntilClosed(fd);
  close(fd);
  return 0;
}
