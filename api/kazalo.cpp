// The chunk playlist read again during a recording: the chunks it lists,
// the stream's end, each chunk's duration and program date and time.
#include "api/kazalo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/odziv.h"
#include "api/zivo_internal.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "rtv_kazalo_beri";
constexpr char OZNAKA_KONEC[] = "#EXT-X-ENDLIST";
constexpr std::string_view OZNAKA_EXTINF = "#EXTINF:";
constexpr std::string_view OZNAKA_URA = "#EXT-X-PROGRAM-DATE-TIME:";
constexpr size_t ZACETNI_PROSTOR = 16;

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
    if (zivo_notranje::kos_ujemanje(ime, zivo_notranje::zadnji_del(v.vrstica), &stevilka) ==
        zivo_notranje::KOS_DA)
      kos_dodaj(k, i, stevilka);
  }
  zivo_notranje::vrstice_koncaj(&v);
}

// The text v without blanks (space, tab) at either end.
std::string_view brez_presledkov(std::string_view v) {
  const size_t zacetek = v.find_first_not_of(" \t");
  if (zacetek == std::string_view::npos) return {};
  return v.substr(zacetek, v.find_last_not_of(" \t") - zacetek + 1);
}

// The value of tag oznaka at the front of line v into out (size bytes),
// cut at stop when it is not 0; empty when it does not fit. Whether the
// line is that tag.
bool oznaka(std::string_view v, std::string_view oznaka, char stop, char *out, size_t size) {
  if (v.substr(0, oznaka.size()) != oznaka) return false;
  v.remove_prefix(oznaka.size());
  if (stop != '\0') v = v.substr(0, v.find(stop));
  v = brez_presledkov(v);
  out[0] = '\0';
  // An empty value may have no bytes behind it at all (a null data()).
  if (!v.empty() && v.size() < size) {
    memcpy(out, v.data(), v.size());
    out[v.size()] = '\0';
  }
  return true;
}

// The chunk playlist into the open response o, as a text in *odg of *n
// bytes. false, after a warning, when the request failed.
bool zahtevaj(const rtv_zivo_meta *m, odziv *o, char **odg, uint64_t *n) {
  const int32_t http_rezultat = odziv_beri(o, m->kazalo_url, odg, n);
  if (http_uspeh(http_rezultat) && *odg != nullptr) return true;
  http_opis opis;
  diag(DIAG_OPOZORILO, 448, "[OPOZORILO] %s@%s:448 kazala kosov ni uspelo prebrati: %s.\n", PROC,
       SOURCE_NAME, http_opisi(http_rezultat, &opis));
  return false;
}

}  // namespace

int rtv_kazalo_kosi_v_besedilu(const char *besedilo, size_t n, const char *ime, rtv_kazalo_kosi *k) {
  std::string_view ostanek(besedilo, n);
  rtv_kazalo_kos naslednji = {};  // the tags that apply to the next chunk line
  k->n = 0;
  while (!ostanek.empty()) {
    const size_t lf = ostanek.find('\n');
    std::string_view v = ostanek.substr(0, lf);
    ostanek.remove_prefix(lf == std::string_view::npos ? ostanek.size() : lf + 1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    if (oznaka(v, OZNAKA_EXTINF, ',', naslednji.trajanje, sizeof(naslednji.trajanje)) ||
        oznaka(v, OZNAKA_URA, '\0', naslednji.ura, sizeof(naslednji.ura)) || v.empty() || v[0] == '#')
      continue;
    const std::string line(v);
    if (zivo_notranje::kos_ujemanje(ime, zivo_notranje::zadnji_del(line.c_str()), &naslednji.stevilka) ==
        zivo_notranje::KOS_DA) {
      if (!tabela_rezerviraj(&k->v, &k->prostor, k->n, ZACETNI_PROSTOR)) return -1;
      k->v[k->n++] = naslednji;
    }
    naslednji = {};
  }
  return 0;
}

int rtv_kazalo_kosi_beri(const rtv_zivo_meta *m, rtv_kazalo_kosi *k) {
  int rezultat = KAZALO_ZAHTEVA;
  odziv o = {};
  char *odg = nullptr;
  uint64_t n = 0;
  const char *ime = zivo_notranje::ime_kosa(m->kos_format);

  k->n = 0;
  if (odziv_odpri(&o) != 0) goto rtv_kazalo_kosi_beri_konec;
  if (!zahtevaj(m, &o, &odg, &n)) goto rtv_kazalo_kosi_beri_konec;
  if (ime != nullptr && rtv_kazalo_kosi_v_besedilu(odg, n, ime, k) != 0) goto rtv_kazalo_kosi_beri_konec;
  rezultat = KAZALO_OK;

rtv_kazalo_kosi_beri_konec:
  odziv_zapri(&o);
  return rezultat;
}

void rtv_kazalo_kosi_sprosti(rtv_kazalo_kosi *k) {
  free(k->v);
  *k = {};
}

void rtv_kazalo_v_besedilu(char *besedilo, uint64_t n, const char *ime, uint32_t i, rtv_kazalo *k) {
  *k = {};
  k->konec = strstr(besedilo, OZNAKA_KONEC) != nullptr;
  if (ime != nullptr) kosi_v_besedilu(besedilo, n, ime, i, k);
}

int rtv_kazalo_beri(const rtv_zivo_meta *m, uint32_t i, rtv_kazalo *k) {
  int rezultat = KAZALO_ZAHTEVA;
  odziv o = {};
  char *odg = nullptr;  // the playlist as a text
  uint64_t n = 0;
  const char *ime = zivo_notranje::ime_kosa(m->kos_format);

  *k = {};
  if (odziv_odpri(&o) != 0) goto rtv_kazalo_beri_konec;
  if (!zahtevaj(m, &o, &odg, &n)) goto rtv_kazalo_beri_konec;
  rtv_kazalo_v_besedilu(odg, n, ime, i, k);
  diag(DIAG_HROSC, 449, "[HROSC] %s@%s:449 kazalo: kosov %u, od %u do %u, konec %d\n", PROC, SOURCE_NAME,
       k->kosov, k->najstarejsi, k->najnovejsi, k->konec ? 1 : 0);
  rezultat = KAZALO_OK;

rtv_kazalo_beri_konec:
  odziv_zapri(&o);
  return rezultat;
}
