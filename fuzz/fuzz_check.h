// The fuzz targets' invariant check: it names the broken invariant, so a
// crash report says which one failed.
#pragma once

#include <cstdio>
#include <cstdlib>

#define check(cond)                                          \
  do {                                                       \
    if (!(cond)) {                                           \
      std::fprintf(stderr, "invariant broken: %s\n", #cond); \
      std::abort();                                          \
    }                                                        \
  } while (0)
