// The header of an HTTP answer (http_glava_preberi): the status line, the
// header lines, Content-Length, the refusal of Transfer-Encoding and
// Retry-After, within the line's and the header's bounds.
#include <cstdint>

#include "fuzz.h"
#include "snemko_config.h"
#include "transport/http.h"
#include "transport/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  int32_t koda = 0;
  int64_t dolzina = 0;
  size_t glava = 0;
  const int32_t r = http_glava_preberi(reinterpret_cast<const char *>(data), size, &koda, &dolzina, &glava);
  fuzz_zahtevaj(r == 0 || r == HTTP_HEADER_FAIL);
  fuzz_zahtevaj(glava <= size && glava <= HEADER_MAX);
  // A header read whole ends with its empty line, and a length is a count.
  if (r == 0) fuzz_zahtevaj(glava > 0 && data[glava - 1] == '\n' && (dolzina == NO_VALUE || dolzina >= 0));
  fuzz_tiho_koncaj(&z);
  return 0;
}
