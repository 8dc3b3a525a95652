// The send element over whole documents: delays, cancellation, reused ids,
// delivery errors, I/O processor set-up, and interpreters exchanging events
// over loopback HTTP.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "SendRecorder.h"
#include "common/DocumentSupport.h"
#include "common/LogCapture.h"

namespace tavrix {
namespace test {
namespace {

// The loopback URL under which the interpreter `name` (alone of its name)
// receives on its "basichttp" instance.
std::string selfURL(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(EventIOServerTestAccess::instancePort()) +
         "/" + name;
}

std::vector<std::string> namesOf(const std::vector<SendRequest>& requests) {
  std::vector<std::string> names;
  for (const SendRequest& r : requests) names.push_back(r.name);
  return names;
}

// Starts the interpreter on construction and deletes it on destruction. Where a test also has a
// LogCapture, it is declared first, so the interpreter is gone before the capture ends.
struct Running {
  explicit Running(const std::string& text) : interpreter(Interpreter::fromXML(text)) {
    interpreter->start();
  }
  ~Running() { delete interpreter; }
  Interpreter* operator->() { return interpreter; }
  Interpreter* interpreter;
};

TEST(SendConcurrencyTest, DelayTextsGiveMilliseconds) {
  LogCapture log;
  // `reported` tells whether the text also costs an error line. A fraction is dropped, so "2.5s"
  // gives 2000 and not 2500. Only the ending decides the unit: "1 minutes" ends in 's' and counts
  // as one second, while "5 min" ends in neither unit and gives 0 with a report. "x5s" gives 0
  // silently, because its ending is valid.
  struct Case {
    const char* text;
    uint32_t ms;
    bool reported;
  } cases[] = {
      {"500ms", 500, false}, {"  2s  ", 2000, false}, {"1S", 1000, false},
      {"2.5s", 2000, false}, {"ms", 0, false},        {"s", 0, true},
      {"5", 0, true},        {"", 0, false},          {"10MS", 10, false},
      {"x5s", 0, false},     {" 7 ms", 7, false},     {"5 min", 0, true}, {"1 minutes", 1000, false},
  };
  std::string sends;
  // Each send gets its own event name, e0 to e12, by which its delay is found again later.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    sends += "<send type=\"x-test-recorder\" event=\"e" + std::to_string(i) +
             "\" delay=\"" + cases[i].text + "\"/>";
  Running run(doc("sendDelays", "<state id=\"s\"><onentry>" + sends + "</onentry></state>"));
  size_t n = sizeof(cases) / sizeof(cases[0]);
  // The longest delay is two seconds, so ten leave room for a slow machine.
  ASSERT_TRUE(waitRecorded("sendDelays", n, 10000));
  std::map<std::string, uint32_t> delays;
  // Requests are recorded in order of delivery, not of the document, so they are matched by name
  // and not by index.
  for (const SendRequest& r : recorded("sendDelays")) delays[r.name] = r.delayMs;
  size_t reported = 0;
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(delays["e" + std::to_string(i)], cases[i].ms) << "'" << cases[i].text << "'";
    std::string line = "Cannot make sense of delay value " +
                       std::string(cases[i].text) + ": does not end in 's' or 'ms'";
    if (cases[i].reported) {
      EXPECT_TRUE(log.contains(line)) << line;
      reported++;
    }
  }
  // The loop only looks for lines that must be there. The total, 3 for this table, also catches a
  // report for a text that should pass silently.
  EXPECT_EQ(log.count("Cannot make sense of delay value"), reported);
}

// A delay longer than the 32 bits of milliseconds the record keeps is
// refused: the send is not made, never cut short or wrapped to a short delay
// (4294968s once wrapped to 704 ms). The longest delay that fits is kept.
TEST(SendConcurrencyTest, DelayTooLongForTheRecordIsRefusedNotShortened) {
  LogCapture log;
  const char* tooLong[] = {"4294968s", "4294967296ms", "99999999999999999999ms", "8589935s"};
  std::string sends;
  for (const char* text : tooLong)
    sends += "<send type=\"x-test-recorder\" event=\"long\" delay=\"" + std::string(text) + "\"/>";
  sends += "<send type=\"x-test-recorder\" event=\"longest\" delay=\"4294967295ms\"/>"
           "<send type=\"x-test-recorder\" event=\"longestSeconds\" delay=\"4294967s\"/>"
           "<send type=\"x-test-recorder\" event=\"now\"/>";
  Running run(doc("sendTooLong", "<state id=\"s\"><onentry>" + sends + "</onentry></state>"));
  ASSERT_TRUE(waitRecorded("sendTooLong", 1, 5000));
  // Past the 704 ms that the first one wrapped to, and the others' wraps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(namesOf(recorded("sendTooLong")), (std::vector<std::string>{"now"}));
  for (const char* text : tooLong)
    EXPECT_TRUE(log.contains("Cannot make sense of delay value " + std::string(text) +
                             ": longer than 4294967295ms"))
        << text;
  EXPECT_EQ(log.count("Cannot make sense of delay value"), 4u);
}

TEST(SendConcurrencyTest, DelaysDeliverInOrderOfTheirDelay) {
  // Taken before the interpreter exists, so the time measured below cannot come out shorter than
  // the delay of the slowest send.
  auto start = std::chrono::steady_clock::now();
  Running run(doc("sendOrder",
                  "<state id=\"s\"><onentry>"
                  "<send type=\"x-test-recorder\" event=\"slow\" delay=\"300ms\"/>"
                  "<send type=\"x-test-recorder\" event=\"medium\" delay=\"100ms\"/>"
                  "<send type=\"x-test-recorder\" event=\"now\"/>"
                  "</onentry></state>"));
  ASSERT_TRUE(waitRecorded("sendOrder", 3, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The document lists the sends from slowest to fastest, so delivery in document order would give
  // exactly the reverse and fail.
  EXPECT_EQ(namesOf(recorded("sendOrder")),
            (std::vector<std::string>{"now", "medium", "slow"}));
}

TEST(SendConcurrencyTest, EvenAnUndelayedSendIsDeliveredOnAnotherThreadAfterTheSend) {
  // The loop runs on this thread: a delivery from within send would record
  // this thread's id.
  std::unique_ptr<Interpreter> run(Interpreter::fromXML(doc(
      "sendLater", "<state id=\"s\"><onentry><send type=\"x-test-recorder\" event=\"now\"/>"
                   "<send type=\"x-test-recorder\" event=\"zero\" delay=\"0ms\"/></onentry>"
                   "<transition target=\"f\"/></state><final id=\"f\"/>")));
  // Returns once the chart has reached its final state. The interpreter stays alive in `run`, so
  // deliveries still outstanding can arrive during the wait below.
  run->interpret();
  ASSERT_TRUE(waitRecorded("sendLater", 2, 5000));
  for (std::thread::id delivered : deliveryThreads("sendLater"))
    EXPECT_NE(delivered, std::this_thread::get_id());
}

// The second send with id "dup" takes the place of the first, which is still waiting: "first" was
// due at 150 ms but is dropped, and "second" arrives at 50 ms.
TEST(SendConcurrencyTest, CancelledSendIsNeverDeliveredReusedIdOnlyOnce) {
  Running run(doc("sendCancel",
                  "<state id=\"s\"><onentry>"
                  "<send type=\"x-test-recorder\" id=\"gone\" event=\"cancelled\" delay=\"100ms\"/>"
                  "<cancel sendid=\"gone\"/>"
                  "<send type=\"x-test-recorder\" id=\"dup\" event=\"first\" delay=\"150ms\"/>"
                  "<send type=\"x-test-recorder\" id=\"dup\" event=\"second\" delay=\"50ms\"/>"
                  "<send type=\"x-test-recorder\" event=\"marker\" delay=\"400ms\"/>"
                  "</onentry></state>"));
  // The two expected requests are "second" at 50 ms and "marker" at 400 ms. The marker is due well
  // after the 100 ms and 150 ms of the dropped sends, so a wrong delivery should already be on
  // record when it arrives.
  ASSERT_TRUE(waitRecorded("sendCancel", 2, 5000));
  // Leaves a little more time for a stray delivery that runs late.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<SendRequest> got = recorded("sendCancel");
  EXPECT_EQ(namesOf(got), (std::vector<std::string>{"second", "marker"}));
  EXPECT_EQ(got[0].sendid, "dup");
  EXPECT_EQ(got[0].delayMs, 50u);
}

// Without a data model nothing can be evaluated. The first send has only an eventexpr and is
// dropped with an error line. The second gives both forms, and its literal event and target are
// used, while its params and namelist come out empty.
TEST(SendConcurrencyTest, RequestFieldsWithoutDataModel) {
  LogCapture log;
  Running run(doc("sendFields",
                  "<state id=\"s\"><onentry>"
                  "<send eventexpr=\"'ignored'\"/>"
                  "<send type=\"x-test-recorder\" eventexpr=\"'no'\" event=\"plain\" "
                  "targetexpr=\"'no'\" target=\"somewhere\" namelist=\"a b\">"
                  "<param name=\"p\" expr=\"1\"/><param expr=\"2\"/>"
                  "<content>abc</content><content>second</content></send>"
                  "<send type=\"x-test-recorder\" event=\"exprContent\"><content expr=\"1\"/></send>"
                  "<send type=\"x-test-recorder\" event=\"emptyContent\"><content/></send>"
                  "</onentry></state>"));
  // Four sends are in the document, but the first has no usable event name and never reaches the
  // recorder.
  ASSERT_TRUE(waitRecorded("sendFields", 3, 5000));
  std::vector<SendRequest> got = recorded("sendFields");
  // Stops the test here on a wrong count, since the checks below index the first three entries.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "plain");
  EXPECT_EQ(got[0].target, "somewhere");
  EXPECT_EQ(got[0].type, RECORDER_TYPE);
  EXPECT_EQ(got[0].sendid.size(), 36u);  // a generated UUID
  EXPECT_TRUE(got[0].params.empty());
  EXPECT_TRUE(got[0].namelist.empty());
  EXPECT_EQ(got[0].content, "abc");
  // SendRequest has a `type` of its own, the name of the I/O processor, which hides the event type
  // of its base Event. The qualified name reaches the hidden one.
  EXPECT_EQ(got[0].Event::type, Event::INTERNAL);
  EXPECT_TRUE(got[0].compound.empty());
  EXPECT_EQ(got[1].content, "");
  EXPECT_EQ(got[2].content, "");
  EXPECT_NE(got[0].sendid, got[1].sendid);
  // Each faulty element must be reported exactly once. The two params give different lines: "p"
  // has an expr that cannot be evaluated, and the other has no name at all.
  EXPECT_EQ(log.count("send element does not feature event, or eventexpr without datamodel given"), 1u);
  EXPECT_EQ(log.count("param element is missing expr or location or no datamodel is specified"), 1u);
  EXPECT_EQ(log.count("param element is missing name attribut"), 1u);
  EXPECT_EQ(log.count("Only a single content element is allowed for send elements - using first one"), 1u);
  EXPECT_EQ(log.count("content element has expr attribute but no datamodel is specified."), 1u);
  EXPECT_EQ(log.count("content element does not specify any content."), 1u);
}

// Neither failure stops the sends that follow in the same block, as the arrival of "marker" shows.
TEST(SendConcurrencyTest, DeliveryErrorsAreReportedAfterTheSend) {
  LogCapture log;
  Running run(doc("sendErrors",
                  "<state id=\"s\"><onentry>"
                  "<send target=\"_PARENT\" event=\"up\"/>"
                  "<send type=\"no-such-type\" event=\"lost\" delay=\"50ms\"/>"
                  "<send type=\"x-test-recorder\" event=\"marker\" delay=\"100ms\"/>"
                  "</onentry></state>"));
  // The marker is due 50 ms after the send with the unknown type, so by the time it is recorded
  // the failed delivery should have been logged.
  ASSERT_TRUE(waitRecorded("sendErrors", 1, 5000));
  EXPECT_TRUE(log.contains("Can not send to parent, we were not invoked"));
  EXPECT_TRUE(log.contains("No ioProcessor known for type no-such-type"));
  EXPECT_EQ(namesOf(recorded("sendErrors")), std::vector<std::string>{"marker"});
}

TEST(SendConcurrencyTest, WithoutDataModelEveryTypeGetsAnInstanceButIsNotPublished) {
  LogCapture log;
  Running run(doc("sendSetup", "<state id=\"s\"/>"));
  // The I/O processors are set up on the interpreter's side after start, so the map is read only
  // once that has settled.
  run->waitForStabilization();
  auto& processors = InterpreterProbe::ioProcessors(run.interpreter);
  EXPECT_EQ(processors.size(), Factory::getInstance()->_ioProcessors.size());
  for (auto& entry : Factory::getInstance()->_ioProcessors) {
    ASSERT_EQ(processors.count(entry.first), 1u);
    EXPECT_NE(processors[entry.first], entry.second);  // an instance, not the prototype
    EXPECT_TRUE(log.contains("Not registering " + entry.first +
                             " at _ioprocessors in datamodel, no datamodel specified"));
  }
  // Both types are served by the same HTTP server and need separate paths. One gets the plain
  // interpreter name, the other the same name with a "2" appended.
  EXPECT_EQ(pathOf(locationOf(processors["basichttp"])), "sendSetup");
  EXPECT_EQ(pathOf(locationOf(processors[SCXML_EVENT_IOPROCESSOR])), "sendSetup2");
}

TEST(SendConcurrencyTest, TwoInterpretersPlayPingPongOverLoopback) {
  // This document names the path of "sendPing" before that interpreter exists. That works because
  // the target is used only when "answered" is entered, which takes a ping from it.
  Running b(doc("sendPong",
                "<state id=\"waiting\"><transition event=\"ping\" target=\"answered\"/></state>"
                "<state id=\"answered\"><onentry><send event=\"pong\" target=\"" +
                    selfURL("sendPing") + "\"/></onentry></state>"));
  // "sendPing" posts as soon as it starts, so the path of "sendPong" must be on the server by
  // then.
  b->waitForStabilization();
  Running a(doc("sendPing",
                "<state id=\"asking\"><onentry><send event=\"ping\" target=\"" +
                    selfURL("sendPong") +
                    "\"/></onentry><transition event=\"pong\" target=\"done\"/></state>"
                    "<state id=\"done\"/>"));
  // "done" can be reached only through the pong, which is sent on entering "answered", so this one
  // check covers the whole round trip.
  EXPECT_TRUE(inState(a.interpreter, "done"));
  EXPECT_TRUE(inState(b.interpreter, "answered"));
}

TEST(SendConcurrencyTest, InterpreterDestroyedWhilePeersKeepPosting) {
  Interpreter* target = Interpreter::fromXML(doc(
      "sendDying", "<state id=\"s\"><transition event=\"late\" target=\"s\"/></state>"));
  target->start();
  target->waitForStabilization();
  uint16_t port = EventIOServerTestAccess::instancePort();
  // Shared by the four peer threads and this one, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0};
  std::vector<std::thread> peers;
  for (int t = 0; t < 4; t++)
    peers.emplace_back([&] {
      while (!stop) {
        // Only replies with 200 count. Once the interpreter is deleted other outcomes are
        // expected, and the time-out keeps a peer from hanging on a lost reply, so the joins below
        // can finish.
        if (statusOf(rawRequest(port, "POST /sendDying HTTP/1.1\r\nHost: h\r\n"
                                      "_scxmleventname: late\r\n\r\n", 2000)) == 200)
          ok++;
      }
    });
  while (ok < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Fifty requests have succeeded by now and the peers have not paused, so the deletion falls into
  // live traffic.
  delete target;
  // Keeps the peers posting for a while to a path whose interpreter is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& th : peers) th.join();
  // The server itself must have survived and now answers that the path is unknown.
  EXPECT_EQ(statusOf(rawRequest(port, "POST /sendDying HTTP/1.1\r\nHost: h\r\n\r\n")), 404);
}

// ---- with the ECMAScript data model ----

TEST(SendConcurrencyTest, IdlocationParamsNamelistWithDataModel) {
  // "where" already holds 'abc' when the send runs. That value becomes the send id and is left in
  // place, which the transition to "kept" verifies from inside the document.
  Running run(doc("sendDm",
                  "<datamodel><data id=\"where\" expr=\"'abc'\"/><data id=\"n\" expr=\"7\"/></datamodel>"
                  "<state id=\"s\"><onentry>"
                  "<send type=\"x-test-recorder\" eventexpr=\"'ev' + n\" idlocation=\"where\" "
                  "delayexpr=\"'20ms'\" namelist=\"n where\">"
                  "<param name=\"lit\" expr=\"'quoted'\"/><param name=\"loc\" location=\"n\"/>"
                  "<content expr=\"n + 1\"/></send>"
                  "</onentry><transition cond=\"where == 'abc'\" target=\"kept\"/></state>"
                  "<state id=\"kept\"/>",
                  "ecmascript"));
  ASSERT_TRUE(waitRecorded("sendDm", 1, 5000));
  SendRequest r = recorded("sendDm")[0];
  EXPECT_EQ(r.name, "ev7");
  EXPECT_EQ(r.sendid, "abc");
  EXPECT_EQ(r.delayMs, 20u);
  // Values arrive as plain text: the string 'quoted' without its quotes, and the number 7 as "7".
  // A param may take its value from an expr or from a location.
  EXPECT_EQ(r.params, (std::map<std::string, std::string>{{"lit", "quoted"}, {"loc", "7"}}));
  EXPECT_EQ(r.namelist, (std::map<std::string, std::string>{{"n", "7"}, {"where", "abc"}}));
  // n is 7, so the expression n + 1 is delivered as the text "8".
  EXPECT_EQ(r.content, "8");
  EXPECT_TRUE(inState(run.interpreter, "kept"));
}

// A delayexpr that cannot be evaluated drops its own send and does not fall back to no delay. The
// next send in the same block still goes out.
TEST(SendConcurrencyTest, FailedEvaluationSendsNothing) {
  LogCapture log;
  Running run(doc("sendDmFail",
                  "<state id=\"s\"><onentry>"
                  "<send type=\"x-test-recorder\" event=\"bad\" delayexpr=\"no.such.thing\"/>"
                  "<send type=\"x-test-recorder\" event=\"good\"/>"
                  "</onentry></state>",
                  "ecmascript"));
  ASSERT_TRUE(waitRecorded("sendDmFail", 1, 5000));
  // Gives a wrongly sent "bad" time to show up after "good".
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(namesOf(recorded("sendDmFail")), std::vector<std::string>{"good"});
  EXPECT_TRUE(log.contains("Syntax error in send element:"));
}

TEST(SendConcurrencyTest, DataModelPublishesLocationsAndSkipsAnUnpublishableType) {
  LogCapture log;
  // Must begin before the interpreter is started, because the lines counted below are printed
  // while it sets up.
  testing::internal::CaptureStdout();
  // Held by a plain pointer so that it can be deleted before the captured output is read. The
  // condition compares all three locations at once, so a single wrong one keeps the chart out of
  // "published".
  Interpreter* run = Interpreter::fromXML(doc(
      "sendPublish",
      "<state id=\"s\"><transition cond=\"_ioprocessors['basichttp'].location == '" +
          [] {
            // The published location carries the machine's host name, not the loopback address
            // that selfURL uses.
            char host[1024];
            gethostname(host, sizeof(host));
            return "http://" + std::string(host) + ":" +
                   std::to_string(EventIOServerTestAccess::instancePort()) + "/sendPublish";
          }() +
          "' &amp;&amp; _ioprocessors['" + SCXML_EVENT_IOPROCESSOR +
          "'].location.indexOf('/sendPublish2') &gt; 0 &amp;&amp; "
          "_ioprocessors['x-test-recorder'].location == 'recorder'\" target=\"published\"/></state>"
          "<state id=\"published\"/>",
      "ecmascript"));
  run->start();
  run->waitForStabilization();
  // Kept in a variable and checked only after the interpreter is deleted and the capture has
  // ended.
  bool published = inState(run, "published", 2000);
  delete run;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(published);
  // The newline belongs to the search text: it keeps the path "/sendPublish2" from being counted.
  std::string line = "sendPublish\n";
  size_t lines = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) lines++;
  // One line per type that could be published, each the "basichttp" location.
  EXPECT_EQ(lines, Factory::getInstance()->_ioProcessors.size() - 1);
  // The quote in "x-test'quote" breaks the script that would publish that type. It fails once, and
  // the other types are still published.
  EXPECT_EQ(log.count("Syntax error when setting _ioprocessors:"), 1u);
}

// All parts of the condition must hold together, or the chart stays in "waiting". The param sent
// along does not show up as _event.data.p, and a send without content arrives with an empty
// string.
TEST(SendConcurrencyTest, ReceiverSeesNameSendIdAndEmptyContent) {
  Running b(doc("sendSeen",
                "<state id=\"waiting\"><transition event=\"hello\" cond=\"_event.sendid == 'sid-42' "
                "&amp;&amp; _event.data.content == '' &amp;&amp; _event.type == 'external' "
                "&amp;&amp; _event.data.p === undefined\" target=\"ok\"/></state>"
                "<state id=\"ok\"/>",
                "ecmascript"));
  // The receiver's path must exist before the sender starts, as the event is sent just once.
  b->waitForStabilization();
  Running a(doc("sendSeenFrom",
                "<state id=\"s\"><onentry><send event=\"hello\" id=\"sid-42\" target=\"" +
                    selfURL("sendSeen") +
                    "\"><param name=\"p\" expr=\"1\"/></send></onentry></state>",
                "ecmascript"));
  EXPECT_TRUE(inState(b.interpreter, "ok"));
}

TEST(SendConcurrencyTest, ReceivedHeaderThatNoArrayCanHoldIsAnExecutionError) {
  // A header "length" lands in the payload, which is an array: a value that
  // is no array length is reported to the document, and the event itself is
  // still taken.
  Running b(doc("sendLength",
                "<state id=\"waiting\"><transition event=\"hello\" target=\"got\"/></state>"
                "<state id=\"got\"><transition event=\"error.execution\" cond=\""
                "_event.data.exception.indexOf('RangeError') == 0\" target=\"reported\"/></state>"
                "<state id=\"reported\"/>",
                "ecmascript"));
  b->waitForStabilization();
  // The 200 only confirms that the event was accepted. The failing assignment happens later, when
  // the interpreter processes it.
  EXPECT_EQ(statusOf(rawRequest(EventIOServerTestAccess::instancePort(),
                                "POST /sendLength HTTP/1.1\r\nHost: h\r\n"
                                "_scxmleventname: hello\r\nlength: abc\r\n\r\n")),
            200);
  // "reported" lies behind "got", so reaching it proves both that "hello" was taken and that the
  // error followed as an event of its own.
  EXPECT_TRUE(inState(b.interpreter, "reported"));
}

}  // namespace
}  // namespace test
}  // namespace tavrix
