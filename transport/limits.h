// The transport's bounds on time and size: no server can hold a request for
// ever or fill the memory. The time limit is a build setting, so that the
// test build can be given a short one; the sizes are the same in every build.
#pragma once

#include <cstdint>

#ifndef SNEMKO_TIME_LIMIT
#define SNEMKO_TIME_LIMIT 69
#endif

// Seconds: for setting up a connection, for sending a request, for the
// header as a whole from the moment the request was sent, for a body read
// into memory as a whole, and for a body written to a file without progress.
constexpr uint32_t TIME_LIMIT = SNEMKO_TIME_LIMIT;
static_assert(TIME_LIMIT > 0, "SNEMKO_TIME_LIMIT must be at least one second");

// Seconds a host name's lookup may take; a resolver that takes longer is
// given up on (its answer, should it come, goes unused).
constexpr uint32_t LOOKUP_LIMIT = TIME_LIMIT;

// A body written to a file makes progress, and restarts its time limit, with
// each further KiB: a trickle of a few bytes keeps nothing alive.
constexpr uint64_t BODY_PROGRESS_BYTES = 1024;

// A header line (with its line feed) and the header as a whole (status line
// to the empty line) can be at most this long.
constexpr uint64_t HEADER_LINE_MAX = 8 * 1024;
constexpr uint64_t HEADER_MAX = 64 * 1024;

// A body read into memory (an API answer, a playlist) can be at most this
// long.
constexpr uint64_t MEMORY_BODY_MAX = 4 * 1024 * 1024;
