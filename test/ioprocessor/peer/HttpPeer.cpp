// A second process for the two-process HTTP tests: answers every "ping" it
// receives with a "pong" to the URL on its command line, ends on "quit" or
// after 30 seconds.
#include <chrono>
#include <iostream>

#include "HttpTestSupport.h"

using namespace tavrix;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected the URL to answer to" << std::endl;
    return 1;
  }
  std::string replyTarget = argv[1];
  Interpreter* interpreter = test::idleInterpreter("httpPeer");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", interpreter);
  std::cout << "LOCATION " << test::loopbackURL(test::locationOf(processor)) << std::endl;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int answered = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    Event ev;
    if (!test::InterpreterProbe::popExternal(interpreter, ev, 100)) continue;
    if (ev.name == "quit") break;
    if (ev.name != "ping") continue;
    SendRequest reply;
    reply.name = "pong";
    reply.target = replyTarget;
    reply.type = "basichttp";
    reply.sendid = "reply-" + ev.sendid;
    processor->send(reply);
    answered++;
  }
  // Let the last answers leave before the processor goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  delete processor;
  delete interpreter;
  std::cerr << "peer answered " << answered << std::endl;
  return 0;
}
