// runonce: prints a document and runs it to its end on the main thread.
#include <iostream>

#include "EndProcess.h"
#include "RunStatus.h"
#include "tavrix/Interpreter.h"

using tavrix::Interpreter;

// Never deleted: the process ends with it still alive.
static Interpreter* interpreter = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected path to runonce.scxml" << std::endl;
    return 1;
  }

  interpreter = new Interpreter(argv[1]);
  interpreter->dump();
  // Start-up and the event loop run here; this returns once the machine has
  // stopped, e.g. after entering a top-level final state.
  interpreter->interpret();
  // Status 1 when the document did not load, after the library's log lines.
  endProcess(runStatus(*interpreter));
}
