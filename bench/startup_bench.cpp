// Start-up of a large generated document: parsing, normalisation, the
// per-document index, data initialisation and the entry of the initial
// configuration, until the first wait for stability returns; then shutdown.
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "BenchSupport.h"

namespace {

using benchsupport::setAsideIOProcessors;

double processCpuMs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Writes nested compound and parallel states until `budget` states exist.
// Every seventh state has no id (normalisation gives it one); states carry
// transitions with events, conditions and targets elsewhere in the document,
// some onentry content, histories and final children.
class ChartWriter {
 public:
  explicit ChartWriter(int budget) : _budget(budget) {}

  std::string document() {
    std::string out =
        "<scxml xmlns='http://www.w3.org/2005/07/scxml' version='1.0' "
        "datamodel='ecmascript' name='big'>\n<datamodel>\n";
    for (int i = 0; i < 100; ++i) {
      std::string id = "d" + std::to_string(i);
      if (i % 3 == 0)
        out += "<data id='" + id + "' expr='" + std::to_string(i) + "'/>\n";
      else if (i % 3 == 1)
        out += "<data id='" + id + "' expr=\"'text " + std::to_string(i) + "'\"/>\n";
      else
        out += "<data id='" + id + "' expr='({n: " + std::to_string(i) + ", list: [1, 2, 3]})'/>\n";
    }
    out += "</datamodel>\n";
    while (_made < _budget) writeState(out, 0, _made % 2 == 1);
    return out + "</scxml>\n";
  }

 private:
  void writeState(std::string& out, int depth, bool parallel) {
    int n = _made++;
    const char* tag = parallel ? "parallel" : "state";
    out += std::string("<") + tag;
    if (parallel || n % 7 != 0) out += " id='s" + std::to_string(n) + "'";
    out += ">";
    // A transition to a state written a little earlier (or the first one).
    int target = n > 50 ? n - 37 : 1;
    if (target % 7 == 0) ++target;
    out += "<transition event='e" + std::to_string(n % 13) + " done.*' target='s" +
           std::to_string(target) + "'";
    if (n % 3 == 0) out += " cond='d" + std::to_string(n % 100) + " != null'";
    out += "/>";
    if (n % 5 == 0) out += "<onentry><assign location='d1' expr='d1 + 1'/></onentry>";
    if (n % 11 == 0) out += "<onexit><raise event='left'/></onexit>";
    int children = depth >= 5 ? 0 : (parallel ? 3 : 4);
    if (children > 0 && !parallel && n % 4 == 0) out += "<history type='deep'/>";
    for (int c = 0; c < children && _made < _budget; ++c)
      writeState(out, depth + 1, !parallel && c == 1 && depth % 2 == 0);
    if (children > 0 && !parallel && _made < _budget && n % 3 == 0) {
      ++_made;
      out += "<final id='f" + std::to_string(n) + "'/>";
    }
    out += std::string("</") + tag + ">\n";
  }

  int _budget;
  int _made = 0;
};

void BM_StartLargeDocument(benchmark::State& state) {
  setAsideIOProcessors();
  const std::string doc = ChartWriter(static_cast<int>(state.range(0))).document();
  // The process's CPU time too (every thread): on a loaded machine the wall
  // time also counts the waits for a processor.
  double cpuBefore = processCpuMs();
  auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::unique_ptr<tavrix::Interpreter> interpreter(tavrix::Interpreter::fromXML(doc));
    interpreter->start();
    interpreter->waitForStabilization();
  }
  // The start-up time itself, as a figure beside the CPU time.
  state.counters["start_ms"] = benchmark::Counter(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
          .count(),
      benchmark::Counter::kAvgIterations);
  state.counters["process_cpu_ms"] =
      benchmark::Counter(processCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(doc.size() / 1024) + " KiB");
}
BENCHMARK(BM_StartLargeDocument)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
