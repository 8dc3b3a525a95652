// A check for the driver programs that stays in every build type: when it does
// not hold, the process stops at once, naming the place, the function and the
// expression as written.
#pragma once

#include <cstdio>
#include <cstdlib>

#define DRIVER_CHECK(expr)                                                    \
  do {                                                                        \
    if (!(expr)) {                                                            \
      std::fprintf(stderr, "%s:%d: %s: Check `%s' failed.\n", __FILE__,       \
                   __LINE__, __func__, #expr);                                \
      std::fflush(stderr);                                                    \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
