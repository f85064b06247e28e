// A recording's health as it goes: readiness, the status text, the pings
// through the main thread's waits, the progress line and the metrics refresh.
#include "live/zdravje.h"

#include <cstdio>
#include <ctime>

#include "live/snemanje.h"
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
uint64_t izgubljenih(const snemanje *s) { return s->izpad.izgubljenih + s->metrike.izgubljenih; }

// Under --quiet, once a period: the chunks kept and lost since the line
// before (or the start), and the newest kept.
void vrstica(snemanje *s, uint64_t zdaj) {
  zdravje_stanje *h = &s->zdravje;
  const uint32_t kosov = s->metrike.kosov - h->kosov;
  const uint64_t izgub = izgubljenih(s) - h->izgubljenih;
  diag(DIAG_INFO, 1041, "[INFO] %s@%s:1041 v %llu s obdržanih kosov: %u, izgubljenih: %llu; zadnji kos %u.\n",
       PROC, SOURCE_NAME, static_cast<unsigned long long>((zdaj - h->vrstica_ns + NS / 2) / NS), kosov,
       static_cast<unsigned long long>(izgub), s->metrike.zadnji);
  h->vrstica_ns = zdaj;
  h->kosov = s->metrike.kosov;
  h->izgubljenih = izgubljenih(s);
}

}  // namespace

void zdravje_zacni(snemanje *s) {
  zdravje_stanje *h = &s->zdravje;
  sluzba_odpri();
  h->tiho = diag_je_tiho();
  h->obdobno = h->tiho || s->metrike.pot != nullptr;
  h->vrstica_ns = monotonic_ns();
  h->kosov = s->metrike.kosov;
  h->izgubljenih = izgubljenih(s);
}

void zdravje_nadaljuj(snemanje *s) {
  const obdrzani *k = &s->popis.nad.k;
  if (k->n == 0) return;
  const kos_zapis &zadnji = k->v[k->n - 1];
  metrike_nadaljuj(&s->metrike, static_cast<uint32_t>(k->n), zadnji.stevilka, static_cast<int64_t>(zadnji.cas));
  s->zdravje.kosov = s->metrike.kosov;
}

void zdravje_pripravljen(const snemanje *s) {
  char besedilo[96];
  snprintf(besedilo, sizeof(besedilo), "snemam %s od kosa %u", s->kanal, s->z->sedanjost);
  sluzba_pripravljen(besedilo);
}

uint64_t zdravje_utrip(snemanje *s) {
  sluzba_zivim();
  if (!s->zdravje.obdobno) return UINT64_MAX;
  const uint64_t zdaj = monotonic_ns();
  uint64_t naslednje = metrike_osvezi(&s->metrike, OBDOBJE_NS);
  if (!s->zdravje.tiho) return naslednje;
  if (zdaj - s->zdravje.vrstica_ns >= OBDOBJE_NS) vrstica(s, zdaj);
  const uint64_t vrstica_ob = s->zdravje.vrstica_ns + OBDOBJE_NS;
  return vrstica_ob < naslednje ? vrstica_ob : naslednje;
}

void zdravje_kos(snemanje *s) {
  const metrike_snemanja *m = &s->metrike;
  zdravje_utrip(s);
  if (!sluzba_poslusa()) return;
  char ura[16] = "";
  const time_t t = static_cast<time_t>(m->zadnji_cas);
  struct tm tm;
  if (localtime_r(&t, &tm) != nullptr) strftime(ura, sizeof(ura), "%H:%M:%S", &tm);
  char besedilo[160];
  snprintf(besedilo, sizeof(besedilo), "%s: zadnji kos %u ob %s, obdržanih kosov: %u, izgubljenih: %llu", s->kanal,
           m->zadnji, ura, m->kosov, static_cast<unsigned long long>(izgubljenih(s)));
  sluzba_stanje(besedilo);
}

void zdravje_spi_do(snemanje *s, uint64_t ob_ns) {
  for (;;) {
    const uint64_t naslednje = zdravje_utrip(s);
    if (monotonic_ns() >= ob_ns) return;
    // Woken when the line or the file is due, so that they keep their period.
    sluzba_spi_do(naslednje < ob_ns ? naslednje : ob_ns);
  }
}

void zdravje_spi(snemanje *s, uint32_t sekund) {
  if (!s->zdravje.obdobno) {
    sluzba_spi(sekund);
    return;
  }
  zdravje_spi_do(s, monotonic_ns() + static_cast<uint64_t>(sekund) * NS);
}

void zdravje_koncaj() {
  sluzba_ustavljam();
  sluzba_zapri();
}
