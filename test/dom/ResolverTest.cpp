// Opening documents: local files, file URLs, http through a loopback server,
// and every way that can fail.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tavrix/dom/Dom.h"
#include "tavrix/dom/Resolver.h"

using namespace tavrix::dom;

namespace {

const char* kDoc = "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='s'/></scxml>";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

int listenOnLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0)
    return -1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up
    done += static_cast<size_t>(n);
  }
}

// A tiny HTTP/1.0 server on 127.0.0.1 answering by path, one connection at a
// time, on its own thread until destroyed.
class LoopbackServer {
 public:
  LoopbackServer() {
    _fd = listenOnLoopback(&_port);
    _thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    _stop = true;
    _thread.join();
    ::close(_fd);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
  }

 private:
  void serve() {
    while (!_stop) {
      pollfd p{_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(_fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      size_t sp = req.find(' ');
      std::string path = sp == std::string::npos
                             ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      answer(c, path);
      ::close(c);
    }
  }

  void answer(int c, const std::string& path) {
    auto reply = [&](const std::string& status, const std::string& headers,
                     const std::string& body) {
      sendAll(c, "HTTP/1.0 " + status + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    };
    if (path == "/doc.scxml") {
      reply("200 OK", "Content-Type: application/xml\r\n", kDoc);
    } else if (path == "/redirect") {
      reply("302 Found", "Location: /doc.scxml\r\n", "");
    } else if (path == "/loop") {
      reply("302 Found", "Location: /loop\r\n", "");
    } else if (path == "/tofile") {
      reply("302 Found", "Location: file:///etc/passwd\r\n", "");
    } else if (path == "/notxml") {
      reply("200 OK", "", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    } else if (path == "/error") {
      reply("500 Internal Server Error", "", "<oops/>");
    } else if (path == "/huge") {
      // No length announced: the client must stop reading by itself.
      sendAll(c, "HTTP/1.0 200 OK\r\n\r\n");
      std::string chunk(1 << 20, 'x');
      for (int i = 0; i < 80 && !_stop; ++i) sendAll(c, chunk);
    } else if (path == "/huge-announced") {
      sendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    } else {
      reply("404 Not Found", "", "<missing/>");
    }
  }

  int _fd = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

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
  std::ofstream(relName) << kDoc;
  std::string encoded = path;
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
  ResolveResult bytes = resolve(InputSource::fromBytes("<given/>"));
  EXPECT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.bytes, "<given/>");
  EXPECT_TRUE(resolve(InputSource::fromSystemId(path)).ok);
  std::remove(path.c_str());
  std::remove(relName.c_str());
}

TEST(DomResolver, LocalFailuresAreClear) {
  std::string fifo = std::string(TAVRIX_BINARY_DIR) + "/dom_resolver_fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string ids[] = {
      "/nonexistent/dir/doc.scxml",
      "file:///nonexistent/doc.scxml",
      TAVRIX_TEST_DIR,              // a directory
      fifo,                         // would block a plain open
      "/dev/zero",                  // endless
      "file://otherhost/etc/hosts", // not this machine
      "",
  };
  for (const std::string& id : ids) {
    auto start = std::chrono::steady_clock::now();
    ResolveResult r = resolve(id);
    EXPECT_FALSE(r.ok) << id;
    EXPECT_FALSE(r.error.empty()) << id;
    EXPECT_TRUE(r.bytes.empty()) << id;
    EXPECT_LT(secondsSince(start), 2.0) << id;
  }
  std::remove(fifo.c_str());
}

TEST(DomResolver, HttpDocumentsThroughLoopbackServer) {
  LoopbackServer server;
  EXPECT_TRUE(isRemote(server.url("/doc.scxml")));
  EXPECT_TRUE(isRemote("HTTPS://example.com/x"));
  for (const char* path : {"/doc.scxml", "/redirect"}) {
    ResolveResult r = resolve(server.url(path), 5000);
    ASSERT_TRUE(r.ok) << path << ": " << r.error;
    EXPECT_EQ(r.bytes, kDoc);
    EXPECT_TRUE(parseXML(r.bytes, server.url(path)).ok());
  }
  // Served, but not XML: the parser says so.
  ResolveResult png = resolve(server.url("/notxml"), 5000);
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
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.path << ": " << r.error;
    EXPECT_EQ(r.error.find("root:"), std::string::npos) << r.error;
    EXPECT_LT(secondsSince(start), 5.0) << c.path;
  }
}

TEST(DomResolver, RefusedAndSilentHostsFailWithinTheTimeout) {
  int port = 0;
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
  EXPECT_LT(secondsSince(start), 3.0);
  ::close(silent);
}
