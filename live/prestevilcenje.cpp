// A stream renumbered backwards, judged from its chunk playlist while the
// future loop waits.
#include "live/prestevilcenje.h"

#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

}  // namespace

bool prestevilcenje_presodi(snemanje *s, const rtv_kazalo &k) {
  const uint32_t i = s->prihodnji;
  // The chunk before i was kept; a stream whose newest lies below it has
  // gone back.
  if (k.kosov == 0 || i == 0 || k.najnovejsi >= i - 1) return false;
  diag(DIAG_OPOZORILO, 1149,
       "[OPOZORILO] %s@%s:1149 pretok je preštevilčen nazaj: njegov najnovejši kos je %u, čakam pa kos %u; "
       "snemanje končujem.\n",
       PROC, SOURCE_NAME, k.najnovejsi, i);
  s->koncan = true;
  s->prestevilcen = true;
  return true;
}
