// Several threads parsing, querying and changing their own documents at once,
// and node handles handed between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dom/LoopbackServer.h"
#include "tavrix/dom/Dom.h"
#include "tavrix/dom/Resolver.h"

using namespace tavrix::dom;

namespace {

// The XPath queries below reach this namespace through the prefix "sc"; the documents themselves
// use it as their default namespace, without a prefix.
const char* kScxmlNs = "http://www.w3.org/2005/07/scxml";

// Builds a root named after the thread, "t3" for 3, with the 50 states s0 to s49. Both the name
// and the number are checked later, so content from another thread's document would show.
std::string documentFor(int t) {
  std::string text = "<scxml xmlns='http://www.w3.org/2005/07/scxml' name='t" +
                     std::to_string(t) + "'>";
  for (int i = 0; i < 50; ++i)
    text += "<state id='s" + std::to_string(i) + "'><transition target='x'/></state>";
  return text + "</scxml>";
}

}  // namespace

TEST(DomConcurrency, ThreadsWorkOnTheirOwnDocuments) {
  const int threads = 8, rounds = 40;
  // The threads only count what goes wrong; the single assertion is made on the main thread after
  // all of them have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &failures] {
      // Each thread has its own evaluator and registers the prefix on it, so no query state is
      // shared.
      XPath xp;
      xp.setNamespace("sc", kScxmlNs);
      for (int round = 0; round < rounds; ++round) {
        // Errors are captured per thread: a broken parse on one thread never
        // shows up in another thread's result.
        if ((t + round) % 3 == 0) {
          // The state element is never closed, so the parse must fail and also say why.
          ParseResult bad = parseXML("<scxml><state></scxml>");
          if (bad.ok() || bad.errors.empty()) ++failures;
          std::string err;
          // The open bracket makes the expression invalid: the result must be an empty set, even
          // with the failed parse's document as context.
          if (!xp.evaluate("//sc:state[", bad.document, &err).empty()) ++failures;
        }
        ParseResult r = parseXML(documentFor(t));
        if (!r.ok() || !r.errors.empty()) {
          ++failures;
          // The remaining steps need a whole document, so a failed parse counts once and ends this
          // round.
          continue;
        }
        Document doc = r.document;
        doc.orderElements();
        NodeSet states = xp.evaluate("//sc:state", doc);
        if (states.size() != 50) ++failures;
        // Holds the 50 states backwards and then forwards again, 100 entries in all. Sorting must
        // restore document order and also drop the duplicates, or the set could not equal the
        // original.
        NodeSet reversed(NodeList(states.rbegin(), states.rend()));
        reversed.insert(reversed.end(), states.begin(), states.end());
        reversed.sortDocumentOrder();
        if (reversed != states) ++failures;
        // The new element is created in the namespace that "sc" stands for; without it the query
        // for sc:final would find nothing. Each round parses afresh, so exactly one is expected.
        Node extra = doc.createElementNS(kScxmlNs, "final");
        extra.setAttribute("id", "done");
        doc.getDocumentElement().appendChild(extra);
        if (xp.evaluate("//sc:final[@id='done']", doc).size() != 1) ++failures;
        if (xp.evaluateString("string(/sc:scxml/@name)", doc) != "t" + std::to_string(t))
          ++failures;
        if (!parseXML(doc.toXMLString()).ok()) ++failures;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(DomConcurrency, HandlesCrossThreadsAndTheLastOneFreesTheDocument) {
  // Like events carrying a node: copies go to other threads, which read them
  // and drop them in any order after the creating thread let go.
  std::vector<Node> handed;
  std::mutex m;
  {
    // The parse result dies with this block, so from then on the document is kept alive by the
    // handles in the vector alone.
    ParseResult r = parseXML("<r><a v='1'/><b v='2'/></r>");
    ASSERT_TRUE(r.ok());
    for (int i = 0; i < 16; ++i)
      handed.push_back(i % 2 ? r.document.getDocumentElement().getFirstChild()
                             : r.document.getDocumentElement().getLastChild());
  }
  std::atomic<int> sum{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 16; ++t) {
    Node mine;
    {
      std::lock_guard<std::mutex> lock(m);
      mine = handed.back();
      handed.pop_back();
    }
    // The handle is moved into the closure, which is mutable so that the thread can let go of it
    // itself.
    pool.emplace_back([n = std::move(mine), &sum]() mutable {
      Node copy = n;
      sum += std::stoi(copy.getAttribute("v"));
      // Drops the first handle while the copy still refers to the node; the copy goes at the end
      // of the body.
      n = Node();
    });
  }
  for (std::thread& th : pool) th.join();
  // Even indices took the last child with v=2 and odd ones the first with v=1, eight of each,
  // which makes 24.
  EXPECT_EQ(sum.load(), 8 * 1 + 8 * 2);
}

TEST(DomConcurrency, ThreadsFetchAtOnce) {
  // Declared before the threads and destroyed after they are joined, so it answers for as long as
  // they fetch. It serves one connection at a time; the others wait in its listen queue.
  domtest::LoopbackServer server;
  std::atomic<int> good{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 6; ++t)
    pool.emplace_back([&] {
      ResolveResult r = resolve(server.url("/doc.scxml"), 10000);
      if (r.ok && parseXML(r.bytes).ok()) ++good;
    });
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(good.load(), 6);
}
