// Recovery of the future loop under --retry: after a future chunk that was
// not kept, the stream resolved again (its address stopped working, or a
// passing failure outlasted its tries), an outage outlasted step by step
// (waits, the chunk playlist read again, new resolutions, while the future
// budget lasts) or, for a chunk not there, the chunk playlist read again
// when it is due (the stream's end, newer chunks: the chunk
// under way is then lost and the loop goes on by number). With --polite
// alone, a chunk not there when due has the playlist read again for the
// stream's end. The future loop calls it at one point, after each chunk it
// did not keep.
#pragma once

#include <cstdint>

#include "live/snemanje.h"

// After the stream's resolution: the newest chunk and the seconds its
// chunk playlist listed, the first bounds of recovery.
void obnova_zacni(snemanje *s);

// With --retry and holes to ask for (live/luknje.h): the chunk playlist read
// again when it is due, which begins a round of asking for them.
void obnova_luknje(snemanje *s);

// What obnova did.
constexpr int OBNOVA_NIC = -1;  // nothing: the loop goes on as without --retry

// After future chunk s->prihodnji answered odziv and its file went: with
// --retry (or --polite, for the stream's end), what recovery the answer
// calls for. OBNOVA_NIC when there is
// none (a 404 waited for as without --retry, or an answer that ends the
// recording: one that cannot pass, or a 403 or 410 right after a successful
// new resolution); 0 when the loop is to go on at once (the chunk tried
// again after the stream was resolved again or an outage's wait, the loop
// moved on past chunks lost, or the stream has ended: s->koncan).
int obnova(snemanje *s, int32_t odziv);
