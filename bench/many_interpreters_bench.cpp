// Start-up cost per interpreter when K interpreters of one document run in
// one process: each one's HTTP processors register numbered paths of the
// same name on the one server, so the cost per interpreter should not grow
// with K.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavrix/Interpreter.h"

namespace {

using namespace tavrix;

const char* const kDocument =
    "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" name=\"benchMany\">"
    "<state id=\"s\"><transition event=\"go\" target=\"t\"/></state>"
    "<state id=\"t\"/></scxml>";

// Every interpreter holds a few event loops and sockets.
void raiseFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void BM_StartInterpretersOfOneDocument(benchmark::State& state) {
  raiseFileLimit();
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<Interpreter*> interpreters;
  interpreters.reserve(count);
  double startingSeconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i++) {
      Interpreter* interpreter = Interpreter::fromXML(kDocument);
      interpreter->start();
      interpreter->waitForStabilization();
      interpreters.push_back(interpreter);
    }
    startingSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    for (Interpreter* interpreter : interpreters) delete interpreter;
    interpreters.clear();
    state.ResumeTiming();
  }
  const double started = static_cast<double>(count * state.iterations());
  state.counters["us/interpreter"] = startingSeconds * 1e6 / started;
}

}  // namespace

BENCHMARK(BM_StartInterpretersOfOneDocument)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
