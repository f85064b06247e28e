// A continued recording's back-fill under an outage: the waits and the
// tries again of a past chunk, within a bound.
#include "live/zaledje.h"

#include "api/odziv.h"
#include "api/zivo.h"
#include "live/poskus.h"
#include "live/prekinitev.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

int64_t sekunda_zdaj() { return static_cast<int64_t>(monotonic_now().tv_sec); }

// How long an outage in the back-fill is waited out, in seconds: two new
// resolutions' spacing and three chunk lengths. Past it the future is due,
// and the future loop's recovery takes the outage over.
int64_t meja(const snemanje *s) {
  return 2 * static_cast<int64_t>(ZIVO_RAZRESI_NAJPOGOSTEJE) + 3 * static_cast<int64_t>(snemanje_dolzina(s));
}

}  // namespace

bool zaledje_ni_kosa(int32_t odziv) {
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  return vrednost == 404 || vrednost == 410;
}

uint16_t zaledje_izpad(snemanje *s, uint32_t i, int32_t *odziv) {
  if (s->ponovi == 0) return 0;
  const int64_t od = sekunda_zdaj();
  const uint32_t dolzina = snemanje_dolzina(s);
  const uint32_t najvec = dolzina > ODZIV_CAKAJ_NAJVEC ? dolzina : ODZIV_CAKAJ_NAJVEC;
  uint32_t cakaj = 1;
  while (odziv_minljiv(*odziv) && sekunda_zdaj() - od < meja(s)) {
    const uint32_t zdaj = odziv_cakanje(*odziv, cakaj);
    diag(
        DIAG_OPOZORILO, 1148,
        "[OPOZORILO] %s@%s:1148 kos %u iz preteklosti: odziv %d, strežnik ni dosegljiv; čakam %u s, nato ga "
        "poskusim znova.\n",
        PROC, SOURCE_NAME, i, *odziv, zdaj);
    kos_okolje o = kos_glavni(s);
    // The slot whose turn it is: a job's, whose chunk this was, or the
    // main thread's.
    o.mesto = prekinitev_na_vrsti_je();
    kos_cakaj(s, &o, i, zdaj);
    cakaj = odziv_naslednje_cakanje(cakaj, najvec);
    const uint16_t status = kos_dobi(s, i, &o, odziv);
    if (status != 0 || http_uspeh(*odziv)) return status;
    prekinitev_kos_zavrzi();
  }
  return 0;
}
