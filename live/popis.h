// The listing of a recording's chunks: one interface for the spine, two
// ways behind it. Without --continue and --hls (POPIS_SEZNAM) it is the
// playlist alone (live/seznam.h): the past chunks' lines gather until the
// past loop is over, then the file is written and each future chunk's line
// appended. With either option (POPIS_NACRT) the chunks kept are held in a
// list with the saved plan and the HLS playlist (live/nadaljevanje.h): the
// past loop's chunks wait until it is over and are then listed in order,
// each future chunk's line is appended. With --split (POPIS_ODSEKI) the
// chunks go into pieces by the clock (live/odseki.h), with retention
// (live/hramba.h): the past chunks' lines gather as for the playlist alone,
// and after the past loop each chunk moves into its piece. With --keep and
// without pieces the oldest chunks go from either of the first two ways
// (live/hramba_kosov.h) once their files are this run's to write.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "live/nadaljevanje.h"
#include "live/hramba_kosov.h"
#include "live/nastavitve.h"
#include "live/odseki.h"
#include "live/seznam.h"

enum popis_vrsta : int {
  POPIS_SEZNAM = 0, /* 0: the playlist alone */
  POPIS_NACRT = 1,  /* 1: the chunks kept in a list, with the plan and the HLS playlist */
  POPIS_ODSEKI = 2, /* 2: pieces by the clock, each with its playlists */
};

struct popis_kosov {
  popis_vrsta vrsta;
  const char *e;       // the recording's directory
  uint64_t najmanj;    // --min-free's bound, which a full disk's report names
  bool zacet;          // POPIS_NACRT: the recording's files are written
  uint32_t sedanjost;  // the newest chunk at the resolution: a continued run's back-fill goes up to it
  seznam_predvajanja seznam;  // POPIS_SEZNAM: the playlist
  nadaljevanje nad;           // POPIS_NACRT: the list, the plan, the HLS playlist
  const rtv_zivo_meta *z;     // POPIS_ODSEKI: the stream, whose chunk playlist dates the chunks
  odseki ods;                 // POPIS_ODSEKI: the pieces
  bool v_odsekih;             // POPIS_ODSEKI: the past loop is over, each chunk goes into its piece
  bool hramba_ploska;         // --keep without pieces: retention of the oldest chunks
  hramba_kosov hk;            // its state
};

// The way the options call for, nothing begun yet.
void popis_izberi(popis_kosov *p, const snemanje_nastavitve *o);

// Before the past loop, for directory e, the stream z and the chunk files'
// extension koncnica: the playlist begun (from now on an interruption
// writes it), or the plan saved or read and checked and the recording's
// files written. 0, or 5 after its message.
uint16_t popis_zacni(popis_kosov *p, const char *e, const snemanje_nastavitve *o, const rtv_zivo_meta *z,
                     const char *koncnica);

// The past loop's first chunk (the newest, sedanjost; with the plan the
// newest of it not kept yet, -1 for none) and the one after chunk i. In a
// continued run the back-fill goes the other way, oldest first up to the
// newest, so that on a server that deletes its oldest chunks the oldest
// are asked for first.
int64_t popis_pretekli_prvi(const popis_kosov *p, uint32_t sedanjost);
int64_t popis_pretekli_naslednji(const popis_kosov *p, int64_t i);

// Whether a past chunk that answered odziv (not a success) ends the past
// loop: in a continued run a chunk the server does not have (404, 410) is
// lost alone and the back-fill goes on; any other failure ends it.
bool popis_pretekli_konec(const popis_kosov *p, int32_t odziv);

// Whether the past loop has reached its end before chunk i: its budget
// (dosezen), or with the plan the plan's first chunk (i is then -1).
bool popis_preteklost_dosezena(const popis_kosov *p, int64_t i, bool dosezen);

// Whether the past loop's chunks are the plan's not kept yet rather than
// the budget's walk down from the newest: the jobs then take them in an
// order listed for them.
bool popis_po_nacrtu(const popis_kosov *p);

// Whether the recording is one taken up with --continue's plan.
bool popis_nadaljuje(const popis_kosov *p);

// Room for one more past chunk's line, so that keeping it cannot fail for
// want of memory. 0, or 1 after message 834.
uint16_t popis_rezerviraj(popis_kosov *p);

// The chunk whose file is named ime (its playlist line) is kept: listed (or
// among the past lines) and its interruption mark gone. 0, or 5 after its
// message (the chunk is then not listed and its mark stays).
uint16_t popis_obdrzi(popis_kosov *p, const rtv_zivo_meta *z, const char *ime);

// The past loop ended with status (0, 1, 5, or ZIVO_POLNO): the playlist
// alone is written now with the past chunks kept so far; with the plan the
// chunks that waited are listed. The status to go on with.
uint16_t popis_po_preteklosti(popis_kosov *p, uint16_t status);

// With --continue the plan's chunks from od to do_ not kept are gone from
// the server: named and counted. How many this named.
uint32_t popis_manjkajo(popis_kosov *p, int64_t od, int64_t do_);

// With --continue the past loop stopped at chunk i (-1: it ended): the
// plan's older chunks are gone with it; in a continued run, whose back-fill
// goes oldest first, the plan's chunks up to the newest not had; with
// pieces, those after the newest kept up to i. How many
// this named.
uint32_t popis_preteklost_manjka(popis_kosov *p, int64_t i);

// The future loop's first chunk after the newest (sedanjost + 1; with
// --continue not below the plan's first).
uint32_t popis_prihodnji_prvi(const popis_kosov *p, uint32_t sedanjost);

// Whether the future loop has reached its end before chunk i: its budget
// (dosezen), or with --continue the plan's last chunk.
bool popis_prihodnost_dosezena(const popis_kosov *p, uint32_t i, bool dosezen);

// Before a chunk: whether the file system of directory e has less free
// space than najmanj bytes (--min-free; 0: no bound), with pieces and
// --keep after the oldest pieces were removed to make room.
bool popis_premalo(popis_kosov *p, const char *e, uint64_t najmanj);

// With --retry: the lowest chunk the future loop still follows as a hole
// (live/luknje.h), or -1 for none. A chunk above it is kept as ever, but
// its lines in an HLS playlist wait until every chunk before it is settled
// (kept, or lost and marked with a discontinuity), so that the HLS
// playlist only grows in order; those the new bound lets go are appended
// now. 0, or 5 after its message.
uint16_t popis_luknje_od(popis_kosov *p, int64_t od);

// The path of the chunk just kept, whose file was at pot: with pieces in
// the future loop its path in its piece, else pot.
const char *popis_pot_kosa(const popis_kosov *p, const char *pot);

// With --keep: the bytes of the pieces or chunks retention removed, for the
// metrics; else null.
const uint64_t *popis_odstranjeno(const popis_kosov *p);

// The playlist alone closed, its lines all on disk, before the summary. 0,
// or 5 after its message.
uint16_t popis_zapri(popis_kosov *p);

// The summary on standard output: the live record's, or with --continue
// the whole recording's; with izgubljenih (--retry) and without --continue
// a line more with the chunks lost. 0, or 5.
uint16_t popis_povzetek(popis_kosov *p, rtv_zivo_meta *z, const uint64_t *izgubljenih = nullptr);

// The recording has ended: the HLS playlist gets its end, the playlist is
// closed (a failure reported), everything freed; also for one only chosen.
// 0, or 5 for the first failure.
uint16_t popis_koncaj(popis_kosov *p);
