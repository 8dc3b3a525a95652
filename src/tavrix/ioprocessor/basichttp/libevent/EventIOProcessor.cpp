// The basic HTTP I/O processor: HTTP client for sends, request handler for
// received events.
#include "tavrix/ioprocessor/basichttp/libevent/EventIOProcessor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <glog/logging.h>

#include "tavrix/Assert.h"
#include "tavrix/Interpreter.h"
#include "tavrix/InterpreterText.h"
#include "tavrix/ioprocessor/basichttp/libevent/EventIOServer.h"
#include "tavrix/ioprocessor/basichttp/libevent/HttpClientConnection.h"
#include "tavrix/ioprocessor/basichttp/libevent/ReceiveBudget.h"
#include "tavrix/ioprocessor/basichttp/libevent/ReplyDate.h"
#include "tavrix/ioprocessor/basichttp/libevent/TargetText.h"
#include "tavrix/ioprocessor/basichttp/libevent/UriEncoding.h"

namespace tavrix {

// A prototype: no interpreter, no resolver, its queue never started.
EventIOProcessor::EventIOProcessor() {}

// An instance bound to the interpreter: a path on the server and a running
// worker. Its name resolver (two sockets) is made on the worker when a send
// first needs a name looked up: most instances never do. An instance that
// cannot get its loop, its worker or the server is not made: its creator
// learns it from the null result.
IOProcessor* EventIOProcessor::create(Interpreter* interpreter) {
  EventIOProcessor* io = new EventIOProcessor();
  io->_interpreter = interpreter;
  io->_receiveBudget = ReceiveBudget::forInterpreter(interpreter);
  if (!EventIOServer::registerProcessor(io) || !io->start()) {
    LOG(ERROR) << "The basic HTTP I/O processor could not get its event loop, its thread "
                  "or the HTTP server";
    delete io;  // unregisters it
    return nullptr;
  }
  return io;
}

namespace {

// An address written out needs no look-up.
bool isNumericHost(const std::string& host) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

// On the worker, whose loop the resolver runs on.
struct evdns_base* EventIOProcessor::resolver() {
  if (_dns == nullptr) {
    _dns = evdns_base_new(_asyncQueue._eventLoop, EVDNS_BASE_INITIALIZE_NAMESERVERS);
    if (_dns == nullptr) LOG(ERROR) << "Could not make the name resolver";
  }
  return _dns;
}

bool EventIOProcessor::start() { return _asyncQueue.start(); }

// What the interpreter publishes under _ioprocessors: this instance's URL as
// its "location", through which a document reads its own address.
//
// Every instance is registered, and so has its URL, before it is published;
// only a prototype has none, and a prototype is never published: an empty
// URL here is a fault of the registration, not of any input.
Data EventIOProcessor::getDataModelVariables() {
  Data data;
  TAVRIX_ASSERT(_url.length() > 0);
  data.compound["location"] = Data(_url, Data::VERBATIM);
  return data;
}

// Order matters: the worker must be gone before the connections and the
// resolver that run on its loop are freed (the connections first, as they
// may hold look-ups of the resolver), and only then is the path given up.
namespace {
// Loop passes the destructor runs for the callbacks of cancelled look-ups:
// cancel, deferred callback and deferred free each take one.
const int kFinalLoopPasses = 4;
}  // namespace

EventIOProcessor::~EventIOProcessor() {
  _asyncQueue.stop();
  // A freed connection, like a cancelled look-up, lets go of its memory
  // only in callbacks deferred onto the loop.
  const bool deferredFrees = _dns != nullptr || !_httpConnections.empty();
  for (auto& connection : _httpConnections) delete connection.second;
  _httpConnections.clear();
  if (_dns) {
    evdns_base_free(_dns, 1);
    _dns = nullptr;
  }
  if (deferredFrees) {
    // Hand-overs still pending will never be made; drop them so that the
    // loop passes below run none of them.
    {
      std::lock_guard<std::recursive_mutex> lock(_asyncQueue._mutex);
      while (!_asyncQueue._callbackData.empty())
        _asyncQueue.cancelEvent(_asyncQueue._callbackData.begin()->first);
    }
    // The worker is gone, so this thread runs the last passes for those
    // callbacks; a callback may activate a further one (a deferred free),
    // which runs only in the next pass.
    for (int pass = 0; pass < kFinalLoopPasses; ++pass)
      event_base_loop(_asyncQueue._eventLoop, EVLOOP_NONBLOCK);
  }
  if (_interpreter) {
    EventIOServer::unregisterProcessor(this);
    _receiveBudget.reset();
    ReceiveBudget::forget(_interpreter);
  }
}

void EventIOProcessor::send(SendRequest& req) {
  SendData sendData;
  sendData.ioProcessor = this;
  sendData.req = req;
  _sendData.put(req.sendid, std::move(sendData));
  _asyncQueue.addEvent(req.sendid, EventIOProcessor::httpMakeSendReq, 0, this);
}

void EventIOProcessor::httpMakeSendReq(void* instance, std::string sendId) {
  EventIOProcessor* io = static_cast<EventIOProcessor*>(instance);
  // The request goes at once, and with it every one handed over before it
  // that is still pending: they are made in the order they were sent, and
  // so reach each target in that order.
  for (auto& pending : io->_sendData.takeUpTo(sendId)) io->makeRequest(pending.second.req);
}

void EventIOProcessor::makeRequest(SendRequest& req) {
  // Only HTTP is spoken: a target of another scheme names a peer that
  // would take the request for something else.
  struct evhttp_uri* targetURI = evhttp_uri_parse(req.target.c_str());
  const char* parsedHost = targetURI ? evhttp_uri_get_host(targetURI) : nullptr;
  const char* scheme = targetURI ? evhttp_uri_get_scheme(targetURI) : nullptr;
  if (parsedHost == nullptr || parsedHost[0] == '\0' || scheme == nullptr ||
      !iequalsAscii(scheme, "http")) {
    LOG(ERROR) << "Could not make http request to " << loggedTarget(req.target);
    if (targetURI) evhttp_uri_free(targetURI);
    return;
  }

  int port = evhttp_uri_get_port(targetURI);
  if (port <= 0) port = 80;

  std::string host = parsedHost;
  if (host.size() >= 6 && host.compare(host.size() - 6, 6, ".local") == 0) {
    host = EventIOServer::syncResolve(host);
  }
  evhttp_uri_set_host(targetURI, host.c_str());
  evhttp_uri_set_port(targetURI, port);

  // A URI too long for the buffer is not shown rather than shown cut.
  char uriBuf[1024];
  const char* joined = evhttp_uri_join(targetURI, uriBuf, sizeof(uriBuf));
  LOG(INFO) << "URI for send request: " << loggedTarget(joined ? joined : "") << std::endl;

  std::string endPoint = host + ":" + std::to_string(port);
  std::string path;
  if (const char* p = evhttp_uri_get_path(targetURI)) path = p;
  if (const char* f = evhttp_uri_get_fragment(targetURI)) path += f;
  // A request line needs a path; a target naming none asks for the root.
  if (path.empty()) path = "/";
  evhttp_uri_free(targetURI);

  HttpClientConnection* connection = nullptr;
  auto connIt = _httpConnections.find(endPoint);
  if (connIt != _httpConnections.end()) {
    connection = connIt->second;
  } else {
    struct evdns_base* dns = nullptr;
    if (!isNumericHost(host) && (dns = resolver()) == nullptr) {
      LOG(ERROR) << "Could not make http request to " << loggedTarget(req.target);
      return;
    }
    connection = new HttpClientConnection(_asyncQueue._eventLoop, dns, host,
                                          static_cast<uint16_t>(port));
    _httpConnections[endPoint] = connection;
  }

  // HTTP/1.1 peers need to be told the host.
  std::string hostHeader = port == 80 ? host : endPoint;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
  head += "_scxmleventstruct: ";
  head += uriEncoded(req.toXMLString());
  head += "\r\n";
  head += "Content-Length: 0\r\n";
  // The peer's answer, if any, comes within a round trip.
  if (_interpreter != nullptr) _interpreter->expectExternalEvent();
  if (!connection->request(head, req.target, EventIOProcessor::httpSendReqDone, this))
    LOG(ERROR) << "Could not make http request to " << loggedTarget(req.target);
}

void EventIOProcessor::httpSendReqDone(int status, const std::string& target, void* instance) {
  // A status of 0 means no reply arrived: the connection failed or closed,
  // or the reply was no HTTP. The document is not told.
  if (status == 0) {
    LOG(ERROR) << "No reply to http request to " << loggedTarget(target);
    return;
  }
  // A reply is work on the worker: the next one may follow soon.
  static_cast<EventIOProcessor*>(instance)->_asyncQueue._activity.fetch_add(
      1, std::memory_order_relaxed);
  LOG(INFO) << "got return code " << status << std::endl;
}

void EventIOProcessor::httpRecvReq(struct evhttp_request* req, void* instance) {
  EventIOProcessor* io = static_cast<EventIOProcessor*>(instance);

  // What the event will hold: an entry per header, and the body.
  struct evkeyvalq* headers = evhttp_request_get_input_headers(req);
  struct evbuffer* body = evhttp_request_get_input_buffer(req);
  size_t length = body ? evbuffer_get_length(body) : 0;
  ReceiveBudget::Cost cost;
  cost.body(length);
  for (struct evkeyval* header = headers->tqh_first; header != nullptr;
       header = header->next.tqe_next)
    cost.header(std::strlen(header->key), std::strlen(header->value));
  std::shared_ptr<void> admission = ReceiveBudget::admit(io->_receiveBudget, cost.bytes());
  if (!admission) {
    addReplyDate(req);
    evhttp_send_reply(req, 503, "Service Unavailable", NULL);
    return;
  }

  Event reqEvent;
  for (struct evkeyval* header = headers->tqh_first; header != nullptr;
       header = header->next.tqe_next) {
    std::string value = uriDecoded(header->value);
    if (iequalsAscii(header->key, "_scxmleventstruct")) {
      reqEvent = Event::fromXML(value);
      break;
    } else if (iequalsAscii(header->key, "_scxmleventname")) {
      reqEvent.name = value;
    } else {
      reqEvent.compound[header->key] = Data(value, Data::VERBATIM);
    }
  }
  reqEvent.type = Event::EXTERNAL;

  std::string content;
  if (length > 0) {
    content.resize(length);
    evbuffer_copyout(body, &content[0], length);
  }
  reqEvent.compound["content"] = Data(content, Data::VERBATIM);
  reqEvent.admission = std::move(admission);

  io->_interpreter->receive(reqEvent);
  addReplyDate(req);
  evhttp_send_reply(req, 200, "OK", NULL);
}

}  // namespace tavrix
