// The process-wide HTTP server: port probing, path registry, request routing.
#include "tavrix/ioprocessor/basichttp/libevent/EventIOServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>
#include <glog/logging.h>

#include "tavrix/Assert.h"
#include "tavrix/Interpreter.h"
#include "tavrix/concurrency/ThreadSignals.h"
#include "tavrix/concurrency/eventqueue/libevent/EventLoops.h"
#include "tavrix/concurrency/eventqueue/libevent/SpinningLoop.h"
#include "tavrix/ioprocessor/basichttp/libevent/AcceptPause.h"
#include "tavrix/ioprocessor/basichttp/libevent/HeaderDeadline.h"
#include "tavrix/ioprocessor/basichttp/libevent/EventIOProcessor.h"
#include "tavrix/ioprocessor/basichttp/libevent/ReplyDate.h"
#include "tavrix/ioprocessor/basichttp/libevent/RequestFraming.h"

namespace tavrix {

namespace {

// Limits that keep a hostile peer from making the server hold unbounded
// memory: a request's header block and body are capped, and a connection
// that stalls is closed.
const ev_ssize_t kMaxHeadersSize = 64 * 1024;
const ev_ssize_t kMaxBodySize = 1024 * 1024;
const int kConnectionTimeoutSecs = 30;
// A connection whose peer keeps sending requests but reads no replies: the
// server answers one request at a time and parses the next only once the
// reply has gone, but the connection's input would take every byte the peer
// sends meanwhile. Beyond this much unparsed input the server reads no more
// from the connection until it has drained; a peer that never reads its
// replies is closed by the write time-out. Unsent replies stay within one
// reply, as no request is answered before the previous reply has gone.
const size_t kMaxUnansweredBytes = 1024 * 1024;

// gethostbyname and inet_ntoa return static storage.
std::mutex& resolveMutex() {
  static std::mutex mutex;
  return mutex;
}
// Built at load time so that the look-up lock exists before any interpreter.
std::mutex& resolveMutexAtLoad = resolveMutex();

}  // namespace

EventIOServer* EventIOServer::_instance = nullptr;
std::recursive_mutex EventIOServer::_instanceMutex;

EventIOServer::EventIOServer(uint16_t port) : _port(port) {
  // Every request turns the connection's reading off and on and its writing
  // on and off; the change list hands the kernel only the net change once
  // per loop pass, instead of a system call for each.
  // The loop is made only while its descriptors are free: libevent would
  // end the process otherwise.
  struct event_config* config = event_config_new();
  if (config) event_config_set_flag(config, EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
  _base = newEventLoop(config);
  if (config) event_config_free(config);
  // Without its loop the server serves no one: getInstance gives it up,
  // and makes it anew on a later call.
  _http = _base ? evhttp_new(_base) : nullptr;
  if (_http == nullptr) {
    LOG(ERROR) << "Could not make the HTTP server: no event loop could be had";
    determineAddress();
    return;
  }
  evhttp_set_gencb(_http, EventIOServer::httpRecvReqCallback, this);
  evhttp_set_max_headers_size(_http, kMaxHeadersSize);
  evhttp_set_max_body_size(_http, kMaxBodySize);
  evhttp_set_timeout(_http, kConnectionTimeoutSecs);
  _headerDeadline = new HeaderDeadline();
  evhttp_set_bevcb(_http, &EventIOServer::newConnection, this);
  _poller = new LoopPoller(_base);
  // Requests are delivered whatever their method.
  evhttp_set_allowed_methods(
      _http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                 EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE |
                 EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);

  // Any port that cannot be bound counts as taken; probing ends at 65535.
  for (;;) {
    _handle = evhttp_bind_socket_with_handle(_http, "0.0.0.0", _port);
    if (_handle) break;
    if (_port == 65535) {
      LOG(ERROR) << "Could not bind the HTTP server to any port from " << port
                 << " to 65535; it runs without listener";
      break;
    }
    _port++;
  }
  if (_handle) {
    // Replies are small and each peer waits for them: the kernel must not
    // hold one back to join it with the next (connections inherit this).
    int on = 1;
    setsockopt(evhttp_bound_socket_get_fd(_handle), IPPROTO_TCP, TCP_NODELAY, &on,
               sizeof(on));
    _acceptPause = new AcceptPause(evhttp_bound_socket_get_listener(_handle), _base);
  }
  determineAddress();
}

void EventIOServer::determineAddress() {
  char hostname[1024];
  if (gethostname(hostname, sizeof(hostname)) != 0) hostname[0] = '\0';
  hostname[sizeof(hostname) - 1] = '\0';
  _address = hostname;
}

EventIOServer* EventIOServer::getInstance() {
  std::lock_guard<std::recursive_mutex> lock(_instanceMutex);
  if (_instance == nullptr) {
    EventIOServer* server = new EventIOServer(8080);
    if (server->_http == nullptr) {
      if (server->_base != nullptr) event_base_free(server->_base);
      delete server;  // holds nothing else yet
      return nullptr;
    }
    _instance = server;
  }
  if (_instance->_thread == nullptr && !_instance->start()) return nullptr;
  return _instance;
}

bool EventIOServer::start() {
  if (_http == nullptr) return false;  // nothing to dispatch
  _isRunning = true;
  try {
    _thread = new std::thread(EventIOServer::run, this);
  } catch (const std::exception& e) {
    _isRunning = false;
    LOG(ERROR) << "Could not make the HTTP server's thread: " << e.what();
    return false;
  }
  std::unique_lock<std::mutex> lock(_startMutex);
  _startCond.wait(lock, [this] { return _dispatching; });
  return true;
}

void EventIOServer::run(void* instance) {
  concurrency::blockBrokenPipeSignal();
  EventIOServer* server = static_cast<EventIOServer*>(instance);
  while (server->_isRunning) {
    LOG(INFO) << "Dispatching HTTP Server" << std::endl;
    {
      std::lock_guard<std::mutex> lock(server->_startMutex);
      server->_dispatching = true;
    }
    server->_startCond.notify_all();
    // Blocks also while there is no listener, instead of spinning.
    event_base_loop(server->_base, EVLOOP_NO_EXIT_ON_EMPTY);
  }
  LOG(INFO) << "HTTP Server stopped" << std::endl;
}

bool EventIOServer::registerProcessor(EventIOProcessor* processor) {
  EventIOServer* server = getInstance();
  if (server == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(server->_mutex);

  std::string path = processor->_interpreter->getName();
  if (path.empty()) path = processor->_interpreter->getSessionId();
  TAVRIX_ASSERT(path.size() > 0);

  std::string candidate = server->_numbering.claim(
      path, [server](const std::string& p) { return server->_processors.count(p) > 0; });

  std::string url = "http://" + server->_address + ":" +
                    std::to_string(server->_port) + "/" + candidate;
  server->_processors[candidate] = processor;
  server->_pathOf[processor] = candidate;
  processor->setURL(url);
  return true;
}

void EventIOServer::unregisterProcessor(EventIOProcessor* processor) {
  EventIOServer* server;
  {
    // Never makes the server: without one no processor was registered.
    std::lock_guard<std::recursive_mutex> lock(_instanceMutex);
    server = _instance;
  }
  if (server == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(server->_mutex);
  auto registered = server->_pathOf.find(processor);
  if (registered == server->_pathOf.end()) return;
  const std::string path = registered->second;
  server->_pathOf.erase(registered);
  auto entry = server->_processors.find(path);
  if (entry != server->_processors.end() && entry->second == processor) {
    server->_processors.erase(entry);
    server->_numbering.release(path);
  }
}

struct bufferevent* EventIOServer::newConnection(struct event_base* base, void* arg) {
  EventIOServer* server = static_cast<EventIOServer*>(arg);
  if (server->_acceptPause) server->_acceptPause->accepted();
  struct bufferevent* connection = server->_headerDeadline->newConnection(base);
  if (connection) bufferevent_setwatermark(connection, EV_READ, 0, kMaxUnansweredBytes);
  return connection;
}

void EventIOServer::httpRecvReqCallback(struct evhttp_request* req, void* arg) {
  EventIOServer* server = static_cast<EventIOServer*>(arg);
  server->_headerDeadline->requestArrived(req);
  // The next request of a busy peer comes soon: look for it without sleeping.
  server->_poller->poke();
  // A request whose end is in doubt reaches nobody, and nothing after it on
  // its connection is read (the error reply closes the connection).
  if (!hasSoundFraming(req)) {
    addReplyDate(req);
    evhttp_send_error(req, HTTP_BADREQUEST, NULL);
    return;
  }
  std::string path;
  const struct evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
  const char* rawPath = uri ? evhttp_uri_get_path(uri) : nullptr;
  if (rawPath) {
    // Decoded with its length: a decoded NUL stays part of the path, so only
    // the exact path routes.
    size_t length = 0;
    char* decoded = evhttp_uridecode(rawPath, 0, &length);
    if (decoded) {
      path.assign(decoded, length);
      free(decoded);
    }
  }

  std::lock_guard<std::recursive_mutex> lock(server->_mutex);
  if (path.size() > 1 && path[0] == '/') {
    auto it = server->_processors.find(path.substr(1));
    if (it != server->_processors.end()) {
      EventIOProcessor::httpRecvReq(req, it->second);
      return;
    }
  }
  addReplyDate(req);
  evhttp_send_error(req, HTTP_NOTFOUND, NULL);
}

std::string EventIOServer::syncResolve(const std::string& hostname) {
  std::lock_guard<std::mutex> lock(resolveMutex());
  struct hostent* he = gethostbyname(hostname.c_str());
  if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list == nullptr ||
      he->h_addr_list[0] == nullptr)
    return "";
  struct in_addr addr;
  std::memcpy(&addr, he->h_addr_list[0], sizeof(addr));
  return inet_ntoa(addr);
}

}  // namespace tavrix
