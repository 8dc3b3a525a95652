// peerlink: runs one document on its own thread and keeps the process alive,
// so that its delayed sends and the HTTP server go on serving peers.
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "tavrix/Interpreter.h"

using tavrix::Interpreter;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Expected path to peerlink.scxml" << std::endl;
    return 1;
  }

  std::vector<Interpreter*> interpreters;
  for (int i = 0; i < 1; i++) {
    interpreters.push_back(Interpreter::fromURI(argv[1]));
    interpreters.back()->start();
  }

  // The interpreter runs on its own thread; the main thread only keeps the
  // process alive until it is killed.
  while (true) std::this_thread::sleep_for(std::chrono::milliseconds(1000000));
}
