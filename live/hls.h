// The recording's own HLS media playlist (--hls), beside the playlist of
// live/obdrzani.h and in agreement with it: the same chunks, ascending, each
// with the duration the stream's chunk playlist gave it (else the chunk
// length) and its program date and time where the stream gave one:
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
// there once the recording has ended. It is replaced whole whenever it
// changes (live/zamenjava.h).
#pragma once

#include <cstddef>
#include <cstdint>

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

// A playlist's text, in a buffer of its own.
struct hls_besedilo {
  char *b;         // the text, not terminated; null when empty
  size_t n;        // its length
  size_t prostor;  // bytes allocated
};

// The playlist of the list's chunks with chunks of dolzina seconds, ended
// by HLS_KONEC when konec, into *h (whose old text goes). 0, or -1 when
// memory ran out (*h is then empty).
int hls_sestavi(const obdrzani *k, uint32_t dolzina, bool konec, hls_besedilo *h);

// Frees the text.
void hls_sprosti(hls_besedilo *h);

// What an HLS playlist of n bytes says of the list's chunks: the duration
// and the program date and time of every chunk it lists by its file name
// go into the list's entries, where they are valid. Other lines are passed
// by; the playlist is derived, so nothing in it is an error.
void hls_razcleni(const char *besedilo, size_t n, obdrzani *k);

// The HLS playlist's path in directory e, into pot (FN_SIZE bytes).
void hls_pot(const char *e, char *pot);

// hls_razcleni of the HLS playlist of directory e, when there is one.
void hls_beri(const char *e, obdrzani *k);

// Replaces the HLS playlist at pot whole with the list's, made in *h (which
// keeps it). A zamenjava_rezultat (live/zamenjava.h); ZAMENJAVA_NE_ZAPISEM
// with ENOMEM when memory ran out.
int hls_zapisi(const char *pot, const obdrzani *k, uint32_t dolzina, bool konec, hls_besedilo *h);
