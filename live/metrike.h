// --metrics FILE: a live recording's health for a monitoring system. After
// each chunk kept, when the recording starts to wait for an overdue chunk,
// and at the end, FILE is replaced as a whole (a new file beside it, synced,
// renamed over it) with the recording's figures in the text format that
// Prometheus reads (and node_exporter's textfile collector): one write, one
// sync and one rename at most per chunk.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

// The longest channel name a label carries, as the live record keeps it.
constexpr size_t METRIKE_KANAL = 12;

// The most bytes of the file's text.
constexpr size_t METRIKE_BESEDILO = 4096;

// What the file tells, in the order of its states' labels.
enum metrike_stanje : unsigned {
  METRIKE_SNEMA = 0,  /* 0: "recording" */
  METRIKE_CAKA = 1,   /* 1: "waiting": the chunk under way is overdue */
  METRIKE_KONEC = 2,  /* 2: "ended" */
};

// One recording's figures, counted from this run's start whether or not it
// has a file, and the file.
struct metrike_snemanja {
  const char *pot;      // FILE, or null: no file is written
  const char *kanal;    // the channel, the samples' label (at most METRIKE_KANAL bytes)
  const uint64_t *izpad_izgubljenih;  // the chunks the future loop lost (the outage state's count), or null
  char novo[PATH_MAX];  // the new file beside it: FILE and ".novo"
  uint32_t kosov;                       // chunks kept (on disk and listed)
  uint32_t izgubljenih;                 // with --continue, the plan's older chunks gone from the
                                        // server (those lost in the future loop: s->izpad)
  // Tries again after a failure that may pass, the jobs' too: the one figure
  // that attempts count while they only read the recording, so mutable.
  mutable std::atomic<uint32_t> ponovljenih;
  uint32_t razresitev;                  // resolutions of the stream, the first included
  uint64_t bajtov;                      // bytes of the chunks kept
  uint32_t zadnji;                      // the newest chunk kept (by number)
  int64_t zadnji_cas;                   // when it was kept, seconds since the epoch; 0: none yet
  int64_t zadnji_mono;                  // the monotonic second of the last chunk kept, or the start
  const char *mapa;                     // the recording's directory, once metrike_mapa named it
  uint64_t mapa_zacetek;                // the bytes of its files as the run began
  const uint64_t *odstranjeno;          // bytes retention removed since (live/hramba.h), or null
  uint64_t prostih;                     // its file system's free bytes at the last replacement
  metrike_stanje stanje;
  bool opozorjeno;                      // a failed replacement was reported (once a run)
  char koncno[METRIKE_BESEDILO];        // the text with the state "ended", for an interruption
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

// Chunk i was kept; its file is at pot. Counted, and the file replaced.
void metrike_kos(metrike_snemanja *m, uint32_t i, const char *pot);

// The main thread waits for a chunk: once the last chunk kept is more than
// two chunk lengths (of dolzina seconds) old, the state becomes "waiting"
// (one replacement).
void metrike_caka(metrike_snemanja *m, uint32_t dolzina);

// The recording is over, however it ended: the state "ended". (An
// interruption leaves that state too, live/prekinitev.h.)
void metrike_konec(metrike_snemanja *m);
