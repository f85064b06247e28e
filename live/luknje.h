// With --retry, the holes of a recording: chunks that answered 404 while
// the server had newer ones. A hole is skipped, and asked for again by its
// number once at each later read of the chunk playlist, for as long as the
// server may hold it (it is not below the oldest chunk that read lists);
// one that comes is kept. A hole is lost only once it answers 404 or 410
// below the window, or when the recording ends with it still missing: it
// then joins the chunks lost (snemanje_izgube_dodaj). They are held as
// ranges, at most IZPAD_LUKENJ of them (snemanje.h): a hole beyond those is
// lost at once.
#pragma once

#include <cstdint>

#include "live/snemanje.h"

// Chunk i, just skipped, is a hole. Whether it is followed; false when its
// room is full (the caller counts it lost).
bool luknje_dodaj(snemanje *s, uint32_t i);

// The hole to ask for now, in this round of the last read, oldest first;
// -1 when there is none (the round is then over).
int64_t luknje_na_vrsti(snemanje *s);

// Hole h answered odziv (its file already kept, when it was a success): a
// hole that came is no longer followed (said in a line), one that answered
// 404 or 410 below the oldest chunk the playlist lists is lost. Any other
// answer ends the round (the server may be away): the holes are asked for
// again at the next read.
void luknje_odgovor(snemanje *s, uint32_t h, int32_t odziv);

// The lowest hole still followed, or -1 when there is none.
int64_t luknje_najnizja(const snemanje *s);

// The recording has ended: the holes still missing are lost.
void luknje_koncaj(snemanje *s);
