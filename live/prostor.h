// --min-free SIZE and a full disk: the recording ends cleanly, as at its
// budget, with status 5, rather than with chunks cut short or files that
// could not be written.
#pragma once

#include <cstdint>

// Before a chunk: whether the file system of directory e has less free
// space (for an unprivileged user, statvfs's f_bavail) than najmanj bytes,
// --min-free (message 950 with both). false without the option (0), or
// when the free space cannot be read.
bool prostor_premalo(const char *e, uint64_t najmanj);

// Whether errno says a write found the file system full: no space left, or
// the user's quota spent.
bool prostor_poln();

// A chunk file at pot in directory e could not be written for lack of space
// (its file is then removed): message 951 with the free space and the bound
// najmanj. ZIVO_POLNO.
uint16_t prostor_zmanjkal(const char *e, uint64_t najmanj, const char *pot);

// The free space of directory e's file system for an unprivileged user, in
// bytes, into *prostih. 0, or -1 when it cannot be read.
int prostor_prostih(const char *e, unsigned long long *prostih);
