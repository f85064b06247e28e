// What the two playlists' targets share: the address a playlist was listed
// at, which its readers resolve its lines against.
#pragma once

#include <cstring>

#include "api/records.h"

// The address the playlist was listed at, from the input's first line when
// it is one (so that hostile bases are fuzzed too), else privzeti: into
// m->kazalo_url, which both playlists' readers resolve their lines against.
// 0, or -1 without memory.
inline int fuzz_kazalo_nastavi(rtv_zivo_meta *m, const char *besedilo, const char *privzeti) {
  constexpr char SHEMA[] = "http";
  if (strncmp(besedilo, SHEMA, sizeof(SHEMA) - 1) == 0)
    return besedilo_shrani(&m->kazalo_url, &m->kazalo_url_sizeof, besedilo, strcspn(besedilo, "\r\n"));
  return besedilo_shrani(&m->kazalo_url, &m->kazalo_url_sizeof, privzeti, strlen(privzeti));
}
