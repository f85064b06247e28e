// The four show modes: metadata file, recording, subtitles, thumbnail.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "cli/opcije.h"

// mode is the mode byte ('m', 'o', 'p' or 's', either case; any other byte
// selects the metadata mode, as 'm' does). The show ID is set in m. On a
// terminal a download shows its progress. With --retry N (o->ponovi) the two
// API requests and the download are tried again after a passing failure.
// Returns the status: 0, 4, 5 or 6.
uint16_t izhod_oddaje(char mode, int argc, char **argv, meta_oddaja *m, char *fn, const opcije *o);
