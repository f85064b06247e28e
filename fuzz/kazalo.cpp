// The chunk playlist: the resolution's walk over its lines (the chunk
// address pattern from the line of the media sequence's chunk, then every
// chunk line against it), and its two readings during a recording, over
// the same text: the listed chunks as seen from the first one
// (rtv_kazalo_v_besedilu) and the chunks with their tags
// (rtv_kazalo_kosi_v_besedilu). A pattern that passed its check gives
// addresses that can be asked for, and each one's last segment reads back
// as its own chunk.
#include <cstdint>
#include <cstring>

#include "api/kazalo.h"
#include "api/records.h"
#include "api/zivo.h"
#include "api/zivo_internal.h"
#include "fuzz.h"
#include "naslov.h"
#include "snemko_config.h"
#include "transport/http.h"

namespace {

// The chunk playlist's address, unless the text's first line (which the
// walk never reads as a line) is one: "http" and what follows, up to its
// line end.
constexpr char KAZALO[] = "http://127.0.0.1:18131/ulica/kazalo.m3u8";
constexpr char SEKVENCA[] = "#EXT-X-MEDIA-SEQUENCE:";
// The file-name part the readings use when the text gave no pattern.
constexpr char IME[] = "kos_%u.ts";

// Chunk i's address of the checked pattern: within the bound, one that
// http_get takes, and its last segment is chunk i of the pattern.
void naslov_preveri(const char *kos_format, const char *ime, uint32_t i) {
  char naslov[ZIVO_NASLOV_MEJA];
  fuzz_zahtevaj(zivo_naslov_kosa(kos_format, i, naslov, sizeof(naslov)) < sizeof(naslov));
  fuzz_zahtevaj(http_naslov_preveri(naslov) == 0);
  uint32_t stevilka = 0;
  fuzz_zahtevaj(zivo_notranje::kos_ujemanje(ime, zivo_notranje::zadnji_del(naslov), &stevilka) ==
                    zivo_notranje::KOS_DA &&
                stevilka == i);
}

// The two readings of a recording over the text, with the pattern's
// file-name part ime.
void branji(char *besedilo, size_t n, const char *ime, uint32_t prvi) {
  rtv_kazalo k = {};
  rtv_kazalo_v_besedilu(besedilo, n, ime, prvi, &k);
  if (k.kosov > 0) fuzz_zahtevaj(k.najstarejsi <= k.najnovejsi);
  rtv_kazalo_kosi kosi = {};
  if (rtv_kazalo_kosi_v_besedilu(besedilo, n, ime, &kosi) == 0) {
    for (size_t j = 0; j < kosi.n; j++)
      fuzz_zahtevaj(strlen(kosi.v[j].trajanje) < KAZALO_TRAJANJE && strlen(kosi.v[j].ura) < KAZALO_URA);
  }
  rtv_kazalo_kosi_sprosti(&kosi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  char *besedilo = fuzz_besedilo(data, size);
  rtv_zivo_meta *m = rtv_zivo_meta_alloc();
  if (besedilo != nullptr && m != nullptr && fuzz_kazalo_nastavi(m, besedilo, KAZALO) == 0) {
    // The media sequence as the resolution reads it.
    const char *p = strstr(besedilo, SEKVENCA);
    m->prvi = p != nullptr ? zivo_notranje::stevilo_za_oznako(p + sizeof(SEKVENCA) - 1) : 0;
    m->sedanjost = static_cast<uint32_t>(NO_VALUE);
    const int izid = zivo_notranje::vrstice_kosov(m, besedilo);
    fuzz_zahtevaj(memcmp(besedilo, data, size) == 0 && besedilo[size] == '\0');
    const char *ime = zivo_notranje::ime_kosa(m->kos_format);
    if (izid == 0 && m->kos_format[0] != '\0' && ime != nullptr) {
      naslov_preveri(m->kos_format, ime, 0);
      naslov_preveri(m->kos_format, ime, m->prvi);
      naslov_preveri(m->kos_format, ime, UINT32_MAX);
    }
    branji(besedilo, size, ime != nullptr ? ime : IME, m->prvi);
    fuzz_zahtevaj(memcmp(besedilo, data, size) == 0 && besedilo[size] == '\0');
  }
  if (m != nullptr) rtv_zivo_meta_free(m);
  free(besedilo);
  fuzz_tiho_koncaj(&z);
  return 0;
}
