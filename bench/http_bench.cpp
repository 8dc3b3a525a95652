// Events per second between two running interpreters over loopback HTTP:
// A answers each pong with a ping to B, B answers each ping with a pong to
// A, with 1 or 16 such exchanges in flight. Every event crosses both
// interpreters' loops, send queues, HTTP processors and the server. A counts
// its pongs through a processor of its own, which the benchmark waits on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace {

using namespace tavrix;

// Counts the sends it is handed; all instances share one count. Counting is
// all it does: the benchmark looks at the count from its own thread, so that
// observing the exchange adds no hand-off between threads to it.
class TallyIOProcessor : public IOProcessor {
 public:
  IOProcessor* create(Interpreter*) { return new TallyIOProcessor(); }
  Data getDataModelVariables() { return Data(); }
  void send(SendRequest&) { count().fetch_add(1, std::memory_order_relaxed); }
  static std::atomic<uint64_t>& count() {
    static std::atomic<uint64_t> n{0};
    return n;
  }
};

const char* const kTallyType = "benchtally";

// The port of the process's HTTP server, from the location a processor
// publishes.
std::string serverPort() {
  Interpreter* probe = Interpreter::fromXML(
      "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"httpBenchProbe\">"
      "<state id=\"s\"/></scxml>");
  IOProcessor* io = Factory::getIOProcessor("basichttp", probe);
  std::string url = io->getDataModelVariables().compound["location"].atom;
  delete io;
  delete probe;
  size_t colon = url.find(':', url.find("://") + 3);
  return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

std::string answering(const std::string& name, const std::string& on,
                      const std::string& answer, const std::string& peerURL,
                      bool tally) {
  return "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"" + name +
         "\"><state id=\"s\"><transition event=\"" + on + "\"><send event=\"" +
         answer + "\" target=\"" + peerURL + "\"/>" +
         (tally ? "<send type=\"" + std::string(kTallyType) + "\" event=\"tick\"/>" : "") +
         "</transition></state></scxml>";
}

void BM_HttpPingPong(benchmark::State& state) {
  static bool registered = false;
  if (!registered) {
    Factory::registerIOProcessor(kTallyType, new TallyIOProcessor());
    registered = true;
  }
  const int inFlight = static_cast<int>(state.range(0));
  const std::string base = "http://127.0.0.1:" + serverPort() + "/";
  // Names of their own in each run: exchanges still in flight when an
  // earlier run ended then find no path, instead of joining this run's.
  static int run = 0;
  const std::string nameA = "httpBenchA" + std::to_string(++run);
  const std::string nameB = "httpBenchB" + std::to_string(run);
  Interpreter* a = Interpreter::fromXML(answering(nameA, "pong", "ping", base + nameB, true));
  Interpreter* b = Interpreter::fromXML(answering(nameB, "ping", "pong", base + nameA, false));
  a->start();
  b->start();
  a->waitForStabilization();
  b->waitForStabilization();

  uint64_t seen = TallyIOProcessor::count().load();
  const uint64_t first = seen;
  for (int i = 0; i < inFlight; i++) {
    Event pong;
    pong.name = "pong";
    pong.type = Event::EXTERNAL;
    a->receive(pong);
  }
  for (auto _ : state) {
    // One iteration: A has seen one more pong. The count is polled: a
    // wake-up per pong would cost A's send queue a system call each.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TallyIOProcessor::count().load(std::memory_order_relaxed) <= seen) {
      if (std::chrono::steady_clock::now() > giveUp) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (TallyIOProcessor::count().load(std::memory_order_relaxed) <= seen) {
      state.SkipWithError("no answer within 10 s");
      break;
    }
    seen++;
  }
  // Each exchange after the first is a ping and a pong over HTTP.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(seen - first) * 2,
                                                  benchmark::Counter::kIsRate);
  delete a;
  delete b;
}

}  // namespace

BENCHMARK(BM_HttpPingPong)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
