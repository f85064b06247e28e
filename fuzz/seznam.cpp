// The master playlist: its first variant line resolved against the
// streamer's address and "/" (kazalo_iz_seznama), which is the text's first
// line (never read as a line) when that begins with "http". The text is as
// it was afterwards, and the address within its text's capacity.
#include <cstdint>
#include <cstring>

#include "api/records.h"
#include "api/zivo_internal.h"
#include "fuzz.h"
#include "naslov.h"

namespace {

// Where the master playlist was listed, unless the text's first line is an
// address.
constexpr char ULICA[] = "http://127.0.0.1:18131/ulica/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  char *besedilo = fuzz_besedilo(data, size);
  rtv_zivo_meta *m = rtv_zivo_meta_alloc();
  if (besedilo != nullptr && m != nullptr && fuzz_kazalo_nastavi(m, besedilo, ULICA) == 0) {
    zivo_notranje::kazalo_iz_seznama(m, besedilo);
    fuzz_zahtevaj(memcmp(besedilo, data, size) == 0 && besedilo[size] == '\0');
    fuzz_zahtevaj(strlen(m->kazalo_url) < m->kazalo_url_sizeof);
  }
  if (m != nullptr) rtv_zivo_meta_free(m);
  free(besedilo);
  fuzz_tiho_koncaj(&z);
  return 0;
}
