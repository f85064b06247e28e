// The chunks of a recording kept on disk, ascending by number, once each:
// what the playlist "seznam_predvajanja.m3u8" lists. A recording taken up
// again (--continue) reads them back from the playlist, and when a chunk
// goes in front of or between the listed ones the playlist is replaced
// whole (live/zamenjava.h), so that it lists at every moment exactly the
// whole chunks on disk. A chunk's file name is "N-T" and the extension: its
// number and the time it was asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

// What the stream's chunk playlist said of a chunk, for the HLS playlist
// (live/hls.h): its duration and its program date and time, each as the
// stream wrote it, or empty when it said nothing.
constexpr size_t KOS_TRAJANJE = 16;
constexpr size_t KOS_URA = 40;

struct kos_zapis {
  uint32_t stevilka;          // the chunk number
  uint64_t cas;               // the time in its file name
  char trajanje[KOS_TRAJANJE];  // "9.600", or ""
  char ura[KOS_URA];            // "2026-12-25T23:00:00.000Z", or ""
};

struct obdrzani {
  const char *koncnica;  // the chunk files' extension ("" for none); not owned
  kos_zapis *v;          // the chunks, ascending
  size_t n;              // how many
  size_t prostor;        // room for how many
};

// An empty list of chunks with the extension koncnica.
void obdrzani_zacni(obdrzani *k, const char *koncnica);

// Frees the list; also one only zeroed.
void obdrzani_koncaj(obdrzani *k);

// The place of chunk stevilka in the list, or -1.
long obdrzani_najdi(const obdrzani *k, uint32_t stevilka);

// Chunk stevilka, named with time cas, in its place. Its place, or -1 when
// it is listed already or memory ran out (the list is then unchanged).
long obdrzani_dodaj(obdrzani *k, uint32_t stevilka, uint64_t cas);

// Whether chunk stevilka, added now, would go in front of or between listed
// ones, so that the playlist must be replaced whole instead of a line added.
bool obdrzani_vmes(const obdrzani *k, uint32_t stevilka);

// Whether the n bytes at ime are a chunk's file name of the list's
// extension, with its number and time into *stevilka and *cas.
bool obdrzani_ime_razcleni(const obdrzani *k, const char *ime, size_t n, uint32_t *stevilka, uint64_t *cas);

// The file name of the chunk at place i, into ime (FN_SIZE bytes). Its
// length.
size_t obdrzani_ime(const obdrzani *k, size_t i, char *ime);

// Results of reading a playlist back.
enum obdrzani_rezultat : int {
  OBDRZANI_OK = 0,           /* 0: read */
  OBDRZANI_NI = 1,           /* 1: there is no playlist */
  OBDRZANI_NE_BEREM = 2,     /* 2: it could not be read (errno says why) */
  OBDRZANI_POSKODOVAN = 3,   /* 3: a line is not a chunk of this recording, or out of order */
  OBDRZANI_NI_POMNILNIKA = 4, /* 4: no memory for the list */
  OBDRZANI_NE_USTVARIM = 5,  /* 5: the playlist could not be created (errno says why) */
  OBDRZANI_NE_ZAPISEM = 6,   /* 6: it could not be written whole (errno says why) */
};

// What reading a playlist back found besides the list.
struct obdrzani_branje {
  unsigned vrstica;   // with OBDRZANI_POSKODOVAN: the wrong line (1 based)
  bool odrezana;      // its last line had no line feed (written in part): not listed
  uint32_t manjka;    // listed chunks whose file is not there: dropped from the list
};

// The whole file at pot in a new buffer (*besedilo, to be freed, and its
// length *n). OBDRZANI_OK, OBDRZANI_NI, OBDRZANI_NE_BEREM or OBDRZANI_NI_POMNILNIKA.
int obdrzani_datoteka_beri(const char *pot, char **besedilo, size_t *n);

// The chunks of the playlist text of n bytes: its header line, then one
// line a chunk, each ended by a line feed, of a file name as obdrzani_ime
// gives it, strictly ascending. A last line without line feed counts as not
// written. Into the empty list *k; a OBDRZANI_ rezultat.
int obdrzani_razcleni(const char *besedilo, size_t n, obdrzani *k, obdrzani_branje *b);

// The playlist of directory e read back into the empty list *k, keeping
// only the chunks whose file is there (a regular file).
int obdrzani_beri(const char *e, obdrzani *k, obdrzani_branje *b);

// Replaces the playlist of directory e whole with the list's chunks.
// OBDRZANI_OK, OBDRZANI_NI_POMNILNIKA, OBDRZANI_NE_USTVARIM or OBDRZANI_NE_ZAPISEM.
int obdrzani_zapisi(const char *e, const obdrzani *k);

// Removes from directory e the new files of whole replaces (live/zamenjava.h)
// that a crash left behind and, when tudi_kosi, every file named like a
// chunk of the list's extension ("N-T" and it) that the list does not hold:
// attempts that were cut short. The number removed in *odstranjenih. 0, or
// -1 when the directory could not be read or a file not removed (errno
// says why).
int obdrzani_pocisti(const char *e, const obdrzani *k, bool tudi_kosi, unsigned *odstranjenih);
