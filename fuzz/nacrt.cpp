// The saved plan read back (nacrt_razcleni). The plan's form is strict, so
// a text it accepts is the very text the plan writes of itself; a text it
// refuses names a line of the plan's nine.
#include <cstdint>
#include <cstring>

#include "fuzz.h"
#include "live/nacrt.h"

namespace {
// More than a plan's text can take.
constexpr size_t PROSTOR = 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  nacrt n = {};
  unsigned vrstica = 0;
  const int r = nacrt_razcleni(reinterpret_cast<const char *>(data), size, &n, &vrstica);
  fuzz_zahtevaj(r == NACRT_OK || r == NACRT_POSKODOVAN);
  if (r == NACRT_POSKODOVAN) fuzz_zahtevaj(vrstica >= 1 && vrstica <= 9);
  if (r == NACRT_OK) {
    fuzz_zahtevaj(n.program[NACRT_PROGRAM] == '\0' && n.prvi <= n.zadnji + 1);
    char besedilo[PROSTOR];
    const size_t k = nacrt_besedilo(&n, besedilo, sizeof(besedilo));
    fuzz_zahtevaj(k == size && memcmp(besedilo, data, size) == 0);
  }
  fuzz_tiho_koncaj(&z);
  return 0;
}
