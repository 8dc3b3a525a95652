// The external event queue reuses its list nodes: a reused node carries only
// the new event, keeps nothing of the old one alive, and order holds across
// bursts larger than the nodes it keeps.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support.h"
#include "tavrix/concurrency/BlockingQueue.h"

namespace tavrix {
namespace test {
namespace {

using concurrency::BlockingQueue;

Event rich(const dom::Node& node) {
  Event e = externalEvent("rich");
  e.compound["key"] = Data("value", Data::VERBATIM);
  e.array.push_back(Data("item", Data::VERBATIM));
  e.atom = "atom";
  e.origin = "somewhere";
  e.origintype = "type";
  e.sendid = "send-1";
  e.invokeid = "invoke-1";
  e.dom = node;
  return e;
}

TEST(InterpreterExternalQueue, ReusedNodeCarriesOnlyTheNewEvent) {
  std::unique_ptr<Probe> p(Probe::load("<scxml><state id='s'/></scxml>"));
  BlockingQueue<Event> queue;
  queue.push(rich(p->_scxml));
  Event first = queue.pop();
  EXPECT_EQ(first.compound.at("key").atom, "value");
  EXPECT_EQ(first.dom, p->_scxml);

  queue.push(externalEvent("plain"));
  Event second = queue.pop();
  EXPECT_EQ(second.name, "plain");
  EXPECT_TRUE(second.compound.empty());
  EXPECT_TRUE(second.array.empty());
  EXPECT_EQ(second.atom, "");
  EXPECT_EQ(second.origin, "");
  EXPECT_EQ(second.sendid, "");
  EXPECT_EQ(second.invokeid, "");
  EXPECT_TRUE(second.dom.isNull());
}

TEST(InterpreterExternalQueue, PoppedEventsKeepNoDocumentAlive) {
  std::unique_ptr<Probe> p(Probe::load("<scxml><state id='s'/></scxml>"));
  long before = p->_doc.holder().use_count();
  BlockingQueue<Event> queue;
  for (int n = 0; n < 3; ++n) queue.push(rich(p->_scxml));
  for (int n = 0; n < 3; ++n) queue.pop();
  EXPECT_EQ(p->_doc.holder().use_count(), before);
}

TEST(InterpreterExternalQueue, OrderHoldsAcrossBurstsOfAnySize) {
  BlockingQueue<Event> queue;
  int next = 0, expected = 0;
  // Bursts below and above the number of nodes kept, popped partly between.
  for (int burst : {3, 1000, 10, 600, 1}) {
    for (int n = 0; n < burst; ++n) queue.push(externalEvent(std::to_string(next++)));
    for (int n = 0; n < burst / 2 + 1 && expected < next; ++n)
      ASSERT_EQ(queue.pop().name, std::to_string(expected++));
  }
  while (expected < next) ASSERT_EQ(queue.pop().name, std::to_string(expected++));
}

TEST(ExternalQueueConcurrency, ProducersKeepTheirOrderThroughReusedNodes) {
  BlockingQueue<Event> queue;
  const int producers = 4, each = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&queue, t] {
      for (int n = 0; n < each; ++n) {
        Event e = externalEvent(std::to_string(t));
        e.sendid = std::to_string(n);
        queue.push(e);
      }
    });
  std::vector<int> seen(producers, 0);
  for (int n = 0; n < producers * each; ++n) {
    Event e = queue.pop();
    int t = std::stoi(e.name);
    ASSERT_EQ(std::stoi(e.sendid), seen[t]) << "producer " << t;
    ++seen[t];
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen, std::vector<int>(producers, each));
}

}  // namespace
}  // namespace test
}  // namespace tavrix
