// One event at a time (receive, then waitForStabilization, repeated) through
// toggle charts with and without a data model, and the CPU time that idle
// interpreters use.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"
#include "BenchSupport.h"

namespace {

using benchsupport::setAsideIOProcessors;
using benchsupport::toggle;

const char* const kPlainToggle =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'>"
    "<state id='a'><transition event='t' target='b'/></state>"
    "<state id='b'><transition event='t' target='a'/></state>"
    "</scxml>";

const char* const kScriptToggle = R"(<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0"
    datamodel="ecmascript" initial="a">
  <datamodel><data id="n" expr="0"/></datamodel>
  <state id="a">
    <transition event="t" cond="n % 2 == 0" target="b"><assign location="n" expr="n + 1"/></transition>
  </state>
  <state id="b">
    <transition event="t" cond="n % 2 == 1" target="a"><assign location="n" expr="n + 1"/></transition>
  </state>
</scxml>)";

std::unique_ptr<tavrix::Interpreter> started(const char* chart) {
  setAsideIOProcessors();
  std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(chart));
  interpreter->start();
  interpreter->waitForStabilization();
  return interpreter;
}

void roundTrips(benchmark::State& state, const char* chart) {
  std::unique_ptr<tavrix::Interpreter> interpreter = started(chart);
  const tavrix::Event event = toggle();
  int64_t events = 0;
  for (auto _ : state) {
    interpreter->receive(event);
    interpreter->waitForStabilization();
    ++events;
  }
  // Every event took a transition: the chart is in "b" after an odd count.
  bool inB = interpreter->getConfiguration().contains(interpreter->getState("b"));
  if (inB != (events % 2 == 1)) state.SkipWithError("the chart missed events");
  state.SetItemsProcessed(events);
}

void BM_RoundTripNoDataModel(benchmark::State& state) { roundTrips(state, kPlainToggle); }
BENCHMARK(BM_RoundTripNoDataModel)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RoundTripGuardAndAssign(benchmark::State& state) { roundTrips(state, kScriptToggle); }
BENCHMARK(BM_RoundTripGuardAndAssign)->UseRealTime()->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Two interpreters, one of each chart, that have handled events one at a time
// and now wait for the next: the process's CPU time over 5 seconds, from one
// second after the last event (when the engine's own clean-up after the burst
// is over).
void BM_IdleCpu(benchmark::State& state) {
  std::unique_ptr<tavrix::Interpreter> plain = started(kPlainToggle);
  std::unique_ptr<tavrix::Interpreter> script = started(kScriptToggle);
  const tavrix::Event event = toggle();
  double used = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      plain->receive(event);
      plain->waitForStabilization();
      script->receive(event);
      script->waitForStabilization();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    used += processCpuSeconds() - before;
  }
  state.counters["idle CPU ms"] = used * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
