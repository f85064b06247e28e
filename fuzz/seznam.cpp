// The master playlist: its first variant line resolved against the
// streamer's address (kazalo_iz_seznama). The text is as it was afterwards.
#include <cstdint>
#include <cstring>

#include "api/records.h"
#include "api/zivo_internal.h"
#include "fuzz.h"

namespace {
constexpr char ULICA[] = "http://127.0.0.1:18131/ulica/";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  char *besedilo = fuzz_besedilo(data, size);
  rtv_zivo_meta *m = rtv_zivo_meta_alloc();
  if (besedilo != nullptr && m != nullptr &&
      besedilo_shrani(&m->kazalo_url, &m->kazalo_url_sizeof, ULICA, sizeof(ULICA) - 1) == 0) {
    zivo_notranje::kazalo_iz_seznama(m, besedilo);
    fuzz_zahtevaj(memcmp(besedilo, data, size) == 0 && besedilo[size] == '\0');
    fuzz_zahtevaj(strlen(m->kazalo_url) < m->kazalo_url_sizeof);
  }
  if (m != nullptr) rtv_zivo_meta_free(m);
  free(besedilo);
  fuzz_tiho_koncaj(&z);
  return 0;
}
