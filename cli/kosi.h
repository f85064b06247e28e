// The chunks of a recording kept on disk, ascending by number, once each:
// what the playlist "seznam_predvajanja.m3u8" lists. A recording taken up
// again (--continue) reads them back from the playlist, and when a chunk
// goes in front of or between the listed ones the playlist is replaced
// whole (cli/zamenjava.h), so that it lists at every moment exactly the
// whole chunks on disk. A chunk's file name is "N-T" and the extension: its
// number and the time it was asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/korak.h"

// The playlist's file name in the recording's directory.
constexpr char KOSI_SEZNAM[] = "seznam_predvajanja.m3u8";

// What the stream's chunk playlist said of a chunk, for the HLS playlist
// (cli/hls.h): its duration and its program date and time, each as the
// stream wrote it, or empty when it said nothing.
constexpr size_t KOS_TRAJANJE = 16;
constexpr size_t KOS_URA = 40;

struct kos_zapis {
  uint32_t stevilka;          // the chunk number
  uint64_t cas;               // the time in its file name
  char trajanje[KOS_TRAJANJE];  // "9.600", or ""
  char ura[KOS_URA];            // "2026-12-25T23:00:00.000Z", or ""
};

struct kosi {
  const char *koncnica;  // the chunk files' extension ("" for none); not owned
  kos_zapis *v;          // the chunks, ascending
  size_t n;              // how many
  size_t prostor;        // room for how many
};

// An empty list of chunks with the extension koncnica.
void kosi_zacni(kosi *k, const char *koncnica);

// Frees the list; also one only zeroed.
void kosi_koncaj(kosi *k);

// The place of chunk stevilka in the list, or -1.
long kosi_najdi(const kosi *k, uint32_t stevilka);

// Chunk stevilka, named with time cas, in its place. Its place, or -1 when
// it is listed already or memory ran out (the list is then unchanged).
long kosi_dodaj(kosi *k, uint32_t stevilka, uint64_t cas);

// Whether chunk stevilka, added now, would go in front of or between listed
// ones, so that the playlist must be replaced whole instead of a line added.
bool kosi_vmes(const kosi *k, uint32_t stevilka);

// Whether the n bytes at ime are a chunk's file name of the list's
// extension, with its number and time into *stevilka and *cas.
bool kosi_ime_razcleni(const kosi *k, const char *ime, size_t n, uint32_t *stevilka, uint64_t *cas);

// The file name of the chunk at place i, into ime (FN_SIZE bytes). Its
// length.
size_t kosi_ime(const kosi *k, size_t i, char *ime);

// Results of reading a playlist back.
enum kosi_rezultat : int {
  KOSI_OK = 0,           /* 0: read */
  KOSI_NI = 1,           /* 1: there is no playlist */
  KOSI_NE_BEREM = 2,     /* 2: it could not be read (errno says why) */
  KOSI_POSKODOVAN = 3,   /* 3: a line is not a chunk of this recording, or out of order */
  KOSI_NI_POMNILNIKA = 4, /* 4: no memory for the list */
  KOSI_NE_USTVARIM = 5,  /* 5: the playlist could not be created (errno says why) */
  KOSI_NE_ZAPISEM = 6,   /* 6: it could not be written whole (errno says why) */
};

// What reading a playlist back found besides the list.
struct kosi_branje {
  unsigned vrstica;   // with KOSI_POSKODOVAN: the wrong line (1 based)
  bool odrezana;      // its last line had no line feed (written in part): not listed
  uint32_t manjka;    // listed chunks whose file is not there: dropped from the list
};

// The whole file at pot in a new buffer (*besedilo, to be freed, and its
// length *n). KOSI_OK, KOSI_NI, KOSI_NE_BEREM or KOSI_NI_POMNILNIKA.
int kosi_datoteka_beri(const char *pot, char **besedilo, size_t *n);

// The chunks of the playlist text of n bytes: its header line, then one
// line a chunk, each ended by a line feed, of a file name as kosi_ime
// gives it, strictly ascending. A last line without line feed counts as not
// written. Into the empty list *k; a KOSI_ rezultat.
int kosi_razcleni(const char *besedilo, size_t n, kosi *k, kosi_branje *b);

// The playlist of directory e read back into the empty list *k, keeping
// only the chunks whose file is there (a regular file).
int kosi_beri(const char *e, kosi *k, kosi_branje *b);

// Replaces the playlist of directory e whole with the list's chunks.
// KOSI_OK, KOSI_NI_POMNILNIKA, KOSI_NE_USTVARIM or KOSI_NE_ZAPISEM.
int kosi_zapisi(const char *e, const kosi *k);

// Removes from directory e the new files of whole replaces (cli/zamenjava.h)
// that a crash left behind and, when tudi_kosi, every file named like a
// chunk of the list's extension ("N-T" and it) that the list does not hold:
// attempts that were cut short. The number removed in *odstranjenih. 0, or
// -1 when the directory could not be read or a file not removed (errno
// says why).
int kosi_pocisti(const char *e, const kosi *k, bool tudi_kosi, unsigned *odstranjenih);
