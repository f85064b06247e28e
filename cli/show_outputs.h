// The four show modes: metadata file, recording, subtitles, thumbnail.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "cli/progress.h"

// The output name buffer that main hands to the mode steps.
constexpr size_t FN_SIZE = 420;

// mode is the mode byte ('m', 'o', 'p' or 's', either case). The show ID is
// set in m. A download shows its progress on t (null: none). Returns the
// status: 0, 4, 5 or 6.
uint16_t izhod_oddaje(char mode, int argc, char **argv, meta_oddaja *m, char *fn, terminal *t);
