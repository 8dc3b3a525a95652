// Printed form of Data and Event: exact texts, and the per-thread indentation.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavrix/Message.h"

namespace tavrix {
namespace {

// The two overloads differ by static type: an Event goes to the one below and gets its header
// lines, while a Data, or an Event seen through a Data reference, is printed as a bare value.
std::string print(const Data& data) {
  std::ostringstream out;
  out << data;
  return out.str();
}

std::string print(const Event& event) {
  std::ostringstream out;
  out << event;
  return out.str();
}

Data verbatim(const std::string& atom) { return Data(atom, Data::VERBATIM); }

// The indentation level is invisible except through the next write: a
// top-level verbatim atom is written at level 1, i.e. after two spaces.
void expectLevelBackAtOne() { EXPECT_EQ("  \"probe\"", print(verbatim("probe"))); }

struct PrintCase {
  const char* label;
  Data data;
  std::string expected;
};

// The expected texts follow one rule: a level is two spaces, and a value at level n puts its keys
// at n+1, its members' values at n+2 and its closing bracket at n. At level 1 that gives 4, 6 and
// 2 spaces. Atoms write their own indentation; opening brackets do not.
std::vector<PrintCase> dataCases() {
  std::vector<PrintCase> cases;

  cases.push_back({"empty", Data(), ""});
  cases.push_back({"verbatim atom", verbatim("abc"), "  \"abc\""});
  cases.push_back({"interpreted atom", Data("a + 1"), "  a + 1"});

  {
    Data d;
    // Keys are padded to the longest one, so c gets one extra space before the colon to line up
    // with ab.
    d.compound["ab"] = verbatim("x");
    d.compound["c"] = Data("y", Data::INTERPRETED);
    cases.push_back({"compound with padded keys", d,
                     "{\n"
                     "    \"ab\" : " "      \"x\",\n"
                     "    \"c\"  : " "      y,\n"
                     "  }\n"});
  }
  {
    Data d;
    // An element gets the array's indentation and then its own: 4 spaces for level 2 plus 6 for
    // the atom at level 3 make the 10 spaces before a.
    d.array.push_back(verbatim("a"));
    d.array.push_back(verbatim("b"));
    cases.push_back({"array of two atoms", d,
                     "[\n"
                     "          \"a\",\n"
                     "          \"b\",\n"
                     "  ]\n"});
  }
  {
    Data inner;
    // A closing bracket ends with its own line break, so the comma that follows a nested value
    // stands alone on the next line.
    inner.compound["i"] = verbatim("v");
    Data d;
    d.compound["k"] = inner;
    cases.push_back({"compound in compound", d,
                     "{\n"
                     "    \"k\" : {\n"
                     "        \"i\" : " "          \"v\",\n"
                     "      }\n"
                     ",\n"
                     "  }\n"});
  }
  {
    Data list;
    // The same sum as for a top-level array, two levels deeper: 8 spaces from the array and 10
    // from the atom put a after 18.
    list.array.push_back(verbatim("a"));
    Data d;
    d.compound["l"] = list;
    cases.push_back({"array in compound", d,
                     "{\n"
                     "    \"l\" : [\n"
                     "                  \"a\",\n"
                     "      ]\n"
                     ",\n"
                     "  }\n"});
  }
  {
    Data inner;
    inner.compound["z"] = Data("1");
    Data d;
    d.array.push_back(inner);
    cases.push_back({"compound in array", d,
                     "[\n"
                     "    {\n"
                     "        \"z\" : " "          1,\n"
                     "      }\n"
                     ",\n"
                     "  ]\n"});
  }
  {
    // Three levels: each nested value starts two levels deeper than its key,
    // an array element one "  " further in than its bracket's level.
    Data leaf;
    // The levels add up as 1 for the outer value, 3 for the array and 5 for the leaf. Its key b is
    // therefore at level 6 (12 spaces), x at level 7 (14), and the three closing brackets are at
    // 10, 6 and 2 spaces.
    leaf.compound["b"] = verbatim("x");
    Data list;
    list.array.push_back(leaf);
    Data d;
    d.compound["a"] = list;
    cases.push_back({"compound in array in compound", d,
                     "{\n"
                     "    \"a\" : [\n"
                     "        {\n"
                     "            \"b\" : " "              \"x\",\n"
                     "          }\n"
                     ",\n"
                     "      ]\n"
                     ",\n"
                     "  }\n"});
  }
  {
    Data d;
    d.compound["a"] = verbatim("1");
    d.array.push_back(verbatim("ignored"));
    d.atom = "ignored too";
    cases.push_back({"compound wins over array and atom", d,
                     "{\n"
                     "    \"a\" : " "      \"1\",\n"
                     "  }\n"});
  }
  {
    Data d;
    d.array.push_back(Data("x"));
    d.atom = "ignored";
    cases.push_back({"array wins over atom", d,
                     "[\n"
                     "          x,\n"
                     "  ]\n"});
  }
  {
    Data d;
    // An empty value writes nothing, not even its indentation, so the comma follows the separator
    // directly.
    d.compound["e"] = Data();
    cases.push_back({"empty member", d,
                     "{\n"
                     "    \"e\" : ,\n"
                     "  }\n"});
  }
  {
    Data d;
    // Inner quotes are written as they are, so the printed form cannot be reliably parsed back.
    d.compound["q"] = verbatim("say \"hi\"");
    cases.push_back({"atoms are not escaped", d,
                     "{\n"
                     "    \"q\" : " "      \"say \"hi\"\",\n"
                     "  }\n"});
  }
  return cases;
}

TEST(PrintData, WritesExactText) {
  for (const PrintCase& c : dataCases()) {
    EXPECT_EQ(c.expected, print(c.data)) << c.label;
    // Checked after each case, so a level that is not restored is reported for the case that
    // caused it and does not just shift the texts of later ones.
    expectLevelBackAtOne();
  }
}

TEST(PrintEvent, InternalEventWithNameAndEmptyPayload) {
  Event e;
  e.name = "foo.bar";
  EXPECT_EQ("Internal Event \n"
            "  name: foo.bar\n"
            "  data: \n",
            print(e));
  expectLevelBackAtOne();
}

TEST(PrintEvent, EventWithoutNameOriginOrTypeWritesTwoLines) {
  Event e;
  // Neither id has a line in the printed form, so two events that differ in nothing else look the
  // same in a log.
  e.sendid = "not written";
  e.invokeid = "not written either";
  EXPECT_EQ("Internal Event \n"
            "  data: \n",
            print(e));
}

// The heading knows two kinds: EXTERNAL has its own word, and PLATFORM prints as Internal just
// like INTERNAL does.
TEST(PrintEvent, KindsOfEvent) {
  Event e;
  e.type = Event::PLATFORM;
  EXPECT_EQ("Internal Event \n  data: \n", print(e));
  e.type = Event::EXTERNAL;
  EXPECT_EQ("External Event \n  data: \n", print(e));
}

TEST(PrintEvent, AllHeaderLinesAndPayloadOneLevelDeeper) {
  Event e;
  e.type = Event::EXTERNAL;
  e.name = "n";
  e.origin = "o";
  e.origintype = "t";
  // Inside an event the payload starts at level 2, so the key has 6 spaces and the value 8,
  // against 4 and 6 for a bare Data. The blank line at the end comes from the payload's line break
  // followed by the event's own.
  e.compound["a"] = verbatim("1");
  EXPECT_EQ("External Event \n"
            "  name: n\n"
            "  origin: o\n"
            "  origintype: t\n"
            "  data: {\n"
            "      \"a\" : " "        \"1\",\n"
            "    }\n"
            "\n",
            print(e));
  expectLevelBackAtOne();

  Event atom;
  // Assigning through the Data base replaces the payload and leaves the event's own fields alone.
  // The atom is at level 2, so four spaces follow the one after the colon.
  static_cast<Data&>(atom) = verbatim("x");
  EXPECT_EQ("Internal Event \n  data:     \"x\"\n", print(atom));
}

TEST(PrintEvent, MarksAttachedDom) {
  dom::ParseResult parsed = dom::parseXML("<donedata/>");
  ASSERT_TRUE(parsed.ok()) << parsed.errors;
  Event e;
  // The node's content is not printed; its presence just changes the heading.
  e.dom = parsed.document.getDocumentElement();
  EXPECT_EQ("Internal Event with DOM attached\n  data: \n", print(e));
}

// A stream buffer that fails after a few characters; with exceptions enabled
// on the stream the failure leaves the operator through an exception.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(int budget) : _budget(budget) {}

 protected:
  // The buffer has no put area, so each character written ends up here and the budget counts
  // characters exactly.
  int_type overflow(int_type ch) override {
    if (_budget-- <= 0) throw std::runtime_error("device full");
    return ch;
  }

 private:
  int _budget;
};

TEST(PrintData, LevelRestoredWhenTheStreamThrows) {
  Data inner;
  inner.compound["b"] = verbatim("deep");
  Data d;
  d.compound["a"] = inner;
  // Twelve characters cover the brace, the line break, four spaces, the quoted key and the
  // separator. The thirteenth is the inner value's opening brace, so the failure comes while the
  // level is raised.
  FailingBuffer buffer(12);
  std::ostream out(&buffer);
  // Without this mask the stream would swallow the buffer's exception and just set badbit, and the
  // operator would end in the normal way.
  out.exceptions(std::ios::badbit);
  EXPECT_ANY_THROW(out << d);
  // The level belongs to the thread and not to the stream, so a fresh stream shows whether it was
  // restored.
  expectLevelBackAtOne();
}

// Each round stores the value so far twice, once as a member and once in the ignored array, then
// wraps the result in a list. Depth 6 thus holds 64 copies of the leaf but prints one, at a deep
// indentation.
Data nested(int depth) {
  Data d = verbatim("leaf");
  for (int i = 0; i < depth; ++i) {
    Data outer;
    outer.compound["k" + std::to_string(i)] = d;
    outer.array.push_back(d);  // not written: compound wins
    Data list;
    list.array.push_back(outer);
    list.array.push_back(Data("x"));
    d = list;
  }
  return d;
}

TEST(PrintConcurrency, EachThreadHasItsOwnIndentation) {
  const Data value = nested(6);
  Event event;
  event.name = "e";
  static_cast<Data&>(event) = value;
  // The reference texts are made before any thread starts, so they cannot be affected by the
  // others.
  const std::string expectedData = print(value);
  const std::string expectedEvent = print(event);

  // Each thread appends to its own vector, so no lock is needed; the vectors are read after the
  // joins.
  std::vector<std::string> mismatches[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // At the same i the two threads print different things, one the bare value and the other
        // the event, whose payload is one level deeper. A shared level would show up as wrong
        // indentation.
        std::string got = (i % 2 == t) ? print(value) : print(event);
        const std::string& want = (i % 2 == t) ? expectedData : expectedEvent;
        if (got != want) mismatches[t].push_back(got);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(mismatches[0].empty());
  EXPECT_TRUE(mismatches[1].empty());
  expectLevelBackAtOne();
}

}  // namespace
}  // namespace tavrix
