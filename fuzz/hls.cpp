// The end of an HLS playlist found for a continued run (hls_rez_najdi): the
// input's first byte picks the chunk files' extension and where in the
// file the bytes begin, the rest is the file's end. A cut falls after a
// line feed within the bytes, and a chunk named there is the line before
// it; what is kept of it, with a chunk's lines appended, is found again at
// that chunk.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "live/hls.h"
#include "live/obdrzani.h"

namespace {

constexpr const char *KONCNICE[] = {".ts", ".aac", "", ".mp4"};
constexpr size_t KONCNIC = sizeof(KONCNICE) / sizeof(KONCNICE[0]);
constexpr uint32_t DOLZINA = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  const std::string_view t(reinterpret_cast<const char *>(data + 1), size - 1);
  const uint64_t od = (data[0] / KONCNIC) % 2 == 1 ? 1000 : 0;
  obdrzani k;
  obdrzani_zacni(&k, KONCNICE[data[0] % KONCNIC]);
  uint64_t rez = 0;
  int64_t zadnji = -1;
  if (hls_rez_najdi(t, od, &k, &rez, &zadnji)) {
    fuzz_zahtevaj(rez > od && rez <= od + t.size() && t[rez - od - 1] == '\n');
    if (zadnji >= 0) {
      const std::string_view pred = t.substr(0, rez - od - 1);
      const std::string_view vrstica = pred.substr(pred.rfind('\n') + 1);
      uint32_t stevilka = 0;
      uint64_t cas = 0;
      fuzz_zahtevaj(obdrzani_ime_razcleni(&k, vrstica.data(), vrstica.size(), &stevilka, &cas) &&
                    stevilka == zadnji);
    }
    if (od == 0 && zadnji < UINT32_MAX) {
      hls_besedilo h = {};
      const kos_zapis kos = {static_cast<uint32_t>(zadnji + 1), 1, "", "", false};
      int64_t prej = zadnji;
      if (hls_kos(&h, &k, &kos, DOLZINA, &prej) == 0) {
        const std::string znova = std::string(t.substr(0, rez)) + std::string(h.b, h.n) + HLS_KONEC;
        uint64_t rez2 = 0;
        int64_t zadnji2 = -1;
        fuzz_zahtevaj(hls_rez_najdi(znova, 0, &k, &rez2, &zadnji2) && zadnji2 == zadnji + 1 &&
                      rez2 == znova.size() - strlen(HLS_KONEC));
      }
      hls_sprosti(&h);
    }
  }
  obdrzani_koncaj(&k);
  fuzz_tiho_koncaj(&z);
  return 0;
}
