#include "api/kazalo.h"

#include <cstring>

#include "api/odziv.h"
#include "api/zivo_internal.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "rtv_kazalo_beri";
constexpr char OZNAKA_KONEC[] = "#EXT-X-ENDLIST";

// One chunk line of number stevilka into *k.
void kos_dodaj(rtv_kazalo *k, uint32_t i, uint32_t stevilka) {
  if (k->kosov == 0 || stevilka < k->najstarejsi) k->najstarejsi = stevilka;
  if (k->kosov == 0 || stevilka > k->najnovejsi) k->najnovejsi = stevilka;
  if (stevilka == i) k->navede_kos = true;
  k->kosov++;
}

// Every chunk line of the text that matches the pattern's file-name part ime.
void kosi_v_besedilu(char *besedilo, uint64_t n, const char *ime, uint32_t i, rtv_kazalo *k) {
  zivo_notranje::vrstice v;
  zivo_notranje::vrstice_zacni(&v, besedilo, n);
  while (zivo_notranje::vrstice_naslednja(&v)) {
    uint32_t stevilka = 0;
    if (zivo_notranje::kos_ujemanje(ime, zivo_notranje::zadnji_del(v.vrstica), &stevilka) == zivo_notranje::KOS_DA)
      kos_dodaj(k, i, stevilka);
  }
  zivo_notranje::vrstice_koncaj(&v);
}

}  // namespace

int rtv_kazalo_beri(const rtv_zivo_meta *m, uint32_t i, rtv_kazalo *k) {
  int rezultat = KAZALO_ZAHTEVA;
  odziv o = {};
  char *odg = nullptr;  // the playlist as a text
  uint64_t n = 0;
  int32_t http_rezultat = 0;
  const char *ime = zivo_notranje::ime_kosa(m->kos_format);

  *k = {};
  if (odziv_odpri(&o) != 0) goto rtv_kazalo_beri_konec;
  http_rezultat = odziv_beri(&o, m->kazalo_url, &odg, &n);
  if (!http_uspeh(http_rezultat) || odg == nullptr) {
    diag(DIAG_OPOZORILO, 448, "[OPOZORILO] %s@%s:448 kazala kosov ni uspelo prebrati: odziv %d.\n",
         PROC, SOURCE_NAME, http_rezultat);
    goto rtv_kazalo_beri_konec;
  }
  k->konec = strstr(odg, OZNAKA_KONEC) != nullptr;
  if (ime != nullptr) kosi_v_besedilu(odg, n, ime, i, k);
  diag(DIAG_HROSC, 449, "[HROSC] %s@%s:449 kazalo: kosov %u, od %u do %u, konec %d\n", PROC,
       SOURCE_NAME, k->kosov, k->najstarejsi, k->najnovejsi, k->konec ? 1 : 0);
  rezultat = KAZALO_OK;

rtv_kazalo_beri_konec:
  odziv_zapri(&o);
  return rezultat;
}
