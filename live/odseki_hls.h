// The HLS playlists of a recording in pieces (--split with --hls): the
// open piece's playlist (live/odseki.h) gets each chunk's lines appended
// behind the others, so that it only grows. With --retry, while a chunk
// before it is still followed as a hole (live/luknje.h), a chunk's lines
// wait in the piece's record, ascending, and go in once the lowest hole is
// settled; a hole that comes late takes its place among them. The
// interruption's hand-over (live/prekinitev.h) is the end line behind the
// lines that wait.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "api/records.h"
#include "live/hls.h"
#include "live/obdrzani.h"

// The open piece's HLS playlist.
struct odsek_hls {
  const char *koncnica;  // the chunk files' extension; not owned
  uint32_t dolzina;      // the chunk length, for #EXTINF
  FILE *datoteka;        // the playlist, open to append, or null
  char pot[FN_SIZE];     // its path, which an interruption ends (live/prekinitev.h)
  int64_t zadnji;        // the last chunk it lists, or -1
  // With --retry: the chunks whose lines wait while a chunk before them is
  // still followed as a hole, ascending; their lines and the end line,
  // which an interruption appends.
  kos_vrsta zadrzani;
  hls_besedilo zadrzani_konec;
};

// The last chunk the HLS text t lists (its last line that is no tag), or
// -1. Only its end is walked.
int64_t odseki_hls_zadnji(const odsek_hls *d, std::string_view t);

// Chunk z kept in the open piece: its lines appended, or, while a chunk
// before it is still followed as a hole (luknja_od, the lowest, or -1),
// kept waiting in its place among the others (room was reserved). With the
// signals held back. 0, or -1 (errno says why).
int odseki_hls_kos(odsek_hls *d, const kos_zapis *z, int64_t luknja_od);

// The chunks that wait below od (all of them when od is -1) appended, in
// order, with a discontinuity where a chunk is missing; the interruption's
// hand-over renewed. With the signals held back. 0, or -1 (errno says why).
int odseki_hls_spusti(odsek_hls *d, int64_t od);

// The chunks the piece's playlist at seznam lists behind the last one of
// its HLS playlist (a crash while they waited), appended, in order. 0, or
// -1 (errno says why).
int odseki_hls_dopolni(odsek_hls *d, const char *seznam);

// Frees what waits; also one only zeroed.
void odseki_hls_sprosti(odsek_hls *d);
