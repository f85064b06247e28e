// Filling the live record from the API and the stream's two playlists, and
// the two uses of the chunk address pattern that it leaves in kos_format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

// Results of rtv_zivo_izpolni.
enum rtv_zivo_rezultat : int {
  ZIVO_OK = 0,              /* 0: every field is set */
  ZIVO_ZAHTEVA = 1,         /* 1: the API or the chunk playlist request failed (or no memory) */
  ZIVO_BREZ_SEKVENCE = 2,   /* 2: no media sequence tag */
  ZIVO_BREZ_SEDANJOSTI = 3, /* 3: no chunk line matched the pattern */
  ZIVO_NEUPORABEN = 4       /* 4: the pattern's addresses would be cut or refused, or a chunk
                               line does not match it */
};

// The least seconds between two new resolutions of a stream whose chunk
// playlist cannot be read during a recording. A build setting, as
// SNEMKO_WAIT_CAP (api/odziv.h).
#ifndef SNEMKO_RESOLVE_EVERY
#define SNEMKO_RESOLVE_EVERY 60
#endif
constexpr uint32_t ZIVO_RAZRESI_NAJPOGOSTEJE = SNEMKO_RESOLVE_EVERY;

// The size of the buffer a chunk address is built in (main's name buffer):
// an address keeps at most ZIVO_NASLOV_MEJA - 1 characters, so a pattern
// whose addresses could be longer is refused.
constexpr size_t ZIVO_NASLOV_MEJA = FN_SIZE;

// Asks the API for the live stream of the channel in m->program, then the
// master playlist and the chunk playlist of its first variant, and fills
// the addresses, dolzina, prvi, kos_format and sedanjost. The variant line
// and the chunk lines are resolved as address references: a whole address
// stands as it is (https turned into http), one that begins with "/" goes
// behind the scheme and host of the address it was listed at, any other
// behind the streamer value and "/" (the variant) or the chunk playlist's
// directory (the chunks). Blank lines of the master playlist are skipped.
// Each of the three requests that fails for a passing reason is tried up to
// ponovi more times (--retry N), as odziv_beri tries them.
// Returns a rtv_zivo_rezultat.
//
// znova: the stream is resolved again while a recording goes on, so a
// chunk playlist that cannot be had is a warning that names the stream's
// host and the cause, not the error of a stream that cannot be recorded.
int rtv_zivo_izpolni(rtv_zivo_meta *m, uint32_t ponovi = 0, bool znova = false);

// The placeholder of the chunk address pattern: "%u" for a number in
// decimal, or "%0Nu" (N from 2 to ZIVO_SIRINA_NAJVEC, without a leading
// zero) for one zero-padded to N digits, as the chunk lines' own numbers
// are written. The pattern's text comes from the server, so only its last
// placeholder of either form is the placeholder (the one rtv_zivo_izpolni
// put there; it derives no pattern from a line with one behind the number);
// every other character, a "%" included, is literal.
constexpr char ZIVO_MESTO[] = "%u";
constexpr unsigned ZIVO_SIRINA_NAJVEC = 20;

// The chunk address of chunk i: kos_format with its placeholder replaced by
// i in decimal (zero-padded to its width), copied into fn and cut to size -
// 1 characters. A pattern without placeholder is copied as it is. Returns
// the length of the whole address, cut or not.
size_t zivo_naslov_kosa(const char *kos_format, uint32_t i, char *fn, size_t size);

// The extension of the chunk files of a pattern: from the last "." of its
// address up to its first "?" or "#" (a query or a fragment is no part of
// a file's name), as koncnica_naslova takes it from there. Its length; *od
// where it begins (the empty extension: length 0).
size_t zivo_koncnica_kosa(const char *kos_format, const char **od);
