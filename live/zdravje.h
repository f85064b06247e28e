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

struct metrike_snemanja;
struct obdrzani;

// What the recording keeps of its health between two progress lines. Its
// figures are the recording's metrics (live/metrike.h), counted whether or
// not they have a file.
struct zdravje_stanje {
  metrike_snemanja *m;   // the recording's figures, and with --metrics its file
  bool tiho;             // --quiet: the progress line stands for the chunks' lines
  bool obdobno;          // a progress line or a metrics file to keep fresh: waits go in periods
  uint64_t vrstica_ns;   // the monotonic time of the last progress line, or the start
  uint32_t kosov;        // chunks kept at the last progress line
  uint64_t izgubljenih;  // chunks lost at the last progress line
};

// As the recording begins (its arguments read, its metrics m begun): the
// service manager's socket opened and the first period begun.
void zdravje_zacni(zdravje_stanje *h, metrike_snemanja *m);

// The stream was resolved the first time, its newest chunk sedanjost:
// READY=1, with a status text.
void zdravje_pripravljen(const zdravje_stanje *h, uint32_t sedanjost);

// The main thread is alive: the watchdog pinged; once a period the progress
// line (--quiet) and the metrics file replaced. When the next of them is due
// (monotonic), UINT64_MAX for none.
uint64_t zdravje_utrip(zdravje_stanje *h);

// With --continue, after the chunks on disk were read back into k: the
// count of chunks kept goes on from them (live/metrike.h).
void zdravje_nadaljuj(zdravje_stanje *h, const obdrzani *k);

// A chunk was kept (and counted by the metrics): the status text shows it.
void zdravje_kos(zdravje_stanje *h);

// The main thread's wait of sekund seconds, or until the monotonic time
// ob_ns: pings and periods go on through it.
void zdravje_spi(zdravje_stanje *h, uint32_t sekund);
void zdravje_spi_do(zdravje_stanje *h, uint64_t ob_ns);

// The recording is over: STOPPING=1, and the socket closed.
void zdravje_koncaj();
