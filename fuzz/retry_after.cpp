// Retry-After: the input as the value of the header line, and the wait a
// retried request takes from it (odziv_cakanje). Without a line end in it,
// the value must read as the rule has it: blanks, decimal digits, blanks,
// the seconds saturated at 32 bits; anything else is no wait.
#include <cstdint>
#include <string>

#include "api/odziv.h"
#include "fuzz.h"
#include "transport/http.h"
#include "transport/limits.h"

namespace {

constexpr char PRED[] = "HTTP/1.0 503 Busy\r\nRetry-After:";
constexpr char ZA[] = "\r\n\r\n";

bool presledek(uint8_t b) { return b == ' ' || b == '\t'; }

// The seconds the value of n bytes asks for, as the rule reads it.
uint32_t pricakovano(const uint8_t *v, size_t n) {
  size_t i = 0;
  while (i < n && presledek(v[i])) i++;
  const size_t stevke = i;
  uint64_t s = 0;
  for (; i < n && v[i] >= '0' && v[i] <= '9'; i++) s = s > UINT32_MAX ? s : s * 10 + (v[i] - '0');
  if (i == stevke) return 0;
  while (i < n && presledek(v[i])) i++;
  if (i != n) return 0;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  std::string odgovor(PRED);
  odgovor.append(reinterpret_cast<const char *>(data), size);
  odgovor += ZA;
  int32_t koda = 0;
  int64_t dolzina = 0;
  size_t glava = 0;
  http_glava_preberi(odgovor.data(), odgovor.size(), &koda, &dolzina, &glava);
  const uint32_t sekunde = http_retry_after();
  const std::string vrednost(reinterpret_cast<const char *>(data), size);
  const bool ena_vrstica = vrednost.find_first_of("\r\n") == std::string::npos;
  // The line "Retry-After:VALUE\r\n" within a line's bound.
  const bool v_meji = sizeof("Retry-After:") - 1 + size + 2 <= HEADER_LINE_MAX;
  if (ena_vrstica) fuzz_zahtevaj(sekunde == (v_meji ? pricakovano(data, size) : 0));
  // A wait asked for is followed up to its bound, and only after 429 or 503.
  const uint32_t cakanje = odziv_cakanje(503, 7);
  fuzz_zahtevaj(sekunde == 0
                    ? cakanje == 7
                    : cakanje == (sekunde < ODZIV_PO_ZELJI_NAJVEC ? sekunde : ODZIV_PO_ZELJI_NAJVEC));
  fuzz_zahtevaj(odziv_cakanje(500, 7) == 7);
  fuzz_tiho_koncaj(&z);
  return 0;
}
