// --metrics FILE: a live recording's health for a monitoring system. After
// each chunk kept, when the recording starts to wait for an overdue chunk,
// once a period while it waits (live/zdravje.h) and at the end, FILE is
// replaced as a whole (a new file beside it, synced, renamed over it) with
// the recording's figures in the text format that Prometheus reads (and
// node_exporter's textfile collector): one write, one sync and one rename at
// most per chunk or period. The time of each writing is in it, so that a
// file a killed run left shows stale; an end says why it came.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

// The longest channel name a label carries, as the live record keeps it.
constexpr size_t METRIKE_KANAL = 12;

// The most bytes of the file's text.
constexpr size_t METRIKE_BESEDILO = 4096;

// Why a recording ended, the label "reason" of the state "ended", in the
// order of its values.
enum metrike_razlog : unsigned {
  METRIKE_ZIVI = 0,     /* 0: it has not ended */
  METRIKE_PRORACUN = 1, /* 1: "budget": its budget or its plan's last chunk was reached */
  METRIKE_TOK = 2,      /* 2: "stream": the stream ended before that */
  METRIKE_DISK = 3,     /* 3: "disk": the file system was full (--min-free, or a chunk did not fit) */
  METRIKE_SIGNAL = 4,   /* 4: "signal": SIGINT or SIGTERM */
  METRIKE_NAPAKA = 5,   /* 5: "failure": any other end, with a status other than 0 */
};

// What the file tells, in the order of its states' labels.
enum metrike_stanje : unsigned {
  METRIKE_SNEMA = 0, /* 0: "recording" */
  METRIKE_CAKA = 1,  /* 1: "waiting": the chunk under way is overdue */
  METRIKE_KONEC = 2, /* 2: "ended" */
};

// One recording's figures, counted from this run's start whether or not it
// has a file (with --continue the chunks kept from the chunks on disk), and
// the file.
struct metrike_snemanja {
  const char *pot;                    // FILE, or null: no file is written
  const char *kanal;                  // the channel, the samples' label (at most METRIKE_KANAL bytes)
  const uint64_t *izpad_izgubljenih;  // the chunks the future loop lost (the outage state's count), or null
  char novo[PATH_MAX];                // the new file beside it: FILE, ".novo", the process id and novih
  unsigned novih;                     // names of the new file passed by because something stood there
  uint32_t kosov;                     // chunks kept (on disk and listed)
  uint32_t izgubljenih;               // with --continue, the plan's older chunks gone from the
                                      // server (those lost in the future loop: s->izpad)
  // Tries again after a failure that may pass, the jobs' too: the one figure
  // that attempts count while they only read the recording, so mutable.
  mutable std::atomic<uint32_t> ponovljenih;
  uint32_t razresitev;          // resolutions of the stream, the first included
  uint64_t bajtov;              // bytes of the chunks kept
  uint32_t zadnji;              // the newest chunk kept (by number)
  int64_t zadnji_cas;           // when it was kept, seconds since the epoch; 0: none yet
  int64_t zadnji_mono;          // the monotonic second of the last chunk kept, or the start
  const char *mapa;             // the recording's directory, once metrike_mapa named it
  uint64_t mapa_zacetek;        // the bytes of its files as the run began
  const uint64_t *odstranjeno;  // bytes retention removed since (live/hramba.h), or null
  uint64_t prostih;             // its file system's free bytes at the last replacement

  int64_t zacetek;       // when this run began, seconds since the epoch
  uint64_t zapisano_ns;  // the monotonic time of the last replacement
  metrike_stanje stanje;
  metrike_razlog razlog;          // with the state "ended": why
  bool opozorjeno;                // a failed replacement was reported (once a run)
  char koncno[METRIKE_BESEDILO];  // the text with the state "ended", for an interruption
};

// With --metrics the first file, before any chunk: the recording's state
// and no chunk yet. 0 (also without the option), or 5 when FILE cannot be
// written (message 952): a monitoring system would see nothing.
// The channel kanal labels the samples; *izpad_izgubljenih (when given) is
// read at each replacement as the chunks the future loop lost.
uint16_t metrike_zacni(metrike_snemanja *m, const char *pot, const char *kanal,
                       const uint64_t *izpad_izgubljenih);

// With --metrics: the recording's directory e, whose files' bytes are
// summed once now (its files and those of its subdirectories, the pieces)
// and then followed by the chunks kept, less *odstranjeno (when given)
// removed by retention; its file system's free bytes are read at each
// replacement.
void metrike_mapa(metrike_snemanja *m, const char *e, const uint64_t *odstranjeno);

// With --continue, after the chunks on disk were read back: kosov of them
// kept by earlier runs, the newest zadnji kept at zadnji_cas (seconds since
// the epoch). The count of chunks kept goes on from them.
void metrike_nadaljuj(metrike_snemanja *m, uint32_t kosov, uint32_t zadnji, int64_t zadnji_cas);

// Chunk i was kept; its file is at pot. Counted (also without a file), and
// the file replaced.
void metrike_kos(metrike_snemanja *m, uint32_t i, const char *pot);

// The file replaced when its last replacement is obdobje_ns or more old, so
// that it keeps showing a recording that waits as alive. When the next one
// is due (monotonic), or UINT64_MAX without a file.
uint64_t metrike_osvezi(metrike_snemanja *m, uint64_t obdobje_ns);

// The main thread waits for a chunk: once the last chunk kept is more than
// two chunk lengths (of dolzina seconds) old, the state becomes "waiting"
// (one replacement).
void metrike_caka(metrike_snemanja *m, uint32_t dolzina);

// Why a recording ended with status (0, or the recorder's status: 5 with
// polno when the file system was full), koncan when the stream ended.
metrike_razlog metrike_razlog_konca(uint16_t status, bool polno, bool koncan);

// The recording is over, however it ended: the state "ended" with its reason.
// (An interruption leaves that state too, with the reason "signal",
// live/prekinitev.h.)
void metrike_konec(metrike_snemanja *m, metrike_razlog razlog);
