// --polite: when the next future chunk is due, and the wait for it.
#include "live/vljudno.h"

#include <cerrno>
#include <ctime>

#include "live/zdravje.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t NS_NA_MS = 1000000ull;

}  // namespace

void vljudno_zacni(snemanje *s) {
  s->na_vrsti_ns = monotonic_ns() + snemanje_dolzina(s) * NS;
  s->zgresen = false;
}

void vljudno_pocakaj(snemanje *s) {
  const uint64_t zdaj = monotonic_ns();
  if (!s->vljudno || s->na_vrsti_ns <= zdaj) return;
  diag(DIAG_HROSC, 940, "[HROSC] %s@%s:940 kos %u je na vrsti čez %llu ms.\n", PROC, SOURCE_NAME,
       s->prihodnji, static_cast<unsigned long long>((s->na_vrsti_ns - zdaj) / NS_NA_MS));
  // The end is absolute, so a signal that breaks the sleep leaves less of it.
  zdravje_spi_do(&s->zdravje, s->na_vrsti_ns);
}

void vljudno_po(snemanje *s, uint32_t kos, int32_t odziv, uint64_t vprasan_ns) {
  if (!s->vljudno) return;
  if (s->prihodnji == kos) {
    if (static_cast<uint16_t>(odziv) == 404) s->zgresen = true;
    return;
  }
  const uint64_t pojavil = s->zgresen ? vprasan_ns : s->na_vrsti_ns;
  s->na_vrsti_ns = pojavil + snemanje_dolzina(s) * NS;
  s->zgresen = false;
}
