// The driver programs run as processes: usage errors, outputs, exit statuses
// and timings.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Process.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using drivertest::lines;
using drivertest::Outcome;
using drivertest::run;

namespace {

std::string program(const std::string& name) {
  return std::string(TAVRIX_DRIVERS_DIR) + "/" + name;
}
std::string sample(const std::string& name) {
  return std::string(TAVRIX_SOURCE_DIR) + "/samples/" + name;
}
std::string fixture(const std::string& name) {
  return std::string(TAVRIX_TEST_DIR) + "/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Replaces the one occurrence of `from`; fails the test when there is none.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavrix-drivers-XXXXXX").string();
    _path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(_path); }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

// The lines the interpreter writes when it publishes its HTTP address.
bool isLocationLine(const std::string& line) {
  return line.rfind("http://", 0) == 0;
}

std::vector<std::string> withoutLocationLines(const std::vector<std::string>& all) {
  std::vector<std::string> kept;
  for (const auto& line : all)
    if (!isLocationLine(line)) kept.push_back(line);
  return kept;
}

void expectAbortNaming(const Outcome& outcome, const std::string& expression,
                       const std::string& function) {
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_FALSE(outcome.exited) << "exit status " << outcome.exitStatus;
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_NE(outcome.err.find("`" + expression + "' failed"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find(": " + function + ": "), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(std::regex_search(outcome.err, std::regex(R"([a-z]+\.cpp:[0-9]+: )")))
      << outcome.err;
}

// ---------------------------------------------------------------- usage

struct UsageCase {
  const char* program;
  const char* usage;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.program; }

class DriverUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DriverUsage, WrongArgumentCountPrintsOnlyTheUsageLine) {
  const UsageCase& c = GetParam();
  for (const auto& args : {std::vector<std::string>{},
                           std::vector<std::string>{sample("runonce.scxml"),
                                                    sample("jsprobe.scxml")}}) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    Outcome outcome = run(program(c.program), args, seconds(20));
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string(c.usage) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DriverUsage,
    ::testing::Values(
        UsageCase{"peerlink", "Expected path to peerlink.scxml"},
        UsageCase{"jsprobe", "Expected path to jsdemo.scxml"},
        UsageCase{"runonce", "Expected path to runonce.scxml"},
        UsageCase{"shapecheck", "Expected path to shapecheck.scxml"},
        UsageCase{"suiterun",
                  "Expected path to scxml file from apache commons distribution"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
      return std::string(info.param.program);
    });

TEST(RunScript, WithoutADocumentPrintsItsUsageAndFails) {
  Outcome outcome = run(std::string(TAVRIX_SOURCE_DIR) + "/scripts/run", {}, seconds(20));
  ASSERT_FALSE(outcome.timedOut);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("usage: scripts/run <document>\n", 0), 0u) << outcome.err;
}

// ---------------------------------------------------------------- runonce

TEST(Runonce, SampleRunsToItsFinalStateAfterTheDump) {
  Outcome outcome = run(program("runonce"), {sample("runonce.scxml")}, seconds(30));
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;

  std::vector<std::string> out = withoutLocationLines(lines(outcome.out));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().rfind("DOCUMENT_NODE: ", 0), 0u) << out.front();

  // The document's own output comes after the whole dump, in entry and exit
  // order: children are left before their parents, a self-transition leaves
  // and re-enters, exit content runs before the transition's content.
  const std::vector<std::string> expected = {
      "enter main",
      "enter counting, count = 1",
      "exit counting",
      "enter counting, count = 2",
      "exit counting",
      "enter counting, count = 3",
      "exit counting",
      "exit main",
      "counted to 3",
      "enter done: the run ends here",
  };
  ASSERT_GE(out.size(), expected.size());
  std::vector<std::string> tail(out.end() - expected.size(), out.end());
  EXPECT_EQ(tail, expected) << outcome.out;
  auto firstLog = std::find(out.begin(), out.end(), "enter main");
  EXPECT_TRUE(std::none_of(firstLog, out.end(), [](const std::string& line) {
    return line.find("ELEMENT_NODE: ") != std::string::npos;
  })) << "dump output after the document's log output";
}

// ------------------------------------------------ runonce and jsprobe: status

// A document given to runonce or jsprobe, and what the run shows of it.
struct RunnerDocument {
  const char* name;
  const char* fixture;   // in test/drivers; "" for the files made below
  const char* made;      // "missing" (no file) or "empty" (a file of 0 bytes)
  int exitStatus;
  const char* lastLogLine;  // part of the last line on standard error
  bool dumped;              // the dump shows the document
};
struct RunnerCase {
  const char* program;
  RunnerDocument document;
};
void PrintTo(const RunnerCase& c, std::ostream* os) {
  *os << c.program << " " << c.document.name;
}

class RunnerStatus : public ::testing::TestWithParam<RunnerCase> {};

// A document that did not load ends the program with status 1, after the
// library's lines that say why; one that loads keeps status 0, also when
// its name is empty or its run ends at once.
TEST_P(RunnerStatus, IsOneExactlyWhenTheDocumentDidNotLoad) {
  const RunnerCase& c = GetParam();
  const RunnerDocument& d = c.document;
  TempDir dir;
  std::string path = fixture(d.fixture);
  if (std::string(d.made) == "missing") path = dir.path() + "/missing.scxml";
  if (std::string(d.made) == "empty") {
    path = dir.path() + "/empty.scxml";
    writeFile(path, "");
  }
  Outcome outcome = run(program(c.program), {path}, seconds(30));
  ASSERT_FALSE(outcome.timedOut) << outcome.err;
  EXPECT_TRUE(outcome.exited) << outcome.err;
  EXPECT_EQ(outcome.exitStatus, d.exitStatus) << outcome.err;
  std::vector<std::string> err = lines(outcome.err);
  ASSERT_FALSE(err.empty());
  EXPECT_NE(err.back().find(d.lastLogLine), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("DOCUMENT_NODE: ", 0) == 0, d.dumped) << outcome.out;
}

const RunnerDocument kRunnerDocuments[] = {
    {"Missing", "", "missing", 1, "no such file", false},
    {"Empty", "", "empty", 1, "Document is empty", false},
    {"NotWellFormed", "runner-broken.scxml", "", 1, "Premature end of data", false},
    {"NoScxmlRoot", "runner-not-scxml.xml", "", 1, "Cannot find SCXML element", true},
    {"EmptyNameEndsAtOnce", "runner-unnamed-final.scxml", "", 0, "", true},
    {"UnknownDataModel", "runner-unknown-datamodel.scxml", "", 0,
     "No datamodel for nosuchmodel registered", true},
};

std::vector<RunnerCase> runnerCases() {
  std::vector<RunnerCase> cases;
  for (const char* program : {"runonce", "jsprobe"})
    for (const RunnerDocument& d : kRunnerDocuments) cases.push_back({program, d});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RunnerStatus, ::testing::ValuesIn(runnerCases()),
    [](const ::testing::TestParamInfo<RunnerCase>& info) {
      return std::string(info.param.program) + "_" + info.param.document.name;
    });

// ---------------------------------------------------------------- jsprobe

TEST(Jsprobe, PrintsTheDumpThenReactsToEvent1AndEnds200msAfterSettling) {
  drivertest::Process process(program("jsprobe"), {sample("jsprobe.scxml")});
  Outcome outcome = process.wait(seconds(30));
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;

  std::vector<std::string> out = withoutLocationLines(lines(outcome.out));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().rfind("DOCUMENT_NODE: ", 0), 0u);
  const std::vector<std::string> expected = {
      "waiting for event1 in jsprobe",
      "got event1 (type internal)",  // receive keeps the type jsprobe gave it
      "payload: []",
      "now in handled: true, events received: 1",
  };
  ASSERT_GE(out.size(), expected.size());
  std::vector<std::string> tail(out.end() - expected.size(), out.end());
  EXPECT_EQ(tail, expected) << outcome.out;

  // The last log line is written just before the interpreter settles after
  // event1; the program sleeps 200 ms after that and returns.
  ASSERT_FALSE(outcome.outLines.empty());
  auto lastLine = outcome.outLines.back();
  ASSERT_EQ(lastLine.second, expected.back());
  auto afterSettling = outcome.elapsed - lastLine.first;
  EXPECT_GE(afterSettling.count(), 180) << "ended too early after settling";
  EXPECT_LE(afterSettling.count(), 2000) << "ended too late after settling";
}

// ---------------------------------------------------------------- shapecheck

TEST(Shapecheck, SampleHoldsEveryCheckAndPrintsNothing) {
  Outcome outcome = run(program("shapecheck"), {sample("shapecheck.scxml")}, seconds(20));
  ASSERT_FALSE(outcome.timedOut);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

struct ShapeFault {
  const char* name;
  const char* fixture;
  const char* failedCheck;
};
void PrintTo(const ShapeFault& c, std::ostream* os) { *os << c.fixture; }

class ShapecheckFault : public ::testing::TestWithParam<ShapeFault> {};

TEST_P(ShapecheckFault, StopsAtTheFirstCheckThatFails) {
  Outcome outcome = run(program("shapecheck"), {fixture(GetParam().fixture)}, seconds(20));
  expectAbortNaming(outcome, GetParam().failedCheck, "main");
  EXPECT_EQ(outcome.out, "");
  // Only the one check is reported: the program stopped there.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '`'), 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ShapecheckFault,
    ::testing::Values(
        ShapeFault{"AtomicHasChild", "shapecheck-atomic-has-child.scxml",
                   "Interpreter::isAtomic(atomicState)"},
        ShapeFault{"InitialIsCompound", "shapecheck-initial-compound.scxml",
                   "initialState == atomicState"}),
    [](const ::testing::TestParamInfo<ShapeFault>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------- suiterun

TEST(Suiterun, SamplesPassBothRuns) {
  Outcome outcome = run(program("suiterun"), {std::string(TAVRIX_SOURCE_DIR) + "/samples"},
                        seconds(30));
  ASSERT_FALSE(outcome.timedOut) << outcome.err;
  EXPECT_TRUE(outcome.exited) << outcome.err;
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  size_t first = outcome.err.find("] ---- testEvent1 \n");
  size_t second = outcome.err.find("] ---- testEvent2 \n");
  EXPECT_NE(first, std::string::npos) << outcome.err;
  EXPECT_NE(second, std::string::npos) << outcome.err;
  EXPECT_LT(first, second);
}

struct SuiteFault {
  const char* name;
  const char* document;  // which sample is broken
  const char* from;      // text of the sample ...
  const char* to;        // ... replaced by this
  const char* failedCheck;
  const char* function;
  bool secondRunStarts;
};
void PrintTo(const SuiteFault& c, std::ostream* os) { *os << c.name; }

class SuiterunFault : public ::testing::TestWithParam<SuiteFault> {};

TEST_P(SuiterunFault, StopsAtTheCheckThatFails) {
  const SuiteFault& c = GetParam();
  TempDir dir;
  for (const char* name : {"eventdata-01.xml", "eventdata-02.xml"}) {
    std::string text = readFile(sample(name));
    if (std::string(name) == c.document) text = replaced(text, c.from, c.to);
    writeFile(dir.path() + "/" + name, text);
  }
  Outcome outcome = run(program("suiterun"), {dir.path()}, seconds(30));
  expectAbortNaming(outcome, c.failedCheck, c.function);
  EXPECT_NE(outcome.err.find("---- testEvent1 "), std::string::npos);
  EXPECT_EQ(outcome.err.find("---- testEvent2 ") != std::string::npos, c.secondRunStarts)
      << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    BrokenSamples, SuiterunFault,
    ::testing::Values(
        // event.foo now leads to state2: the state3 check fails and the
        // second document is never loaded.
        SuiteFault{"FooGoesToState2", "eventdata-01.xml",
                   R"(cond="_event.data == 3" target="state3")",
                   R"(cond="_event.data == 3" target="state2")",
                   R"(Interpreter::isMember(interpreter->getState("state3"), interpreter->getConfiguration()))",
                   "testEvents1", false},
        // The chart starts in a compound state: two states are active.
        SuiteFault{"StartsWithTwoActiveStates", "eventdata-01.xml",
                   R"(<state id="state1">)",
                   R"(<state id="state1"><state id="inner"/>)",
                   "interpreter->getConfiguration().size() == 1", "testEvents1",
                   false},
        // 'line2' is no longer recognised: the second run stops at state2.
        SuiteFault{"AlertingStaysInState0", "eventdata-02.xml",
                   R"(cond="_event.data == &quot;'line2'&quot;")",
                   R"(cond="_event.data == &quot;line2&quot;")",
                   R"(Interpreter::isMember(interpreter->getState("state2"), interpreter->getConfiguration()))",
                   "testEvents2", true}),
    [](const ::testing::TestParamInfo<SuiteFault>& info) {
      return std::string(info.param.name);
    });

TEST(Suiterun, MissingSampleFailsTheFirstCheckOfItsRun) {
  TempDir dir;
  Outcome outcome = run(program("suiterun"), {dir.path()}, seconds(30));
  expectAbortNaming(outcome, "interpreter->getConfiguration().size() == 1", "testEvents1");
  EXPECT_EQ(outcome.err.find("---- testEvent2 "), std::string::npos);
}

// ---------------------------------------------------------------- timerdemo

TEST(Timerdemo, PrintsEveryTimerInOrderAbout500msApart) {
  drivertest::Process process(program("timerdemo"), {"ignored", "arguments"});
  Outcome outcome = process.wait(seconds(40));
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_GE(outcome.elapsed.count(), 20000);

  ASSERT_FALSE(outcome.outLines.empty());
  EXPECT_EQ(outcome.outLines.front().second, "Starting");
  std::vector<std::string> added, fired;
  std::vector<milliseconds> firedAt;
  for (size_t i = 1; i < outcome.outLines.size(); i++) {
    const auto& [at, line] = outcome.outLines[i];
    if (line.rfind("Added ", 0) == 0) {
      added.push_back(line.substr(6));
    } else {
      fired.push_back(line);
      firedAt.push_back(at);
    }
  }
  std::vector<std::string> ids;
  for (unsigned i = 0; i <= 5000; i += 500) ids.push_back(std::to_string(i));
  EXPECT_EQ(added, ids) << outcome.out;
  EXPECT_EQ(fired, ids) << outcome.out;
  ASSERT_EQ(firedAt.size(), ids.size());
  EXPECT_LE(firedAt.front().count(), 1000) << "id 0 did not fire at once";
  for (size_t i = 1; i < firedAt.size(); i++) {
    auto gap = (firedAt[i] - firedAt[i - 1]).count();
    EXPECT_GE(gap, 300) << "before id " << ids[i];
    EXPECT_LE(gap, 800) << "before id " << ids[i];
  }
}

}  // namespace
