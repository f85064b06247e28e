// Filling the live record from the API and the stream's two playlists.
#pragma once

#include "api/records.h"

// Results of rtv_zivo_izpolni.
enum rtv_zivo_rezultat : int {
  ZIVO_OK = 0,             /* 0: every field is set */
  ZIVO_ZAHTEVA = 1,        /* 1: the API or the chunk playlist request failed */
  ZIVO_BREZ_SEKVENCE = 2,  /* 2: no media sequence tag */
  ZIVO_BREZ_SEDANJOSTI = 3 /* 3: no chunk line matched the pattern */
};

int rtv_zivo_izpolni(rtv_zivo_meta *m);
