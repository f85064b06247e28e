// The playlist read back (obdrzani_razcleni): the input's first byte picks
// the chunk files' extension, the rest is the playlist. What it lists is
// ascending, once each, and every name it gives a chunk reads back as that
// chunk; a refusal names a line.
#include <cstdint>
#include <cstring>

#include "fuzz.h"
#include "live/obdrzani.h"

namespace {
constexpr const char *KONCNICE[] = {".ts", ".aac", "", ".mp4"};
constexpr size_t KONCNIC = sizeof(KONCNICE) / sizeof(KONCNICE[0]);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  obdrzani k;
  obdrzani_zacni(&k, KONCNICE[data[0] % KONCNIC]);
  obdrzani_branje b = {};
  const int r = obdrzani_razcleni(reinterpret_cast<const char *>(data + 1), size - 1, &k, &b);
  fuzz_zahtevaj(r == OBDRZANI_OK || r == OBDRZANI_POSKODOVAN || r == OBDRZANI_NI_POMNILNIKA);
  fuzz_zahtevaj(r == OBDRZANI_OK ? b.vrstica == 0 : b.vrstica >= 1);
  for (size_t i = 0; r == OBDRZANI_OK && i < k.n; i++) {
    if (i > 0) fuzz_zahtevaj(k.v[i - 1].stevilka < k.v[i].stevilka);
    char ime[FN_SIZE];
    const size_t n = obdrzani_ime(&k, i, ime);
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    fuzz_zahtevaj(n < FN_SIZE && obdrzani_ime_razcleni(&k, ime, n, &stevilka, &cas) &&
                  stevilka == k.v[i].stevilka && cas == k.v[i].cas);
  }
  obdrzani_koncaj(&k);
  fuzz_tiho_koncaj(&z);
  return 0;
}
