// One chunk attempt with its tries: the chunk file created and marked for
// the interruption, its address built, its body fetched into it, the file
// closed; and under --retry, after a failure that may pass, the file gone,
// a warning, a wait and the next try. The serial loops and a job of the
// past loop call the same procedure; what differs between them is the
// small context below.
#pragma once

#include <cstdint>

#include "live/snemanje.h"
#include "live/ustavitev.h"
#include "transport/http.h"

// Where one chunk's attempts run. The recording itself is only read (a job
// runs beside the main thread); what an attempt writes is its own: the slot,
// the buffers, the tries, and the one figure the jobs count together (the
// tries again, an atomic in the record's metrics). Its lines go where its thread's go: to
// standard error, or for a job into the lines it keeps (transport/diag.h).
struct kos_okolje {
  unsigned mesto;           // the interruption's slot: 0 the main thread's, else a job's
  char *pot;                // the chunk file's path (FN_SIZE bytes)
  char *fn;                 // the address buffer (FN_SIZE bytes)
  http_prepared *priprava;  // the connection prepared for the first request, or null
  snemanje *glavni;         // the main thread's record, whose status line follows the chunk as it
                            // arrives and whose metrics tell a wait; null in a job
  ponavljanje *p;           // the chunk's tries: the record's on the main thread, a job's own
  ustavitev *ustavi;        // the jobs' stop, which ends the waits and the tries; null: none
  uint64_t bajtov;          // after the attempts: the last try's file size
};

// The context of the main thread's own chunk: slot 0, the record's path,
// name buffer and tries, the status line, no prepared connection, no stop.
kos_okolje kos_glavni(snemanje *s);

// Chunk i with its tries, until one does not call for another (without
// --retry just one). The last try's file stays marked in its slot: the
// caller keeps or drops the chunk. 0 with the last HTTP result in *odziv (0
// when the stop came before any request), or 5 when the file could not be
// created or written (it is then gone).
uint16_t kos_dobi(const snemanje *s, uint32_t i, kos_okolje *o, int32_t *odziv);

// Waits sekund seconds for chunk i: a job's wait ends at its stop; the main
// thread's goes a second at a time on a terminal, saying which chunk is
// awaited and for how much longer, and is one sleep elsewhere. Whether the
// stop ended it.
bool kos_cakaj(const snemanje *s, const kos_okolje *o, uint32_t i, uint32_t sekund);

// The one place where a chunk's tries begin afresh: p holds chunk i's, none
// spent yet, razresen saying whether the stream was resolved again for it.
void ponavljanje_zacni(ponavljanje *p, uint32_t i, bool razresen);
