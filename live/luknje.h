// With --retry, the holes of a recording: chunks that answered 404 while
// the server had newer ones. They are named lost when skipped, and asked
// for again by their number once at each later read of the chunk playlist,
// for as long as the server may hold them (they are not below the oldest
// chunk that read lists); one that comes is kept and is no longer lost.
// They are held as ranges, at most IZPAD_LUKENJ of them (snemanje.h): a
// hole beyond those is lost without being asked for again.
#pragma once

#include <cstdint>

#include "live/snemanje.h"

// Chunk i, just skipped, is a hole.
void luknje_dodaj(snemanje *s, uint32_t i);

// The hole to ask for now, in this round of the last read, oldest first;
// -1 when there is none (the round is then over).
int64_t luknje_na_vrsti(snemanje *s);

// Hole h answered odziv (its file already kept, when it was a success): a
// hole that came, or one that answered 404 or 410 below the oldest chunk
// the playlist lists, is no longer asked for; the first came also leaves
// the chunks lost, said in a line. Any other answer ends the round (the
// server may be away): the holes are asked for again at the next read.
void luknje_odgovor(snemanje *s, uint32_t h, int32_t odziv);
