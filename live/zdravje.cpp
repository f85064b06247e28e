// A recording's health as it goes: readiness, the status text, the pings
// through the main thread's waits, the progress line and the metrics refresh.
#include "live/zdravje.h"

#include <cstdio>
#include <ctime>

#include "live/metrike.h"
#include "live/obdrzani.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"
#include "transport/sluzba.h"

namespace {

constexpr char PROC[] = "main";
constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t OBDOBJE_NS = static_cast<uint64_t>(ZDRAVJE_OBDOBJE) * NS;

// The chunks lost so far: those the future loop lost and, with --continue,
// the plan's older ones gone.
uint64_t izgubljenih(const metrike_snemanja *m) {
  return m->izgubljenih + (m->izpad_izgubljenih != nullptr ? *m->izpad_izgubljenih : 0);
}

// Under --quiet, once a period: the chunks kept and lost since the line
// before (or the start), and the newest kept.
void vrstica(zdravje_stanje *h, uint64_t zdaj) {
  const metrike_snemanja *m = h->m;
  const uint32_t kosov = m->kosov - h->kosov;
  const uint64_t izgub = izgubljenih(m) - h->izgubljenih;
  diag(DIAG_INFO, 1041,
       "[INFO] %s@%s:1041 v %llu s obdržanih kosov: %u, izgubljenih: %llu; zadnji kos %u.\n", PROC,
       SOURCE_NAME, static_cast<unsigned long long>((zdaj - h->vrstica_ns + NS / 2) / NS), kosov,
       static_cast<unsigned long long>(izgub), m->zadnji);
  h->vrstica_ns = zdaj;
  h->kosov = m->kosov;
  h->izgubljenih = izgubljenih(m);
}

}  // namespace

void zdravje_zacni(zdravje_stanje *h, metrike_snemanja *m) {
  sluzba_odpri();
  h->m = m;
  h->tiho = diag_je_tiho();
  h->obdobno = h->tiho || m->pot != nullptr;
  h->vrstica_ns = monotonic_ns();
  h->kosov = m->kosov;
  h->izgubljenih = izgubljenih(m);
}

void zdravje_nadaljuj(zdravje_stanje *h, const obdrzani *k) {
  if (k->n == 0) return;
  metrike_nadaljuj(h->m, static_cast<uint32_t>(k->n), static_cast<uint32_t>(obdrzani_zadnji(k)),
                   static_cast<int64_t>(k->zadnji_cas));
  h->kosov = h->m->kosov;
}

void zdravje_pripravljen(const zdravje_stanje *h, uint32_t sedanjost) {
  char besedilo[96];
  snprintf(besedilo, sizeof(besedilo), "snemam %s od kosa %u", h->m->kanal, sedanjost);
  sluzba_pripravljen(besedilo);
}

uint64_t zdravje_utrip(zdravje_stanje *h) {
  sluzba_zivim();
  if (!h->obdobno) return UINT64_MAX;
  const uint64_t zdaj = monotonic_ns();
  uint64_t naslednje = metrike_osvezi(h->m, OBDOBJE_NS);
  if (!h->tiho) return naslednje;
  if (zdaj - h->vrstica_ns >= OBDOBJE_NS) vrstica(h, zdaj);
  const uint64_t vrstica_ob = h->vrstica_ns + OBDOBJE_NS;
  return vrstica_ob < naslednje ? vrstica_ob : naslednje;
}

void zdravje_kos(zdravje_stanje *h) {
  const metrike_snemanja *m = h->m;
  zdravje_utrip(h);
  if (!sluzba_poslusa()) return;
  char ura[16] = "";
  const time_t t = static_cast<time_t>(m->zadnji_cas);
  struct tm tm;
  if (localtime_r(&t, &tm) != nullptr) strftime(ura, sizeof(ura), "%H:%M:%S", &tm);
  char besedilo[160];
  snprintf(besedilo, sizeof(besedilo), "%s: zadnji kos %u ob %s, obdržanih kosov: %u, izgubljenih: %llu",
           m->kanal, m->zadnji, ura, m->kosov, static_cast<unsigned long long>(izgubljenih(m)));
  sluzba_stanje(besedilo);
}

void zdravje_spi_do(zdravje_stanje *h, uint64_t ob_ns) {
  for (;;) {
    const uint64_t naslednje = zdravje_utrip(h);
    if (monotonic_ns() >= ob_ns) return;
    // Woken when the line or the file is due, so that they keep their period.
    sluzba_spi_do(naslednje < ob_ns ? naslednje : ob_ns);
  }
}

void zdravje_spi(zdravje_stanje *h, uint32_t sekund) {
  if (!h->obdobno) {
    sluzba_spi(sekund);
    return;
  }
  zdravje_spi_do(h, monotonic_ns() + static_cast<uint64_t>(sekund) * NS);
}

void zdravje_koncaj() {
  sluzba_ustavljam();
  sluzba_zapri();
}
