#include "api/odziv.h"

#include <cstdlib>

#include "transport/http.h"

namespace {

// Ends the body just written with a zero byte and flushes it, so that the
// buffer holds it as one text. A rewound stream keeps the bytes of a longer
// earlier body behind the new one, so the zero byte is written, not assumed.
// 0, or -1 when memory ran out.
int zakljuci(odziv *o, uint64_t *n) {
  if (fputc('\0', o->odgstream) == EOF || fflush(o->odgstream) != 0) return -1;
  *n = o->sizeloc - 1;
  return 0;
}

}  // namespace

int odziv_odpri(odziv *o) {
  *o = {nullptr, nullptr, 0};
  o->odgstream = open_memstream(&o->odg, &o->sizeloc);
  return o->odgstream != nullptr ? 0 : -1;
}

int32_t odziv_beri(odziv *o, char *url, char **odg, uint64_t *n) {
  // Every body of a fill procedure reaches memory here and nowhere else, so
  // here it gets the bounds of a body in memory: its size and its time.
  rewind(o->odgstream);
  const int32_t rezultat = http_get_text(url, o->odgstream);
  *odg = zakljuci(o, n) == 0 ? o->odg : nullptr;
  return rezultat;
}

void odziv_zapri(odziv *o) {
  if (o->odgstream != nullptr) fclose(o->odgstream);
  o->odgstream = nullptr;
  free(o->odg);
  o->odg = nullptr;
  o->sizeloc = 0;
}
