// The chunks of a recording kept on disk, what the playlist
// "seznam_predvajanja.m3u8" lists: a header line, then one line a chunk,
// ascending by number, once each. A chunk's file name is "N-T" and the
// extension: its number and the time it was asked for.
//
// In memory the list is a set of ranges of chunk numbers (runs of
// consecutive numbers), not an entry per chunk, so that it stays as small
// at a month of chunks as at a minute: its size grows only with the gaps.
// The names (and so the times) stay in the playlist on disk, which is
// appended to while chunks come in order and read once, as a stream, when a
// recording is taken up again (--continue). The few chunks whose names and
// stream data are needed in memory (the ones waiting to be listed in order)
// are held in a kos_vrsta.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/records.h"

// What the stream's chunk playlist said of a chunk, for the HLS playlist
// (live/hls.h): its duration and its program date and time, each as the
// stream wrote it, or empty when it said nothing.
constexpr size_t KOS_TRAJANJE = 16;
constexpr size_t KOS_URA = 40;

// One chunk with its name's time and what the stream said of it.
struct kos_zapis {
  uint32_t stevilka;            // the chunk number
  uint64_t cas;                 // the time in its file name
  char trajanje[KOS_TRAJANJE];  // "9.600", or ""
  char ura[KOS_URA];            // "2026-12-25T23:00:00.000Z", or ""
  bool v_seznamu;               // its line is in the playlist file already
};

// A run of kept chunks od, od + 1, ..., do_.
struct obdrzani_razpon {
  uint32_t od;
  uint32_t do_;
};

struct obdrzani {
  const char *koncnica;  // the chunk files' extension ("" for none); not owned
  obdrzani_razpon *r;    // the runs, ascending, neither touching nor overlapping
  size_t nr;             // how many runs
  size_t prostor;        // room for how many runs
  size_t n;              // how many chunks the runs hold
  uint64_t zadnji_cas;   // the time in the newest chunk's name, as obdrzani_cas_zadnjega gave it
};

// An empty list of chunks with the extension koncnica.
void obdrzani_zacni(obdrzani *k, const char *koncnica);

// Frees the list; also one only zeroed.
void obdrzani_koncaj(obdrzani *k);

// Whether chunk stevilka is kept.
bool obdrzani_ima(const obdrzani *k, uint32_t stevilka);

// Room for one more run, so that obdrzani_dodaj cannot fail.
bool obdrzani_rezerviraj(obdrzani *k);

// Chunk stevilka is kept. 0, 1 when it was kept already, -1 when memory
// ran out (the list is then unchanged).
int obdrzani_dodaj(obdrzani *k, uint32_t stevilka);

// Chunk stevilka, kept, was asked for at time cas: when it is the newest,
// that time is kept as the newest chunk's (in zadnji_cas).
void obdrzani_cas_zadnjega(obdrzani *k, uint32_t stevilka, uint64_t cas);

// The newest chunk kept, or -1 for none.
int64_t obdrzani_zadnji(const obdrzani *k);

// The newest chunk from i down that is not kept (i itself when it is not),
// or -1 when every chunk from i down to 0 is kept; i may be -1.
int64_t obdrzani_pod(const obdrzani *k, int64_t i);

// The oldest chunk from i up that is not kept (i itself when it is not),
// or -1 when every chunk from i up to UINT32_MAX is kept; i may be -1.
int64_t obdrzani_nad(const obdrzani *k, int64_t i);

// The oldest kept chunk from i up (i itself when it is kept), or -1 when
// none is; i may be -1.
int64_t obdrzani_obdrzan_nad(const obdrzani *k, int64_t i);

// How many kept chunks are not above meja.
size_t obdrzani_do(const obdrzani *k, int64_t meja);

// Whether the n bytes at ime are a chunk's file name of the list's
// extension, with its number and time into *stevilka and *cas.
bool obdrzani_ime_razcleni(const obdrzani *k, const char *ime, size_t n, uint32_t *stevilka, uint64_t *cas);

// The file name of chunk stevilka asked for at time cas, into ime (FN_SIZE
// bytes). Its length.
size_t obdrzani_ime(const obdrzani *k, uint32_t stevilka, uint64_t cas, char *ime);

// Chunks in memory: those waiting to be listed in order, or read back.
struct kos_vrsta {
  kos_zapis *v;    // the chunks
  size_t n;        // how many
  size_t prostor;  // room for how many
};

// Room for one more chunk, so that adding it cannot fail.
bool kos_vrsta_rezerviraj(kos_vrsta *q);

// Adds *z behind the others; room was reserved.
void kos_vrsta_dodaj(kos_vrsta *q, const kos_zapis *z);

// Puts *z in its place in the ascending q, behind the chunks not above it;
// room was reserved. Chunks come ascending but for a hole that came late,
// so the place is looked for from the end.
void kos_vrsta_vstavi(kos_vrsta *q, const kos_zapis *z);

// How many chunks at the front of the ascending q lie below od (all of
// them when od is -1).
size_t kos_vrsta_pod(const kos_vrsta *q, int64_t od);

// Removes the first st chunks of q.
void kos_vrsta_odvzemi(kos_vrsta *q, size_t st);

// Sorts the chunks ascending, once each (two with one number become one:
// in the playlist when either is, with what the stream said of either).
void kos_vrsta_uredi(kos_vrsta *q);

// Chunk stevilka in a sorted vrsta, or null.
const kos_zapis *kos_vrsta_najdi(const kos_vrsta *q, uint32_t stevilka);

// Empties the vrsta and frees it; also one only zeroed.
void kos_vrsta_koncaj(kos_vrsta *q);

// Results of reading a playlist back.
enum obdrzani_rezultat : int {
  OBDRZANI_OK = 0,            /* 0: read */
  OBDRZANI_NI = 1,            /* 1: there is no playlist */
  OBDRZANI_NE_BEREM = 2,      /* 2: it could not be read (errno says why) */
  OBDRZANI_POSKODOVAN = 3,    /* 3: a line is not a chunk of this recording, or out of order */
  OBDRZANI_NI_POMNILNIKA = 4, /* 4: no memory for the list */
  OBDRZANI_NE_USTVARIM = 5,   /* 5: the playlist could not be created (errno says why) */
  OBDRZANI_NE_ZAPISEM = 6,    /* 6: it could not be written whole (errno says why) */
  OBDRZANI_NI_DATOTEKA = 7,   /* 7: it is not a regular file (a link, a FIFO, a device, a directory) */
  OBDRZANI_PREVELIKA = 8,     /* 8: it is longer than the plan allows */
};

// What reading a playlist back found besides the list.
struct obdrzani_branje {
  unsigned vrstica;  // with OBDRZANI_POSKODOVAN: the wrong line (1 based)
  bool odrezana;     // its last line had no line feed (written in part)
  bool brez_lf;      // that line lacks only its line feed: its chunk is listed
  uint32_t manjka;   // listed chunks whose file is not there: left out of the list
  uint64_t celo;     // the bytes up to the end of the last whole line
  int64_t zadnji;    // the last chunk the file lists (its file there or not), or -1
};

// Opens the file at pot for reading without blocking (a FIFO does not hold
// it) and without following a link, into *fd, when it is a regular file of
// at most najvec bytes. OBDRZANI_OK, OBDRZANI_NI, OBDRZANI_NE_BEREM,
// OBDRZANI_NI_DATOTEKA or OBDRZANI_PREVELIKA (*fd is then -1).
int obdrzani_odpri(const char *pot, size_t najvec, int *fd);

// The most bytes a file of the recording may have for a plan of the chunks
// prvi to zadnji: a header and, for each chunk, its longest text (vrstica;
// 0: a playlist line).
size_t obdrzani_najvec(const obdrzani *k, int64_t prvi, int64_t zadnji, size_t vrstica);

// Whether the name is exactly one the program gives a chunk of this
// recording: "N-T" and the list's extension, decimal without leading
// zeros, N from prvi to zadnji and T within 64 bits; with its number and
// time into *stevilka and *cas.
bool obdrzani_ime_tega(const obdrzani *k, std::string_view ime, int64_t prvi, int64_t zadnji,
                       uint32_t *stevilka, uint64_t *cas);

// Whether the file at directory e and name ime is a regular file (a link
// is not, whatever it points at).
bool obdrzani_je_datoteka(const char *e, const char *ime);

// The whole file at pot, a regular file of at most najvec bytes, in a new
// buffer (*besedilo, to be freed, and its length *n). OBDRZANI_OK, a result
// of obdrzani_odpri, or OBDRZANI_NI_POMNILNIKA.
int obdrzani_datoteka_beri(const char *pot, char **besedilo, size_t *n, size_t najvec = SIZE_MAX);

// The chunks of the playlist text of n bytes: its header line, then one
// line a chunk, each ended by a line feed, of a file name as obdrzani_ime
// gives it of a chunk from prvi to zadnji, strictly ascending. A last line
// without line feed counts when it lacks only that, else as not written.
// Into the empty list *k; a OBDRZANI_ rezultat.
int obdrzani_razcleni(const char *besedilo, size_t n, obdrzani *k, obdrzani_branje *b, int64_t prvi = 0,
                      int64_t zadnji = UINT32_MAX);

// The playlist of directory e read back, once and as a stream, into the
// empty list *k; when preveri, keeping only the chunks whose file is there
// (a regular file, looked at one by one). With zberi, the chunks above nad
// are also added to it (with their line in the playlist). A line of a
// chunk outside the plan prvi to zadnji is another recording's. Read only
// when it is a regular file (not through a link, a FIFO not waited on).
int obdrzani_beri(const char *e, obdrzani *k, obdrzani_branje *b, bool preveri, int64_t nad,
                  kos_vrsta *zberi, int64_t prvi = 0, int64_t zadnji = UINT32_MAX);

// Whether directory e holds one chunk file for each chunk of the list and
// no more, told in one pass over the directory (not a look at each file):
// when it does not, the playlist is read again with preveri.
bool obdrzani_na_disku(const char *e, const obdrzani *k);

// The time in the name of chunk stevilka as the playlist of directory e
// lists it, into *cas, found by halving the file (a few reads of it). 0, or
// -1 when it is not listed or the file cannot be read.
int obdrzani_cas(const char *e, const obdrzani *k, uint32_t stevilka, uint64_t *cas);

// Writes the playlist of directory e afresh with its header only (a new
// recording). OBDRZANI_OK, OBDRZANI_NE_USTVARIM or OBDRZANI_NE_ZAPISEM.
int obdrzani_zapisi(const char *e, const obdrzani *k);

// Appends the n bytes of lines at vrstice to the playlist of directory e,
// synced when sinhroniziraj. OBDRZANI_OK or OBDRZANI_NE_ZAPISEM.
int obdrzani_pripni(const char *e, const char *vrstice, size_t n, bool sinhroniziraj);

// Cuts the playlist of directory e back to its first dolzina bytes (a last
// line written in part goes). OBDRZANI_OK or OBDRZANI_NE_ZAPISEM.
int obdrzani_odrezi(const char *e, uint64_t dolzina);

// Replaces the playlist of directory e whole, as a stream: of its lines
// those whose chunk the list holds, and in their places the chunks of the
// sorted dodani that are not in it yet. For the rare chunk that goes in
// front of or between listed ones, and for listed chunks whose file went.
// OBDRZANI_OK, OBDRZANI_NE_BEREM, OBDRZANI_NI_POMNILNIKA,
// OBDRZANI_NE_USTVARIM or OBDRZANI_NE_ZAPISEM.
int obdrzani_prepisi(const char *e, const obdrzani *k, const kos_vrsta *dodani);

// Removes from directory e the new files of whole replaces (live/zamenjava.h)
// that a crash left behind and, when tudi_kosi, every regular file named
// exactly as a chunk of the plan prvi to zadnji that is a twin of a chunk
// kept whole (an attempt a crash cut short, of a chunk listed since). A
// file of a chunk not kept stays (live/ostanki.h). A kept number's files
// are told apart by their times only when there are more files than chunks
// kept (the times then come from znani, sorted, or the playlist). The
// number removed in *odstranjenih. 0, or -1 when the directory could not be
// read or a file not removed (errno says why).
// With nenavedeni (the pieces' directory, live/odseki.h) the files of
// chunks not kept go as well.
int obdrzani_pocisti(const char *e, const obdrzani *k, const kos_vrsta *znani, bool tudi_kosi,
                     unsigned *odstranjenih, int64_t prvi = 0, int64_t zadnji = UINT32_MAX,
                     bool nenavedeni = false);
