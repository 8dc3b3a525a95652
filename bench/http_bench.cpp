// Events per second between two interpreters over loopback HTTP: pings
// posted by one basic HTTP I/O processor to a running interpreter, which
// answers each with a send back; the answers are counted off the first
// interpreter's external queue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <string>
#include <thread>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace {

using namespace tavrix;

// Takes the answers off an interpreter that is never started.
struct QueueAccess : public Interpreter {
  struct Items : public concurrency::BlockingQueue<Event> {
    static size_t drain(concurrency::BlockingQueue<Event>& queue) {
      std::lock_guard<std::mutex> lock(queue.*(&Items::_mutex));
      std::list<Event>& items = queue.*(&Items::_queue);
      size_t n = items.size();
      items.clear();
      return n;
    }
  };
  static size_t drain(Interpreter* interpreter) {
    return Items::drain(interpreter->*(&QueueAccess::_externalQueue));
  }
};

std::string loopback(const std::string& url) {
  size_t host = url.find("://") + 3;
  return "http://127.0.0.1" + url.substr(url.find(':', host));
}

void BM_HttpRoundTrip(benchmark::State& state) {
  const size_t window = static_cast<size_t>(state.range(0));
  Interpreter* home = Interpreter::fromXML(
      "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"benchHome\">"
      "<state id=\"s\"/></scxml>");
  IOProcessor* homeIO = Factory::getIOProcessor("basichttp", home);
  std::string homeURL = loopback(homeIO->getDataModelVariables().compound["location"].atom);

  Interpreter* echo = Interpreter::fromXML(
      "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"benchEcho\">"
      "<state id=\"s\"><transition event=\"ping\"><send event=\"pong\" target=\"" +
      homeURL + "\"/></transition></state></scxml>");
  echo->start();
  echo->waitForStabilization();
  std::string echoURL = homeURL.substr(0, homeURL.rfind('/')) + "/benchEcho";

  uint64_t sent = 0, answered = 0;
  for (auto _ : state) {
    // Keep `window` pings in flight; one iteration is one answered ping.
    while (sent - answered < window) {
      SendRequest ping;
      ping.name = "ping";
      ping.target = echoURL;
      ping.type = "basichttp";
      ping.sendid = "ping" + std::to_string(sent++);
      homeIO->send(ping);
    }
    size_t got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((got = QueueAccess::drain(home)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (got == 0) {
      state.SkipWithError("no answer within 10 s");
      break;
    }
    answered += got;
  }
  state.counters["roundtrips/s"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(answered) * 2, benchmark::Counter::kIsRate);
  delete echo;
  delete homeIO;
  delete home;
}

}  // namespace

BENCHMARK(BM_HttpRoundTrip)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
