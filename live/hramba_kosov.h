// --keep on a recording without pieces: the oldest chunks go, with their
// lines in the playlist and (with --hls) the HLS playlist. The clock is the
// recording's own: the time in the newest chunk's file name. A chunk is due
// when the time in its name is more than the option's time before that.
//
// Passes come in batches, so that a chunk costs the same at any length of
// the recording: one runs only when the oldest chunk listed is due by a
// slack (HRAMBA_KOSOV_REZERVA_DEL of the option's time, at least a few chunk
// lengths), or when the last one removed its most. A pass takes the due
// chunks from the front of the playlist, at most HRAMBA_KOSOV_NA_PREHOD of
// them and never the last one listed; the playlists are then replaced
// whole (a new file beside each, synced, renamed, the directory synced),
// the HLS playlist first, and only then do the chunk files go, so a crash
// never leaves a listed chunk without its file. A playlist so holds the
// retention's window and its slack, and its rewrite costs a bounded number
// of lines per chunk.
//
// With --continue the first chunk that stays is saved before any file
// changes (HRAMBA_IME): a continued run neither asks for the chunks below
// it nor counts them lost, whatever moment a crash cut a pass at.
//
// Only what the recording can prove it wrote goes: a chunk file its
// playlist listed, named as the recording names a chunk, a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "live/obdrzani.h"

// The seconds an hour of --keep lasts on a recording without pieces: its
// chunks go by the wall clock their names carry, which the test build
// shortens (pieces go by the stream's own clock, which the stand-in
// hastens).
#ifndef SNEMKO_KEEP_HOUR
#define SNEMKO_KEEP_HOUR 3600
#endif
constexpr uint32_t HRAMBA_KOSOV_URA = SNEMKO_KEEP_HOUR;
static_assert(HRAMBA_KOSOV_URA > 0 && HRAMBA_KOSOV_URA <= 3600, "SNEMKO_KEEP_HOUR: 1 to 3600 seconds");

// The most chunks one pass removes (fewer in the test build, so that a test
// meets the bound with a few dozen chunks).
#ifndef SNEMKO_KEEP_BATCH
#define SNEMKO_KEEP_BATCH 1000
#endif
constexpr uint32_t HRAMBA_KOSOV_NA_PREHOD = SNEMKO_KEEP_BATCH;
static_assert(HRAMBA_KOSOV_NA_PREHOD > 0, "SNEMKO_KEEP_BATCH: at least one chunk a pass");
// The slack a pass waits for: this part of the option's time, and at least
// HRAMBA_KOSOV_REZERVA_KOSOV chunk lengths (no more than the option's time).
constexpr uint32_t HRAMBA_KOSOV_REZERVA_DEL = 16;
constexpr uint32_t HRAMBA_KOSOV_REZERVA_KOSOV = 4;
// The most chunks a pass for room removes: a few, then free space is
// looked at again.
constexpr uint32_t HRAMBA_KOSOV_ZA_PROSTOR = 16;

// The front of a playlist that a pass cuts off.
struct hramba_rez {
  uint32_t kosov;      // how many chunk lines go
  size_t glava;        // the bytes of the header line
  size_t od;           // where the first line that stays begins
  int64_t zadnji;      // the number of the last chunk that goes, or -1
  int64_t ostane;      // the number of the first chunk that stays, or -1 when not in the text
  int64_t ostane_cas;  // the time in its name, or -1
};

// Of the playlist's first bytes t (vse: the whole file), the chunks due: the
// lines from the front whose time is below meja, at most najvec, none
// numbered above do_, never the file's last line. false when t is not a
// playlist of chunks named for k (its header line and chunk lines).
bool hramba_kosov_rez(std::string_view t, bool vse, const obdrzani *k, int64_t meja, uint32_t najvec,
                      int64_t do_, hramba_rez *r);

// The front of an HLS playlist that a pass cuts off: its header made anew.
struct hramba_hls_rez {
  char glava[512];      // the new header: the old one's lines, the sequences set anew
  size_t glava_n;       // its length
  size_t od;            // where what stays begins (the first segment that stays)
  uint32_t kosov;       // segments that go
  uint32_t prekinitev;  // discontinuities that go with them
};

// Of the HLS playlist's first bytes t, the segments of the chunks up to do_
// cut off from its front (a segment's lines from its tags to its name; only
// segments whole in t): #EXT-X-MEDIA-SEQUENCE grows by the segments that go
// (each segment keeps its media sequence number) and
// #EXT-X-DISCONTINUITY-SEQUENCE by the discontinuities that go with them;
// the header's other lines stay but for a playlist type (a playlist that
// loses its front is a live one). false when t does not begin as an HLS
// playlist's header with its media sequence, or a header's tag or a name
// not a chunk's of k stands among the segments read.
bool hramba_kosov_hls_rez(std::string_view t, const obdrzani *k, int64_t do_, hramba_hls_rez *r);

// Retention of a recording without pieces.
struct hramba_kosov {
  const char *e;                 // the recording's directory
  obdrzani k;                    // the chunk files' names (its extension); no chunks held
  uint32_t hramba;               // seconds a chunk stays behind the newest; 0: retention off
  uint32_t rezerva;              // seconds past due before a pass runs
  bool hls;                      // the HLS playlist follows the playlist
  bool shrani_mejo;              // --continue: the first chunk that stays is saved
  int64_t najnovejsi;            // the newest chunk's time (of its name); -1: none yet
  int64_t prvi_cas;              // the time of the first chunk listed; -1: to be read
  bool dolg;                     // the last pass removed its most: another follows
  uint64_t odstranjenih;         // chunks removed in this run
  uint64_t odstranjenih_bajtov;  // their bytes, for the metrics
  int64_t meja;                  // the first chunk that stays after the last pass; 0: no pass
};

// Retention for directory e, chunks of extension koncnica and length
// dolzina, for hramba seconds of --keep as the option gives them (hours of
// the product's clock); with hls the HLS playlist too, with shrani_mejo the
// first chunk that stays saved.
void hramba_kosov_zacni(hramba_kosov *h, const char *e, const char *koncnica, uint32_t hramba,
                        uint32_t dolzina, bool hls, bool shrani_mejo);

// Whether retention is on.
bool hramba_kosov_vkljucena(const hramba_kosov *h);

// The chunk named ime was listed: its time is the newest when it is.
void hramba_kosov_kos(hramba_kosov *h, const char *ime);

// After a chunk was listed: a pass, when one is due; none removes a chunk
// numbered above do_ (one not in the HLS playlist yet). The number removed.
uint32_t hramba_kosov_po_kosu(hramba_kosov *h, int64_t do_);

// A pass now: the chunks whose time is below meja (INT64_MAX: any but the
// last listed), at most najvec, none above do_. The number removed, or -1
// when the playlist could not be read or replaced (reported).
int64_t hramba_kosov_prehod(hramba_kosov *h, int64_t meja, uint32_t najvec, int64_t do_);

// Before a chunk: whether the file system has less free space than najmanj
// bytes (--min-free, 0: no bound) after the oldest chunks were removed to
// make room. Message 950 when it has, after message 1183 when no more
// chunks could go.
bool hramba_kosov_premalo(hramba_kosov *h, uint64_t najmanj, int64_t do_);

// The first chunk a continued recording in directory e keeps after
// retention, as its last pass saved it; 0 when none did (or what stands
// there is not that).
int64_t hramba_kosov_meja_beri(const char *e);
