// --min-free SIZE and a full disk: the recording ends cleanly, as at its
// budget, with status 5, rather than with chunks cut short or files that
// could not be written.
#pragma once

#include <cstdint>

struct snemanje;

// Before a chunk: whether the directory's file system has less free space
// (for an unprivileged user, statvfs's f_bavail) than --min-free asks
// (message 950 with both). false without the option, or when the free
// space cannot be read.
bool prostor_premalo(const snemanje *s);

// A chunk file at pot could not be written for lack of space (its file is
// then removed): message 951 with the free space and the bound. ZIVO_POLNO.
uint16_t prostor_zmanjkal(const snemanje *s, const char *pot);
