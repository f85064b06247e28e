// The monotonic clock, which every time limit and pace of the program runs
// on, so that a step of the wall clock neither fires nor stretches one. A
// room of its own below the others: the TCP layer's limits, the status
// line's pace and the front end's waits all read it, and it reads nothing
// of theirs.
#pragma once

#include <cstdint>
#include <ctime>

// The monotonic clock now.
struct timespec monotonic_now();

// The monotonic clock now in nanoseconds, for the status line's pace and a
// download's rate.
uint64_t monotonic_ns();
