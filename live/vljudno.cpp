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

// Whether the loop keeps the future chunk's due time: --polite waits for
// it, --retry reads the chunk playlist for a chunk not there only from it on.
bool ve_za_vrsto(const snemanje *s) { return s->vljudno || s->ponovi > 0; }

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

bool vljudno_na_vrsti(const snemanje *s) { return monotonic_ns() >= s->na_vrsti_ns; }

uint32_t vljudno_do_vrste(const snemanje *s, uint32_t cakaj) {
  const uint64_t zdaj = monotonic_ns();
  if (s->na_vrsti_ns <= zdaj) return cakaj;
  const uint64_t najvec = snemanje_dolzina(s) > 1 ? snemanje_dolzina(s) : 1;
  const uint64_t sekund = (s->na_vrsti_ns - zdaj + NS - 1) / NS;
  return static_cast<uint32_t>(sekund < 1 ? 1 : sekund < najvec ? sekund : najvec);
}

void vljudno_po(snemanje *s, uint32_t kos, int32_t odziv, uint64_t vprasan_ns) {
  if (!ve_za_vrsto(s)) return;
  if (s->prihodnji == kos) {
    if (static_cast<uint16_t>(odziv) == 404) s->zgresen = true;
    return;
  }
  uint64_t pojavil = s->zgresen ? vprasan_ns : s->na_vrsti_ns;
  // Without --polite a chunk is asked for before it is due: there at its
  // first ask, it appeared by then.
  if (!s->vljudno && !s->zgresen && vprasan_ns < pojavil) pojavil = vprasan_ns;
  s->na_vrsti_ns = pojavil + snemanje_dolzina(s) * NS;
  s->zgresen = false;
}
