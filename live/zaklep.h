// One writer a recording directory: a live recording holds an exclusive
// lock on the directory itself (flock on a descriptor of it) for as long as
// it runs. The lock makes no file in the directory, and the kernel lets it
// go when the process ends, however it ends, so a killed run leaves nothing
// to clean up.
#pragma once

#include <cstdint>

// Takes the lock on directory e, its descriptor into *fd (-1 when the
// directory cannot be opened or locked: the run goes on as without it). 0,
// or 5 after its message: another run holds the directory (nothing in it
// has been read or written).
uint16_t zaklep_vzemi(const char *e, int *fd);

// Lets the lock at *fd go (also none: -1), *fd then -1.
void zaklep_spusti(int *fd);
