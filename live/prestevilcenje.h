// A stream renumbered backwards while the future loop waits: its chunk
// playlist lists only chunks below the last one kept, so the chunk awaited
// will never come. When the future loop's recovery (live/obnova.h) reads
// the chunk playlist, under --retry and under --polite alone, it asks this
// room: a warning names the stream's newest chunk and the one awaited, and
// the recording ends with its summary and status 4.
#pragma once

#include "api/kazalo.h"
#include "live/snemanje.h"

// Whether the chunk playlist k, read while future chunk s->prihodnji is
// awaited, lists only chunks below the last one kept. Then the warning, and
// the recording ends (s->koncan, s->prestevilcen).
bool prestevilcenje_presodi(snemanje *s, const rtv_kazalo &k);
