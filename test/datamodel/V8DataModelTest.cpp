// Tests of the ECMAScript data model called directly: values, events, errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataModelTestSupport.h"
#include "tavrix/Factory.h"
#include "tavrix/Interpreter.h"
#include "tavrix/datamodel/ecmascript/v8/V8DataModel.h"

namespace tavrix {
namespace {

using test::idleInterpreter;
using test::internalQueue;

// Checks a V8DataModel by running short scripts in it and reading the results back, mostly as
// strings. The fixture builds a data model on a loaded interpreter that is never started, so no
// state is active and nothing but the test's own calls drives it. A failing operation shows in two
// places: the Event it throws and the copy it leaves on the interpreter's internal queue, and
// failure() compares the two. Events reach scripts through setEvent, after which the tests read
// _event. The prototype test at the end works without the fixture, on an instance that was never
// bound to an interpreter.
class V8DataModelTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp makes GoogleTest skip the test body, so the tests may use dm
  // without checking it.
  void SetUp() override {
    interp = idleInterpreter();
    // The temporary serves as prototype and is gone after this statement; dm takes ownership of
    // the instance that create returns.
    dm.reset(V8DataModel().create(interp.get()));
    ASSERT_NE(dm, nullptr);
  }
  void TearDown() override {
    dm.reset();  // before the interpreter it points to
    interp.reset();
  }

  // The error.execution event thrown by `op`; fails the test when nothing is
  // thrown or when the queue does not gain exactly that one event.
  template <class Op>
  Event failure(Op op) {
    // Taken before op runs, because the queue is never drained here: a test that fails several
    // operations on purpose leaves their events in it, and just the growth counts.
    size_t before = internalQueue(interp.get()).size();
    try {
      op();
    } catch (const Event& e) {
      auto& queue = internalQueue(interp.get());
      // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
      // value.
      EXPECT_EQ(queue.size(), before + 1);
      // Guards back(), which is undefined on an empty queue and would otherwise show an older
      // event when nothing was added.
      if (queue.size() == before + 1) {
        EXPECT_EQ(queue.back().name, "error.execution");
        // Compares the number of members and the exception text, not each member; tests that care
        // about the others look at the returned event.
        EXPECT_EQ(queue.back().compound.size(), e.compound.size());
        EXPECT_EQ(queue.back().compound.at("exception").atom,
                  e.compound.at("exception").atom);
      }
      return e;
    }
    // The empty Event returned next has no members, so a caller that goes on to
    // compound.at("exception") gets std::out_of_range, which ends that test as failed too.
    ADD_FAILURE() << "no Event thrown";
    return Event();
  }

  // A failing expression throws an Event out of this call. Used directly in an EXPECT_EQ it
  // therefore ends the test, and inside failure() it is the expected outcome.
  std::string str(const std::string& expr) { return dm->evalAsString(expr); }

  // Declared before dm so that default destruction, which runs in reverse order, also releases the
  // data model first.
  std::unique_ptr<Interpreter> interp;
  std::unique_ptr<DataModel> dm;
};

TEST_F(V8DataModelTest, SystemVariablesAfterCreate) {
  EXPECT_EQ(str("_name"), interp->getName());
  // The literal is the default name from idleInterpreter; with the comparison above alone, two
  // empty names would pass.
  EXPECT_EQ(str("_name"), "probe");
  EXPECT_EQ(str("_sessionid"), interp->getSessionId());
  EXPECT_EQ(str("typeof _sessionid"), "string");
  // Joins the type and the number of keys: "object" and 0 give "object0", so the variable exists
  // but holds no processor yet.
  EXPECT_EQ(str("typeof _ioprocessors + Object.keys(_ioprocessors).length"), "object0");
  // Before the first setEvent there is no event object, not even an empty one.
  EXPECT_EQ(str("typeof _event"), "undefined");
  EXPECT_EQ(str("typeof In"), "function");
  // Plain properties: a script may overwrite them.
  dm->eval("_name = 'other'");
  EXPECT_EQ(str("_name"), "other");
}

TEST_F(V8DataModelTest, FactoryMakesDistinctInstances) {
  std::unique_ptr<DataModel> a(Factory::getDataModel("ecmascript", interp.get()));
  std::unique_ptr<DataModel> b(Factory::getDataModel("ecmascript", interp.get()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  // Each has its own context.
  a->eval("var onlyInA = 1");
  EXPECT_EQ(a->evalAsString("typeof onlyInA"), "number");
  // typeof of an undeclared name gives "undefined" instead of throwing, so the probe itself cannot
  // fail with a ReferenceError.
  EXPECT_EQ(b->evalAsString("typeof onlyInA"), "undefined");
}

TEST_F(V8DataModelTest, EvalAsString) {
  // Results follow JavaScript's own string conversion: strings come without quotes and arrays are
  // joined by commas. The object literal needs its parentheses, as bare braces would be read as a
  // block.
  const struct { const char* expr; const char* text; } cases[] = {
      {"1+1", "2"},
      {"'abc'", "abc"},
      {"\"\"", ""},
      {"[1,2]", "1,2"},
      {"({})", "[object Object]"},
      {"undefined", "undefined"},
      {"null", "null"},
      {"0.5", "0.5"},
      {"'gr\xC3\xBC\xC3\x9F'", "gr\xC3\xBC\xC3\x9F"},  // UTF-8 kept
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.expr), c.text) << c.expr;
}

TEST_F(V8DataModelTest, EvalAsBool) {
  // JavaScript truthiness, not the meaning of the text: 'false' and '0' are non-empty strings and
  // so true, and an empty array is an object and so true. In the last case 2 % 2 is 0, and 0 == 1
  // is false.
  const struct { const char* expr; bool value; } cases[] = {
      {"0", false},  {"''", false},     {"null", false},  {"undefined", false},
      {"NaN", false}, {"'false'", true}, {"'0'", true},    {"1", true},
      {"({})", true}, {"[]", true},      {"1 == 1", true}, {"2 % 2 == 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dm->evalAsBool(c.expr), c.value) << c.expr;
}

TEST_F(V8DataModelTest, GetLength) {
  EXPECT_EQ(dm->getLength("[1, 2, 3]"), 3u);
  EXPECT_EQ(dm->getLength("[]"), 0u);
  dm->eval("var list = new Array(7)");
  // The array has seven holes and no element; the length counts, not the entries present.
  EXPECT_EQ(dm->getLength("list"), 7u);
  // Not an array: no iteration.
  EXPECT_EQ(dm->getLength("'abc'"), 0u);
  // A length property is not enough. A value of the wrong kind gives 0 quietly, whereas an
  // undeclared name throws, as the table of failing operations below shows.
  EXPECT_EQ(dm->getLength("({length: 4})"), 0u);
}

TEST_F(V8DataModelTest, AssignExpression) {
  // The name was never declared; assigning creates it as a global.
  dm->assign("a", "5");
  EXPECT_EQ(str("a"), "5");
  EXPECT_EQ(str("typeof a"), "number");
  dm->assign("o", "({})");
  // The location may be a path into an existing object, not just a name.
  dm->assign("o.p", "1+1");
  EXPECT_EQ(str("o.p"), "2");
  // The expression is spliced after " = " unparenthesised.
  dm->assign("b", "1, 2");
  // In "b = 1, 2" the assignment binds tighter than the comma, so b becomes 1 and the 2 is
  // evaluated and dropped.
  EXPECT_EQ(str("b"), "1");
}

TEST_F(V8DataModelTest, AssignData) {
  // VERBATIM text must arrive as a string and INTERPRETED text is evaluated as script, so "2*3" is
  // read back as 6 while "here" needs no variable of that name.
  Data data;
  data.compound["location"] = Data("here", Data::VERBATIM);
  data.compound["n"] = Data("2*3", Data::INTERPRETED);
  data.compound["list"].array.push_back(Data("x", Data::VERBATIM));
  data.compound["list"].array.push_back(Data("y", Data::VERBATIM));
  dm->assign("target", data);
  EXPECT_EQ(str("typeof target"), "object");
  EXPECT_EQ(str("target.location"), "here");
  EXPECT_EQ(str("target.n"), "6");
  // The number 2 is joined to the second element "y", which checks length and order in one string.
  EXPECT_EQ(str("target.list.length + target.list[1]"), "2y");

  // The way the interpreter publishes an I/O processor's variables.
  Data vars;
  vars.compound["location"] = Data("http://host:8080/abc/basichttp", Data::VERBATIM);
  // The location ends in a quoted key, so the member is added to the _ioprocessors object that
  // already exists since creation.
  dm->assign("_ioprocessors['basichttp']", vars);
  EXPECT_EQ(str("_ioprocessors['basichttp'].location"), "http://host:8080/abc/basichttp");

  dm->assign("atom", Data("text", Data::VERBATIM));
  EXPECT_EQ(str("atom"), "text");
  dm->assign("expr", Data("40+2", Data::INTERPRETED));
  EXPECT_EQ(str("expr"), "42");
}

// Texts that the printed form would write into the source as they stand:
// each must come back unchanged as key and as value, and run nothing.
TEST_F(V8DataModelTest, AssignDataKeepsEveryTextAValue) {
  // Two of the texts close the string literal and try to set a global named injected; they would
  // succeed if the text were copied into the script without escaping.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"double quote", "say \"hi\""},
      {"backslash", "a\\b\\"},
      {"trailing backslash", "end\\"},
      {"crafted to break out", "x\" + (globalThis.injected = 1) + \""},
      {"crafted key-style", "\" : (globalThis.injected = 1), \"y"},
      {"line breaks", "one\ntwo\r\nthree\u2028four"},
      {"control characters", std::string("nul\0tab\tbell\x07" "del\x7f", 16)},
      {"single quote", "it's"},
      {"UTF-8", "gr\xc3\xbc\xc3\x9f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data data;
    // The same text is used as key, as member value and below as array element, because each place
    // is written into the source separately.
    data.compound[c.text] = Data(c.text, Data::VERBATIM);
    data.compound["list"].array.push_back(Data(c.text, Data::VERBATIM));
    ASSERT_NO_THROW(dm->assign("target", data));
    // Stored through the plain atom form, so that scripts can compare against it without the test
    // having to quote the text itself.
    dm->assign("expected", Data(c.text, Data::VERBATIM));
    // With "list" filtered out, one key must remain; a text that broke out of its quotes could add
    // or split keys.
    EXPECT_EQ(str("Object.keys(target).filter(k => k != 'list').length"), "1");
    EXPECT_EQ(str("target[expected] === expected"), "true");
    EXPECT_EQ(str("target.list[0] === expected"), "true");
    // Ties the script side back to the C++ string. Without it the === checks above would also pass
    // if every copy were damaged in the same way.
    EXPECT_EQ(str("expected"), c.text);
    // Shows that no crafted text was run as code, neither in this round nor in an earlier one, as
    // the rounds share one context.
    EXPECT_EQ(str("typeof injected"), "undefined");
  }
}

TEST_F(V8DataModelTest, AssignDataWithEmptyMemberFails) {
  // An empty member prints nothing between ": " and ",": not valid script.
  Data data;
  data.compound["empty"] = Data();
  Event e = failure([&] { dm->assign("broken", data); });
  EXPECT_EQ(e.name, "error.execution");
  // rfind with position 0 can match at the start only, so a result of 0 means "begins with". The
  // same test is used for prefixes further down.
  EXPECT_EQ(e.compound.at("exception").atom.rfind("SyntaxError", 0), 0u);
}

TEST_F(V8DataModelTest, Validate) {
  EXPECT_TRUE(dm->validate("anything", "whatever"));
  EXPECT_TRUE(dm->validate("", ""));
}

TEST_F(V8DataModelTest, EveryFailedOperationQueuesAndThrowsOneEvent) {
  // Each operation takes the data model as a parameter. "nothing.here" fails as a ReferenceError
  // because nothing is not declared at all; a declared but undefined variable would give a
  // TypeError.
  const struct {
    const char* what;
    std::function<void(DataModel*)> op;
    const char* exceptionPrefix;
  } cases[] = {
      {"eval", [](DataModel* d) { d->eval("nosuch + 1"); }, "ReferenceError"},
      {"evalAsString", [](DataModel* d) { d->evalAsString("nosuch"); }, "ReferenceError"},
      {"evalAsBool", [](DataModel* d) { d->evalAsBool("(("); }, "SyntaxError"},
      {"getLength", [](DataModel* d) { d->getLength("undefinedArray"); }, "ReferenceError"},
      {"assign literal", [](DataModel* d) { d->assign("1", "2"); }, "SyntaxError"},
      {"assign to property of undefined",
       [](DataModel* d) { d->assign("nothing.here", "2"); }, "ReferenceError"},
      {"assign string literal", [](DataModel* d) { d->assign("'x'", "2"); }, "SyntaxError"},
      {"throw", [](DataModel* d) { d->eval("throw new TypeError('bad')"); },
       "TypeError: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases run on one data model, so each one also shows that the failure before it did no
    // lasting harm.
    Event e = failure([&] { c.op(dm.get()); });
    EXPECT_EQ(e.name, "error.execution");
    EXPECT_EQ(e.type, Event::INTERNAL);
    EXPECT_EQ(e.compound.at("exception").atom.rfind(c.exceptionPrefix, 0), 0u)
        << e.compound.at("exception").atom;
  }
  // The data model is still usable.
  EXPECT_EQ(str("6*7"), "42");
}

TEST_F(V8DataModelTest, UndefinedVariableNamesTheReferenceError) {
  Event e = failure([&] { str("nosuchvar"); });
  EXPECT_EQ(e.compound.at("exception").atom, "ReferenceError: nosuchvar is not defined");
  // VERBATIM keeps the message a string when the event is published later; as INTERPRETED it would
  // be evaluated as script and fail again.
  EXPECT_EQ(e.compound.at("exception").type, Data::VERBATIM);
}

TEST_F(V8DataModelTest, SyntaxErrorOnSecondLine) {
  Event e = failure([&] { dm->eval("var a = 1;\nvar b = (2 + ;"); });
  const auto& p = e.compound;
  // The six are the exception, file name, line number, source line, source mark and stack trace;
  // an ASSERT, because the lines below look them up by name.
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p.at("exception").atom, "SyntaxError: Unexpected token ';'");
  EXPECT_EQ(p.at("linenumber").atom, "2");
  // INTERPRETED, unlike the other members, so that scripts see a number in _event.data.linenumber.
  EXPECT_EQ(p.at("linenumber").type, Data::INTERPRETED);
  EXPECT_EQ(p.at("sourceline").atom, "var b = (2 + ;");
  // In "var b = (2 + ;" the semicolon is at column 13 counted from 0, so thirteen spaces put the
  // caret right under it.
  EXPECT_EQ(p.at("sourcemark").atom, std::string(13, ' ') + "^");
  // The evaluated text has no file name, and this is the string form of undefined, not an empty
  // text.
  EXPECT_EQ(p.at("filename").atom, "undefined");
  for (const char* key : {"exception", "filename", "sourceline", "sourcemark", "stacktrace"})
    EXPECT_EQ(p.at(key).type, Data::VERBATIM) << key;
  // Nothing before the error ran: the script never compiled.
  EXPECT_EQ(str("typeof a"), "undefined");
}

TEST_F(V8DataModelTest, RuntimeErrorKeepsWhatRanBefore) {
  Event e = failure([&] { dm->eval("var done = 'yes';\n    missing();"); });
  EXPECT_EQ(e.compound.at("linenumber").atom, "2");
  EXPECT_EQ(e.compound.at("sourceline").atom, "    missing();");
  // Spaces up to the start column, then at least one caret and nothing else.
  const std::string& mark = e.compound.at("sourcemark").atom;
  // The call starts at column 4, after the four spaces of indentation.
  EXPECT_EQ(mark.substr(0, 5), "    ^") << mark;
  EXPECT_EQ(mark.find_first_not_of('^', 4), std::string::npos) << mark;
  EXPECT_NE(e.compound.at("stacktrace").atom.find("ReferenceError: missing is not defined"),
            std::string::npos);
  // Statements before a runtime error keep their effect; nothing is rolled back, in contrast to a
  // syntax error.
  EXPECT_EQ(str("done"), "yes");
}

TEST_F(V8DataModelTest, ThrownNumberHasEmptyStackTrace) {
  Event e = failure([&] { dm->eval("throw 42"); });
  EXPECT_EQ(e.compound.at("exception").atom, "42");
  // Only Error objects carry a stack. The member is still present, so readers need not test for
  // it.
  ASSERT_EQ(e.compound.count("stacktrace"), 1u);
  EXPECT_EQ(e.compound.at("stacktrace").atom, "");
  EXPECT_EQ(e.compound.at("linenumber").atom, "1");
}

TEST_F(V8DataModelTest, FailingStringConversionIsAnExecutionError) {
  // The expression itself succeeds and yields an object; it is turning that object into text that
  // throws, and this must be reported like a failed evaluation.
  Event e = failure([&] { str("({toString() { throw new Error('no text'); }})"); });
  EXPECT_EQ(e.compound.at("exception").atom, "Error: no text");
}

TEST_F(V8DataModelTest, RepeatedTextsGiveTheSameResultsAsFreshCompilation) {
  // Once compiled a text is reused; its results and its failures must stay
  // exactly those of the first run, and of a data model that never saw it.
  const char* failing[] = {"var a = 1;\nvar b = (2 + ;", "x = 1;\n  nosuch.y = 3;",
                           "throw 7", "(function f() { f(); })()"};
  // A second data model on the same interpreter: its errors go to the same queue, so failure() can
  // watch it as well.
  std::unique_ptr<DataModel> fresh(V8DataModel().create(interp.get()));
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    Event first = failure([&] { dm->eval(text); });
    Event again = failure([&] { dm->eval(text); });
    Event other = failure([&] { fresh->eval(text); });
    // The loop finds members that are missing or differ, and the size check after it finds
    // additional ones in the second run.
    for (const auto& entry : first.compound) {
      EXPECT_EQ(again.compound.at(entry.first).atom, entry.second.atom) << entry.first;
      EXPECT_EQ(other.compound.at(entry.first).atom, entry.second.atom) << entry.first;
    }
    EXPECT_EQ(again.compound.size(), first.compound.size());
  }
  dm->eval("var counter = 0");
  for (int i = 0; i < 5; ++i) dm->eval("counter = counter + 1");
  // Five runs of one text must each take effect. If results were kept along with the compiled
  // text, the counter would stop at 1.
  EXPECT_EQ(str("counter"), "5");
  // The same text means the same thing in whichever state it runs.
  dm->assign("v", "1");
  EXPECT_EQ(str("v * 2"), "2");
  dm->assign("v", "21");
  // The same text "v * 2" gave 2 while v was 1, so the variable is looked up anew on each run.
  EXPECT_EQ(str("v * 2"), "42");
}

TEST_F(V8DataModelTest, TopLevelDeclarationsRunTwice) {
  // A second run of the same declaring text is a redeclaration, exactly as
  // for a fresh compilation; never a crash.
  const char* texts[] = {"let once = 1", "const fixed = 2", "class Shape {}",
                         "var v1 = 1; let again = 3", "l\\u0065t esc = 4"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    try {
      // The first run must succeed for the real declarations, and only then does a repeat count as
      // a redeclaration.
      dm->eval(text);
    } catch (const Event& e) {
      // The escaped keyword is not a declaration at all.
      EXPECT_EQ(e.compound.at("exception").atom.rfind("SyntaxError", 0), 0u);
      // Nothing was declared, so a repeat would fail with a different message than the one checked
      // below.
      continue;
    }
    for (int run = 0; run < 3; ++run) {
      // Repeating var is allowed, so in the mixed text it is the let that makes the whole run
      // fail.
      Event e = failure([&] { dm->eval(text); });
      EXPECT_NE(e.compound.at("exception").atom.find("has already been declared"),
                std::string::npos)
          << e.compound.at("exception").atom;
    }
  }
  // 1 + 2 is added first and then joined to "function", giving "3function": the failed repeats
  // left the first values in place.
  EXPECT_EQ(str("once + fixed + typeof Shape"), "3function");
  // Declarations inside blocks and functions may run any number of times.
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(str("{ let inner = 5; inner } "), "5");
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(str("(function () { const k = 6; return k; })()"), "6");
}

TEST_F(V8DataModelTest, ManyDistinctTextsStillEvaluate) {
  // More distinct texts than the cache keeps.
  for (int i = 0; i < 6000; ++i)
    ASSERT_EQ(str(std::to_string(i) + " + 1"), std::to_string(i + 1));
  // The step of 997 revisits seven texts from 0 to 5982, so both the oldest and the recent ones
  // are asked for again, whether still kept or not.
  for (int i = 0; i < 6000; i += 997)
    ASSERT_EQ(str(std::to_string(i) + " + 1"), std::to_string(i + 1));
}

TEST_F(V8DataModelTest, PushAndPopShareOneContext) {
  dm->pushContext();
  dm->assign("inLoop", "'kept'");
  dm->eval("var declared = 3");
  dm->popContext();
  // What was assigned or declared after the push outlives the pop: a pushed context is no separate
  // scope.
  EXPECT_EQ(str("inLoop"), "kept");
  EXPECT_EQ(str("declared"), "3");
  // Popping the last handle does nothing; the context stays usable.
  dm->popContext();
  dm->popContext();
  EXPECT_EQ(str("inLoop"), "kept");
  dm->pushContext();
  dm->pushContext();
  EXPECT_EQ(str("declared"), "3");
  dm->popContext();
  dm->popContext();
  // One pop more than pushes, this time after new pushes; the context must survive that too.
  dm->popContext();
  EXPECT_EQ(str("declared + 1"), "4");
}

TEST_F(V8DataModelTest, InWithoutActiveStates) {
  // The interpreter never started: no state is active.
  const struct { const char* expr; bool value; } cases[] = {
      {"In()", true},          {"In('s1')", false}, {"In('s1', 's2')", false},
      {"In('nosuch')", false}, {"In(1)", false},    {"In(undefined)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dm->evalAsBool(c.expr), c.value) << c.expr;
}

// Sets just the name and type; the tests fill in the payload afterwards through the Data part of
// the event.
Event namedEvent(const std::string& name, Event::Type type = Event::EXTERNAL) {
  Event e;
  e.name = name;
  e.type = type;
  return e;
}

TEST_F(V8DataModelTest, EventFields) {
  Event e = namedEvent("button.pressed");
  e.sendid = "sid";
  e.origin = "http://origin";
  e.origintype = "basichttp";
  e.invokeid = "inv";
  dm->setEvent(e);
  EXPECT_EQ(str("_event.name"), "button.pressed");
  EXPECT_EQ(str("_event.sendid"), "sid");
  EXPECT_EQ(str("_event.origin"), "http://origin");
  EXPECT_EQ(str("_event.origintype"), "basichttp");
  EXPECT_EQ(str("_event.invokeid"), "inv");
  // Without a payload the data is an empty string, not undefined.
  EXPECT_EQ(str("_event.data"), "");
  EXPECT_EQ(str("typeof _event.data"), "string");
  // The fields are read-only.
  dm->eval("_event.name = 'changed'");
  // The assignment was ignored silently: had it raised an error, the eval above would have thrown.
  EXPECT_EQ(str("_event.name"), "button.pressed");

  dm->setEvent(namedEvent("bare", Event::INTERNAL));
  // Unset fields must be empty strings, since undefined would appear as the word "undefined"
  // between the bars.
  EXPECT_EQ(str("_event.sendid + '|' + _event.origin + '|' + _event.invokeid"), "||");
}

TEST_F(V8DataModelTest, EventTypeNames) {
  // A type value outside the three named ones gives an empty string and no failure.
  const struct { Event::Type type; const char* text; } cases[] = {
      {Event::EXTERNAL, "external"},
      {Event::INTERNAL, "internal"},
      {Event::PLATFORM, "platform"},
      {static_cast<Event::Type>(3), ""},  // within the enumeration's range
  };
  for (const auto& c : cases) {
    dm->setEvent(namedEvent("e", c.type));
    EXPECT_EQ(str("_event.type"), c.text);
  }
}

TEST_F(V8DataModelTest, EventPayloadConversion) {
  struct Case {
    const char* what;
    Data payload;
    const char* expr;
    const char* text;
  };
  Data verbatim3("3", Data::VERBATIM);
  Data interpreted4("4", Data::INTERPRETED);
  Data compound;
  compound.compound["line"] = Data("x", Data::VERBATIM);
  Data both = compound;
  // Has both members and an element. The members win and the element is dropped, so the expected
  // text is "0x": length 0, then the value of line.
  both.array.push_back(Data("hidden", Data::VERBATIM));
  Data array;
  array.array.push_back(Data("a", Data::VERBATIM));
  array.array.push_back(Data("1+1", Data::INTERPRETED));
  Data indexKey;
  // A key made of digits becomes an array element, so this compound of one member has length 1.
  indexKey.compound["0"] = Data("first", Data::VERBATIM);
  Data nested;
  nested.compound["inner"].compound["deep"] = Data("7", Data::INTERPRETED);

  const Case cases[] = {
      {"verbatim atom", verbatim3, "typeof _event.data + _event.data", "string3"},
      {"verbatim strict", verbatim3, "_event.data === '3'", "true"},
      {"interpreted atom", interpreted4, "typeof _event.data + _event.data", "number4"},
      {"interpreted strict", interpreted4, "_event.data === 4", "true"},
      {"compound is an array", compound,
       "Array.isArray(_event.data) + ' ' + _event.data.length + ' ' + _event.data.line",
       "true 0 x"},
      {"compound hides array", both, "_event.data.length + _event.data.line", "0x"},
      {"array", array, "_event.data.length + ':' + _event.data[0] + (typeof _event.data[1])",
       "2:anumber"},
      {"index key is an element", indexKey, "_event.data.length + _event.data[0]", "1first"},
      {"nested", nested, "_event.data.inner.deep * 2", "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = namedEvent("payload");
    // Replaces only the Data part of the event; name and type stay as set.
    static_cast<Data&>(e) = c.payload;
    dm->setEvent(e);
    EXPECT_EQ(str(c.expr), c.text);
  }
}

TEST_F(V8DataModelTest, PayloadThatCannotBeStoredIsAFailedEvaluation) {
  // A received header named "length" lands in the payload compound; an
  // array refuses a length that is no array length. Scripts may also hook
  // the properties that every converted array inherits. Each is a failed
  // evaluation, never the end of the process.
  struct Case {
    const char* what;
    const char* script;
    Data payload;
    const char* exception;
  };
  Data badLength;
  badLength.compound["length"] = Data("abc", Data::VERBATIM);
  Data keyed;
  keyed.compound["hooked"] = Data("x", Data::VERBATIM);
  Data element;
  element.array.push_back(Data("x", Data::VERBATIM));
  const Case cases[] = {
      {"invalid array length", "", badLength, "RangeError: Invalid array length"},
      {"throwing inherited setter for a key",
       "Object.defineProperty(Array.prototype, 'hooked', {set: function () { throw "
       "new Error('key'); }, configurable: true})",
       keyed, "Error: key"},
      {"throwing inherited setter for an element",
       "Object.defineProperty(Array.prototype, '0', {set: function () { throw new "
       "Error('element'); }, configurable: true})",
       element, "Error: element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives every round a known current event with empty data, against which the failed
    // publication is checked.
    dm->setEvent(namedEvent("before"));
    dm->eval(c.script);
    Event bad = namedEvent("bad");
    static_cast<Data&>(bad) = c.payload;
    Event e = failure([&] { dm->setEvent(bad); });
    EXPECT_EQ(e.compound.at("exception").atom, c.exception);
    EXPECT_EQ(str("_event.data"), "");  // still the object of "before"
    // Removes the hooks before the next round, whose arrays would inherit them. This works because
    // the scripts define them as configurable.
    dm->eval("delete Array.prototype.hooked; delete Array.prototype[0]");
  }
  // A length that is one is stored like any other key.
  Data goodLength;
  goodLength.compound["length"] = Data("2", Data::VERBATIM);
  Event good = namedEvent("good");
  static_cast<Data&>(good) = goodLength;
  dm->setEvent(good);
  EXPECT_EQ(str("_event.data.length"), "2");
}

// Received header names become payload keys; none may make the payload
// longer than its entries, which a foreach would then iterate. Every key
// stays readable.
TEST_F(V8DataModelTest, PayloadKeysNeverStretchItsLength) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    const char* length;  // getLength of _event.data
    const char* read;    // an expression over _event.data
    const char* text;
  };
  // An index or length larger than the number of entries makes getLength answer 0: keys 0 and 7
  // would need length 8 for two entries. Keys 0 and 1 fit and give 2. 4294967294 is the largest
  // array index in JavaScript, so 4294967295 is an ordinary property name that leaves the length
  // at 0.
  const Case cases[] = {
      {"largest index", {{"4294967294", "far"}}, "0", "_event.data['4294967294']", "far"},
      {"index beyond the entries", {{"0", "a"}, {"7", "b"}}, "0",
       "_event.data[0] + _event.data[7]", "ab"},
      {"length far beyond", {{"length", "4294967295"}}, "0", "_event.data.length", "4294967295"},
      {"length beside a name", {{"length", "1000"}, {"x", "y"}}, "0",
       "_event.data.x + _event.data.length", "y1000"},
      {"indices within the entries", {{"0", "a"}, {"1", "b"}}, "2",
       "_event.data.length + _event.data[0] + _event.data[1]", "2ab"},
      {"not an index", {{"4294967295", "no"}}, "0", "_event.data.length + _event.data[4294967295]",
       "0no"},
      {"a length within the entries", {{"length", "1"}}, "1", "_event.data.length", "1"},
      {"digits and names", {{"0", "a"}, {"name", "n"}}, "1", "_event.data[0] + _event.data.name",
       "an"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = namedEvent("payload");
    for (const auto& member : c.members) e.compound[member.first] = Data(member.second, Data::VERBATIM);
    dm->setEvent(e);
    // Asks getLength and not the script's length property, which may still show a received value
    // such as 1000.
    EXPECT_EQ(std::to_string(dm->getLength("_event.data")), c.length);
    EXPECT_EQ(str(c.read), c.text);
  }
}

TEST_F(V8DataModelTest, KeptEventObjectReportsCurrentNameButItsOwnData) {
  Event first = namedEvent("first");
  static_cast<Data&>(first) = Data("one", Data::VERBATIM);
  dm->setEvent(first);
  dm->eval("var kept = _event");
  Event second = namedEvent("second", Event::INTERNAL);
  static_cast<Data&>(second) = Data("two", Data::VERBATIM);
  dm->setEvent(second);
  // Name and type are read from the current event whichever object is asked, while data belongs to
  // the object it was made for.
  EXPECT_EQ(str("kept.name + ' ' + kept.type + ' ' + kept.data"), "second internal one");
  EXPECT_EQ(str("_event.name + ' ' + _event.data"), "second two");
  // Each setEvent publishes a new object, so a script can hold on to the data of an earlier event.
  EXPECT_EQ(str("kept === _event"), "false");
}

TEST_F(V8DataModelTest, FailingPayloadAtomKeepsPreviousEventObject) {
  Event first = namedEvent("first");
  static_cast<Data&>(first) = Data("'one'", Data::INTERPRETED);
  dm->setEvent(first);

  Event bad = namedEvent("bad");
  bad.compound["ok"] = Data("1", Data::INTERPRETED);
  // One member that cannot be evaluated fails the whole payload, even though the other one is
  // fine.
  bad.compound["broken"] = Data("nosuch.value", Data::INTERPRETED);
  Event e = failure([&] { dm->setEvent(bad); });
  EXPECT_EQ(e.compound.at("exception").atom, "ReferenceError: nosuch is not defined");
  // The global still holds the first event's object, whose accessors already
  // read the new record.
  EXPECT_EQ(str("_event.data"), "one");
  EXPECT_EQ(str("_event.name"), "bad");
}

TEST_F(V8DataModelTest, FailingPayloadBeforeFirstEventLeavesEventUndefined) {
  Event bad = namedEvent("bad");
  static_cast<Data&>(bad) = Data("((", Data::INTERPRETED);
  Event e = failure([&] { dm->setEvent(bad); });
  // Lines are counted within the text of the payload atom, which is evaluated on its own.
  EXPECT_EQ(e.compound.at("linenumber").atom, "1");
  EXPECT_EQ(str("typeof _event"), "undefined");
}

TEST_F(V8DataModelTest, ThrowingEventSetterIsAFailedEvaluation) {
  // A document may guard the global _event; publishing then fails like any
  // evaluation instead of stopping the process.
  dm->eval("Object.defineProperty(this, '_event', {set: function (v) { throw new "
           "Error('read-only'); }, get: function () { return 'guarded'; }, configurable: true})");
  // The payload is fine here; it is storing the finished object in the global that throws.
  Event e = failure([&] { dm->setEvent(namedEvent("guarded")); });
  EXPECT_EQ(e.compound.at("exception").atom, "Error: read-only");
  EXPECT_EQ(str("_event"), "guarded");
  // Once the guard is gone events are published again.
  dm->eval("delete this._event");
  dm->setEvent(namedEvent("free"));
  EXPECT_EQ(str("_event.name"), "free");
}

TEST_F(V8DataModelTest, ErrorEventBecomesCurrentWithNumericLineNumber) {
  // The queued error, made current, gives a number and strings.
  Event e = failure([&] { dm->eval("\n\nthrow new Error('third')"); });
  // The thrown event can be published as it is, since failure() has compared it with the queued
  // one.
  dm->setEvent(e);
  EXPECT_EQ(str("_event.name"), "error.execution");
  EXPECT_EQ(str("typeof _event.data.linenumber + _event.data.linenumber"), "number3");
  EXPECT_EQ(str("typeof _event.data.sourceline"), "string");
  EXPECT_EQ(str("_event.data.exception"), "Error: third");
}

TEST_F(V8DataModelTest, RepublishingNamesSurvivesGuardedGlobals) {
  dm->eval("Object.defineProperty(this, '_name', {set: function () { throw 1; }, "
           "get: function () { return 'guarded'; }})");
  V8DataModel* model = static_cast<V8DataModel*>(dm.get());
  // The guard throws when the name is stored, yet the call must return normally; unlike setEvent
  // it reports no failed evaluation.
  model->setName("other");
  EXPECT_EQ(str("_name"), "guarded");
  model->setSessionId("new-session");
  // The failure on the name must not keep a later, unguarded variable from being updated.
  EXPECT_EQ(str("_sessionid"), "new-session");
}

TEST(V8DataModelPrototype, PrototypeHasNoContext) {
  // A prototype only stores the texts; it has no context to publish in.
  V8DataModel prototype;
  // Must simply return: there is no interpreter and no global object behind this instance.
  prototype.setName("name");
  prototype.setSessionId("session");
  prototype.initialize();
  EXPECT_TRUE(prototype.validate("a", "b"));
}

}  // namespace
}  // namespace tavrix
