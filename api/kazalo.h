// Reading the chunk playlist again during a recording: which chunks of the
// address pattern it lists now, and whether the stream has ended.
#pragma once

#include <cstdint>

#include "api/records.h"

// Results of rtv_kazalo_beri.
enum rtv_kazalo_rezultat : int {
  KAZALO_OK = 0,        /* 0: the playlist was read */
  KAZALO_ZAHTEVA = 1,   /* 1: the request failed (or no memory) */
};

// What the chunk playlist lists, as seen from chunk i.
struct rtv_kazalo {
  bool konec;           // it carries #EXT-X-ENDLIST: no chunk will follow
  bool navede_kos;      // it lists chunk i
  uint32_t kosov;       // the chunk lines that match the address pattern
  uint32_t najstarejsi; // the oldest of them (when kosov > 0)
  uint32_t najnovejsi;  // the newest of them (when kosov > 0)
};

// Asks for m->kazalo_url and walks its chunk lines: a line counts as chunk
// N when its last path segment (as the resolution matches them) matches
// the file-name part of m->kos_format with N in place of the placeholder. Returns a rtv_kazalo_rezultat; *k is filled on KAZALO_OK.
int rtv_kazalo_beri(const rtv_zivo_meta *m, uint32_t i, rtv_kazalo *k);
