// The chunk files of a recording taken up again (--continue) that its
// playlist does not list: attempts that a crash may have cut short, or
// whole chunks whose line was lost. None is removed for being unlisted: a
// file goes only once a whole new download of its chunk is listed (or one
// was listed already), and one whose chunk the server no longer has stays
// where it is, named in a warning. Only files named exactly as the program
// names a chunk of this recording's plan, and regular files, count; no
// other file of the directory is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "live/obdrzani.h"

struct ostanek {
  uint32_t stevilka;  // the chunk number in its name
  uint64_t cas;       // the time in its name
  bool resen;         // its chunk is listed whole (the file went) or named gone (it stays)
};

struct ostanki {
  const char *koncnica;  // the chunk files' extension; not owned
  ostanek *v;            // ascending by number, then time; found at the start, never more
  size_t n;              // how many
  size_t prostor;        // room for how many
  size_t odprtih;        // those not resen yet: files that wait for their chunk
};

// The unlisted chunk files of directory e: regular files named as a chunk
// of the plan prvi to zadnji with the list's extension whose chunk the list
// k does not hold. Reads only. 0, or -1 when the directory could not
// be read or memory ran out (errno says why).
int ostanki_najdi(const char *e, const obdrzani *k, int64_t prvi, int64_t zadnji, ostanki *o);

// Chunk i is listed whole now, in its file of time cas: its unlisted files
// go (but that one).
void ostanki_obdrzan(const char *e, ostanki *o, uint32_t i, uint64_t cas);

// The chunks od to do_ are gone from the server: each unlisted file of one
// of them stays, named in a warning.
void ostanki_manjkajo(const char *e, ostanki *o, int64_t od, int64_t do_);

// Frees the list; also one only zeroed.
void ostanki_sprosti(ostanki *o);
