// Two peerlink processes on one machine find each other and exchange events
// over HTTP on the loopback interface.
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Process.h"

using namespace std::chrono;

namespace {

// The port of the address the interpreter prints at start-up, or 0.
int ownPort(const std::string& out) {
  std::smatch match;
  if (std::regex_search(out, match, std::regex(R"(http://[^:/\s]+:([0-9]+)/peerlink\n)")))
    return std::stoi(match[1]);
  return 0;
}

// Whether the document logged an event that came from that port.
bool heardFrom(const std::string& out, int port) {
  return std::regex_search(
      out, std::regex(": got p[io]ng\\." + std::to_string(port) + ","));
}

TEST(Peerlink, TwoProcessesExchangeEventsBothWays) {
  const std::string program = std::string(TAVRIX_DRIVERS_DIR) + "/peerlink";
  const std::string document = std::string(TAVRIX_SOURCE_DIR) + "/samples/peerlink.scxml";
  // Both are killed when they go out of scope, whatever the outcome.
  drivertest::Process first(program, {document});
  auto deadline = steady_clock::now() + seconds(20);
  while (ownPort(first.out()) == 0 && steady_clock::now() < deadline) first.pump(50);
  drivertest::Process second(program, {document});

  int firstPort = 0, secondPort = 0;
  while (steady_clock::now() < deadline) {
    first.pump(25);
    second.pump(25);
    firstPort = ownPort(first.out());
    secondPort = ownPort(second.out());
    if (firstPort && secondPort && heardFrom(first.out(), secondPort) &&
        heardFrom(second.out(), firstPort))
      break;
  }
  ASSERT_NE(firstPort, 0) << first.out() << first.err();
  ASSERT_NE(secondPort, 0) << second.out() << second.err();
  EXPECT_NE(firstPort, secondPort);
  if (firstPort > 8099 || secondPort > 8099)
    GTEST_SKIP() << "ports 8080 to 8099 are taken by other programs";
  EXPECT_TRUE(heardFrom(first.out(), secondPort)) << first.out() << first.err();
  EXPECT_TRUE(heardFrom(second.out(), firstPort)) << second.out() << second.err();
}

}  // namespace
