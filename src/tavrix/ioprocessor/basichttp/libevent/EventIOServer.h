// The process-wide HTTP server that gives every basic HTTP I/O processor a
// path and hands the requests for that path to it.
//
// Threads: the server thread (started once, lives as long as the process)
// dispatches the server's event loop and runs the routing; interpreters'
// threads register and unregister processors; processors' workers call
// syncResolve.
//
// Locks: `_mutex` guards `_processors` (and its index) and is held by the routing until the
// processor's handler has handed its event to the interpreter. Lock order:
// `_mutex` before an interpreter's locks; nothing takes `_mutex` while holding
// an interpreter's or a queue's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tavrix/ioprocessor/basichttp/libevent/PathNumbering.h"

struct bufferevent;
struct event_base;
struct evhttp;
struct evhttp_bound_socket;
struct evhttp_request;

namespace tavrix {

class EventIOProcessor;
class AcceptPause;
class LoopPoller;
class HeaderDeadline;

class EventIOServer {
 private:
  explicit EventIOServer(uint16_t port);

  // The server, made (start port 8080) and started on the first call; null,
  // after an error line, while its loop or its thread cannot be had (a later
  // call tries again).
  static EventIOServer* getInstance();
  // Gives the processor a path derived from its interpreter's name (numbered
  // when taken) and its URL, and routes that path to it; false when there is
  // no server.
  static bool registerProcessor(EventIOProcessor* processor);
  // After this returns no request reaches the processor.
  static void unregisterProcessor(EventIOProcessor* processor);
  // Blocking host look-up: the first IPv4 address in dotted form, or "".
  static std::string syncResolve(const std::string& hostname);
  static void run(void* instance);
  static void httpRecvReqCallback(struct evhttp_request* req, void* arg);
  // Makes the bufferevent of each accepted connection.
  static struct bufferevent* newConnection(struct event_base* base, void* arg);

  // Starts the server's thread; false, after an error line, when none could
  // be made.
  bool start();
  void determineAddress();

  std::map<std::string, EventIOProcessor*> _processors;  // path without "/"
  // Index of the registry, kept in step with it: each processor's path, so
  // that unregistration needs no scan, and the numbers taken per base name.
  std::map<EventIOProcessor*, std::string> _pathOf;
  PathNumbering _numbering;
  struct event_base* _base = nullptr;
  struct evhttp* _http = nullptr;
  struct evhttp_bound_socket* _handle = nullptr;  // null when no port was free
  uint16_t _port;
  HeaderDeadline* _headerDeadline = nullptr;  // bounds each header block's arrival
  AcceptPause* _acceptPause = nullptr;        // null without listener
  LoopPoller* _poller = nullptr;              // keeps the thread polling after a request
  std::string _address;
  std::thread* _thread = nullptr;  // never joined: lives as long as the process
  std::recursive_mutex _mutex;     // guards _processors and the routing
  bool _isRunning = false;
  // start waits until the thread has written its first line, so that the
  // thread's only logging outside request handling is ordered before
  // everything its starter does next (the thread is never joined).
  std::mutex _startMutex;
  std::condition_variable _startCond;
  bool _dispatching = false;

  static EventIOServer* _instance;
  static std::recursive_mutex _instanceMutex;

  friend class EventIOProcessor;
  friend struct EventIOServerTestAccess;  // lets tests make a server of their own
};

}  // namespace tavrix
