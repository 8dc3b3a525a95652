// Events per second through a parallel state of W regions in which every
// event enables one transition per region (each re-entering a child of its
// own source, so none preempts another).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/Message.h"
#include "BenchSupport.h"

namespace {

using benchsupport::setAsideIOProcessors;

// Region i: state r<i> holding s<i>, whose transition on "t" targets its
// child x<i>; so every region exits and enters x<i> on each event.
std::string regions(int width) {
  std::string doc =
      "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' initial='p'>"
      "<parallel id='p'>";
  for (int i = 0; i < width; ++i) {
    std::string n = std::to_string(i);
    doc += "<state id='r" + n + "'><state id='s" + n + "' initial='x" + n + "'>" +
           "<transition event='t' target='x" + n + "'/>" + "<state id='x" + n + "'/>" +
           "<state id='y" + n + "'/></state></state>";
  }
  return doc + "</parallel></scxml>";
}

// Each iteration queues a batch of 100 events, then waits until all are taken.
void BM_ParallelRegions(benchmark::State& state) {
  setAsideIOProcessors();
  const int width = static_cast<int>(state.range(0));
  std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(regions(width)));
  interpreter->start();
  interpreter->waitForStabilization();
  if (interpreter->getConfiguration().size() != static_cast<size_t>(1 + 3 * width))
    state.SkipWithError("the regions were not entered");
  tavrix::Event event;
  event.name = "t";
  event.type = tavrix::Event::EXTERNAL;
  const int batch = 100;
  int64_t events = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) interpreter->receive(event);
    interpreter->waitForStabilization();
    events += batch;
  }
  state.SetItemsProcessed(events);
}
BENCHMARK(BM_ParallelRegions)->Arg(16)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
