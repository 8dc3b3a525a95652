// Test helpers for the HTTP I/O processor: interpreters that are never
// started but receive events, timed reads of their external queue, raw
// sockets on the loopback interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/ioprocessor/basichttp/libevent/EventIOServer.h"

namespace tavrix {

// Reaches into the server for what tests must see: the port it bound.
struct EventIOServerTestAccess {
  // A separate server (never started, kept for the life of the process)
  // probing from `startPort`; returns the port it bound.
  static uint16_t bindFrom(uint16_t startPort);
  static uint16_t instancePort();
  static bool hasPath(const std::string& path);
  static std::string resolve(const std::string& host);
  // The process-wide server's bound on a header block's arrival; the
  // connections it watches right now.
  static void setHeaderTimeoutMs(int ms);
  static size_t watchedConnections();
  // Bytes the process-wide server has looked at for the ends of header
  // blocks so far.
  static size_t scannedHeaderBytes();
  // Failed accepts of the process-wide server so far.
  static size_t acceptFailures();
};

namespace test {

// Access to protected members of an interpreter, for tests only.
struct InterpreterProbe : public Interpreter {
  // The oldest event on the external queue, waiting at most `timeoutMs`.
  static bool popExternal(Interpreter* interpreter, Event& event, int timeoutMs);
  // Number of events on the external queue right now.
  static size_t externalSize(Interpreter* interpreter);
  static std::map<std::string, IOProcessor*>& ioProcessors(Interpreter* interpreter);
};

// A document named `name` with one state; the interpreter is never started.
Interpreter* idleInterpreter(const std::string& name);

// The "location" the processor publishes.
std::string locationOf(IOProcessor* processor);
// Port and path of an http URL ("http://host:port/path").
uint16_t portOf(const std::string& url);
std::string pathOf(const std::string& url);
// The same URL with the host replaced by 127.0.0.1.
std::string loopbackURL(const std::string& url);

// A listening socket on `port` (0: an ephemeral one) of 127.0.0.1, or of all
// interfaces; -1 when the port is taken. The port bound goes to `bound`.
int listenOn(bool allInterfaces, uint16_t port, uint16_t* bound = nullptr);
// A listening socket on 127.0.0.1 with an ephemeral port.
int listenLoopback(uint16_t* port);
int connectLoopback(uint16_t port);
bool sendAll(int fd, const std::string& bytes);
// Reads until the peer closes, `timeoutMs` passes, or, when `untilBlankLine`,
// a complete header block arrived.
std::string readSome(int fd, int timeoutMs, bool untilBlankLine = false);
// Sends one request on a new connection and returns the reply (or "").
std::string rawRequest(uint16_t port, const std::string& request, int timeoutMs = 5000);
// How often `part` stands in `text` (overlapping ones counted).
size_t occurrences(const std::string& text, const std::string& part);
// The status code of an HTTP reply text, or 0.
int statusOf(const std::string& reply);

// A peer in a process of its own that opens `connections` connections to
// `port` of 127.0.0.1, without waiting for any to be accepted, and holds
// them idle until it is killed. It ends with this process and keeps none of
// its descriptors, so that only the server's side of each connection counts
// here. Returns its process id once its connections are open, or -1.
pid_t forkIdlePeer(uint16_t port, int connections);

}  // namespace test
}  // namespace tavrix
