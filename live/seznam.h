// The playlist of a live recording: a header line and one line a chunk kept,
// ascending. The past loop finds its chunks from the newest down, so their
// lines gather in a buffer, each in front of the others, until the file is
// written; after that each chunk's line goes straight into the file. Until
// then an interruption writes the file from the buffer (live/prekinitev.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "api/records.h"

// Results of the playlist's procedures.
enum seznam_rezultat : int {
  SEZNAM_OK = 0,           /* 0: done */
  SEZNAM_NE_USTVARIM = 1,  /* 1: the file could not be created (errno says why) */
  SEZNAM_NE_ZAPISEM = 2,   /* 2: a line could not be written whole (errno says why) */
  SEZNAM_NI_POMNILNIKA = 3 /* 3: no memory for the past lines */
};

struct seznam_predvajanja {
  char pot[FN_SIZE];       // the file's path
  char nova[FN_SIZE + 8];  // the new file beside it, made afresh and renamed to pot
  FILE *datoteka;          // the file once written, open for the future lines; else null
  // The past lines, ascending, in vrstice[zacetek] up to vrstice[vrstice_sizeof].
  char *vrstice;
  size_t vrstice_sizeof;  // bytes allocated
  size_t zacetek;         // where the first line begins
};

// The playlist of directory e, none of its lines kept yet; from now on an
// interruption writes it.
void seznam_zacni(seznam_predvajanja *l, const char *e);

// Room for one more past line, so that keeping the chunk cannot fail.
// SEZNAM_OK or SEZNAM_NI_POMNILNIKA.
int seznam_rezerviraj(seznam_predvajanja *l);

// Keeps the marked chunk whose file is named ime: its line goes into the
// open file (flushed at once, so a run stopped at any moment leaves a
// playlist of every chunk kept) or, before the file, in front of the past
// lines (reserved with seznam_rezerviraj); then the mark goes. The signals
// are held back in between, so an interruption finds the chunk either listed
// or still marked for removal. SEZNAM_OK, or SEZNAM_NE_ZAPISEM (the chunk
// then stays marked).
int seznam_obdrzi(seznam_predvajanja *l, const char *ime);

// Whether past lines are kept.
bool seznam_ima_vrstice(const seznam_predvajanja *l);

// Writes the file: the header and the past lines. It stays open for the
// future lines, and an interruption no longer writes it. SEZNAM_OK,
// SEZNAM_NE_USTVARIM or SEZNAM_NE_ZAPISEM.
int seznam_zapisi(seznam_predvajanja *l);

// The file, once written, replaced by a new one of its name (retention cut
// its front): the new one opened for the future lines in place of the old.
// SEZNAM_OK, or SEZNAM_NE_ZAPISEM (errno says why; no file is open then).
int seznam_znova_odpri(seznam_predvajanja *l);

// Closes the file, when it is open: the recording's lines are all in it.
// SEZNAM_OK, or SEZNAM_NE_ZAPISEM when the close failed (errno says why).
int seznam_zapri(seznam_predvajanja *l);

// Withdraws the interruption's hand-over, closes the file (unless
// seznam_zapri did) and frees the lines; also for a playlist only zeroed.
void seznam_koncaj(seznam_predvajanja *l);
