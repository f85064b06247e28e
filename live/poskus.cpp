// One chunk attempt with its tries: the chunk file created and marked, the
// chunk fetched into it, closed; under --retry the warning, the wait and
// the next try.
#include "live/poskus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "api/odziv.h"
#include "api/zivo.h"
#include "live/metrike.h"
#include "live/prekinitev.h"
#include "live/prostor.h"
#include "live/zamenjava.h"
#include "live/zdravje.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/progress.h"

namespace {

constexpr char PROC[] = "main";

// Chunk addresses are built in name buffers of FN_SIZE bytes, within the
// bound that the stream resolution checks its pattern against.
static_assert(ZIVO_NASLOV_MEJA == FN_SIZE);

// The chunk file at pot made afresh and open for writing: a file that
// stands at its name already is replaced, and a link there is never
// written through. Null with errno when it could not be made.
FILE *odpri(const char *pot) {
  const int fd = zamenjava_ustvari_znova(pot, 0666);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    const int napaka = errno;
    close(fd);
    unlink(pot);
    errno = napaka;
  }
  return f;
}

// The chunk file for chunk i in pot (FN_SIZE bytes), named with the time
// now, created and marked for removal by an interruption in its slot mesto.
// The file, or null when it could not be created (reported) or an
// interruption has begun.
FILE *ustvari(const snemanje *s, uint32_t i, unsigned mesto, char *pot) {
  const unsigned long cas = static_cast<unsigned long>(time(nullptr));
  const int n = snprintf(pot, FN_SIZE, "%s/%u-%lu%s", s->e, i, cas, s->koncnica);
  if (n < 0 || static_cast<size_t>(n) >= FN_SIZE) {
    // A cut name would not be the name the playlist lists.
    errno = ENAMETOOLONG;
    porocilo_ne_ustvarim(pot);
    return nullptr;
  }
  if (prekinitev_mesto_oznaci(mesto, pot, strlen(s->e) + 1) != 0) return nullptr;
  FILE *f = odpri(pot);
  prekinitev_mesto_ustvarjen(mesto);
  if (f == nullptr) {
    prekinitev_mesto_obdrzi(mesto);  // nothing was made that would have to go
    porocilo_ne_ustvarim(pot);
  }
  return f;
}

// Chunk i asked for into f; with the status line it follows the chunk as it
// arrives. The HTTP result.
int32_t prenesi(const snemanje *s, uint32_t i, kos_okolje *o, FILE *f) {
  zivo_naslov_kosa(s->z->kos_format, i, o->fn, FN_SIZE);
  if (o->glavni == nullptr) return http_get_on(o->fn, f, nullptr, o->priprava);
  char predpona[sizeof(s->vrstica) + 32];
  prenos p;
  FILE *tok = prenos_odpri(&p, f);
  snemanje_opisi(o->glavni);
  snprintf(predpona, sizeof(predpona), "%s, kos %u: ", o->glavni->vrstica, i);
  p.predpona = predpona;
  const int32_t odziv = http_get_on(o->fn, tok, &p.dolzina, o->priprava);
  prenos_zapri(&p, tok);
  return odziv;
}

// Closes the chunk file at pot, marked in slot mesto, synced to disk first
// when s->sinhroniziraj (--continue: a power cut cannot leave a chunk listed
// short); one not written whole is reported and dropped. 0, 5, or
// ZIVO_POLNO when the file system had no room for it.
uint16_t zapri(const snemanje *s, FILE *f, const char *pot, unsigned mesto) {
  const bool napaka = ferror(f) != 0 || (s->sinhroniziraj && (fflush(f) != 0 || fdatasync(fileno(f)) != 0));
  const int zaprto = fclose(f);
  if (!napaka && zaprto == 0) return 0;
  // errno is the close's, or the failed write's that the close found.
  const uint16_t status =
      prostor_poln() ? prostor_zmanjkal(s->e, s->najmanj_prostora, pot) : porocilo_ne_zapisem(pot);
  prekinitev_mesto_zavrzi(mesto);
  return status;
}

// One try at chunk i: its file created and marked, the chunk asked for into
// it, the file closed. The try decides nothing about the answer: the mark
// stays until the caller keeps or drops the chunk. 0 with the HTTP result in
// *odziv, or 5.
uint16_t poskusi(const snemanje *s, uint32_t i, kos_okolje *o, int32_t *odziv) {
  FILE *f = ustvari(s, i, o->mesto, o->pot);
  if (f == nullptr) return ZIVO_DATOTEKA;
  *odziv = prenesi(s, i, o, f);
  const long n = ftell(f);
  o->bajtov = n > 0 ? static_cast<uint64_t>(n) : 0;
  return zapri(s, f, o->pot, o->mesto);
}

// After a try at chunk i that failed with odziv: when the failure may pass
// (api/odziv.h) and --retry leaves a try, the try's file goes, a warning
// names the chunk, the result and the wait, and the wait (1 s, doubled each
// time up to the chunk length, or what a Retry-After asks for) is waited. Whether the chunk is to be tried
// again: not once the stop has come.
bool ponovi_po(const snemanje *s, kos_okolje *o, uint32_t i, int32_t odziv) {
  ponavljanje *p = o->p;
  if (s->ponovi == 0 || !odziv_minljiv(odziv) || p->zapored >= s->ponovi) return false;
  p->zapored++;
  s->metrike.ponovljenih.fetch_add(1, std::memory_order_relaxed);
  prekinitev_mesto_zavrzi(o->mesto);
  const uint32_t cakaj = odziv_cakanje(odziv, p->cakaj);
  http_opis opis;
  diag(DIAG_OPOZORILO, 843, "[OPOZORILO] %s@%s:843 kos %u: %s, poskusim znova čez %u s (%u/%u).\n", PROC,
       SOURCE_NAME, i, http_opisi(odziv, &opis), cakaj, p->zapored, s->ponovi);
  if (kos_cakaj(s, o, i, cakaj)) return false;
  p->cakaj = odziv_naslednje_cakanje(p->cakaj, snemanje_dolzina(s));
  return true;
}

}  // namespace

kos_okolje kos_glavni(snemanje *s) { return {0, s->kos, s->fn, nullptr, s, &s->p, nullptr, 0}; }

void ponavljanje_zacni(ponavljanje *p, uint32_t i, bool razresen) { *p = {i, true, 0, 1, razresen, false}; }

uint16_t kos_dobi(const snemanje *s, uint32_t i, kos_okolje *o, int32_t *odziv) {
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

bool kos_cakaj(const snemanje *s, const kos_okolje *o, uint32_t i, uint32_t sekund) {
  if (o->ustavi != nullptr) return ustavitev_cakaj(o->ustavi, sekund);
  if (o->glavni != nullptr) metrike_caka(&o->glavni->metrike, snemanje_dolzina(s));
  if (o->glavni == nullptr || !diag_terminal()) {
    if (o->glavni != nullptr) {
      zdravje_spi(&o->glavni->zdravje, sekund);
    } else {
      sleep(sekund);
    }
    return false;
  }
  snemanje_opisi(o->glavni);
  char racun[sizeof(o->glavni->vrstica) + sizeof(", ")];
  snprintf(racun, sizeof(racun), "%s, ", o->glavni->vrstica);
  for (uint32_t ostane = sekund; ostane > 0; ostane--) {
    // The account gives way in whole pieces, the wait stays whole.
    char cakanje[64];
    snprintf(cakanje, sizeof(cakanje), "čakam kos %u še %u s", i, ostane);
    diag_vrstica_deli(racun, cakanje, true);
    zdravje_spi(&o->glavni->zdravje, 1);
  }
  return false;
}
