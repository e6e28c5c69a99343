// How many exchanges the load test makes in all.
#pragma once

#include <cstddef>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

inline std::size_t ReliabilityLoadExchanges() {
  constexpr std::size_t kExchanges = 100000;
#if defined(RUNNING_ON_VALGRIND)
  // Valgrind runs one thread at a time and every instruction many times slower;
  // its memory check needs the concurrent paths, not the count.
  constexpr std::size_t kUnderValgrind = 20000;
  if (RUNNING_ON_VALGRIND) return kUnderValgrind;
#endif
  return kExchanges;
}
