// A stream renumbered backwards, judged from its chunk playlist while the
// future loop waits.
#include "live/prestevilcenje.h"

#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

int64_t sekunda_zdaj() { return static_cast<int64_t>(monotonic_now().tv_sec); }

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

bool prestevilcenje_po_404(snemanje *s) {
  ponavljanje *p = &s->p;
  const int64_t zdaj = sekunda_zdaj();
  const int64_t tri = 3 * static_cast<int64_t>(snemanje_dolzina(s));
  if (p->manjka_od < 0) p->manjka_od = zdaj;
  if (zdaj - p->manjka_od <= tri || (s->izpad.kazalo_ob >= 0 && zdaj - s->izpad.kazalo_ob < tri))
    return false;
  rtv_kazalo k;
  if (rtv_kazalo_beri(s->z, s->prihodnji, &k) != KAZALO_OK) return false;
  s->izpad.kazalo_ob = zdaj;
  return prestevilcenje_presodi(s, k);
}
