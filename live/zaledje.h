// A continued recording's back-fill (the past loop with --continue): a
// chunk of the plan counts as gone only when the server answers that it
// does not have it (404, 410). Under --retry a failure that may pass (no
// connection, a reset, a time-out, a 5xx, a 429) that outlasted the chunk's
// tries goes through an outage's waits, and the chunk is asked for again;
// an outage that outlasts its bound, or such a failure without --retry,
// ends the back-fill with no chunk named gone, so that a later run may
// still fetch them.
#pragma once

#include <cstdint>

#include "live/snemanje.h"

// After past chunk i answered *odziv (not a success) and its file went:
// under --retry, while the answer may pass and the outage lasts less than
// its bound, a warning, a wait and the chunk again, the last answer in
// *odziv. 0, or kos_dobi's 5 or ZIVO_POLNO.
uint16_t zaledje_izpad(snemanje *s, uint32_t i, int32_t *odziv);

// Whether an answer says that the server does not have the chunk.
bool zaledje_ni_kosa(int32_t odziv);
