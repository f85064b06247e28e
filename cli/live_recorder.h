// The live mode: record a channel into the past and the future.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "cli/korak.h"

// On a terminal the recording's progress shows on the status line. Returns
// the status: 0, 1, 4 or 5.
uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn);
