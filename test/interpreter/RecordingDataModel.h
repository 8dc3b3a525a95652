// A data model for tests: records every call, fails the expressions it is
// told to (queueing "error.execution" and throwing it, like the real one) and
// answers conditions, strings and lengths from tables.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"

namespace tavrix {
namespace test {

class RecordingDataModel : public DataModel {
 public:
  // What every instance records and answers; one per process.
  struct Script {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, int> events;        // setEvent calls by event name
    std::set<std::string> failing;            // expressions that fail
    std::map<std::string, bool> bools;        // evalAsBool answers (default true)
    std::map<std::string, std::string> strings;  // evalAsString answers (default expr)
    std::map<std::string, uint32_t> lengths;  // getLength answers (default 0)
    std::map<std::string, int> sleepMs;       // evalAsBool takes this long
    std::map<std::string, int> trueTimes;     // evalAsBool true this often more, then false
    bool recordEvents = true;                 // record setEvent in `calls`
    // Assignments to these locations are counted in assignCounts instead of
    // recorded (for loops of very many iterations).
    std::set<std::string> countOnly;
    std::map<std::string, uint64_t> assignCounts;
    // assignCounts when endEvaluation was first called (by the destructor,
    // once it has told the loop to stop).
    bool ended = false;
    std::map<std::string, uint64_t> countsAtEnd;
  };
  static Script& script();
  static void reset();  // clears records and answers
  static std::vector<std::string> calls();
  static int eventCount(const std::string& name);
  // Registers the prototype under "recording" (once).
  static void registerPrototype();

  DataModel* create(Interpreter* interpreter) override;
  bool validate(const std::string& location, const std::string& schema) override;
  void setEvent(const Event& event) override;
  uint32_t getLength(const std::string& expr) override;
  void pushContext() override;
  void popContext() override;
  void eval(const std::string& expr) override;
  std::string evalAsString(const std::string& expr) override;
  bool evalAsBool(const std::string& expr) override;
  void assign(const std::string& location, const std::string& expr) override;
  void assign(const std::string& location, const Data& data) override;
  void endEvaluation() override;

 private:
  void record(const std::string& call);
  void failIfTold(const std::string& expr);
  Interpreter* _interpreter = nullptr;
};

}  // namespace test
}  // namespace tavrix
