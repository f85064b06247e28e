// The HLS playlist read back (hls_razcleni): the input's first byte picks
// the chunk files' extension and whether the recording has ended, the rest
// is the playlist; the chunks it names are the list it is read into. Every
// duration and time taken is valid, and the playlist the list then makes
// (hls_sestavi) reads back into the same durations and times.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz.h"
#include "live/hls.h"
#include "live/obdrzani.h"

namespace {

constexpr const char *KONCNICE[] = {".ts", ".aac", "", ".mp4"};
constexpr size_t KONCNIC = sizeof(KONCNICE) / sizeof(KONCNICE[0]);
constexpr uint32_t DOLZINA = 6;
constexpr char DOLZINA_ZAPIS[] = "6";

// The list of the chunks whose names stand as lines of the text.
bool seznam(const char *besedilo, size_t n, obdrzani *k) {
  std::string_view ostanek(besedilo, n);
  while (!ostanek.empty()) {
    const size_t lf = ostanek.find('\n');
    const std::string_view v = ostanek.substr(0, lf);
    ostanek.remove_prefix(lf == std::string_view::npos ? ostanek.size() : lf + 1);
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (obdrzani_ime_razcleni(k, v.data(), v.size(), &stevilka, &cas) && obdrzani_najdi(k, stevilka) < 0 &&
        obdrzani_dodaj(k, stevilka, cas) < 0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  const char *besedilo = reinterpret_cast<const char *>(data + 1);
  const bool konec = (data[0] / KONCNIC) % 2 == 1;
  obdrzani k, znova;
  obdrzani_zacni(&k, KONCNICE[data[0] % KONCNIC]);
  obdrzani_zacni(&znova, k.koncnica);
  hls_besedilo h = {};
  if (seznam(besedilo, size - 1, &k) && seznam(besedilo, size - 1, &znova)) {
    hls_razcleni(besedilo, size - 1, &k);
    for (size_t i = 0; i < k.n; i++) {
      fuzz_zahtevaj(k.v[i].trajanje[0] == '\0' || hls_trajanje_ok(k.v[i].trajanje));
      fuzz_zahtevaj(k.v[i].ura[0] == '\0' || hls_ura_ok(k.v[i].ura));
    }
    if (hls_sestavi(&k, DOLZINA, konec, &h) == 0) {
      hls_razcleni(h.b, h.n, &znova);
      fuzz_zahtevaj(znova.n == k.n);
      for (size_t i = 0; i < k.n; i++) {
        const char *trajanje = k.v[i].trajanje[0] != '\0' ? k.v[i].trajanje : DOLZINA_ZAPIS;
        fuzz_zahtevaj(strcmp(znova.v[i].trajanje, trajanje) == 0 && strcmp(znova.v[i].ura, k.v[i].ura) == 0);
      }
    }
  }
  hls_sprosti(&h);
  obdrzani_koncaj(&znova);
  obdrzani_koncaj(&k);
  fuzz_tiho_koncaj(&z);
  return 0;
}
