// The recording's own HLS media playlist (--hls), beside the playlist of
// live/obdrzani.h: the chunks kept, ascending, each with the duration the
// stream's chunk playlist gave it (else the chunk length) and its program
// date and time where the stream gave one:
//
//   #EXTM3U
//   #EXT-X-VERSION:3
//   #EXT-X-TARGETDURATION:6
//   #EXT-X-MEDIA-SEQUENCE:184458
//   #EXT-X-PLAYLIST-TYPE:EVENT
//   #EXT-X-PROGRAM-DATE-TIME:2026-12-25T20:00:00.000Z
//   #EXTINF:6.000,
//   184458-1766692800.ts
//   #EXT-X-DISCONTINUITY
//   #EXTINF:6,
//   184460-1766692812.ts
//   #EXT-X-ENDLIST
//
// #EXT-X-DISCONTINUITY stands before a chunk whose number does not follow
// the one before it (a chunk is missing between them); #EXT-X-ENDLIST is
// there once the recording has ended. The playlist only grows: it is made
// once, with the first chunks that are settled, and then each chunk's lines
// are appended behind the others, so that a player watching it never sees
// a segment move. A recording taken up again cuts off its end line (and
// whatever a crash left of a chunk's lines written in part) and goes on
// appending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "live/obdrzani.h"

// The line that ends the playlist once the recording has ended.
constexpr char HLS_KONEC[] = "#EXT-X-ENDLIST\n";

// Whether a duration as a chunk playlist writes it may stand in #EXTINF: a
// decimal number, digits with at most one "." between digits, shorter than
// KOS_TRAJANJE.
bool hls_trajanje_ok(const char *s);

// Whether a program date and time may stand in #EXT-X-PROGRAM-DATE-TIME: the
// characters of a date and time with its zone (digits, "-", ":", ".", "+",
// "T", "Z"), beginning with a digit, shorter than KOS_URA.
bool hls_ura_ok(const char *s);

// Text being put together, in a buffer of its own.
struct hls_besedilo {
  char *b;         // the text, not terminated; null when empty
  size_t n;        // its length
  size_t prostor;  // bytes allocated
};

// Frees the text.
void hls_sprosti(hls_besedilo *h);

// Appends the n bytes at s to *h. 0, or -1 when memory ran out.
int hls_besedilo_pripni(hls_besedilo *h, const char *s, size_t n);

// The whole seconds of a target duration for chunks of dolzina seconds and
// the chunks of q: the longest one's duration rounded up, at least 1.
uint64_t hls_ciljno(const kos_vrsta *q, uint32_t dolzina);

// The header of a playlist whose first chunk is prvi, into the empty *h:
// an event's (#EXT-X-PLAYLIST-TYPE:EVENT, it only grows), or without
// dogodek a live playlist's, which may lose segments from its front
// (--keep). 0, or -1 when memory ran out.
int hls_glava(hls_besedilo *h, uint32_t prvi, uint64_t ciljno, bool dogodek = true);

// The lines of chunk z (named with the list's extension, #EXTINF of
// dolzina when the stream gave no duration) behind *h, with a
// discontinuity before it when it does not follow chunk *zadnji (-1: the
// first); *zadnji becomes its number. 0, or -1 when memory ran out.
int hls_kos(hls_besedilo *h, const obdrzani *k, const kos_zapis *z, uint32_t dolzina, int64_t *zadnji);

// The lines of the chunks q[0..st) (ascending) that come after chunk
// *zadnji, each as hls_kos writes them, behind *h; *zadnji becomes the last
// one's number. 0, or -1 when memory ran out.
int hls_kosi(hls_besedilo *h, const obdrzani *k, const kos_zapis *q, size_t st, uint32_t dolzina,
             int64_t *zadnji);

// The HLS playlist of a recording on disk.
struct hls_datoteka {
  char pot[FN_SIZE];  // its path
  bool obstaja;       // it is there, its header and whole chunks' lines, open for appends
  int64_t zadnji;     // the last chunk it lists, or -1
  uint64_t velikost;  // taken up again: its bytes as found
  uint64_t rez;       // taken up again: the bytes up to its last chunk's line
};

// The HLS playlist's path in directory e, into pot (FN_SIZE bytes).
void hls_pot(const char *e, char *pot);

// A recording's HLS playlist in directory e taken up again: its last chunk
// found from its end (only its end is read), and where what follows that
// chunk's line (the end line, a chunk's lines a crash cut short) begins.
// When there is none, or its end is not of a playlist that this recording
// writes, it is not there (obstaja false, zadnji -1): it is made afresh.
// Nothing is changed. Read only when it is a regular file of at most
// najvec bytes: OBDRZANI_OK (also when there is none), or a refusal of
// obdrzani_odpri (OBDRZANI_NI_DATOTEKA, OBDRZANI_PREVELIKA) or
// OBDRZANI_NE_BEREM.
int hls_odpri(const char *e, const obdrzani *k, hls_datoteka *d, size_t najvec = SIZE_MAX);

// Where the text t (a playlist's last bytes, which begin at byte od of it)
// may be cut: after its last chunk's line, into *rez, that chunk into
// *zadnji; or, with no chunk in it and the whole file in it (od 0), after
// the header. Whether it is the end of a playlist this recording writes.
bool hls_rez_najdi(std::string_view t, uint64_t od, const obdrzani *k, uint64_t *rez, int64_t *zadnji);

// Cuts off what follows its last chunk's line, found by hls_odpri. 0, or -1
// (errno says why).
int hls_odrezi(const hls_datoteka *d);

// Makes the playlist whole with the n bytes at besedilo (a header and
// chunks' lines), replacing what stood there. A zamenjava_rezultat
// (live/zamenjava.h).
int hls_ustvari(hls_datoteka *d, const char *besedilo, size_t n);

// Appends the n bytes at besedilo, synced when sinhroniziraj. 0, or -1
// (errno says why).
int hls_pripni(const hls_datoteka *d, const char *besedilo, size_t n, bool sinhroniziraj);
