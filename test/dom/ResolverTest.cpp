// Opening documents: local files, file URLs, http through a loopback server,
// and every way that can fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "dom/LoopbackServer.h"
#include "tavrix/dom/Dom.h"
#include "tavrix/dom/Resolver.h"

using namespace tavrix::dom;
using domtest::LoopbackServer;
using domtest::listenOnLoopback;

namespace {

// The file tests use the same document that the server delivers, so local and HTTP results are
// compared with one expected text.
const char* const kDoc = domtest::kServedDoc;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The temporary stream is destroyed at the end of its statement, so the content is on disk before
// the path is returned. Callers remove the file themselves.
std::string writeTemp(const std::string& name, const std::string& content) {
  std::string path = std::string(TAVRIX_BINARY_DIR) + "/" + name;
  std::ofstream(path) << content;
  return path;
}

}  // namespace

TEST(DomResolver, LocalFilesByPathAndFileURL) {
  std::string path = writeTemp("dom resolver doc.scxml", kDoc);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string relName = "dom_resolver_relative.scxml";
  // Written to the current directory, which is where a relative name has to be looked up.
  std::ofstream(relName) << kDoc;
  std::string encoded = path;
  // The file name has two spaces and each call replaces the first one still left, hence the two
  // identical lines. The encoded form must resolve to the same file as the plain path.
  encoded.replace(encoded.find(' '), 1, "%20");
  encoded.replace(encoded.find(' '), 1, "%20");
  const std::string ids[] = {
      path,
      "file://" + encoded,
      "file://localhost" + encoded,
      "FILE:" + encoded,
      relName,
      "file:" + relName,
  };
  for (const std::string& id : ids) {
    ResolveResult r = resolve(id);
    EXPECT_TRUE(r.ok) << id << ": " << r.error;
    EXPECT_EQ(r.bytes, kDoc) << id;
    EXPECT_FALSE(isRemote(id));
  }
  // A source made from bytes hands them back unchanged, without touching a file or checking that
  // they are XML.
  ResolveResult bytes = resolve(InputSource::fromBytes("<given/>"));
  EXPECT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.bytes, "<given/>");
  EXPECT_TRUE(resolve(InputSource::fromSystemId(path)).ok);
  std::remove(path.c_str());
  std::remove(relName.c_str());
}

TEST(DomResolver, LocalFailuresAreClear) {
  std::string fifo = std::string(TAVRIX_BINARY_DIR) + "/dom_resolver_fifo";
  // Clears a pipe left by an interrupted run, because mkfifo fails when the path already exists.
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The %00 case matters because it decodes to a zero byte, where C file functions end the name;
  // the suffix would be lost and another file opened.
  const std::string ids[] = {
      "/nonexistent/dir/doc.scxml",
      "file:///nonexistent/doc.scxml",
      TAVRIX_TEST_DIR,              // a directory
      fifo,                         // would block a plain open
      "/dev/zero",                  // endless
      "file://otherhost/etc/hosts", // not this machine
      "file:///etc/hosts%00.scxml", // must not open /etc/hosts
      "",
  };
  for (const std::string& id : ids) {
    auto start = std::chrono::steady_clock::now();
    ResolveResult r = resolve(id);
    EXPECT_FALSE(r.ok) << id;
    EXPECT_FALSE(r.error.empty()) << id;
    EXPECT_TRUE(r.bytes.empty()) << id;
    // The limit catches a resolver that waits for a writer on the pipe or goes on reading the
    // endless device.
    EXPECT_LT(secondsSince(start), 2.0) << id;
  }
  std::remove(fifo.c_str());
}

TEST(DomResolver, HttpDocumentsThroughLoopbackServer) {
  LoopbackServer server;
  EXPECT_TRUE(isRemote(server.url("/doc.scxml")));
  // Only the scheme decides, in either case of letters; nothing is fetched for this answer.
  EXPECT_TRUE(isRemote("HTTPS://example.com/x"));
  // The redirect has to end at the same bytes as the direct request.
  for (const char* path : {"/doc.scxml", "/redirect"}) {
    ResolveResult r = resolve(server.url(path), 5000);
    ASSERT_TRUE(r.ok) << path << ": " << r.error;
    EXPECT_EQ(r.bytes, kDoc);
    EXPECT_TRUE(parseXML(r.bytes, server.url(path)).ok());
  }
  // Served, but not XML: the parser says so.
  ResolveResult png = resolve(server.url("/notxml"), 5000);
  // Success here only means that the bytes arrived. Whether they are XML is decided later by the
  // parser, so the two failures stay separate.
  ASSERT_TRUE(png.ok) << png.error;
  ParseResult parsed = parseXML(png.bytes);
  EXPECT_FALSE(parsed.ok());
  EXPECT_FALSE(parsed.errors.empty());

  struct Case { const char* path; const char* expect; };
  const Case failures[] = {
      {"/missing", "404"},
      {"/error", "500"},
      {"/loop", ""},            // too many redirects
      {"/tofile", ""},          // never follows to a local file
      {"/huge", "size limit"},
      {"/huge-announced", "size limit"},
  };
  for (const Case& c : failures) {
    auto start = std::chrono::steady_clock::now();
    ResolveResult r = resolve(server.url(c.path), 5000);
    EXPECT_FALSE(r.ok) << c.path;
    // The expected text is looked for anywhere in the message, so the wording around it can
    // change.
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.path << ": " << r.error;
    EXPECT_EQ(r.error.find("root:"), std::string::npos) << r.error;
    EXPECT_LT(secondsSince(start), 5.0) << c.path;
  }
}

TEST(DomResolver, RefusedAndSilentHostsFailWithinTheTimeout) {
  int port = 0;
  // The helper reports the port it listens on. Closing the socket at once leaves a port number
  // where a connection is refused right away.
  int fd = listenOnLoopback(&port);
  ASSERT_GE(fd, 0);
  ::close(fd);  // nothing listens there any more
  auto start = std::chrono::steady_clock::now();
  ResolveResult refused = resolve("http://127.0.0.1:" + std::to_string(port) + "/x", 2000);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_LT(secondsSince(start), 2.5);

  // Accepts connections (the kernel does) and never answers.
  int silent = listenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  start = std::chrono::steady_clock::now();
  ResolveResult timedOut = resolve("http://127.0.0.1:" + std::to_string(port) + "/x", 300);
  EXPECT_FALSE(timedOut.ok);
  EXPECT_FALSE(timedOut.error.empty());
  // Far above the 300 ms asked for, to leave room for a slow machine while still catching a call
  // that ignores its timeout.
  EXPECT_LT(secondsSince(start), 3.0);
  ::close(silent);
}
