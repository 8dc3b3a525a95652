// Two processes exchanging events over loopback HTTP.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"

// Handed to posix_spawn so that the peer inherits this process's environment. POSIX leaves its
// declaration to the program.
extern char** environ;

namespace tavrix {
namespace test {
namespace {

// The peer process; killed when the test ends, however it ends.
struct PeerProcess {
  // If the pipe cannot be made, pid and out stay -1 and the destructor has nothing to do.
  explicit PeerProcess(const std::string& replyTarget) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The peer's standard output becomes the write end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = TAVRIX_HTTP_PEER;
    char* args[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>(replyTarget.c_str()), nullptr};
    // posix_spawn returns an error number on failure. Setting pid back to -1 then keeps the
    // destructor from signalling a process that never was.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, read could never report the end of output after the
    // peer exits.
    close(fds[1]);
    out = fds[0];
  }
  ~PeerProcess() {
    // After waitExit has collected the peer, its pid may belong to another process and must not be
    // killed.
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // The first stdout line starting with `prefix`, waiting at most timeoutMs.
  std::string lineWith(const std::string& prefix, int timeoutMs) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t at = text.find(prefix);
      // A match counts only once its newline is there, so a line split over two reads is not cut
      // short. For "LOCATION abc\n" the newline is at 12 and the prefix has 9 characters, leaving
      // the 3 of "abc".
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        return text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
      pollfd pfd{out, POLLIN, 0};
      // Short waits let the loop check the deadline again while the peer is silent.
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(out, buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return "";
  }
  // Exit status, or -1 when it did not end within timeoutMs.
  int waitExit(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
        // A peer ended by a signal gives 128, so it is not taken for a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  pid_t pid = -1;
  int out = -1;
  bool reaped = false;
};

TEST(HttpTwoProcessConcurrencyTest, PeerProcessAnswersEveryPingWithItsSendId) {
  Interpreter* home = idleInterpreter("twoProcHome");
  IOProcessor* processor = Factory::getIOProcessor("basichttp", home);
  {
    // The inner block ends the peer before the processor it replies to is deleted.
    PeerProcess peer(loopbackURL(locationOf(processor)));
    ASSERT_GT(peer.pid, 0);
    std::string peerURL = peer.lineWith("LOCATION ", 20000);
    ASSERT_FALSE(peerURL.empty());
    EXPECT_EQ(pathOf(peerURL), "httpPeer");

    const int pings = 20;
    for (int i = 0; i < pings; i++) {
      SendRequest ping;
      ping.name = "ping";
      ping.target = peerURL;
      ping.type = "basichttp";
      ping.sendid = "p" + std::to_string(i);
      processor->send(ping);
    }
    std::set<std::string> replies;
    Event ev;
    // The size is tested first, so no further wait follows the last reply. A repeated send id does
    // not count twice.
    while (replies.size() < pings && InterpreterProbe::popExternal(home, ev, 10000)) {
      EXPECT_EQ(ev.name, "pong");
      EXPECT_EQ(ev.type, Event::EXTERNAL);
      replies.insert(ev.sendid);
    }
    EXPECT_EQ(replies.size(), static_cast<size_t>(pings));
    EXPECT_EQ(replies.count("reply-p0"), 1u);
    EXPECT_EQ(replies.count("reply-p19"), 1u);

    SendRequest quit;
    quit.name = "quit";
    quit.target = peerURL;
    quit.type = "basichttp";
    quit.sendid = "q";
    processor->send(quit);
    EXPECT_EQ(peer.waitExit(10000), 0);
  }
  delete processor;
  delete home;
}

}  // namespace
}  // namespace test
}  // namespace tavrix
