// Interpreter throughput: events through a two-state toggle chart without a
// data model (queued in a batch, and one at a time), and the start-up of a
// document of 1,000 states.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "BenchSupport.h"

namespace {

using benchsupport::setAsideIOProcessors;
using benchsupport::toggle;

// Without an initial attribute the chart starts in "a", the first state in document order. Either
// state handles "t", so no event is dropped and an even batch ends where it began.
const char* kToggle =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'>"
    "<state id='a'><transition event='t' target='b'/></state>"
    "<state id='b'><transition event='t' target='a'/></state>"
    "</scxml>";

void BM_ToggleBatched(benchmark::State& state) {
  setAsideIOProcessors();
  std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(kToggle));
  interpreter->start();
  // Settling here keeps parsing and start-up out of the timed loop.
  interpreter->waitForStabilization();
  const int batch = static_cast<int>(state.range(0));
  tavrix::Event event = toggle();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) interpreter->receive(event);
    interpreter->waitForStabilization();
  }
  // Counts events, not batches: 20 iterations of 1,000 give 20,000 items.
  state.SetItemsProcessed(state.iterations() * batch);
}
// Wall time is used because the interpreter takes the events on its own thread, whose work this
// thread's CPU time would miss.
BENCHMARK(BM_ToggleBatched)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Waiting after each event keeps the queue from building up, so every event pays for a full
// hand-off to the loop and back.
void BM_ToggleOneAtATime(benchmark::State& state) {
  setAsideIOProcessors();
  std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(kToggle));
  interpreter->start();
  interpreter->waitForStabilization();
  tavrix::Event event = toggle();
  for (auto _ : state) {
    interpreter->receive(event);
    interpreter->waitForStabilization();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToggleOneAtATime)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A chain of 1,000 states, half of them nested one level, each with a
// transition to the next.
std::string thousandStates() {
  std::string doc = "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0'>";
  for (int i = 0; i < 500; ++i) {
    std::string outer = "s" + std::to_string(i), inner = "c" + std::to_string(i);
    // The modulo closes the chain: s499 targets s0, so every target exists.
    std::string next = "s" + std::to_string((i + 1) % 500);
    // Start-up enters only s0 and its child c0, whose "in" matches no transition; nothing sends
    // "next".
    doc += "<state id='" + outer + "'><transition event='next' target='" + next + "'/>" +
           "<state id='" + inner + "'><onentry><raise event='in'/></onentry></state></state>";
  }
  return doc + "</scxml>";
}

void BM_StartThousandStates(benchmark::State& state) {
  setAsideIOProcessors();
  const std::string doc = thousandStates();
  for (auto _ : state) {
    // Destroyed at the end of each iteration, so the time includes shutdown as well as parsing.
    std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(doc));
    interpreter->start();
    interpreter->waitForStabilization();
  }
}
BENCHMARK(BM_StartThousandStates)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
