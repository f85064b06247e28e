/*
 * Turns the outcomes of a live recording's steps into a numbered message and a status. The failure
 * functions print and return the status in one go, so a caller can pass it straight on, while 0
 * means carry on.
 */
#include "cli/snemanje.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/zivo.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

}  // namespace

uint16_t snemanje_ni_toka() {
  diag(DIAG_NAPAKA, 796, "[NAPAKA] %s@%s:796 Ni uspelo pridobiti metapodatkov pretoka.\n", PROC,
          SOURCE_NAME);
  return ZIVO_NI_TOKA;
}

uint16_t snemanje_razresi(snemanje *s) {
  if (rtv_zivo_izpolni(s->z) != ZIVO_OK) return snemanje_ni_toka();
  // Set only after the stream resolved; on failure the old value stays.
  s->koncnica = koncnica_naslova(s->z->kos_format);
  return 0;
}

// errno must still be that of the failed call, so nothing that can change it may run in between.
uint16_t snemanje_ne_ustvarim(const char *pot) {
  diag(DIAG_NAPAKA, 828, "[NAPAKA] %s@%s:828 ne morem ustvariti datoteke %s: %s\n", PROC, SOURCE_NAME,
          pot, strerror(errno));
  return ZIVO_DATOTEKA;
}

uint16_t snemanje_ne_zapisem(const char *pot) {
  diag(DIAG_NAPAKA, 829, "[NAPAKA] %s@%s:829 ne morem zapisati datoteke %s: %s\n", PROC, SOURCE_NAME,
          pot, strerror(errno));
  return ZIVO_DATOTEKA;
}

// Any result other than the two failures counts as success.
uint16_t snemanje_seznam(snemanje *s, int rezultat) {
  if (rezultat == SEZNAM_NE_USTVARIM) return snemanje_ne_ustvarim(s->seznam.pot);
  if (rezultat == SEZNAM_NE_ZAPISEM) return snemanje_ne_zapisem(s->seznam.pot);
  return 0;
}

uint16_t snemanje_kos_neuspel(int32_t odziv) {
  // The cast keeps the low 16 bits, so -1 prints as 65535.
  diag(DIAG_NAPAKA, 852, "[NAPAKA] %s@%s:852 strežnik odvrnil %u namesto 200/404.\n", PROC,
          SOURCE_NAME, static_cast<unsigned>(static_cast<uint16_t>(odziv)));
  return ZIVO_ODZIV;
}

// Seconds are nominal, count times chunk length: 10 chunks of 6 s give 60, multiplied in unsigned
// long long.
void snemanje_opisi(snemanje *s) {
  const rtv_zivo_meta *z = s->z;
  snprintf(s->vrstica, sizeof(s->vrstica),
           "pret. %u kosov/%llu s, prih. %u kosov/%llu s",
           z->prenesenih_kosov_preteklost,
           static_cast<unsigned long long>(z->prenesenih_kosov_preteklost) * z->dolzina,
           z->prenesenih_kosov_prihodnost,
           static_cast<unsigned long long>(z->prenesenih_kosov_prihodnost) * z->dolzina);
}

// A length of 0 becomes 1, so the result is never zero.
uint32_t snemanje_dolzina(const snemanje *s) { return s->z->dolzina > 0 ? s->z->dolzina : 1; }
