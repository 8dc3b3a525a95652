// How a driver program ends while the library's threads are still running.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>

// The interpreter, timer and HTTP server threads live as long as the process,
// so a plain return from main would destroy static objects (the logging
// library's locks among them) while those threads may still use them. The
// streams are flushed and the process ends without running static
// destructors; the exit status is `status`.
[[noreturn]] inline void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(status);
}
