// What the command line asks of a live recording besides its arguments: the
// recorder's own options, handed over by the front end in one small struct.
#pragma once

#include <cstdint>

// Without any option every field is 0, false or null, and a recording
// behaves exactly as one without options.
struct snemanje_nastavitve {
  uint32_t ponovi;            // --retry N: tries again a chunk may get; 0: none
  unsigned poslov;            // --jobs N: past chunks at once; 0 or 1: one at a time
  bool vljudno;               // --polite: a future chunk is asked for when it is due
  bool nadaljuj;              // -c, --continue: a recording that can be taken up again
  bool hls;                   // --hls: the recording's own HLS playlist
  const char *metrike;        // --metrics FILE, or null
  uint64_t najmanj_prostora;  // --min-free: bytes the file system keeps free; 0: no bound
  uint32_t razrez;            // --split: seconds of a piece (a divisor of a day in hours); 0: no pieces
  uint32_t hramba;            // --keep: seconds a piece is kept after its end; 0: for ever
};
