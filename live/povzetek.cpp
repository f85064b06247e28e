// The live summary on standard output, written whole or reported.
#include "live/povzetek.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "live/porocila.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

// Prints the live record as "name: value" lines on standard output and turns a failed write into a
// status. The variants with a count of chunks only prepare the last line and share the one
// printing; the one for a continued recording first overwrites fields of the caller's record.
constexpr char PROC[] = "main";

}  // namespace

uint16_t povzetek(const rtv_zivo_meta *z, const char *dodatek) {
  const int n = printf(
      "program: %.12s\nsedanjost: %u\nprvi: %u\ndolzina: %u\ndiskrepanca: %u\n"
      "prenesenih_kosov_preteklost: %u\nprenesenih_kosov_prihodnost: %u\npreteklost: %u\n"
      "prihodnost: %u\nseznam_predvajanja_url: %s\nkazalo_url: %s\nkos_format: %s\napi_url: %s\n%s",
      z->program, z->sedanjost, z->prvi, z->dolzina, z->diskrepanca, z->prenesenih_kosov_preteklost,
      z->prenesenih_kosov_prihodnost, z->preteklost, z->prihodnost, z->seznam_predvajanja_url, z->kazalo_url,
      z->kos_format, z->api_url, dodatek);
  // printf may only fill the buffer, so a full disk can show first at the flush; ferror also
  // catches a failure of earlier output.
  if (n >= 0 && fflush(stdout) == 0 && ferror(stdout) == 0) return 0;
  diag(DIAG_NAPAKA, 927, "[NAPAKA] %s@%s:927 povzetka ni mogoče zapisati na standardni izhod: %s\n", PROC,
       SOURCE_NAME, strerror(errno));
  return ZIVO_DATOTEKA;
}

uint16_t povzetek_izgub(const rtv_zivo_meta *z, uint64_t izgubljenih) {
  // Sized by the largest 64-bit count, 20 digits, with the closing zero counted by sizeof, so the
  // line is never cut.
  char vrstica[sizeof("manjkajocih_kosov: 18446744073709551615\n")];
  snprintf(vrstica, sizeof(vrstica), "manjkajocih_kosov: %llu\n",
           static_cast<unsigned long long>(izgubljenih));
  return povzetek(z, vrstica);
}

uint16_t povzetek_posnetka(rtv_zivo_meta *z, const nadaljevanje *n) {
  uint32_t manjka = 0;
  char vrstica[sizeof("manjkajocih_kosov: 4294967295\n")];
  // The record keeps these values after the return: this run's own budgets and counts are gone
  // from it.
  z->sedanjost = n->plan.sedanjost;
  z->prvi = static_cast<uint32_t>(n->plan.prvi);
  z->preteklost = n->plan.preteklost;
  z->prihodnost = n->plan.prihodnost;
  nadaljevanje_steje(n, &z->prenesenih_kosov_preteklost, &z->prenesenih_kosov_prihodnost, &manjka);
  snprintf(vrstica, sizeof(vrstica), "manjkajocih_kosov: %u\n", manjka);
  return povzetek(z, vrstica);
}
