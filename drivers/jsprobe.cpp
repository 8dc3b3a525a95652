// jsprobe: prints a document, starts it, hands it the external event "event1"
// and ends shortly after the interpreter has settled.
#include <chrono>
#include <iostream>
#include <thread>

#include "EndProcess.h"
#include "RunStatus.h"
#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"

using tavrix::Event;
using tavrix::Interpreter;

// Never deleted: the process ends with it still running.
static Interpreter* interpreter = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected path to jsdemo.scxml" << std::endl;
    return 1;
  }

  interpreter = new Interpreter(argv[1]);
  interpreter->dump();
  // A run that could not be started, or a document that did not load, has
  // ended already: status 1, after the library's log lines, and no event to
  // hand over.
  if (!interpreter->start()) endProcess(1);
  interpreter->waitForStabilization();
  if (runStatus(*interpreter) != 0) endProcess(1);

  Event event;
  event.name = "event1";
  interpreter->receive(event);
  interpreter->waitForStabilization();

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  endProcess(0);
}
