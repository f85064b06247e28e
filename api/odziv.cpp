// A response read into memory: the one way the fill procedures fetch a text,
// with the tries and waits of a failure that may pass.
#include "api/odziv.h"

#include <cstdlib>

#include <unistd.h>

#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"
#include "transport/sluzba.h"

namespace {

constexpr char PROC[] = "odziv_beri";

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

uint32_t odziv_cakanje(int32_t rezultat, uint32_t cakaj) {
  const uint32_t zelja = http_retry_after();
  if ((rezultat != 429 && rezultat != 503) || zelja == 0) return cakaj;
  return zelja < ODZIV_PO_ZELJI_NAJVEC ? zelja : ODZIV_PO_ZELJI_NAJVEC;
}

int odziv_odpri(odziv *o) {
  *o = {nullptr, nullptr, 0, 0};
  o->odgstream = open_memstream(&o->odg, &o->sizeloc);
  return o->odgstream != nullptr ? 0 : -1;
}

int32_t odziv_beri(odziv *o, char *url, char **odg, uint64_t *n) {
  int32_t rezultat = 0;
  uint32_t cakaj = 1;
  for (uint32_t poskus = 0;; poskus++) {
    // Every body of a fill procedure reaches memory here and nowhere else, so
    // here it gets the bounds of a body in memory: its size and its time.
    rewind(o->odgstream);
    rezultat = http_get_text(url, o->odgstream);
    if (poskus >= o->ponovi || !odziv_minljiv(rezultat)) break;
    const uint32_t cakanje = odziv_cakanje(rezultat, cakaj);
    http_opis opis;
    diag(DIAG_OPOZORILO, 440, "[OPOZORILO] %s@%s:440 zahteva %s: %s, poskusim znova čez %u s (%u/%u).\n",
         PROC, SOURCE_NAME, url, http_opisi(rezultat, &opis), cakanje, poskus + 1, o->ponovi);
    sluzba_spi(cakanje);  // pinging a watchdog, where there is one
    cakaj = odziv_naslednje_cakanje(cakaj, ODZIV_CAKAJ_NAJVEC);
  }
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
