// --polite: the future loop asks for a chunk when it is due, a chunk length
// after the chunk before it appeared, instead of at once. When it appeared
// is known from the chunk playlist (for the first future chunk: the newest
// listed has just been seen) or from the answers: a chunk kept after a 404
// appeared when it was asked for, else when it was due. Without --polite
// the loop does not wait for it; under --retry the due time is kept all the
// same (a chunk there at its first ask appeared by then), so that the chunk
// playlist is read again only for a chunk late (live/obnova.h). With
// neither option none of this changes anything.
#pragma once

#include <cstdint>

#include "live/snemanje.h"

// The newest chunk has just been seen in the chunk playlist, so the one
// after it is due a chunk length from now.
void vljudno_zacni(snemanje *s);

// Waits until the future chunk is due; at once when its time has come (a
// loop that fell behind catches up without waiting).
void vljudno_pocakaj(snemanje *s);

// Whether the future chunk's due time has come: a 404 from then on says it
// is late.
bool vljudno_na_vrsti(const snemanje *s);

// The wait in whole seconds after a 404 of the future chunk: up to its due
// time while it is not yet due (at least one second, at most a chunk
// length), so that it is asked for again when it is due; cakaj once it is.
uint32_t vljudno_do_vrste(const snemanje *s, uint32_t cakaj);

// After the answer odziv to future chunk kos, asked for at vprasan_ns (the
// monotonic clock): a 404 says the chunk was asked for before it was there;
// once the loop has moved past kos, the next chunk is due a chunk length
// after kos appeared.
void vljudno_po(snemanje *s, uint32_t kos, int32_t odziv, uint64_t vprasan_ns);
