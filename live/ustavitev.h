// The stop of the jobs of a recording: raised once the loop they work for
// has ended, it ends every wait between their tries at once and keeps them
// from sending another request. A flag under a mutex with a condition
// variable, so that a wait is a timed wait that the stop cuts short.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct ustavitev {
  std::mutex mutex;               // guards ustavljena
  std::condition_variable zbudi;  // the stop was raised
  bool ustavljena;                // raised; it stays raised
};

// Raises the stop and wakes every wait on it.
void ustavitev_sprozi(ustavitev *u);

// Whether the stop has been raised.
bool ustavitev_je(ustavitev *u);

// Waits sekund seconds, or until the stop is raised. Whether it was raised.
bool ustavitev_cakaj(ustavitev *u, uint32_t sekund);
