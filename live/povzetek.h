// The live summary on standard output: the live record's fields of the
// summary's names, in their order; with --continue told for the whole
// recording, all its runs together.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "live/nadaljevanje.h"

// The summary, and the lines dodatek after it, written whole or reported.
// 0, or 5.
uint16_t povzetek(const rtv_zivo_meta *z, const char *dodatek = "");

// With --retry: the summary and a line more with the chunks lost. 0, or 5.
uint16_t povzetek_izgub(const rtv_zivo_meta *z, uint64_t izgubljenih);

// With --continue: the plan's newest chunk and budgets, the chunks kept of
// each part, and a line more with the plan's chunks not kept. 0, or 5.
uint16_t povzetek_posnetka(rtv_zivo_meta *z, const nadaljevanje *n);
