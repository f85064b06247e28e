// A stream renumbered backwards while the future loop waits: its chunk
// playlist lists only chunks below the last one kept, so the chunk awaited
// may never come. Once it has been awaited for longer than three chunk
// lengths, the chunk playlist says so: a warning names the stream's newest
// chunk and the one awaited, and the recording ends with its summary and
// status 4. Under --retry the outage recovery reads the chunk playlist
// (live/obnova.h); under --polite alone this room reads it.
#pragma once

#include "api/kazalo.h"
#include "live/snemanje.h"

// Whether the chunk playlist k, read while future chunk s->prihodnji is
// awaited, lists only chunks below the last one kept. Then the warning, and
// the recording ends (s->koncan, s->prestevilcen).
bool prestevilcenje_presodi(snemanje *s, const rtv_kazalo &k);

// --polite without --retry: future chunk s->prihodnji answered 404 again.
// Once it has been awaited for longer than three chunk lengths, and then at
// most once every three chunk lengths, the chunk playlist is read and
// judged (prestevilcenje_presodi). Whether the recording ends.
bool prestevilcenje_po_404(snemanje *s);
