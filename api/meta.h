// Filling the show record from the broadcaster's media API.
#pragma once

#include "api/records.h"

// 0 when both requests succeeded (whether or not every key was found),
// otherwise the HTTP result of the request that failed (-1 when that result
// was 0).
int rtv_meta_izpolni(meta_oddaja *m);
