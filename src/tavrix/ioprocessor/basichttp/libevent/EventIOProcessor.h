// The basic HTTP I/O processor: receives events posted to its URL on the
// process-wide server and posts its interpreter's sends to their targets.
//
// Threads: create and getDataModelVariables run on the interpreter's thread;
// send on the interpreter's send-queue thread; httpMakeSendReq,
// httpSendReqDone and every use of the connections and the resolver on the
// worker of `_asyncQueue`; httpRecvReq on the server thread, under the
// server's mutex.
//
// Locks: the mutex of `_sendData` guards it alone and is never held while
// calling into `_asyncQueue` or libevent.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Message.h"
#include "tavrix/concurrency/eventqueue/libevent/DelayedEventQueue.h"
#include "tavrix/ioprocessor/basichttp/libevent/PendingSends.h"

struct evdns_base;
struct evhttp_request;

namespace tavrix {

class HttpClientConnection;
class EventIOServer;
class ReceiveBudget;

class EventIOProcessor : public IOProcessor {
 public:
  struct SendData {
    EventIOProcessor* ioProcessor = nullptr;
    SendRequest req;
  };

  EventIOProcessor();
  virtual ~EventIOProcessor();
  virtual IOProcessor* create(Interpreter* interpreter);
  virtual Data getDataModelVariables();
  // Quick: records the request and hands it to the worker.
  virtual void send(SendRequest& req);

  void setURL(const std::string& url) { _url = url; }
  // Starts the worker; false when it cannot run.
  bool start();

  static void httpMakeSendReq(void* instance, std::string sendId);
  // The reply's status, or 0 when the request failed, and its target.
  static void httpSendReqDone(int status, const std::string& target, void* instance);
  static void httpRecvReq(struct evhttp_request* req, void* instance);

 private:
  // Posts one request to its target, on the worker.
  void makeRequest(SendRequest& req);

 protected:
  // Handed over by send and not yet made into requests, oldest first.
  PendingSends<SendData> _sendData;
  std::string _url;
  DelayedEventQueue _asyncQueue;
  Interpreter* _interpreter = nullptr;
  // Received events not yet taken, shared with the interpreter's other
  // processors; null in a prototype.
  std::shared_ptr<ReceiveBudget> _receiveBudget;
  // The members below are used only on _asyncQueue's worker.
  std::map<std::string, HttpClientConnection*> _httpConnections;  // owned
  struct evdns_base* _dns = nullptr;  // made by resolver() on first need
  // The resolver, made on first use; null, after an error line, when it
  // could not be made.
  struct evdns_base* resolver();

  friend class EventIOServer;
};

}  // namespace tavrix
