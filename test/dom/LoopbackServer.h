// A tiny HTTP/1.0 server on 127.0.0.1 for the resolver tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace domtest {

const char* const kServedDoc =
    "<scxml xmlns='http://www.w3.org/2005/07/scxml'><state id='s'/></scxml>";

// Port 0 lets the system pick a free port, which is then read back with getsockname, so tests
// running side by side do not collide. The caller owns the returned descriptor; on failure the
// result is -1 and the port is left untouched.
inline int listenOnLoopback(int* port) {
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

inline void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, so the loop continues from what was accepted.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up
    done += static_cast<size_t>(n);
  }
}

// Answers by path, one connection at a time, on its own thread until
// destroyed.
class LoopbackServer {
 public:
  LoopbackServer() {
    // The descriptor and port are set before the thread starts, because the thread reads the
    // descriptor at once.
    _fd = listenOnLoopback(&_port);
    _thread = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The order matters: the flag ends the loop, the join waits until the thread has left it, and
    // only then is the descriptor it was polling closed.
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
      // Waits at most 50 ms at a time so that the stop flag is looked at regularly; a bare accept
      // would block until another client came.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(_fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // A request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers, or until the client closes.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      size_t sp = req.find(' ');
      // Takes what lies between the first two spaces. In "GET /doc.scxml HTTP/1.0" they are at 3
      // and 14, so 10 characters from position 4 give "/doc.scxml".
      std::string path = sp == std::string::npos
                             ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      answer(c, path);
      ::close(c);
    }
  }

  void answer(int c, const std::string& path) {
    // Each header passed in must end with its own line break, since only the blank line before the
    // body is added here. The length is taken from the body.
    auto reply = [&](const std::string& status, const std::string& headers,
                     const std::string& body) {
      sendAll(c, "HTTP/1.0 " + status + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    };
    if (path == "/doc.scxml") {
      reply("200 OK", "Content-Type: application/xml\r\n", kServedDoc);
    } else if (path == "/redirect") {
      reply("302 Found", "Location: /doc.scxml\r\n", "");
    } else if (path == "/loop") {
      // Points back at itself, so a client that follows redirects without a limit would never
      // finish.
      reply("302 Found", "Location: /loop\r\n", "");
    } else if (path == "/tofile") {
      reply("302 Found", "Location: file:///etc/passwd\r\n", "");
    } else if (path == "/notxml") {
      // The length is given because the bytes contain zeros: built from the pointer alone, the
      // string would end at the first of them.
      reply("200 OK", "", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    } else if (path == "/error") {
      reply("500 Internal Server Error", "", "<oops/>");
    } else if (path == "/huge") {
      // No length announced: the client must stop reading by itself.
      sendAll(c, "HTTP/1.0 200 OK\r\n\r\n");
      std::string chunk(1 << 20, 'x');
      // Up to 80 chunks of 1 MiB each. The stop flag is checked between chunks, so the destructor
      // need not wait for all of them.
      for (int i = 0; i < 80 && !_stop; ++i) sendAll(c, chunk);
    } else if (path == "/huge-announced") {
      // Announces a billion bytes and sends none, so a client can refuse on the header alone.
      sendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    } else {
      reply("404 Not Found", "", "<missing/>");
    }
  }

  int _fd = -1;
  int _port = 0;
  // Set by the thread that destroys the server and read by the serving one, hence atomic.
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

}  // namespace domtest
