// The playlist read back (obdrzani_razcleni): the input's first byte picks
// the chunk files' extension, the rest is the playlist. The ranges it makes
// are ascending, apart and hold as many chunks as it counts; every listed
// line's chunk is in them, the last listed is the newest; a refusal names a
// line.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz.h"
#include "live/obdrzani.h"

namespace {
constexpr const char *KONCNICE[] = {".ts", ".aac", "", ".mp4"};
constexpr size_t KONCNIC = sizeof(KONCNICE) / sizeof(KONCNICE[0]);

// The ranges' own rules: each in order, apart from the one before (a gap of
// at least one number), and their chunks counted in k->n.
void razponi_preveri(const obdrzani &k) {
  uint64_t n = 0;
  for (size_t i = 0; i < k.nr; i++) {
    fuzz_zahtevaj(k.r[i].od <= k.r[i].do_);
    if (i > 0) fuzz_zahtevaj(uint64_t{k.r[i - 1].do_} + 1 < k.r[i].od);
    n += uint64_t{k.r[i].do_} - k.r[i].od + 1;
  }
  fuzz_zahtevaj(n == k.n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  obdrzani k;
  obdrzani_zacni(&k, KONCNICE[data[0] % KONCNIC]);
  obdrzani_branje b = {};
  const char *besedilo = reinterpret_cast<const char *>(data + 1);
  const int r = obdrzani_razcleni(besedilo, size - 1, &k, &b);
  fuzz_zahtevaj(r == OBDRZANI_OK || r == OBDRZANI_POSKODOVAN || r == OBDRZANI_NI_POMNILNIKA);
  fuzz_zahtevaj(r == OBDRZANI_OK ? b.vrstica == 0 : b.vrstica >= 1);
  if (r == OBDRZANI_OK) {
    razponi_preveri(k);
    fuzz_zahtevaj(b.zadnji == obdrzani_zadnji(&k) && b.celo <= size - 1);
    fuzz_zahtevaj(b.odrezana == (b.celo < size - 1));
    // Every whole line after the header names a chunk kept, whose name
    // reads back as itself.
    std::string_view ostanek(besedilo, static_cast<size_t>(b.celo));
    ostanek.remove_prefix(ostanek.find('\n') + 1);
    while (!ostanek.empty()) {
      const size_t lf = ostanek.find('\n');
      uint32_t stevilka = 0;
      uint64_t cas = 0;
      fuzz_zahtevaj(obdrzani_ime_razcleni(&k, ostanek.data(), lf, &stevilka, &cas) &&
                    obdrzani_ima(&k, stevilka));
      char ime[FN_SIZE];
      const size_t n = obdrzani_ime(&k, stevilka, cas, ime);
      fuzz_zahtevaj(n == lf && memcmp(ime, ostanek.data(), n) == 0);
      ostanek.remove_prefix(lf + 1);
    }
  }
  obdrzani_koncaj(&k);
  fuzz_tiho_koncaj(&z);
  return 0;
}
