// The key scanner (RTV_JSON) with the rows of the show's two API answers:
// the metadata answer and the media answer, each over the input as a text.
// The text is as it was afterwards.
#include <cstdint>
#include <cstring>

#include "api/meta.h"
#include "api/records.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  char *odg = fuzz_besedilo(data, size);
  meta_oddaja *m = meta_oddaja_alloc();
  if (odg != nullptr && m != nullptr) {
    rtv_json_stanje s = {};
    rtv_meta_metapodatki(m, odg, size, &s);
    s = {};
    rtv_meta_posnetek(m, odg, size, &s);
    fuzz_zahtevaj(memcmp(odg, data, size) == 0 && odg[size] == '\0');
  }
  if (m != nullptr) meta_oddaja_free(m);
  free(odg);
  fuzz_tiho_koncaj(&z);
  return 0;
}
