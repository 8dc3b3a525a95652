// Events per second between two running interpreters over loopback HTTP:
// A answers each pong with a ping to B, B answers each ping with a pong to
// A, with 1 or 16 such exchanges in flight. Every event crosses both
// interpreters' loops, send queues, HTTP processors and the server. A counts
// its pongs through a processor of its own, which the benchmark waits on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace {

using namespace tavrix;

// Counts the sends it is handed; all instances share one count.
class TallyIOProcessor : public IOProcessor {
 public:
  IOProcessor* create(Interpreter*) { return new TallyIOProcessor(); }
  Data getDataModelVariables() { return Data(); }
  void send(SendRequest&) {
    std::lock_guard<std::mutex> lock(mutex());
    count()++;
    changed().notify_all();
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& changed() {
    static std::condition_variable c;
    return c;
  }
  static uint64_t& count() {
    static uint64_t n = 0;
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
  Interpreter* a =
      Interpreter::fromXML(answering("httpBenchA", "pong", "ping", base + "httpBenchB", true));
  Interpreter* b =
      Interpreter::fromXML(answering("httpBenchB", "ping", "pong", base + "httpBenchA", false));
  a->start();
  b->start();
  a->waitForStabilization();
  b->waitForStabilization();

  uint64_t seen;
  {
    std::lock_guard<std::mutex> lock(TallyIOProcessor::mutex());
    seen = TallyIOProcessor::count();
  }
  const uint64_t first = seen;
  for (int i = 0; i < inFlight; i++) {
    Event pong;
    pong.name = "pong";
    pong.type = Event::EXTERNAL;
    a->receive(pong);
  }
  for (auto _ : state) {
    // One iteration: A has seen one more pong.
    std::unique_lock<std::mutex> lock(TallyIOProcessor::mutex());
    if (!TallyIOProcessor::changed().wait_for(lock, std::chrono::seconds(10), [&] {
          return TallyIOProcessor::count() > seen;
        })) {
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
