// The monotonic clock that every time limit and wait reads.
#include "transport/clock.h"

struct timespec monotonic_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

uint64_t monotonic_ns() {
  constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
  const struct timespec now = monotonic_now();
  // 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(now.tv_nsec);
}
