// Runs a program as a child process with a time-out and collects its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace drivertest {

struct Outcome {
  bool timedOut = false;
  bool exited = false;  // ended by exit(); else by a signal (or timed out)
  int exitStatus = -1;  // when exited
  int signal = 0;       // when killed by a signal
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
  // When each stdout line arrived, counted from the start.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> outLines;
};

// A running child whose stdout and stderr are read through pipes. The
// destructor kills it (SIGKILL) and reaps it if it is still running, so a
// failing test never leaves a process behind.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::string& workDir = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads whatever output arrives for up to `ms` milliseconds; returns false
  // once both pipes are closed.
  bool pump(int ms);
  // Reads until the child ends or the deadline passes (then kills it).
  Outcome wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return _outcome.out; }
  const std::string& err() const { return _outcome.err; }

 private:
  void readFrom(int& fd, std::string& into, bool isOut);
  void reap(bool kill);

  pid_t _pid = -1;
  int _outFd = -1;
  int _errFd = -1;
  std::string _partialLine;
  std::chrono::steady_clock::time_point _start;
  Outcome _outcome;
};

// Runs the program to its end, at most `timeout` long.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            std::chrono::milliseconds timeout, const std::string& workDir = "");

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace drivertest
