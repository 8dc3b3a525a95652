// Child processes for the driver tests: fork, exec, pipes and a time-out.
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace drivertest {

using namespace std::chrono;

Process::Process(const std::string& program,
                 const std::vector<std::string>& args,
                 const std::string& workDir) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  _start = steady_clock::now();
  _pid = fork();
  if (_pid < 0) throw std::runtime_error("fork failed");
  if (_pid == 0) {
    setpgid(0, 0);  // a group of its own, so that it can be killed whole
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]); close(outPipe[1]);
    close(errPipe[0]); close(errPipe[1]);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  _outFd = outPipe[0];
  _errFd = errPipe[0];
}

Process::~Process() {
  if (_pid > 0) reap(true);
  if (_outFd >= 0) close(_outFd);
  if (_errFd >= 0) close(_errFd);
}

void Process::readFrom(int& fd, std::string& into, bool isOut) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return;
    close(fd);
    fd = -1;
    return;
  }
  into.append(buffer, static_cast<size_t>(n));
  if (!isOut) return;
  auto now = duration_cast<milliseconds>(steady_clock::now() - _start);
  _partialLine.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = _partialLine.find('\n')) != std::string::npos) {
    _outcome.outLines.emplace_back(now, _partialLine.substr(0, end));
    _partialLine.erase(0, end + 1);
  }
}

bool Process::pump(int ms) {
  if (_outFd < 0 && _errFd < 0) return false;
  pollfd fds[2];
  int n = 0;
  if (_outFd >= 0) fds[n++] = {_outFd, POLLIN, 0};
  if (_errFd >= 0) fds[n++] = {_errFd, POLLIN, 0};
  int ready = poll(fds, n, ms);
  if (ready <= 0) return true;
  for (int i = 0; i < n; i++) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (fds[i].fd == _outFd) readFrom(_outFd, _outcome.out, true);
    else readFrom(_errFd, _outcome.err, false);
  }
  return _outFd >= 0 || _errFd >= 0;
}

namespace {

// How the child ended, from its wait status.
void recordStatus(Outcome& outcome, int status) {
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
}

}  // namespace

void Process::reap(bool kill) {
  int status = 0;
  if (kill) {
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
  }
  while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
  recordStatus(_outcome, status);
}

Outcome Process::wait(milliseconds timeout) {
  auto deadline = _start + timeout;
  while (true) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    if (!pump(static_cast<int>(std::min<long>(left.count(), 100)))) {
      // Both pipes closed: the child has ended (or closed them itself).
      int status = 0;
      pid_t done;
      while ((done = waitpid(_pid, &status, WNOHANG)) == 0 &&
             steady_clock::now() < deadline)
        usleep(5000);
      if (done == _pid) {
        _pid = -1;
        recordStatus(_outcome, status);
        _outcome.elapsed = duration_cast<milliseconds>(steady_clock::now() - _start);
        return _outcome;
      }
      break;
    }
  }
  _outcome.timedOut = true;
  reap(true);
  _outcome.exited = false;
  _outcome.elapsed = duration_cast<milliseconds>(steady_clock::now() - _start);
  return _outcome;
}

Outcome run(const std::string& program, const std::vector<std::string>& args,
            milliseconds timeout, const std::string& workDir) {
  Process process(program, args, workDir);
  return process.wait(timeout);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) result.push_back(line);
  return result;
}

}  // namespace drivertest
