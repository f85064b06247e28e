// The record of one recording: the resolution step, the status line's
// account, the outage state's ranges of chunks lost.
#include "live/snemanje.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/odziv.h"
#include "api/zivo.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// The longest chunk length a stream may declare, in seconds: an hour. A
// length of 0 would walk the past down to chunk 0 and never end the
// future; one far longer, a wait of as many seconds.
constexpr uint32_t DOLZINA_NAJVEC = 3600;

// The room for ranges lost that the first loss makes.
constexpr size_t IZGUBE_ZACETNO = 8;

}  // namespace

uint16_t snemanje_razresi(snemanje *s) {
  // After the first resolution, the recording goes on whatever this one gives.
  if (rtv_zivo_izpolni(s->z, s->ponovi) != ZIVO_OK) return porocilo_ni_toka();
  s->metrike.razresitev++;
  if (s->z->dolzina == 0 || s->z->dolzina > DOLZINA_NAJVEC) {
    diag(DIAG_NAPAKA, 1150,
         "[NAPAKA] %s@%s:1150 pretok navaja kose po %u s, dovoljeno je od 1 do %u s: takega pretoka ne "
         "snemam.\n",
         PROC, SOURCE_NAME, s->z->dolzina, DOLZINA_NAJVEC);
    return ZIVO_NI_TOKA;
  }
  snemanje_koncnica(s);
  return 0;
}

void snemanje_koncnica(snemanje *s) {
  // The extension ends where the address's query does: it is no part of a
  // file's name. The pattern is shorter than the buffer (it was checked).
  const char *od = nullptr;
  size_t n = zivo_koncnica_kosa(s->z->kos_format, &od);
  if (n >= sizeof(s->koncnica)) n = 0;
  memcpy(s->koncnica, od, n);
  s->koncnica[n] = '\0';
}

void snemanje_opisi(snemanje *s) {
  const rtv_zivo_meta *z = s->z;
  snprintf(s->vrstica, sizeof(s->vrstica), "pret. %u kosov/%llu s, prih. %u kosov/%llu s",
           z->prenesenih_kosov_preteklost,
           static_cast<unsigned long long>(z->prenesenih_kosov_preteklost) * z->dolzina,
           z->prenesenih_kosov_prihodnost,
           static_cast<unsigned long long>(z->prenesenih_kosov_prihodnost) * z->dolzina);
}

uint32_t snemanje_dolzina(const snemanje *s) { return s->z->dolzina > 0 ? s->z->dolzina : 1; }

uint32_t snemanje_cakaj_najvec(const snemanje *s) {
  const uint32_t cetrt = s->izpad.okno / 4;
  if (cetrt < 1) return 1;
  return cetrt < ODZIV_CAKAJ_NAJVEC ? cetrt : ODZIV_CAKAJ_NAJVEC;
}

int snemanje_izgube_dodaj(snemanje *s, uint32_t od, uint32_t do_) {
  izpad_stanje *iz = &s->izpad;
  iz->izgubljenih += static_cast<uint64_t>(do_ - od) + 1;
  // A range that goes on from the last one joins it.
  if (iz->izgub > 0 && iz->izgube[iz->izgub - 1].do_ + 1 == od) {
    iz->izgube[iz->izgub - 1].do_ = do_;
    return 0;
  }
  if (!tabela_rezerviraj(&iz->izgube, &iz->izgub_prostora, iz->izgub, IZGUBE_ZACETNO)) return -1;
  iz->izgube[iz->izgub++] = {od, do_};
  return 0;
}

void snemanje_izgube_izpisi(const snemanje *s) {
  const izpad_stanje *iz = &s->izpad;
  if (iz->izgubljenih == 0) return;
  for (size_t k = 0; k < iz->izgub; k++)
    diag(DIAG_OPOZORILO, 975, "[OPOZORILO] %s@%s:975 izgubljeni kosi %u do %u\n", PROC, SOURCE_NAME,
         iz->izgube[k].od, iz->izgube[k].do_);
  diag(DIAG_OPOZORILO, 977, "[OPOZORILO] %s@%s:977 izgubljenih kosov: %llu\n", PROC, SOURCE_NAME,
       static_cast<unsigned long long>(iz->izgubljenih));
}

void snemanje_izpad_zacni(snemanje *s) {
  s->izpad = {};
  s->izpad.razresen_ob = -1;
  s->izpad.luknja_zadnja = -1;
}

void snemanje_izpad_koncaj(snemanje *s) {
  free(s->izpad.izgube);
  snemanje_izpad_zacni(s);
}
