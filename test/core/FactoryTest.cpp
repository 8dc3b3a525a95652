// The plug-in registry: instances from prototypes, exact names, replacement,
// and one registry for threads that race to create it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tavrix/Factory.h"

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace tavrix {
namespace {

// Makes a recognisable pointer out of a number. It is only stored and compared, never
// dereferenced, so no real interpreter is needed.
Interpreter* fakeInterpreter(uintptr_t n) { return reinterpret_cast<Interpreter*>(n); }

// Each prototype records which prototype made an instance and for whom.
class TestDataModel : public DataModel {
 public:
  // A prototype is built without arguments and has a null maker; an instance made by create
  // carries the address of its prototype and the interpreter it was made for.
  explicit TestDataModel(const TestDataModel* maker = nullptr, Interpreter* bound = nullptr)
      : maker(maker), bound(bound) {}
  DataModel* create(Interpreter* interpreter) override {
    return new TestDataModel(this, interpreter);
  }
  // These overrides only make the class complete; they return fixed values and play no part in the
  // checks.
  bool validate(const std::string&, const std::string&) override { return true; }
  void setEvent(const Event&) override {}
  uint32_t getLength(const std::string&) override { return 0; }
  void pushContext() override {}
  void popContext() override {}
  void eval(const std::string&) override {}
  std::string evalAsString(const std::string&) override { return ""; }
  bool evalAsBool(const std::string&) override { return false; }
  void assign(const std::string&, const std::string&) override {}
  void assign(const std::string&, const Data&) override {}

  const TestDataModel* maker;
  Interpreter* bound;
};

class TestIOProcessor : public IOProcessor {
 public:
  explicit TestIOProcessor(const TestIOProcessor* maker = nullptr, Interpreter* bound = nullptr)
      : maker(maker), bound(bound) {}
  IOProcessor* create(Interpreter* interpreter) override {
    return new TestIOProcessor(this, interpreter);
  }
  Data getDataModelVariables() override { return Data(); }
  void send(SendRequest&) override {}

  const TestIOProcessor* maker;
  Interpreter* bound;
};

class TestInvoker : public Invoker {
 public:
  explicit TestInvoker(const TestInvoker* maker = nullptr, Interpreter* bound = nullptr)
      : maker(maker), bound(bound) {}
  // Returns the new invoker as an IOProcessor, the type the overridden function declares; tests
  // cast what getInvoker gives back to TestInvoker to read its fields.
  IOProcessor* create(Interpreter* interpreter) override {
    return new TestInvoker(this, interpreter);
  }
  Data getDataModelVariables() override { return Data(); }
  void send(SendRequest&) override {}
  void invoke(InvokeRequest&) override {}
  void sendToParent(SendRequest&) override {}

  const TestInvoker* maker;
  Interpreter* bound;
};

class TestExecutableContent : public ExecutableContent {
 public:
  explicit TestExecutableContent(const TestExecutableContent* maker = nullptr,
                                 Interpreter* bound = nullptr)
      : maker(maker), bound(bound) {}
  ExecutableContent* create(Interpreter* interpreter) override {
    return new TestExecutableContent(this, interpreter);
  }

  const TestExecutableContent* maker;
  Interpreter* bound;
};

TEST(Factory, InstancesAreFreshAndBoundToTheInterpreter) {
  // These prototypes are not deleted at the end, because the registry keeps pointing to them.
  auto* dm = new TestDataModel();
  auto* io = new TestIOProcessor();
  auto* inv = new TestInvoker();
  auto* ec = new TestExecutableContent();
  Factory::registerDataModel("test-dm", dm);
  Factory::registerIOProcessor("test-io", io);
  Factory::registerInvoker("test-inv", inv);
  Factory::registerExecutableContent("test-ec", ec);

  auto* dm1 = static_cast<TestDataModel*>(Factory::getDataModel("test-dm", fakeInterpreter(8)));
  auto* dm2 = static_cast<TestDataModel*>(Factory::getDataModel("test-dm", fakeInterpreter(16)));
  ASSERT_NE(nullptr, dm1);
  ASSERT_NE(nullptr, dm2);
  EXPECT_NE(dm1, dm2);
  // The registry must hand out a new object, not the prototype, since the caller deletes what it
  // gets.
  EXPECT_NE(static_cast<DataModel*>(dm), dm1);
  EXPECT_EQ(dm, dm1->maker);
  EXPECT_EQ(fakeInterpreter(8), dm1->bound);
  EXPECT_EQ(fakeInterpreter(16), dm2->bound);

  auto* io1 = static_cast<TestIOProcessor*>(Factory::getIOProcessor("test-io", fakeInterpreter(8)));
  ASSERT_NE(nullptr, io1);
  EXPECT_EQ(io, io1->maker);
  EXPECT_EQ(fakeInterpreter(8), io1->bound);

  Invoker* inv1 = Factory::getInvoker("test-inv", fakeInterpreter(24));
  ASSERT_NE(nullptr, inv1);
  EXPECT_NE(static_cast<Invoker*>(inv), inv1);
  EXPECT_EQ(inv, static_cast<TestInvoker*>(inv1)->maker);
  EXPECT_EQ(fakeInterpreter(24), static_cast<TestInvoker*>(inv1)->bound);

  auto* ec1 = static_cast<TestExecutableContent*>(
      Factory::getExecutableContent("test-ec", fakeInterpreter(8)));
  ASSERT_NE(nullptr, ec1);
  EXPECT_EQ(ec, ec1->maker);

  // The registry offers its maps for iteration.
  Factory* registry = Factory::getInstance();
  // The map holds the very pointer that was registered. at() throws for a missing name, which also
  // fails the test.
  EXPECT_EQ(io, registry->_ioProcessors.at("test-io"));
  EXPECT_EQ(dm, registry->_dataModels.at("test-dm"));

  delete dm1;
  delete dm2;
  delete io1;
  delete inv1;
  delete ec1;
}

TEST(Factory, UnknownAndCaseDifferingNamesGiveNull) {
  Factory::registerDataModel("casecheck", new TestDataModel());
  Factory::registerIOProcessor("casecheck", new TestIOProcessor());
  Factory::registerInvoker("casecheck", new TestInvoker());
  Factory::registerExecutableContent("casecheck", new TestExecutableContent());

  // The names differ from the registered one by case, by a trailing blank, by being empty or
  // altogether; each must give null from all four maps.
  for (const char* name : {"CaseCheck", "CASECHECK", "casecheck ", "", "nothing-here"}) {
    EXPECT_EQ(nullptr, Factory::getDataModel(name, nullptr)) << name;
    EXPECT_EQ(nullptr, Factory::getIOProcessor(name, nullptr)) << name;
    EXPECT_EQ(nullptr, Factory::getInvoker(name, nullptr)) << name;
    EXPECT_EQ(nullptr, Factory::getExecutableContent(name, nullptr)) << name;
  }
  // The exact name still works for each map.
  delete Factory::getDataModel("casecheck", nullptr);
  // Without these lookups, the nulls above could also come from registrations that had no effect.
  IOProcessor* io = Factory::getIOProcessor("casecheck", nullptr);
  Invoker* inv = Factory::getInvoker("casecheck", nullptr);
  ExecutableContent* ec = Factory::getExecutableContent("casecheck", nullptr);
  EXPECT_NE(nullptr, io);
  EXPECT_NE(nullptr, inv);
  EXPECT_NE(nullptr, ec);
  delete io;
  delete inv;
  delete ec;
}

TEST(Factory, ReplacingANameKeepsTheOldPrototypeUnderItsOtherNames) {
  auto* oldProto = new TestInvoker();
  auto* newProto = new TestInvoker();
  Factory::registerInvoker("replace-me", oldProto);
  // The old prototype is registered under two names, so replacing one of them must neither delete
  // it nor redirect the other.
  Factory::registerInvoker("replace-alias", oldProto);
  Factory::registerInvoker("replace-me", newProto);

  Invoker* fromNew = Factory::getInvoker("replace-me", nullptr);
  Invoker* fromOld = Factory::getInvoker("replace-alias", nullptr);
  ASSERT_NE(nullptr, fromNew);
  ASSERT_NE(nullptr, fromOld);
  EXPECT_EQ(newProto, static_cast<TestInvoker*>(fromNew)->maker);
  EXPECT_EQ(oldProto, static_cast<TestInvoker*>(fromOld)->maker);
  delete fromNew;
  delete fromOld;

  // The same for data models.
  auto* dmA = new TestDataModel();
  auto* dmB = new TestDataModel();
  Factory::registerDataModel("replace-dm", dmA);
  Factory::registerDataModel("replace-dm", dmB);
  auto* made = static_cast<TestDataModel*>(Factory::getDataModel("replace-dm", nullptr));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(dmB, made->maker);
  delete made;
  // The test can delete the old prototype itself because replacing it leaves it to the caller; a
  // registry that deleted replaced prototypes would make this a second delete. dmB stays
  // registered and is not deleted.
  delete dmA;  // no longer registered anywhere
}

// Tests that need a registry nobody has touched yet run in a fresh process of
// this program that runs only them; the parent checks the child's exit code.
const char* const kFreshChild = "TAVRIX_FACTORY_FRESH_CHILD";

bool inFreshChild() { return std::getenv(kFreshChild) != nullptr; }

// Runs the current test again in a new process and passes only if that process exits with 0. It
// must be called from within a running test, since it takes the suite and test names from there to
// build a filter such as "--gtest_filter=Factory.FreshRegistryHoldsTheBuiltInPrototypes".
void runInFreshProcess() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +
                       info->name();
  // /proc/self/exe is Linux's name for the running program. The list must end in a null pointer,
  // and filter must stay alive until the spawn because only its address is stored.
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), &filter[0], nullptr};
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.push_back(*e);
  // Tells the child to run the test body; without it the child would spawn another child, and so
  // on.
  envStrings.push_back(std::string(kFreshChild) + "=1");
  std::vector<char*> envp;
  // The pointers are taken only once envStrings is complete, because a further push_back could
  // move the strings and leave the pointers dangling.
  for (std::string& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns 0 on success and an error number otherwise.
  ASSERT_EQ(0, posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(),
                           envp.data()));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // A child killed by a signal, as after an abort, did not exit; its exit code means something
  // only after this check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Factory, FreshRegistryHoldsTheBuiltInPrototypes) {
  // In the parent the test ends here with the child's result; everything below runs only in the
  // child.
  if (!inFreshChild()) return runInFreshProcess();
  Factory* registry = Factory::getInstance();

  ASSERT_EQ(1u, registry->_dataModels.size());
  EXPECT_EQ("ecmascript", registry->_dataModels.begin()->first);
  EXPECT_NE(nullptr, registry->_dataModels.begin()->second);

  ASSERT_EQ(2u, registry->_ioProcessors.size());
  // The checks rely on the map's order, with "basichttp" first and the SCXML processor second.
  auto io = registry->_ioProcessors.begin();
  EXPECT_EQ("basichttp", io->first);
  IOProcessor* basichttp = io->second;
  ++io;
  EXPECT_EQ(SCXML_EVENT_IOPROCESSOR, io->first);
  EXPECT_NE(nullptr, basichttp);
  EXPECT_NE(nullptr, io->second);
  EXPECT_NE(basichttp, io->second);

  ASSERT_EQ(2u, registry->_invokers.size());
  EXPECT_NE(nullptr, registry->_invokers.at("scxml"));
  // Both names lead to one shared prototype, not to two equal ones.
  EXPECT_EQ(registry->_invokers.at("scxml"), registry->_invokers.at(SCXML_INVOKE_TYPE));

  EXPECT_TRUE(registry->_executableContent.empty());
}

TEST(FactoryConcurrency, ThreadsRacingForTheFirstCallGetOneRegistry) {
  if (!inFreshChild()) return runInFreshProcess();
  // The race is only meaningful if no earlier call has created the registry, which is why the test
  // needs a fresh process.
  ASSERT_EQ(nullptr, Factory::_instance) << "the registry already existed";
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<Factory*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread reports in and then waits for go, so all eight are running before the first
      // call and their calls come as close together as possible.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element and the vector keeps its size, so the writes need
      // no lock; the joins come before the reads.
      seen[i] = Factory::getInstance();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();
  for (Factory* f : seen) EXPECT_EQ(seen[0], f);
  // Needed besides the comparison above, which eight null pointers would pass as well.
  EXPECT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], Factory::getInstance());
  // Every thread sees the registry filled.
  EXPECT_EQ(1u, seen[0]->_dataModels.count("ecmascript"));
}

}  // namespace
}  // namespace tavrix
