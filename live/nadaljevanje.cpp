// The chunks kept in a list (--continue, --hls): the plan saved or checked,
// the playlist read back and kept current, the HLS playlist beside it, the
// plan's chunks gone from the server named.
#include "live/nadaljevanje.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "live/imena.h"
#include "live/porocila.h"
#include "live/prekinitev.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr uint16_t STATUS_DATOTEKA = ZIVO_DATOTEKA;  // the directory's status: its files
// The ranges a warning names; a longer list ends in "...".
constexpr size_t RAZPONI = 320;

// The path of file ime in the directory, into pot (FN_SIZE bytes).
void pot_v(const nadaljevanje *n, const char *ime, char *pot) { snprintf(pot, FN_SIZE, "%s/%s", n->e, ime); }

uint16_t seznam_ne_zapisem(const nadaljevanje *n) {
  char pot[FN_SIZE];
  pot_v(n, SEZNAM_IME, pot);
  return porocilo_ne_zapisem(pot);
}

// The HLS playlist of the chunks kept, ended when konec, written whole and
// handed to the interruption, which ends it (not when konec: the recording
// ends now). With the signals held back. 0, or 5.
uint16_t hls_osvezi(nadaljevanje *n, bool konec) {
  prekinitev_hls_predaj(nullptr);
  if (hls_zapisi(n->hls_pot, &n->k, n->dolzina, konec, &n->h) != ZAMENJAVA_OK)
    return porocilo_ne_zapisem(n->hls_pot);
  if (!konec) {
    const prekinitev_hls p = {n->hls_pot, n->hls_nova, n->h.b, n->h.n, HLS_KONEC, sizeof(HLS_KONEC) - 1};
    prekinitev_hls_predaj(&p);
  }
  return 0;
}

// The refusals: the directory holds what this run cannot take up. Each says
// the way out; nothing in the directory has been changed.
uint16_t drug_posnetek(const nadaljevanje *n, const nacrt *nov) {
  diag(DIAG_NAPAKA, 990,
       "[NAPAKA] %s@%s:990 v direktoriju %s je snemanje programa %s s kosi po %u s, ne programa %s s kosi "
       "po %u s: za novo snemanje izberite drug direktorij.\n",
       PROC, SOURCE_NAME, n->e, n->plan.program, n->plan.dolzina, nov->program, nov->dolzina);
  return STATUS_DATOTEKA;
}

uint16_t brez_nacrta(const nadaljevanje *n) {
  diag(DIAG_NAPAKA, 991,
       "[NAPAKA] %s@%s:991 v direktoriju %s je seznam %s brez načrta %s (posneto brez --continue), zato "
       "ga ni mogoče nadaljevati: izberite drug direktorij ali snemajte brez --continue.\n",
       PROC, SOURCE_NAME, n->e, SEZNAM_IME, NACRT_IME);
  return STATUS_DATOTEKA;
}

uint16_t prestevilcen(const nadaljevanje *n, const rtv_zivo_meta *z) {
  diag(DIAG_NAPAKA, 992,
       "[NAPAKA] %s@%s:992 najnovejši kos pretoka %u je starejši od zadnjega shranjenega kosa %u (pretok je "
       "preštevilčen): snemanje nadaljujte v drugem direktoriju.\n",
       PROC, SOURCE_NAME, z->sedanjost, n->k.v[n->k.n - 1].stevilka);
  return STATUS_DATOTEKA;
}

uint16_t nacrt_napaka(const nadaljevanje *n, int rezultat, unsigned vrstica) {
  char pot[FN_SIZE];
  pot_v(n, NACRT_IME, pot);
  if (rezultat == NACRT_POSKODOVAN) {
    diag(DIAG_NAPAKA, 993,
         "[NAPAKA] %s@%s:993 načrt %s ni veljaven (vrstica %u): popravite ga ali za novo snemanje izberite "
         "drug direktorij.\n",
         PROC, SOURCE_NAME, pot, vrstica);
  } else {
    diag(DIAG_NAPAKA, 994, "[NAPAKA] %s@%s:994 ne morem prebrati načrta %s: %s\n", PROC, SOURCE_NAME, pot,
         strerror(errno));
  }
  return STATUS_DATOTEKA;
}

uint16_t seznam_napaka(const nadaljevanje *n, int rezultat, const obdrzani_branje *b) {
  char pot[FN_SIZE];
  pot_v(n, SEZNAM_IME, pot);
  if (rezultat == OBDRZANI_POSKODOVAN) {
    diag(DIAG_NAPAKA, 995,
         "[NAPAKA] %s@%s:995 seznam %s ni seznam tega snemanja (vrstica %u): popravite ga ali za novo "
         "snemanje izberite drug direktorij.\n",
         PROC, SOURCE_NAME, pot, b->vrstica);
  } else {
    if (rezultat == OBDRZANI_NI_POMNILNIKA) errno = ENOMEM;
    diag(DIAG_NAPAKA, 996, "[NAPAKA] %s@%s:996 ne morem prebrati seznama %s: %s\n", PROC, SOURCE_NAME, pot,
         strerror(errno));
  }
  return STATUS_DATOTEKA;
}

// With --continue: the plan of the directory read and checked against the
// stream, and the playlist read back; or, in a directory without plan or
// playlist, the new plan. Nothing is written. 0, or 5.
uint16_t nacrt_in_seznam(nadaljevanje *n, const rtv_zivo_meta *z, const nacrt *nov) {
  unsigned vrstica = 0;
  obdrzani_branje b = {};
  const int r = nacrt_beri(n->e, &n->plan, &vrstica);
  if (r == NACRT_NI) {
    const int s = obdrzani_beri(n->e, &n->k, &b);
    if (s != OBDRZANI_NI) return brez_nacrta(n);
    n->plan = *nov;
    return 0;
  }
  if (r != NACRT_OK) return nacrt_napaka(n, r, vrstica);
  if (!nacrt_isti_posnetek(&n->plan, nov)) return drug_posnetek(n, nov);
  const int s = obdrzani_beri(n->e, &n->k, &b);
  if (s != OBDRZANI_OK && s != OBDRZANI_NI) return seznam_napaka(n, s, &b);
  if (n->k.n > 0 && z->sedanjost < n->k.v[n->k.n - 1].stevilka) return prestevilcen(n, z);
  n->nadaljevano = true;
  if (!nacrt_isti_proracuni(&n->plan, nov)) {
    diag(DIAG_INFO, 997,
         "[INFO] %s@%s:997 velja načrt prvega snemanja (preteklost %u s, prihodnost %u s: kosi %lld do %lld), "
         "ne proračuna tega ukaza (%u s, %u s).\n",
         PROC, SOURCE_NAME, n->plan.preteklost, n->plan.prihodnost, static_cast<long long>(n->plan.prvi),
         static_cast<long long>(n->plan.zadnji), nov->preteklost, nov->prihodnost);
  }
  return 0;
}

// The durations and times of the chunks the chunk playlist lists now.
void trajanja_beri(nadaljevanje *n, const rtv_zivo_meta *z) {
  if (rtv_kazalo_kosi_beri(z, &n->trajanja) != KAZALO_OK) n->trajanja.n = 0;
}

// What the chunk playlist said of chunk i into its entry, where valid.
// Whether it listed the chunk.
bool trajanje_vpisi(const nadaljevanje *n, kos_zapis *kos) {
  for (size_t j = 0; j < n->trajanja.n; j++) {
    const rtv_kazalo_kos &t = n->trajanja.v[j];
    if (t.stevilka != kos->stevilka) continue;
    static_assert(sizeof(t.trajanje) == sizeof(kos->trajanje) && sizeof(t.ura) == sizeof(kos->ura));
    if (hls_trajanje_ok(t.trajanje)) memcpy(kos->trajanje, t.trajanje, sizeof(kos->trajanje));
    if (hls_ura_ok(t.ura)) memcpy(kos->ura, t.ura, sizeof(kos->ura));
    return true;
  }
  return false;
}

// Whether chunk i is newer than every chunk the chunk playlist last listed:
// a chunk that appeared since, which a new reading may list.
bool novejsi(const nadaljevanje *n, uint32_t i) {
  for (size_t j = 0; j < n->trajanja.n; j++) {
    if (n->trajanja.v[j].stevilka >= i) return false;
  }
  return true;
}

// The chunk's line behind the others, synced with --continue. 0, or -1.
int vrstica_pripni(const nadaljevanje *n, const char *ime) {
  char pot[FN_SIZE];
  char vrstica[FN_SIZE + 1];
  pot_v(n, SEZNAM_IME, pot);
  const int k = snprintf(vrstica, sizeof(vrstica), "%s\n", ime);
  const int fd = open(pot, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = write(fd, vrstica, static_cast<size_t>(k)) == k ? 0 : -1;
  if (r == 0 && n->nadaljuj && fdatasync(fd) != 0) r = -1;
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r;
}

// The entry at place i leaves the list again.
void odstrani(obdrzani *k, size_t i) {
  memmove(k->v + i, k->v + i + 1, (k->n - i - 1) * sizeof(kos_zapis));
  k->n--;
}

// Appends "a" or "a do b" to the ranges text t of *dolzina bytes; once it
// is full, "..." once.
void razpon_pripni(char *t, size_t *dolzina, int64_t a, int64_t b) {
  if (*dolzina + 1 >= RAZPONI) return;
  char r[48];
  const int k = a == b ? snprintf(r, sizeof(r), "%s%lld", *dolzina > 0 ? ", " : "", static_cast<long long>(a))
                       : snprintf(r, sizeof(r), "%s%lld do %lld", *dolzina > 0 ? ", " : "",
                                  static_cast<long long>(a), static_cast<long long>(b));
  const char *dodaj = *dolzina + static_cast<size_t>(k) + sizeof(", ...") < RAZPONI ? r : ", ...";
  const size_t m = strlen(dodaj);
  memcpy(t + *dolzina, dodaj, m + 1);
  *dolzina = dodaj == r ? *dolzina + m : RAZPONI;
}

// With --continue, after the checks: a continued recording's attempts cut
// short are removed, a new one's plan is saved. 0, or 5.
uint16_t nadaljuj_ali_shrani(nadaljevanje *n) {
  unsigned odstranjenih = 0;
  char pot[FN_SIZE];
  if (obdrzani_pocisti(n->e, &n->k, n->nadaljevano, &odstranjenih) != 0) return porocilo_ne_zapisem(n->e);
  if (n->nadaljevano) {
    diag(DIAG_INFO, 998,
         "[INFO] %s@%s:998 nadaljujem snemanje: kosov na disku %zu, odstranjenih nedokončanih %u, načrt od "
         "%lld do %lld.\n",
         PROC, SOURCE_NAME, n->k.n, odstranjenih, static_cast<long long>(n->plan.prvi),
         static_cast<long long>(n->plan.zadnji));
    return 0;
  }
  pot_v(n, NACRT_IME, pot);
  const int r = nacrt_zapisi(n->e, &n->plan);
  if (r == NACRT_PROGRAM_NAPAKA) errno = EINVAL;
  if (r != NACRT_OK) return porocilo_ne_zapisem(pot);
  diag(DIAG_INFO, 1002, "[INFO] %s@%s:1002 shranil načrt %s: kosi %lld do %lld.\n", PROC, SOURCE_NAME, pot,
       static_cast<long long>(n->plan.prvi), static_cast<long long>(n->plan.zadnji));
  return 0;
}

// With --hls: what a continued recording's HLS playlist said of its chunks,
// what the chunk playlist says now, and the HLS playlist written. 0, or 5.
uint16_t hls_zacni(nadaljevanje *n, const rtv_zivo_meta *z) {
  sigset_t prej;
  hls_pot(n->e, n->hls_pot);
  snprintf(n->hls_nova, sizeof(n->hls_nova), "%s%s", n->hls_pot, ZAMENJAVA_PRIPONA);
  if (n->nadaljevano) hls_beri(n->e, &n->k);
  trajanja_beri(n, z);
  prekinitev_zadrzi(&prej);
  const uint16_t status = hls_osvezi(n, false);
  prekinitev_spusti(&prej);
  return status;
}

}  // namespace

bool nadaljevanje_vkljuceno(const snemanje_nastavitve *o) { return o->nadaljuj || o->hls; }

uint16_t nadaljevanje_zacni(nadaljevanje *n, const char *e, const snemanje_nastavitve *o, const rtv_zivo_meta *z,
                            const char *koncnica) {
  nacrt nov;
  *n = {};
  n->e = e;
  n->nadaljuj = o->nadaljuj;
  n->hls = o->hls;
  n->dolzina = z->dolzina;
  obdrzani_zacni(&n->k, koncnica);
  nacrt_izracunaj(&nov, z->program, z->dolzina, z->sedanjost, z->preteklost, z->prihodnost);
  n->plan = nov;
  uint16_t status = n->nadaljuj ? nacrt_in_seznam(n, z, &nov) : 0;
  // From here on the directory changes.
  if (status == 0 && n->nadaljuj) status = nadaljuj_ali_shrani(n);
  if (status == 0 && obdrzani_zapisi(e, &n->k) != OBDRZANI_OK) status = seznam_ne_zapisem(n);
  if (status == 0 && n->hls) status = hls_zacni(n, z);
  return status;
}

bool nadaljevanje_ima(const nadaljevanje *n, uint32_t i) { return obdrzani_najdi(&n->k, i) >= 0; }

int64_t nadaljevanje_naslednji(const nadaljevanje *n, int64_t i, int64_t do_) {
  if (i < n->plan.prvi) i = n->plan.prvi;
  if (do_ > n->plan.zadnji) do_ = n->plan.zadnji;
  for (; i <= do_; i++) {
    if (!nadaljevanje_ima(n, static_cast<uint32_t>(i))) return i;
  }
  return -1;
}

int64_t nadaljevanje_prejsnji(const nadaljevanje *n, int64_t i) {
  if (i > n->plan.zadnji) i = n->plan.zadnji;
  for (; i >= n->plan.prvi && i >= 0; i--) {
    if (!nadaljevanje_ima(n, static_cast<uint32_t>(i))) return i;
  }
  return -1;
}

uint16_t nadaljevanje_obdrzi(nadaljevanje *n, const rtv_zivo_meta *z, const char *ime) {
  uint32_t stevilka = 0;
  uint64_t cas = 0;
  uint16_t status = 0;
  sigset_t prej;
  if (!obdrzani_ime_razcleni(&n->k, ime, strlen(ime), &stevilka, &cas)) {
    errno = EINVAL;
    return porocilo_ne_zapisem(ime);
  }
  const bool vmes = obdrzani_vmes(&n->k, stevilka);
  const long i = obdrzani_dodaj(&n->k, stevilka, cas);
  if (i < 0) {
    errno = ENOMEM;
    return seznam_ne_zapisem(n);
  }
  if (n->hls && !trajanje_vpisi(n, &n->k.v[i]) && novejsi(n, stevilka)) {
    trajanja_beri(n, z);
    trajanje_vpisi(n, &n->k.v[i]);
  }
  prekinitev_zadrzi(&prej);
  const int r = vmes ? (obdrzani_zapisi(n->e, &n->k) == OBDRZANI_OK ? 0 : -1) : vrstica_pripni(n, ime);
  if (r != 0) {
    status = seznam_ne_zapisem(n);
    odstrani(&n->k, static_cast<size_t>(i));
  } else {
    prekinitev_kos_obdrzi();
    if (n->hls) status = hls_osvezi(n, false);
  }
  prekinitev_spusti(&prej);
  return status;
}

void nadaljevanje_manjkajo(nadaljevanje *n, int64_t od, int64_t do_) {
  char t[RAZPONI] = "";
  size_t dolzina = 0;
  uint32_t stevilo = 0;
  for (int64_t a = od; a <= do_;) {
    if (nadaljevanje_ima(n, static_cast<uint32_t>(a))) {
      a++;
      continue;
    }
    int64_t b = a;
    while (b < do_ && !nadaljevanje_ima(n, static_cast<uint32_t>(b + 1))) b++;
    razpon_pripni(t, &dolzina, a, b);
    stevilo += static_cast<uint32_t>(b - a + 1);
    a = b + 1;
  }
  if (stevilo == 0) return;
  n->manjka += stevilo;
  diag(DIAG_OPOZORILO, 999, "[OPOZORILO] %s@%s:999 kosov načrta ni več na strežniku: %s (kosov: %u).\n", PROC,
       SOURCE_NAME, t, stevilo);
}

void nadaljevanje_steje(const nadaljevanje *n, uint32_t *preteklost, uint32_t *prihodnost, uint32_t *manjka) {
  *preteklost = 0;
  *prihodnost = 0;
  for (size_t i = 0; i < n->k.n; i++) {
    if (n->k.v[i].stevilka <= n->plan.sedanjost) (*preteklost)++;
    else (*prihodnost)++;
  }
  const int64_t vseh = n->plan.zadnji - n->plan.prvi + 1;
  *manjka = static_cast<uint32_t>(vseh - static_cast<int64_t>(n->k.n));
}

uint16_t nadaljevanje_koncaj(nadaljevanje *n, bool koncano) {
  uint16_t status = 0;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  if (koncano && n->hls) status = hls_osvezi(n, true);
  prekinitev_hls_predaj(nullptr);
  prekinitev_spusti(&prej);
  hls_sprosti(&n->h);
  obdrzani_koncaj(&n->k);
  rtv_kazalo_kosi_sprosti(&n->trajanja);
  return status;
}
