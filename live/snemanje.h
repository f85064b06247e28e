// The record of one live recording: everything the recorder's rooms share
// about it, from its arguments to its files, held by the spine
// (live/live_recorder.cpp) for the length of the recording. Each part and
// the rooms that write it (every room may read what it is handed):
//
//   snemanje
//   ├── z, fn          the live record (the stream, the budgets and the
//   │                  summary's counts) and main's name buffer: the spine
//   │                  (arguments, counts); a new resolution swaps the
//   │                  addresses in (obnova)
//   ├── kanal, e, koncnica   what is recorded and where: the spine; the
//   │                  extension again after a new resolution (obnova)
//   ├── ponovi, poslov, vljudno, sinhroniziraj, najmanj_prostora   the
//   │                  options that apply to it: the spine, once
//   ├── prihodnji, koncan    the future loop's place and the stream's end:
//   │                  the spine's future loop, and obnova (chunks expired,
//   │                  a hole, the end)
//   ├── na_vrsti_ns, zgresen  --polite, --retry: vljudno
//   ├── kos, p, vrstica      the main thread's chunk under way: its path
//   │                  (poskus, or a job's path copied at its turn:
//   │                  vzporedno), its tries (poskus, obnova), the status
//   │                  line's text (snemanje_opisi)
//   ├── popis          the listing of the chunks kept: popis and the rooms
//   │                  behind it (seznam; nadaljevanje, obdrzani, nacrt, hls)
//   ├── prekinitev     what the interruption's handler reaches (the slots,
//   │                  the hand-overs, the dispositions): prekinitev, called
//   │                  by poskus, vzporedno, seznam, nadaljevanje, metrike
//   ├── izpad          --retry through outages: obnova; its holes: luknje
//   ├── posli          the past loop's jobs while they run: vzporedno; the
//   │                  jobs see the record only as const (live/poskus.h)
//   ├── metrike        the recording's figures and --metrics' file: metrike,
//   │                  the spine's counts, and the jobs' one atomic count
//   └── zdravje        the progress line's last figures (--quiet) and the
//                      service manager's status: zdravje, from the main
//                      thread's loop and waits (poskus, vljudno)
#pragma once

#include <cstdint>

#include "api/kazalo.h"
#include "api/records.h"
#include "live/metrike.h"
#include "live/popis.h"
#include "live/porocila.h"
#include "live/prekinitev.h"
#include "live/zdravje.h"

struct vzporedno;

// With --retry N, one chunk's tries: its tries and waits, and whether the
// stream was resolved again for it.
// Made fresh by ponavljanje_zacni alone (live/poskus.h).
struct ponavljanje {
  uint32_t kos;      // the chunk it is for
  bool velja;        // it holds that chunk's tries (else the next attempt begins afresh)
  uint32_t zapored;  // its tries in a row that failed for a passing reason
  uint32_t cakaj;    // the wait before its next try, in seconds
  bool razresen;     // the stream was resolved again for it
  bool sveze;        // that resolution succeeded and nothing but a refusal came since:
                     // a 403 or 410 now lasts
};

// A run of chunks lost, first and last.
struct izgubljeni_razpon {
  uint32_t od;
  uint32_t do_;
};

// The ranges of holes followed at most: chunks that answered 404 while the
// server had newer ones, asked for again while it may still hold them.
constexpr size_t IZPAD_LUKENJ = 16;

// With --retry (and --polite), what the recording keeps through outages:
// the last read of the chunk playlist and what it said, the stream last
// resolved again, the chunks lost as ranges in the order they were lost,
// for the lines before the summary, and the holes still asked for.
struct izpad_stanje {
  uint64_t kazalo_ns;         // the monotonic ns at which the last read of the chunk playlist began, or 0
  bool kazalo_spremenjeno;    // that read found the playlist other than the read before it
  rtv_kazalo kazalo;          // what the last read that succeeded found (kosov 0: none yet)
  uint32_t najnovejsi;        // the newest chunk the server is known to have had
  uint32_t okno;              // the seconds the chunk playlist lists (its chunks times their length)
  int64_t razresen_ob;        // the monotonic second of the last new resolution, or -1
  izgubljeni_razpon *izgube;  // the ranges lost, on the heap, or null
  size_t izgub;               // ranges in izgube
  size_t izgub_prostora;      // their room
  uint64_t izgubljenih;       // chunks lost in all
  // The holes still asked for, ascending, and how many ranges they are.
  izgubljeni_razpon luknje[IZPAD_LUKENJ];
  size_t lukenj;
  bool luknje_krog;       // a read of the chunk playlist has come: each hole is to be asked once
  int64_t luknja_zadnja;  // in that round, the last hole asked (-1: none yet)
  uint32_t luknje_pod;    // holes below this chunk (the oldest that round's read listed) that
                          // answer 404 are lost for good
};

struct snemanje {
  rtv_zivo_meta *z;  // the live record: the stream, the newest chunk, the budgets and the counts
  char *fn;          // main's name buffer, where the main thread builds chunk addresses
  char kanal[sizeof(rtv_zivo_meta::program) + 1];  // the channel name, terminated
  const char *e;                                   // the directory
  char koncnica[FN_SIZE];                          // the chunk files' extension, terminated
  uint32_t ponovi;                                 // --retry N: tries again a chunk may get; 0: none
  unsigned poslov;                                 // --jobs: past chunks at once, 1 or more
  bool vljudno;                                    // --polite: a future chunk is asked for when it is due
  bool sinhroniziraj;         // --continue: a chunk's file is synced to disk before its line
  uint64_t najmanj_prostora;  // --min-free: bytes the file system keeps free; 0: no bound
  uint32_t prihodnji;         // the future chunk under way
  bool koncan;                // the stream has ended: the future loop ends as at its budget
  bool prestevilcen;     // it was renumbered backwards (live/prestevilcenje.h): status 4 after the summary
  uint64_t na_vrsti_ns;  // --polite, --retry: the monotonic time at which the future chunk is due
  bool zgresen;          // --polite, --retry: the future chunk was asked for before it was there
  char kos[FN_SIZE];     // the path of the chunk file of the attempt in turn
  ponavljanje p;         // the tries of the main thread's chunk under way
  char vrstica[160];     // the status line's text before the chunk's own figures
  popis_kosov popis;     // what lists the chunks kept: the playlist, or the list with the plan
  prekinitev_stanje prekinitev;
  izpad_stanje izpad;        // with --retry, what outlasts an outage
  vzporedno *posli;          // the past loop's jobs while they run, else null
  metrike_snemanja metrike;  // the recording's figures, and with --metrics its file
  zdravje_stanje zdravje;    // the service manager's pings and status, the progress line (--quiet)
};

// The stream's addresses, chunk length and newest chunk, and the chunk
// files' extension. 0, or 4 (reported).
uint16_t snemanje_razresi(snemanje *s);

// The chunk files' extension, from the pattern the record holds now.
void snemanje_koncnica(snemanje *s);

// The status line's account of the recording so far, into s->vrstica.
void snemanje_opisi(snemanje *s);

// The chunk length as the bound of a wait: at least a second.
uint32_t snemanje_dolzina(const snemanje *s);

// The longest wait between two tries of a chunk out of reach: a quarter of
// the seconds the chunk playlist lists, so that a server back within its
// window is asked again before the chunks it still lists leave it; at
// least a second, at most ODZIV_CAKAJ_NAJVEC.
uint32_t snemanje_cakaj_najvec(const snemanje *s);

// The outage state as a recording begins: nothing read, resolved or lost
// yet; and its end, which frees the ranges lost.
void snemanje_izpad_zacni(snemanje *s);
void snemanje_izpad_koncaj(snemanje *s);

// Chunks od to do_ (od <= do_) lost: added to the ranges, a range that goes
// on from the last one joining it. 0, or -1 without memory (they are then
// counted but not named).
int snemanje_izgube_dodaj(snemanje *s, uint32_t od, uint32_t do_);

// With chunks lost, one warning a range and one with their number, the last
// lines before the summary.
void snemanje_izgube_izpisi(const snemanje *s);
