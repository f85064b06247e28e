// --keep: retention of a recording cut into pieces (live/odseki.h). A pass
// removes whole pieces whose period ended longer ago than the option's time
// before the newest chunk kept (the recording's own clock, so a stream's
// dates rule it), the oldest first and at most HRAMBA_NA_PREHOD of them, so
// that a lowered setting never holds a chunk up for long: a pass that
// removed its most is followed by another after the next chunk. Passes run
// as the recording starts and whenever the open piece changes.
//
// With --min-free a file system that falls below the bound makes room: the
// oldest pieces go first, whatever their age, never the open one; only
// when none is left that may go does the recording end.
//
// Only what the recording can prove it wrote is removed: a directory named
// as its pieces are, holding nothing but chunk files of its extension, its
// playlist (and the new file of its replace, which a crash left) and its
// HLS playlist (regular files all). What retention removed
// is never counted or reported as lost.
#pragma once

#include <cstdint>

#include "live/odseki.h"

// The most pieces one pass removes.
constexpr unsigned HRAMBA_NA_PREHOD = 8;

// A pass, when one is due: the open piece changed since the last, or the
// last removed its most. The number of pieces removed.
unsigned hramba_po_kosu(odseki *d);

// A pass now. The number of pieces removed.
unsigned hramba_prehod(odseki *d);

// Before a chunk: whether the file system has less free space than najmanj
// bytes (--min-free, 0: no bound) after the oldest pieces were removed to
// make room (with --keep). Message 950 when it has, after message 1063 when
// pieces could not give it.
bool hramba_premalo(odseki *d, uint64_t najmanj);

// Piece ime of directory e removed, when it holds nothing but the
// recording's own files (chunk files of extension koncnica, the playlist
// and its replace's new file, the HLS playlist); its bytes into *bajtov. 0, or -1 (not removed, or not
// wholly: errno says why; EPERM for a file not of the recording).
int hramba_odstrani(const char *e, const char *ime, const char *koncnica, uint64_t *bajtov);
