#include "cli/kos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "api/odziv.h"
#include "api/zivo.h"
#include "cli/metrike.h"
#include "cli/prekinitev.h"
#include "cli/progress.h"
#include "cli/prostor.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// Chunk addresses are built in name buffers of FN_SIZE bytes, within the
// bound that the stream resolution checks its pattern against.
static_assert(ZIVO_NASLOV_MEJA == FN_SIZE);

// The name of chunk i's file in pot (FN_SIZE bytes), with the time now: a
// try's file is named for the moment its request goes out. false after the
// message when the name does not fit.
bool poimenuj(const snemanje *s, uint32_t i, char *pot) {
  const unsigned long cas = static_cast<unsigned long>(time(nullptr));
  const int n = snprintf(pot, FN_SIZE, "%s/%u-%lu%s", s->e, i, cas, s->koncnica);
  if (n >= 0 && static_cast<size_t>(n) < FN_SIZE) return true;
  // A cut name would not be the name the playlist lists.
  errno = ENAMETOOLONG;
  snemanje_ne_ustvarim(pot);
  return false;
}

// The chunk file at pot, created and marked for removal by an interruption
// in its slot mesto. The file, or null when it could not be created
// (reported) or an interruption has begun.
FILE *ustvari(unsigned mesto, const char *pot, size_t ime) {
  if (prekinitev_mesto_oznaci(mesto, pot, ime) != 0) return nullptr;
  FILE *f = fopen(pot, "w");
  prekinitev_mesto_ustvarjen(mesto);
  if (f == nullptr) {
    prekinitev_mesto_obdrzi(mesto);  // nothing was made that would have to go
    snemanje_ne_ustvarim(pot);
  }
  return f;
}

// One try's chunk file, made only once the answer is one that a loop may
// keep: the future chunks' 404s, most of the answers, make and remove none.
struct kos_cilj {
  const snemanje *s;
  kos_okolje *o;
  prenos *p;              // the status line's progress, or null without the line
  const char *predpona;   // the line's text before the figures
  int64_t dolzina;        // the answer's Content-Length, as http_get_to hands it out
  FILE *f;                // the chunk file, once made
  FILE *tok;              // what the body goes to: f, or the counting stream over it
  bool ni_ustvarjen;      // the answer called for the file, and it could not be made
};

// Whether a loop may keep the answer odziv: a success, or a code whose low
// 16 bits lie from 200 to 299, as the future loop judges it.
bool obdrzljiv(int32_t odziv) {
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  return http_uspeh(odziv) || (vrednost >= 200 && vrednost <= 299);
}

// The body's stream for the answer odziv (http_sink): the chunk file, made
// now, with the status line's count over it; null for an answer that is not
// kept or a file that could not be made.
FILE *odpri(void *kontekst, int32_t odziv) {
  kos_cilj *c = static_cast<kos_cilj *>(kontekst);
  if (!obdrzljiv(odziv)) return nullptr;
  c->f = ustvari(c->o->mesto, c->o->pot, strlen(c->s->e) + 1);
  if (c->f == nullptr) {
    c->ni_ustvarjen = true;
    return nullptr;
  }
  c->tok = c->f;
  if (c->p == nullptr) return c->tok;
  c->tok = prenos_odpri(c->p, c->f);
  c->p->predpona = c->predpona;
  c->p->dolzina = c->dolzina;
  return c->tok;
}

// Chunk i asked for into the file that c makes for it; with the status line
// it follows the chunk as it arrives. The HTTP result.
int32_t prenesi(snemanje *s, uint32_t i, kos_okolje *o, kos_cilj *c) {
  zivo_naslov_kosa(s->z->kos_format, i, o->fn, FN_SIZE);
  const http_sink sink = {odpri, c};
  if (!o->vrstica) return http_get_to(o->fn, sink, nullptr, o->priprava);
  char predpona[sizeof(s->vrstica) + 32];
  prenos p = {};
  snemanje_opisi(s);
  snprintf(predpona, sizeof(predpona), "%s, kos %u: ", s->vrstica, i);
  c->p = &p;
  c->predpona = predpona;
  const int32_t odziv = http_get_to(o->fn, sink, &c->dolzina, o->priprava);
  prenos_zapri(&p, c->tok);
  c->p = nullptr;
  c->tok = c->f;
  return odziv;
}

// Closes the chunk file at pot, marked in slot mesto, synced to disk first
// when s->sinhroniziraj (--continue: a power cut cannot leave a chunk listed
// short); one not written whole is reported and dropped. 0, 5, or
// ZIVO_POLNO when the file system had no room for it.
uint16_t zapri(const snemanje *s, FILE *f, const char *pot, unsigned mesto) {
  const bool napaka =
      ferror(f) != 0 || (s->sinhroniziraj && (fflush(f) != 0 || fdatasync(fileno(f)) != 0));
  const int zaprto = fclose(f);
  if (!napaka && zaprto == 0) return 0;
  // errno is the close's, or the failed write's that the close found.
  const bool polno = errno == ENOSPC || errno == EDQUOT;
  const uint16_t status = polno ? prostor_zmanjkal(s, pot) : snemanje_ne_zapisem(pot);
  prekinitev_mesto_zavrzi(mesto);
  return status;
}

// One try at chunk i: its name taken, the chunk asked for, and when the
// answer is one to keep, its file created and marked, the body written into
// it and the file closed. The try decides nothing about the answer: the
// mark stays until the caller keeps or drops the chunk. 0 with the HTTP
// result in *odziv, or 5.
uint16_t poskusi(snemanje *s, uint32_t i, kos_okolje *o, int32_t *odziv) {
  o->bajtov = 0;
  if (!poimenuj(s, i, o->pot)) return ZIVO_DATOTEKA;
  kos_cilj c = {s, o, nullptr, nullptr, NO_VALUE, nullptr, nullptr, false};
  *odziv = prenesi(s, i, o, &c);
  if (c.ni_ustvarjen) return ZIVO_DATOTEKA;
  if (c.f == nullptr) return 0;  // an answer not kept made no file
  const long n = ftell(c.f);
  o->bajtov = n > 0 ? static_cast<uint64_t>(n) : 0;
  return zapri(s, c.f, o->pot, o->mesto);
}

// After a try at chunk i that failed with odziv: when the failure may pass
// (api/odziv.h) and --retry leaves a try, the try's file goes, a warning
// names the chunk, the result and the wait, and the wait (1 s, doubled each
// time up to the chunk length, or what a Retry-After asks for) is waited. Whether the chunk is to be tried
// again: not once the stop has come.
bool ponovi_po(snemanje *s, kos_okolje *o, uint32_t i, int32_t odziv) {
  ponavljanje *p = o->p;
  if (s->ponovi == 0 || !odziv_minljiv(odziv) || p->zapored >= s->ponovi) return false;
  p->zapored++;
  s->metrike.ponovljenih.fetch_add(1, std::memory_order_relaxed);
  prekinitev_mesto_zavrzi(o->mesto);
  const uint32_t cakaj = odziv_cakanje(odziv, p->cakaj);
  diag(DIAG_OPOZORILO, 843, "[OPOZORILO] %s@%s:843 kos %u: odziv %d, poskusim znova čez %u s (%u/%u).\n",
       PROC, SOURCE_NAME, i, odziv, cakaj, p->zapored, s->ponovi);
  if (kos_cakaj(s, o, i, cakaj)) return false;
  p->cakaj = odziv_naslednje_cakanje(p->cakaj, snemanje_dolzina(s));
  return true;
}

}  // namespace

kos_okolje kos_glavni(snemanje *s) { return {0, s->kos, s->fn, nullptr, true, &s->p, nullptr, 0}; }

void ponavljanje_zacni(ponavljanje *p, uint32_t i, bool razresen) {
  *p = {i, true, 0, 1, razresen, false, -1};
}

uint16_t kos_dobi(snemanje *s, uint32_t i, kos_okolje *o, int32_t *odziv) {
  if (!o->p->velja || o->p->kos != i) ponavljanje_zacni(o->p, i, false);
  *odziv = 0;
  uint16_t status = 0;
  do {
    // No request goes out once the stop has come.
    if (o->ustavi != nullptr && ustavitev_je(o->ustavi)) break;
    status = poskusi(s, i, o, odziv);
  } while (status == 0 && !http_uspeh(*odziv) && ponovi_po(s, o, i, *odziv));
  return status;
}

bool kos_cakaj(snemanje *s, const kos_okolje *o, uint32_t i, uint32_t sekund) {
  if (o->ustavi != nullptr) return ustavitev_cakaj(o->ustavi, sekund);
  metrike_caka(s);
  if (!o->vrstica || !diag_terminal()) {
    sleep(sekund);
    return false;
  }
  snemanje_opisi(s);
  for (uint32_t ostane = sekund; ostane > 0; ostane--) {
    char line[224];
    snprintf(line, sizeof(line), "%s, čakam kos %u še %u s", s->vrstica, i, ostane);
    diag_vrstica(line, true);
    sleep(1);
  }
  return false;
}
