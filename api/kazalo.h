// Reading the chunk playlist again during a recording: which chunks of the
// address pattern it lists now, and whether the stream has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

// Results of rtv_kazalo_beri.
enum rtv_kazalo_rezultat : int {
  KAZALO_OK = 0,      /* 0: the playlist was read */
  KAZALO_ZAHTEVA = 1, /* 1: the request failed (or no memory) */
};

// What the chunk playlist lists, as seen from chunk i.
struct rtv_kazalo {
  bool konec;            // it carries #EXT-X-ENDLIST: no chunk will follow
  bool navede_kos;       // it lists chunk i
  uint32_t kosov;        // the chunk lines that match the address pattern
  uint32_t najstarejsi;  // the oldest of them (when kosov > 0)
  uint32_t najnovejsi;   // the newest of them (when kosov > 0)
};

// Asks for m->kazalo_url and walks its chunk lines: a line counts as chunk
// N when its last path segment (as the resolution matches them) matches
// the file-name part of m->kos_format with N in place of the placeholder. Returns a rtv_kazalo_rezultat; *k is filled on KAZALO_OK.
int rtv_kazalo_beri(const rtv_zivo_meta *m, uint32_t i, rtv_kazalo *k);

// What the chunk playlist text of n bytes (a zero byte behind them) lists
// as seen from chunk i, its chunk lines matched against the pattern's
// file-name part ime (null: none matches): the reading rtv_kazalo_beri makes
// of the text it asked for, into *k (emptied first). The text is unchanged
// afterwards.
void rtv_kazalo_v_besedilu(char *besedilo, uint64_t n, const char *ime, uint32_t i, rtv_kazalo *k);

// What the chunk playlist says of one chunk it lists: the text of its
// #EXTINF duration and of the #EXT-X-PROGRAM-DATE-TIME before it, each as
// it stands (blanks around it taken off), or empty when there is none or it
// is longer than its field holds.
constexpr size_t KAZALO_TRAJANJE = 16;
constexpr size_t KAZALO_URA = 40;
struct rtv_kazalo_kos {
  uint32_t stevilka;
  char trajanje[KAZALO_TRAJANJE];
  char ura[KAZALO_URA];
};

// The chunks a chunk playlist lists, in its order.
struct rtv_kazalo_kosi {
  rtv_kazalo_kos *v;
  size_t n;
  size_t prostor;
};

// The chunks of the chunk playlist text of n bytes (its lines ended by a
// line feed, a carriage return before it taken off) whose line's last path
// segment matches the pattern's file-name part ime, into *k (emptied
// first). A #EXTINF or #EXT-X-PROGRAM-DATE-TIME line applies to the chunk
// line that follows it. 0, or -1 when memory ran out.
int rtv_kazalo_kosi_v_besedilu(const char *besedilo, size_t n, const char *ime, rtv_kazalo_kosi *k);

// Asks for m->kazalo_url and gives its chunks as rtv_kazalo_kosi_v_besedilu
// does. A rtv_kazalo_rezultat.
int rtv_kazalo_kosi_beri(const rtv_zivo_meta *m, rtv_kazalo_kosi *k);

// Frees the chunks; also a zeroed rtv_kazalo_kosi.
void rtv_kazalo_kosi_sprosti(rtv_kazalo_kosi *k);
