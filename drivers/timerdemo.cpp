// timerdemo: schedules eleven named timers, 0 to 5000 ms, on a delayed event
// queue and prints each name as its timer fires.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "EndProcess.h"
#include "tavrix/concurrency/eventqueue/libevent/DelayedEventQueue.h"

using tavrix::DelayedEventQueue;

static int eventCalled = 0;

// Neither stopped nor deleted: the process ends with the queue running.
static DelayedEventQueue* eq = nullptr;

// Runs on the queue's worker thread.
static void callback(void* /*userData*/, const std::string eventId) {
  std::cout << eventId << std::endl;
  eventCalled++;
}

int main(int /*argc*/, char** /*argv*/) {
  eq = new DelayedEventQueue();

  std::cout << "Starting" << std::endl;
  eq->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));

  for (unsigned int i = 0; i <= 5000; i += 500) {
    eq->addEvent(std::to_string(i), callback, i, nullptr);
    std::cout << "Added " << i << std::endl;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(20000));
  endProcess(0);
}
