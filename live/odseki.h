// --split: a live recording cut by the clock into pieces. Each period of
// the option's length (whole hours that divide a day, or a day), aligned to
// UTC, is a piece of its own: a subdirectory of the recording's directory
// named by the period's start in a form that sorts ("2027-01-01T14" for
// hours, "2027-01-01" for a day), holding its own chunk files, its own
// playlist "seznam_predvajanja.m3u8" (the header line and one line a chunk,
// appended) and with --hls its own "posnetek.m3u8", appended too and ended
// with #EXT-X-ENDLIST when the piece closes.
//
// A chunk's time is the stream's #EXT-X-PROGRAM-DATE-TIME for it where the
// chunk playlist lists it; else it is reckoned from the newest chunk the
// playlist dates, by chunk numbers and the chunk length; else it is the
// time the chunk was asked for (the one in its file name). A chunk is
// fetched into the recording's directory as ever, and moved into its piece
// (a rename) when its line is written, so every chunk lands in exactly one
// piece. A chunk whose number is not above the last one of its piece (a
// stream renumbered backwards) begins a new piece of the same period, named
// by the period's start and ".001", ".002" and so on.
//
// With --retry a hole (live/luknje.h) that comes late is no renumbering: it
// goes into the piece its time names, the open one or an earlier one, and
// its line into that piece's playlist in its place (the playlist replaced
// whole, which a period bounds). In the open piece's HLS playlist the lines
// of chunks above a hole still followed wait, and are appended in order
// once it is settled; a piece that closes first gets them, behind a
// discontinuity where the hole is, before its end line, and a hole of it
// that comes later goes into its files and playlist only.
//
// With --continue the newest piece is taken up again: the past loop goes
// back from the newest chunk down to the one after the newest kept, and
// its chunks go into the pieces their times name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "api/kazalo.h"
#include "api/records.h"
#include "live/hls.h"
#include "live/nastavitve.h"
#include "live/obdrzani.h"
#include "live/odseki_hls.h"
#include "live/ostanki.h"

// The future budget that records without end, as the command line writes
// it, and as it is kept (the summary prints it).
constexpr char ODSEKI_BREZ_KONCA[] = "-";
constexpr uint32_t ODSEKI_PRORACUN_BREZ_KONCA = UINT32_MAX;

// A piece's name and its terminator: "2027-01-01T14.001".
constexpr size_t ODSEK_IME = 24;

// The most pieces of a renumbered period: ".001" to ".999".
constexpr unsigned ODSEK_PRIPON = 999;

struct odseki {
  const char *e;         // the recording's directory
  const char *koncnica;  // the chunk files' extension; not owned
  uint32_t razrez;       // seconds of a piece: a divisor of a day in whole hours
  uint32_t hramba;       // --keep: seconds a piece stays after its end; 0: for ever
  bool hls;              // --hls: each piece's HLS playlist
  bool nadaljuj;         // --continue: the newest piece is taken up again
  bool brez_konca;       // a future budget of "-": the future loop has no end
  uint32_t dolzina;      // the chunk length, for the HLS playlist's lines
  // The open piece.
  char ime[ODSEK_IME];       // its name; "" while none is open
  int64_t zacetek;           // its period's start, seconds since the epoch
  FILE *seznam;              // its playlist, open to append
  odsek_hls h;               // with --hls its HLS playlist (live/odseki_hls.h)
  bool ima_zadnjega;         // it holds a chunk
  uint32_t zadnji;           // the number of its last chunk
  char premaknjen[FN_SIZE];  // the path of the chunk moved last, in its piece
  // The stream's clock.
  rtv_kazalo_kosi ure;  // the chunks of the chunk playlist as last read, with their dates
  bool ure_brane;       // it was read (successfully or not) since the piece last changed
  // --continue.
  bool ima_prejsnjega;  // an earlier run kept chunks in the pieces
  uint32_t prejsnji;    // the newest of them (the last of the newest piece)
  int64_t luknja_od;    // with --retry: the lowest chunk still followed as a hole, or -1
  // Retention.
  int64_t najnovejsi;            // the time of the newest chunk kept, the clock retention goes by; 0: none
  bool dolg;                     // the last pass removed as many as a pass may: another follows
  char pregledan[ODSEK_IME];     // the open piece at the last pass
  char zavrnjen[ODSEK_IME];      // the newest piece that may not go (not wholly the recording's):
                                 // passes look only at newer ones
  uint64_t odstranjenih_bajtov;  // bytes of the pieces removed, for the metrics
  uint32_t odstranjenih;         // pieces removed in this run
  // --continue: the unlisted chunk files an earlier run left in the
  // recording's directory, each removed once its chunk is kept again.
  ostanki ostali;
};

// The seconds since the epoch of a program date and time as a chunk
// playlist writes it ("2026-12-25T23:00:00.000Z", "...+01:00", "...+0100",
// fraction dropped). false when it is not one.
bool odseki_ura_razcleni(const char *ura, int64_t *cas);

// The name of the piece of razrez seconds that holds time cas (its
// period's start), with pripona 0 or the suffix ".NNN", into ime
// (ODSEK_IME bytes); its period's start in *zacetek.
void odseki_ime(uint32_t razrez, int64_t cas, unsigned pripona, char *ime, int64_t *zacetek);

// Whether ime is a piece's name of razrez seconds (a period's start of that
// length, with or without a suffix), with its period's start in *zacetek.
bool odseki_ime_razcleni(uint32_t razrez, const char *ime, int64_t *zacetek);

// The state for directory e and the stream z, before the past loop: the
// chunk playlist read for its dates and, with --continue, the newest piece
// found with its last chunk. 0, or 5 after its message.
uint16_t odseki_zacni(odseki *d, const char *e, const snemanje_nastavitve *o, const rtv_zivo_meta *z,
                      const char *koncnica);

// The time of chunk stevilka, asked for at vprasan: by the stream's dates
// where it has them (the chunk playlist read again for it, once a piece),
// else vprasan.
int64_t odseki_cas_kosa(odseki *d, const rtv_zivo_meta *z, uint32_t stevilka, uint64_t vprasan);

// The chunk at pot (in the recording's directory, its file name ime) is
// kept: moved into the piece its time names (opened, or a new one begun)
// and its lines appended there. When oznacen, its interruption mark goes
// with it, the signals held back in between. 0, or 5 after its message
// (the chunk's file is then gone from its piece, and a marked one stays
// marked).
uint16_t odseki_obdrzi(odseki *d, const rtv_zivo_meta *z, const char *pot, const char *ime, bool oznacen);

// Where a chunk kept goes.
enum odseki_mesto : int {
  ODSEKI_ZA = 0,    /* 0: behind the open piece's last chunk */
  ODSEKI_VRINI = 1, /* 1: a hole filled in the open piece, in its place */
  ODSEKI_PREJ = 2,  /* 2: a hole filled in the earlier piece its time names */
  ODSEKI_NOV = 3,   /* 3: a piece of its period opened: none is open, a later period, or the stream
                       renumbered backwards */
};

// What the choice of a chunk's piece reads of the open one.
struct odseki_odprti {
  bool odprt;         // a piece is open
  bool ima_zadnjega;  // it holds a chunk
  uint32_t zadnji;    // the number of its last chunk
  int64_t zacetek;    // its period's start
  int64_t luknja_od;  // the lowest chunk followed as a hole, or -1
};

// Where chunk stevilka, whose time lies in the period from zacetek, goes:
// a chunk not above the open piece's last is a hole filled when it is at
// or above the lowest hole followed (and below that last), else the stream
// was renumbered.
odseki_mesto odseki_kam(const odseki_odprti *o, uint32_t stevilka, int64_t zacetek);

// The past loop's first chunk is below the one after the newest kept
// (with --continue): it is done.
bool odseki_preteklost_dosezena(const odseki *d, int64_t i);

// The future loop's first chunk: sedanjost + 1, or with --continue the one
// after the newest kept when that is a little above it (the server lagging).
uint32_t odseki_prihodnji_prvi(const odseki *d, uint32_t sedanjost);

// With --retry: the lowest chunk still followed as a hole, or -1 (see
// popis_luknje_od in live/popis.h): with --hls the open piece's chunks
// below it that waited for it are appended to its HLS playlist, in order.
// 0, or 5 after its message.
uint16_t odseki_luknje_od(odseki *d, int64_t od);

// The recording has ended: the open piece closes (its HLS playlist gets
// its end), and everything is freed; also one only zeroed. 0, or 5 after
// its message.
uint16_t odseki_koncaj(odseki *d);
