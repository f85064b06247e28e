// Filling the show record from the broadcaster's media API.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "api/rtv_json.h"

// The length of a playback token as the API hands it out.
constexpr uint64_t JWT_DOLZINA = 44;

// 0 when both requests succeeded (whether or not every key was found),
// otherwise the HTTP result of the request that failed (-1 when that result
// was 0, and when the response stream or memory for a value could not be
// had). Each request that fails for a passing reason is tried up to ponovi
// more times (api/odziv.h).
int rtv_meta_izpolni(meta_oddaja *m, uint32_t ponovi = 0);

// The two passes over the responses that rtv_meta_izpolni makes, for a text
// odg of n bytes followed by a zero byte. odg is unchanged afterwards; s is
// the caller's scan state, its depth counter carried from one restricted
// search to the next. Both return 0, or -1 when memory for a value ran out.
//
// The metadata response: title, series, genres, description, duration,
// token, channel, dates, media type, thumbnail and subtitles.
int rtv_meta_metapodatki(meta_oddaja *m, char *odg, uint64_t n, rtv_json_stanje *s);
// The media response: the recording address, searched first inside the
// addaptiveMedia object, then anywhere, "http" before "https" each time.
int rtv_meta_posnetek(meta_oddaja *m, char *odg, uint64_t n, rtv_json_stanje *s);
