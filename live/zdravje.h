// A recording's health as it goes: the service manager told that it is
// ready, pinged from the main thread's loop and waits, and shown the newest
// chunk (transport/sluzba.h); under --quiet a progress line at most once a
// period in place of a line for each chunk; with --metrics the file
// replaced at least once a period while the recording waits, so that a file
// that stops changing tells of a process that stopped. Without the service
// manager, --quiet and --metrics none of it writes or waits differently.
#pragma once

#include <cstdint>

// The period of the progress line and of the metrics file's refresh, in
// seconds: a build setting, shorter in the tests' build.
#ifndef SNEMKO_PROGRESS_EVERY
#define SNEMKO_PROGRESS_EVERY 60
#endif
constexpr uint32_t ZDRAVJE_OBDOBJE = SNEMKO_PROGRESS_EVERY;
static_assert(ZDRAVJE_OBDOBJE > 0, "SNEMKO_PROGRESS_EVERY must be at least one second");

struct snemanje;

// What the recording keeps of its health between two progress lines.
struct zdravje_stanje {
  bool tiho;              // --quiet: the progress line stands for the chunks' lines
  bool obdobno;           // a progress line or a metrics file to keep fresh: waits go in periods
  uint64_t vrstica_ns;    // the monotonic time of the last progress line, or the start
  uint32_t kosov;         // chunks kept at the last progress line
  uint64_t izgubljenih;   // chunks lost at the last progress line
};

// As the recording begins (its arguments read, its metrics file begun):
// the service manager's socket opened and the first period begun.
void zdravje_zacni(snemanje *s);

// The stream was resolved the first time: READY=1, with a status text.
void zdravje_pripravljen(const snemanje *s);

// The main thread is alive: the watchdog pinged; once a period the progress
// line (--quiet) and the metrics file replaced. When the next of them is due
// (monotonic), UINT64_MAX for none.
uint64_t zdravje_utrip(snemanje *s);

// With --continue, after the chunks on disk were read back into s->nad:
// the count of chunks kept goes on from them (live/metrike.h).
void zdravje_nadaljuj(snemanje *s);

// A chunk was kept (and counted by the metrics): the status text shows it.
void zdravje_kos(snemanje *s);

// The main thread's wait of sekund seconds, or until the monotonic time
// ob_ns: pings and periods go on through it.
void zdravje_spi(snemanje *s, uint32_t sekund);
void zdravje_spi_do(snemanje *s, uint64_t ob_ns);

// The recording is over: STOPPING=1, and the socket closed.
void zdravje_koncaj();
