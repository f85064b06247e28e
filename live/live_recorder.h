// The live mode: record a channel into the past and the future.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "live/nastavitve.h"

// On a terminal the recording's progress shows on the status line. With
// --retry N (o->ponovi) a chunk that fails for a passing reason is tried
// again, a future chunk whose address stopped working makes the stream be
// resolved again, and one missing for long is looked up in the chunk
// playlist. o->poslov past chunks are fetched at once (0 or 1: one at a
// time). Returns the status: 0, 1, 4 or 5.
uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn, const snemanje_nastavitve *o);
