// A live recording with -c/--continue or --hls: the chunks kept are held in
// a list (live/obdrzani.h), the playlist on disk lists them, and with --hls
// the recording's HLS playlist (live/hls.h) follows it. Both files are only
// appended to while chunks come in order, so that a chunk costs the same at
// any length of the recording.
//
// The past loop finds its chunks newest first: they wait in memory (with
// --continue also in the file CAKAJOCI_IME, a line each, synced, so that a
// crash loses none) until the loop has ended, and then go into both files
// at once, ascending; a chunk below the ones the playlist lists already (a
// gap of an earlier run filled) makes the playlist replaced once, as a
// stream. The future loop's chunks are appended one by one. An
// interruption without --continue writes the past loop's chunks into the
// playlist (live/seznam.h); with --continue the file of waiting chunks
// keeps them for the next run.
//
// With --continue the first run into a directory saves the recording's plan
// (live/nacrt.h) before its first chunk; a later run reads the plan, the
// playlist and the waiting chunks back (each once), keeps the chunks listed
// and present, removes the attempts a crash cut short, and records the rest
// of the plan. A chunk's file is synced to disk before its line is
// written. Without either option nothing of this is used.
#pragma once

#include <cstdint>

#include "api/kazalo.h"
#include "api/records.h"
#include "live/hls.h"
#include "live/imena.h"
#include "live/nacrt.h"
#include "live/nastavitve.h"
#include "live/obdrzani.h"
#include "live/ostanki.h"
#include "live/seznam.h"
#include "live/zamenjava.h"

struct nadaljevanje {
  const char *e;              // the directory
  bool nadaljuj;              // --continue
  bool hls;                   // --hls
  uint64_t najmanj_prostora;  // --min-free, for the message of a full file system
  bool nadaljevano;           // the recording was begun by an earlier run
  bool preteklost;            // the past loop runs: the chunks it keeps wait in cakajoci
  uint32_t dolzina;           // the chunk length, for the HLS playlist
  nacrt plan;                 // the recording's plan; with --continue from its file
  obdrzani k;                 // the chunks kept, as ranges of numbers
  ostanki o;                  // chunk files of the plan on disk whose chunk the playlist does not list
  kos_vrsta cakajoci;         // chunks kept that wait for their line in the playlist or the HLS playlist
  int64_t seznam_zadnji;      // the last chunk the playlist file lists, or -1
  seznam_predvajanja sez;     // without --continue: the past loop's lines, for an interruption
  hls_datoteka hd;            // with --hls: the HLS playlist on disk
  // With --hls and without --continue, while the past loop runs and there
  // is no HLS playlist yet: what an interruption makes it of, its header
  // and the waiting chunks' lines ascending in spredaj[zacetek..prostor).
  char hls_glava[256];
  size_t hls_glava_n;
  char *spredaj;
  size_t spredaj_prostor;   // bytes allocated
  size_t spredaj_zacetek;   // where the first chunk's lines begin
  uint64_t spredaj_ciljno;  // the target duration of the chunks in it
  char hls_nova[FN_SIZE + sizeof(ZAMENJAVA_PRIPONA)];
  rtv_kazalo_kosi trajanja;  // with --hls: what the chunk playlist last said of its chunks
  // With --hls and --retry: the future chunks kept whose HLS lines wait
  // while a chunk before them is still followed as a hole, ascending; their
  // lines and the end line, which an interruption appends; the lowest
  // chunk followed as a hole (-1: none).
  kos_vrsta zadrzani;
  hls_besedilo zadrzani_konec;
  int64_t luknja_od;
  uint32_t manjka;      // chunks of the plan the server no longer had, named in this run
  bool hramba;          // --keep: the HLS playlist is a live one, whose first segments may go
  int64_t hramba_meja;  // retention removed the chunks below it: neither asked for nor lost; 0: none
};

// Whether the options call for it.
bool nadaljevanje_vkljuceno(const snemanje_nastavitve *o);

// After the stream's resolution (z) and before the first chunk, for the
// directory e, the chunk files' extension koncnica and the budgets in z:
// the plan saved or read and checked, the playlist (and with --hls the HLS
// playlist) read back and the unlisted chunk files found, all before any
// change; then the new files a crash left removed, with the twins of chunks
// listed whole, and the playlist and the HLS playlist written. 0, or 5
// after its message: a refusal (the directory then stays as it was) or a
// file that could not be written; ZIVO_POLNO when the file system was full.
uint16_t nadaljevanje_zacni(nadaljevanje *n, const char *e, const snemanje_nastavitve *o,
                            const rtv_zivo_meta *z, const char *koncnica);

// The chunk of the plan to record next going forward from chunk i: the
// oldest not kept from i up to do_ (and the plan's last), or -1 when there
// is none. A continued run takes its back-fill in this order, so that on a
// server that deletes its oldest chunks the oldest are asked for first.
int64_t nadaljevanje_naslednji(const nadaljevanje *n, int64_t i, int64_t do_);

// Whether chunk i is kept already, so that it is not asked for again.
bool nadaljevanje_ima(const nadaljevanje *n, uint32_t i);

// The chunk of the plan to record next going back from chunk i: the newest
// not kept from i down to the plan's first, or -1 when there is none.
int64_t nadaljevanje_prejsnji(const nadaljevanje *n, int64_t i);

// The chunk whose file is named ime (a chunk's playlist line; its file
// synced when --continue) is kept: in the past loop it waits (with
// --continue its line in the file of waiting chunks); after it, its line is
// appended to the playlist and its lines to the HLS playlist. With the
// signals held back. 0, or 5 after its message (the chunk is then not
// kept).
uint16_t nadaljevanje_obdrzi(nadaljevanje *n, const rtv_zivo_meta *z, const char *ime);

// The lowest chunk followed as a hole is od (-1: none): with --hls the
// future chunks kept below it that waited for it are appended to the HLS
// playlist, in order; those from it on wait. With the signals held back. 0,
// or 5 after its message.
uint16_t nadaljevanje_luknje_od(nadaljevanje *n, int64_t od);

// The chunks from od to do_ that are not kept are gone from the server:
// named in one warning as ranges, and counted.
void nadaljevanje_manjkajo(nadaljevanje *n, int64_t od, int64_t do_);

// The counts of the summary over the whole recording: the chunks kept up
// to the plan's newest chunk and those after it, and the chunks of the plan
// up to the last one the recording went past that are not kept.
void nadaljevanje_steje(const nadaljevanje *n, uint32_t *preteklost, uint32_t *prihodnost, uint32_t *manjka);

// The past loop has ended: the chunks that wait go into the playlist and
// the HLS playlist, ascending, and the file of waiting chunks goes. 0, or 5
// after its message.
uint16_t nadaljevanje_preteklost_koncana(nadaljevanje *n);

// The recording has ended: chunks still waiting are listed (when koncano),
// and the HLS playlist gets its end. Frees the state;
// also one only zeroed. 0, or 5 after its message.
uint16_t nadaljevanje_koncaj(nadaljevanje *n, bool koncano);
