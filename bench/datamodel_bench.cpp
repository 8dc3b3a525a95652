// Events per second through a two-state toggle chart with ECMAScript guards and assignments.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>

#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* const kToggleChart = R"(<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0"
    datamodel="ecmascript" initial="even">
  <datamodel><data id="n" expr="0"/></datamodel>
  <state id="even">
    <transition event="toggle" cond="n % 2 == 0" target="odd">
      <assign location="n" expr="n + 1"/>
    </transition>
  </state>
  <state id="odd">
    <transition event="toggle" cond="n % 2 == 1" target="even">
      <assign location="n" expr="n + 1"/>
    </transition>
  </state>
</scxml>)";

// Each iteration queues a batch of events, then waits until all are taken.
void BM_ToggleEvents(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(kToggleChart));
  interpreter->start();
  interpreter->waitForStabilization();

  tavrix::Event toggle;
  toggle.name = "toggle";
  toggle.type = tavrix::Event::EXTERNAL;
  int64_t events = 0;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i)
      interpreter->receive(toggle);
    interpreter->waitForStabilization();
    events += batch;
  }
  // Every event took a transition: the chart is in "odd" after an odd count.
  bool odd = interpreter->getConfiguration().contains(interpreter->getState("odd"));
  if (odd != (events % 2 == 1))
    state.SkipWithError("the chart missed events");
  // The CPU time of every thread of the process (sender and loop) per event:
  // steadier than the rate on a busy machine.
  state.counters["CPU us/event"] =
      (processCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(events > 0 ? events : 1);
  state.SetItemsProcessed(events);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToggleEvents)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
