// Recovery of the future loop under --retry: after a future chunk that was
// not kept, the stream resolved again (its address stopped working, or a
// passing failure outlasted its tries) or, for a chunk missing for long,
// the chunk playlist read again (the stream's end, chunks that expired).
// The future loop calls it at one point, after each chunk it did not keep.
#pragma once

#include <cstdint>

#include "cli/snemanje.h"

// What obnova did.
constexpr int OBNOVA_NIC = -1;  // nothing: the loop goes on as without --retry

// After future chunk s->prihodnji answered odziv and its file went: with
// --retry, what recovery the answer calls for. OBNOVA_NIC; 0 when the loop
// is to go on at once (the stream resolved again, the loop moved on past
// chunks that expired, or the stream has ended: s->koncan); or 1 when
// resolving again failed (reported).
int obnova(snemanje *s, int32_t odziv);
