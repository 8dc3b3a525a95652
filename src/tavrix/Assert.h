// Checks of internal invariants that no input can break. Unlike assert() they
// stay in optimised builds: a failure names the expression, the source file
// and the line on standard error and aborts the process.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TAVRIX_ASSERT(expr)                                                   \
  do {                                                                        \
    if (!(expr)) {                                                            \
      std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", __FILE__,       \
                   __LINE__, #expr);                                          \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
