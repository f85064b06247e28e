// The chunks kept in a list (--continue, --hls): the plan saved or checked,
// the playlist read back and appended to, the past loop's chunks waiting
// until they are listed in order, the HLS playlist beside it, the plan's
// chunks gone from the server named.
#include "live/nadaljevanje.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "live/imena.h"
#include "live/porocila.h"
#include "live/prekinitev.h"
#include "live/prostor.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr uint16_t STATUS_DATOTEKA = ZIVO_DATOTEKA;  // the directory's status: its files
// The ranges a warning names; a longer list ends in "...".
constexpr size_t RAZPONI = 320;

// The path of file ime in the directory, into pot (FN_SIZE bytes). Whether
// it fits.
bool pot_v(const nadaljevanje *n, const char *ime, char *pot) {
  const int d = snprintf(pot, FN_SIZE, "%s/%s", n->e, ime);
  return d >= 0 && static_cast<size_t>(d) < FN_SIZE;
}

// A full file system ends the recording as everywhere else (ZIVO_POLNO);
// any other failure to write the file at pot is reported as such (5).
uint16_t ne_zapisem(const nadaljevanje *n, const char *pot) {
  if (prostor_poln()) return prostor_zmanjkal(n->e, n->najmanj_prostora, pot);
  return porocilo_ne_zapisem(pot);
}

uint16_t seznam_ne_zapisem(const nadaljevanje *n) {
  char pot[FN_SIZE];
  pot_v(n, SEZNAM_IME, pot);
  return ne_zapisem(n, pot);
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
       PROC, SOURCE_NAME, z->sedanjost, static_cast<uint32_t>(obdrzani_zadnji(&n->k)));
  return STATUS_DATOTEKA;
}

// A file of the recording that is not one to read: not a regular file, or
// longer than the plan allows (najvec bytes). Nothing has been read of it.
uint16_t ni_datoteka(const char *pot, bool prevelika, size_t najvec) {
  if (prevelika) {
    diag(DIAG_NAPAKA, 1143,
         "[NAPAKA] %s@%s:1143 %s je daljša od %zu bajtov, kolikor jih dovoljuje načrt snemanja: to ni "
         "datoteka tega snemanja; odstranite jo ali za novo snemanje izberite drug direktorij.\n",
         PROC, SOURCE_NAME, pot, najvec);
  } else {
    diag(DIAG_NAPAKA, 1142,
         "[NAPAKA] %s@%s:1142 %s ni navadna datoteka (je povezava, cev, naprava ali direktorij), zato je ne "
         "berem: odstranite jo ali za novo snemanje izberite drug direktorij.\n",
         PROC, SOURCE_NAME, pot);
  }
  return STATUS_DATOTEKA;
}

uint16_t nacrt_napaka(const nadaljevanje *n, int rezultat, unsigned vrstica) {
  char pot[FN_SIZE];
  pot_v(n, NACRT_IME, pot);
  if (rezultat == NACRT_NI_DATOTEKA || rezultat == NACRT_PREVELIK)
    return ni_datoteka(pot, rezultat == NACRT_PREVELIK, NACRT_NAJVEC);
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
  if (rezultat == OBDRZANI_NI_DATOTEKA || rezultat == OBDRZANI_PREVELIKA)
    return ni_datoteka(pot, rezultat == OBDRZANI_PREVELIKA,
                       obdrzani_najvec(&n->k, n->plan.prvi, n->plan.zadnji, 0));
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

// The waiting chunks' file, read back: each whole line a chunk whose file
// is there; one the playlist lists already is marked so. Lines that are not
// whole or not of this recording are passed by: their chunks count as not
// kept, so their files go as attempts cut short. 0, or 5.
uint16_t cakajoci_beri(nadaljevanje *n) {
  char pot[FN_SIZE];
  char *besedilo = nullptr;
  size_t dolzina = 0;
  pot_v(n, CAKAJOCI_IME, pot);
  const int r = obdrzani_datoteka_beri(pot, &besedilo, &dolzina);
  if (r == OBDRZANI_NI) return 0;
  if (r != OBDRZANI_OK) {
    if (r == OBDRZANI_NI_POMNILNIKA) errno = ENOMEM;
    diag(DIAG_NAPAKA, 996, "[NAPAKA] %s@%s:996 ne morem prebrati seznama %s: %s\n", PROC, SOURCE_NAME, pot,
         strerror(errno));
    return STATUS_DATOTEKA;
  }
  std::string_view ostanek(besedilo, dolzina);
  uint16_t status = 0;
  for (size_t lf = ostanek.find('\n'); lf != std::string_view::npos && status == 0;
       lf = ostanek.find('\n')) {
    const std::string_view v = ostanek.substr(0, lf);
    ostanek.remove_prefix(lf + 1);
    const size_t t1 = v.find('\t');
    const size_t t2 = t1 == std::string_view::npos ? t1 : v.find('\t', t1 + 1);
    kos_zapis z = {0, 0, "", "", false};
    if (t2 == std::string_view::npos || !obdrzani_ime_razcleni(&n->k, v.data(), t1, &z.stevilka, &z.cas))
      continue;
    const std::string_view tr = v.substr(t1 + 1, t2 - t1 - 1), ura = v.substr(t2 + 1);
    if (tr.size() < sizeof(z.trajanje)) memcpy(z.trajanje, tr.data(), tr.size());
    if (ura.size() < sizeof(z.ura)) memcpy(z.ura, ura.data(), ura.size());
    if (!hls_trajanje_ok(z.trajanje)) z.trajanje[0] = '\0';
    if (!hls_ura_ok(z.ura)) z.ura[0] = '\0';
    char ime[FN_SIZE];
    obdrzani_ime(&n->k, z.stevilka, z.cas, ime);
    char kos[FN_SIZE];
    struct stat st;
    if (!pot_v(n, ime, kos) || stat(kos, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    z.v_seznamu = obdrzani_ima(&n->k, z.stevilka);
    if (!kos_vrsta_rezerviraj(&n->cakajoci) || (!z.v_seznamu && obdrzani_dodaj(&n->k, z.stevilka) < 0)) {
      errno = ENOMEM;
      status = seznam_ne_zapisem(n);
      break;
    }
    kos_vrsta_dodaj(&n->cakajoci, &z);
    obdrzani_cas_zadnjega(&n->k, z.stevilka, z.cas);
  }
  free(besedilo);
  return status;
}

// With --continue: the plan of the directory read and checked against the
// stream, and the playlist and the waiting chunks read back (with --hls the
// HLS playlist's end first, so that the playlist's chunks behind its last
// one wait for it); or, in a directory without plan or playlist, the new
// plan. Nothing is written. 0, or 5.
uint16_t nacrt_in_seznam(nadaljevanje *n, const rtv_zivo_meta *z, const nacrt *nov, obdrzani_branje *b) {
  unsigned vrstica = 0;
  char pot[FN_SIZE];
  struct stat st;
  const int r = nacrt_beri(n->e, &n->plan, &vrstica);
  if (r == NACRT_NI) {
    pot_v(n, SEZNAM_IME, pot);
    if (lstat(pot, &st) == 0 || errno != ENOENT) return brez_nacrta(n);
    n->plan = *nov;
    return 0;
  }
  if (r != NACRT_OK) return nacrt_napaka(n, r, vrstica);
  if (!nacrt_isti_posnetek(&n->plan, nov)) return drug_posnetek(n, nov);
  if (n->hls) {
    // A chunk's lines at their longest: a discontinuity, its date and time,
    // its duration and its name.
    const size_t najvec =
        obdrzani_najvec(&n->k, n->plan.prvi, n->plan.zadnji, 128 + KOS_URA + KOS_TRAJANJE + 48);
    const int h = hls_odpri(n->e, &n->k, &n->hd, najvec);
    if (h == OBDRZANI_NI_DATOTEKA || h == OBDRZANI_PREVELIKA)
      return ni_datoteka(n->hd.pot, h == OBDRZANI_PREVELIKA, najvec);
  }
  int s = obdrzani_beri(n->e, &n->k, b, false, n->hd.zadnji, n->hls ? &n->cakajoci : nullptr, n->plan.prvi,
                        n->plan.zadnji);
  if (s == OBDRZANI_OK && !obdrzani_na_disku(n->e, &n->k)) {
    // A listed chunk's file is gone (or has a twin): each is looked at.
    obdrzani_koncaj(&n->k);
    kos_vrsta_koncaj(&n->cakajoci);
    s = obdrzani_beri(n->e, &n->k, b, true, n->hd.zadnji, n->hls ? &n->cakajoci : nullptr, n->plan.prvi,
                      n->plan.zadnji);
  }
  if (s != OBDRZANI_OK && s != OBDRZANI_NI) return seznam_napaka(n, s, b);
  n->seznam_zadnji = obdrzani_zadnji(&n->k);
  const uint16_t status = cakajoci_beri(n);
  if (status != 0) return status;
  kos_vrsta_uredi(&n->cakajoci);
  if (n->k.n > 0 && z->sedanjost < obdrzani_zadnji(&n->k)) return prestevilcen(n, z);
  if (ostanki_najdi(n->e, &n->k, n->plan.prvi, n->plan.zadnji, &n->o) != 0) {
    diag(DIAG_NAPAKA, 1145, "[NAPAKA] %s@%s:1145 ne morem pregledati direktorija %s: %s\n", PROC,
         SOURCE_NAME, n->e, strerror(errno));
    return STATUS_DATOTEKA;
  }
  n->nadaljevano = true;
  if (!nacrt_isti_proracuni(&n->plan, nov)) {
    diag(DIAG_INFO, 997,
         "[INFO] %s@%s:997 velja načrt prvega snemanja (preteklost %u s, prihodnost %u s: kosi %lld do "
         "%lld), "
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

// Appends "a" or "a do b" to the ranges text t of *dolzina bytes; once it
// is full, "..." once.
void razpon_pripni(char *t, size_t *dolzina, int64_t a, int64_t b) {
  if (*dolzina + 1 >= RAZPONI) return;
  char r[48];
  const int k = a == b
                    ? snprintf(r, sizeof(r), "%s%lld", *dolzina > 0 ? ", " : "", static_cast<long long>(a))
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
  if (obdrzani_pocisti(n->e, &n->k, &n->cakajoci, n->nadaljevano, &odstranjenih, n->plan.prvi,
                       n->plan.zadnji) != 0)
    return porocilo_ne_zapisem(n->e);
  if (n->nadaljevano) {
    diag(DIAG_INFO, 998,
         "[INFO] %s@%s:998 nadaljujem snemanje: kosov na disku %zu, odstranjenih nedokončanih %u, načrt od "
         "%lld do %lld.\n",
         PROC, SOURCE_NAME, n->k.n, odstranjenih, static_cast<long long>(n->plan.prvi),
         static_cast<long long>(n->plan.zadnji));
    if (n->o.odprtih > 0)
      diag(DIAG_INFO, 1146,
           "[INFO] %s@%s:1146 datotek kosov načrta, ki jih seznam ne navaja: %zu; vsaka ostane, dokler "
           "njenega kosa ne prenesem znova celega.\n",
           PROC, SOURCE_NAME, n->o.odprtih);
    return 0;
  }
  pot_v(n, NACRT_IME, pot);
  const int r = nacrt_zapisi(n->e, &n->plan);
  if (r == NACRT_PROGRAM_NAPAKA) errno = EINVAL;
  if (r != NACRT_OK) return ne_zapisem(n, pot);
  diag(DIAG_INFO, 1002, "[INFO] %s@%s:1002 shranil načrt %s: kosi %lld do %lld.\n", PROC, SOURCE_NAME, pot,
       static_cast<long long>(n->plan.prvi), static_cast<long long>(n->plan.zadnji));
  return 0;
}

// The playlist as this run begins it: a new recording's written with its
// header; a continued one's as it was, but for a last line cut short (cut
// off) and lines whose file went (the playlist then replaced once). 0, or 5.
uint16_t seznam_zacni_pisati(nadaljevanje *n, const obdrzani_branje *b) {
  if (!n->nadaljevano) {
    if (obdrzani_zapisi(n->e, &n->k) != OBDRZANI_OK) return seznam_ne_zapisem(n);
    if (!n->nadaljuj) seznam_zacni(&n->sez, n->e);
    return 0;
  }
  // A continued recording whose playlist is missing lists nothing yet: the
  // playlist is begun afresh, and its chunks come as whole new downloads.
  char pot[FN_SIZE];
  struct stat st;
  pot_v(n, SEZNAM_IME, pot);
  if (lstat(pot, &st) != 0 && errno == ENOENT)
    return obdrzani_zapisi(n->e, &n->k) == OBDRZANI_OK ? 0 : seznam_ne_zapisem(n);
  const kos_vrsta nic = {};
  if (b->manjka > 0 && obdrzani_prepisi(n->e, &n->k, &nic) != OBDRZANI_OK) return seznam_ne_zapisem(n);
  // A last line that lacks only its line feed gets it; one cut inside goes.
  if (b->manjka == 0 && b->brez_lf && obdrzani_pripni(n->e, "\n", 1, true) != OBDRZANI_OK)
    return seznam_ne_zapisem(n);
  if (b->manjka == 0 && b->odrezana && !b->brez_lf && obdrzani_odrezi(n->e, b->celo) != OBDRZANI_OK)
    return seznam_ne_zapisem(n);
  return 0;
}

// From now on an interruption ends the HLS playlist.
void hls_predaj(const nadaljevanje *n) {
  const prekinitev_hls p = {n->hd.pot, nullptr, nullptr, 0, nullptr, 0, HLS_KONEC, sizeof(HLS_KONEC) - 1};
  prekinitev_hls_predaj(&p);
}

// Without --continue, before the HLS playlist is made: the past chunk kos,
// found below the ones before it, goes in front of their lines for the
// interruption (with a discontinuity behind it when the chunk above does
// not follow it), the header is made anew for it as the first chunk, and
// all is handed over. With the signals held back. Memory running out only
// leaves the interruption without the HLS playlist.
void spredaj_dodaj(nadaljevanje *n, const kos_zapis *kos, int64_t nad) {
  hls_besedilo h = {};
  int64_t zadnji = -1;
  bool ok = hls_kos(&h, &n->k, kos, n->dolzina, &zadnji) == 0;
  static constexpr char PREKINITEV[] = "#EXT-X-DISCONTINUITY\n";
  if (ok && nad >= 0 && nad != int64_t{kos->stevilka} + 1)
    ok = hls_besedilo_pripni(&h, PREKINITEV, sizeof(PREKINITEV) - 1) == 0;
  if (ok && h.n > n->spredaj_zacetek) {
    // The lines move to the end of a buffer twice as large.
    const size_t imamo = n->spredaj_prostor - n->spredaj_zacetek;
    const size_t vec = 2 * n->spredaj_prostor + h.n;
    char *nov = static_cast<char *>(malloc(vec));
    ok = nov != nullptr;
    if (ok) {
      if (imamo > 0) memcpy(nov + vec - imamo, n->spredaj + n->spredaj_zacetek, imamo);
      prekinitev_hls_predaj(nullptr);
      free(n->spredaj);
      n->spredaj = nov;
      n->spredaj_prostor = vec;
      n->spredaj_zacetek = vec - imamo;
    }
  }
  if (ok) {
    n->spredaj_zacetek -= h.n;
    memcpy(n->spredaj + n->spredaj_zacetek, h.b, h.n);
    const kos_vrsta q = {const_cast<kos_zapis *>(kos), 1, 1};
    const uint64_t c = hls_ciljno(&q, n->dolzina);
    if (c > n->spredaj_ciljno) n->spredaj_ciljno = c;
    hls_besedilo g = {};
    ok = hls_glava(&g, kos->stevilka, n->spredaj_ciljno, !n->hramba) == 0 && g.n <= sizeof(n->hls_glava);
    if (ok) memcpy(n->hls_glava, g.b, g.n);
    n->hls_glava_n = ok ? g.n : 0;
    hls_sprosti(&g);
  }
  hls_sprosti(&h);
  if (!ok) return;
  const prekinitev_hls p = {n->hd.pot,
                            n->hls_nova,
                            n->hls_glava,
                            n->hls_glava_n,
                            n->spredaj + n->spredaj_zacetek,
                            n->spredaj_prostor - n->spredaj_zacetek,
                            HLS_KONEC,
                            sizeof(HLS_KONEC) - 1};
  prekinitev_hls_predaj(&p);
}

// The interruption's lines go: the HLS playlist is made (or the run ends).
void spredaj_koncaj(nadaljevanje *n) {
  free(n->spredaj);
  n->spredaj = nullptr;
  n->spredaj_prostor = 0;
  n->spredaj_zacetek = 0;
}

// With --hls: a continued recording's HLS playlist cut back to its last
// chunk's line, and what the chunk playlist says now. 0, or 5.
uint16_t hls_zacni(nadaljevanje *n, const rtv_zivo_meta *z) {
  sigset_t prej;
  if (!n->nadaljevano) hls_pot(n->e, n->hd.pot);
  snprintf(n->hls_nova, sizeof(n->hls_nova), "%s%s", n->hd.pot, ZAMENJAVA_PRIPONA);
  n->spredaj_ciljno = n->dolzina > 0 ? n->dolzina : 1;
  trajanja_beri(n, z);
  if (!n->hd.obstaja) return 0;
  if (hls_odrezi(&n->hd) != 0) return porocilo_ne_zapisem(n->hd.pot);
  prekinitev_zadrzi(&prej);
  hls_predaj(n);
  prekinitev_spusti(&prej);
  return 0;
}

// The target duration of an HLS playlist made now: the chunk length, the
// chunks that wait and those the chunk playlist lists.
uint64_t ciljno(const nadaljevanje *n) {
  uint64_t c = hls_ciljno(&n->cakajoci, n->dolzina);
  for (size_t j = 0; j < n->trajanja.n; j++) {
    kos_zapis t = {0, 0, "", "", false};
    if (hls_trajanje_ok(n->trajanja.v[j].trajanje))
      memcpy(t.trajanje, n->trajanja.v[j].trajanje, sizeof(t.trajanje));
    const kos_vrsta q = {&t, 1, 1};
    const uint64_t s = hls_ciljno(&q, n->dolzina);
    if (s > c) c = s;
  }
  return c;
}

// The chunks q[od..do_) behind the HLS playlist's last, appended (the
// playlist made with its header first when there is none), synced with
// --continue; with the signals held back. 0, or 5.
uint16_t hls_dodaj(nadaljevanje *n, const kos_zapis *q, size_t st) {
  hls_besedilo h = {};
  uint16_t status = 0;
  size_t i = 0;
  while (i < st && static_cast<int64_t>(q[i].stevilka) <= n->hd.zadnji) i++;
  if (i == st) return 0;
  const bool nova = !n->hd.obstaja;
  bool ok = !nova || hls_glava(&h, q[i].stevilka, ciljno(n), !n->hramba) == 0;
  int64_t zadnji = n->hd.zadnji;
  ok = ok && hls_kosi(&h, &n->k, q + i, st - i, n->dolzina, &zadnji) == 0;
  if (!ok) errno = ENOMEM;
  if (ok)
    ok = nova ? hls_ustvari(&n->hd, h.b, h.n) == ZAMENJAVA_OK
              : hls_pripni(&n->hd, h.b, h.n, n->nadaljuj) == 0;
  if (ok) {
    n->hd.zadnji = zadnji;
    if (nova) hls_predaj(n);
  } else {
    status = ne_zapisem(n, n->hd.pot);
  }
  hls_sprosti(&h);
  return status;
}

// What the chunk playlist said of the chunk kept now, read again when the
// chunk is newer than all it listed.
void kos_opisi(nadaljevanje *n, const rtv_zivo_meta *z, kos_zapis *kos) {
  if (!n->hls) return;
  if (!trajanje_vpisi(n, kos) && novejsi(n, kos->stevilka)) {
    trajanja_beri(n, z);
    trajanje_vpisi(n, kos);
  }
}

// The past loop's chunk waits: with --continue its line in the file of
// waiting chunks (synced), else in the interruption's past lines. 0, or 5
// (nothing kept).
uint16_t pretekli_obdrzi(nadaljevanje *n, const kos_zapis *kos, const char *ime) {
  char pot[FN_SIZE];
  char vrstica[FN_SIZE + KOS_TRAJANJE + KOS_URA + 3];
  sigset_t prej;
  if (!n->nadaljuj && seznam_rezerviraj(&n->sez) != SEZNAM_OK) {
    errno = ENOMEM;
    return seznam_ne_zapisem(n);
  }
  pot_v(n, CAKAJOCI_IME, pot);
  const int d = snprintf(vrstica, sizeof(vrstica), "%s\t%s\t%s\n", ime, kos->trajanje, kos->ura);
  prekinitev_zadrzi(&prej);
  int r = 0;
  if (n->nadaljuj) {
    const int fd = open(pot, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    r = fd >= 0 && write(fd, vrstica, static_cast<size_t>(d)) == d && fdatasync(fd) == 0 ? 0 : -1;
    const int napaka = errno;
    if (fd >= 0) close(fd);
    errno = napaka;
    if (r == 0) prekinitev_kos_obdrzi();
  } else {
    // Keeps the line in front of the past lines and takes the chunk's mark.
    r = seznam_obdrzi(&n->sez, ime) == SEZNAM_OK ? 0 : -1;
  }
  if (r == 0) {
    const int64_t nad =
        n->cakajoci.n > 0 ? static_cast<int64_t>(n->cakajoci.v[n->cakajoci.n - 1].stevilka) : -1;
    obdrzani_dodaj(&n->k, kos->stevilka);
    obdrzani_cas_zadnjega(&n->k, kos->stevilka, kos->cas);
    kos_vrsta_dodaj(&n->cakajoci, kos);
    ostanki_obdrzan(n->e, &n->o, kos->stevilka, kos->cas);
    if (n->hls && !n->nadaljuj && !n->hd.obstaja) spredaj_dodaj(n, kos, nad);
  }
  prekinitev_spusti(&prej);
  return r == 0 ? 0 : ne_zapisem(n, pot);
}

// The interruption's hand-over while future chunks wait behind a hole: the
// end line behind their lines, or, while there is no HLS playlist yet, the
// playlist made of them. Without chunks waiting, the plain end line. Memory
// running out leaves the interruption only the end line. With the signals
// held back.
void zadrzani_predaj(nadaljevanje *n) {
  prekinitev_hls_predaj(nullptr);
  hls_sprosti(&n->zadrzani_konec);
  if (n->zadrzani.n == 0) {
    if (n->hd.obstaja) hls_predaj(n);
    return;
  }
  hls_besedilo *h = &n->zadrzani_konec;
  int64_t zadnji = n->hd.zadnji;
  bool ok = hls_kosi(h, &n->k, n->zadrzani.v, n->zadrzani.n, n->dolzina, &zadnji) == 0;
  prekinitev_hls p = {n->hd.pot, nullptr, nullptr, 0, nullptr, 0, HLS_KONEC, sizeof(HLS_KONEC) - 1};
  if (ok && n->hd.obstaja) {
    ok = hls_besedilo_pripni(h, HLS_KONEC, sizeof(HLS_KONEC) - 1) == 0;
    p.konec = h->b;
    p.konec_n = h->n;
  } else if (ok) {
    hls_besedilo g = {};
    ok = hls_glava(&g, n->zadrzani.v[0].stevilka, ciljno(n), !n->hramba) == 0 && g.n <= sizeof(n->hls_glava);
    if (ok) memcpy(n->hls_glava, g.b, g.n);
    n->hls_glava_n = ok ? g.n : 0;
    hls_sprosti(&g);
    p = {n->hd.pot, n->hls_nova, n->hls_glava, n->hls_glava_n, h->b, h->n, HLS_KONEC, sizeof(HLS_KONEC) - 1};
  }
  if (ok) prekinitev_hls_predaj(&p);
  else if (n->hd.obstaja) hls_predaj(n);
}

// A future chunk's lines in the HLS playlist: appended, or while a chunk
// before it is still followed as a hole, kept waiting in its place among
// the others (room was reserved). With the signals held back. 0, or 5.
uint16_t hls_prihodnji(nadaljevanje *n, const kos_zapis *kos) {
  if (n->luknja_od < 0 || static_cast<int64_t>(kos->stevilka) < n->luknja_od) return hls_dodaj(n, kos, 1);
  kos_vrsta_vstavi(&n->zadrzani, kos);
  zadrzani_predaj(n);
  return 0;
}

// A chunk after the past loop: its line appended to the playlist (or, for
// a chunk not behind the last one listed, the playlist replaced with it),
// synced with --continue, and its lines to the HLS playlist. 0, or 5.
uint16_t prihodnji_obdrzi(nadaljevanje *n, kos_zapis *kos, const char *ime) {
  char vrstica[FN_SIZE + 1];
  sigset_t prej;
  uint16_t status = 0;
  const int d = snprintf(vrstica, sizeof(vrstica), "%s\n", ime);
  prekinitev_zadrzi(&prej);
  int r = OBDRZANI_OK;
  if (static_cast<int64_t>(kos->stevilka) > n->seznam_zadnji) {
    r = obdrzani_pripni(n->e, vrstica, static_cast<size_t>(d), n->nadaljuj);
  } else {
    const kos_vrsta en = {kos, 1, 1};
    r = obdrzani_prepisi(n->e, &n->k, &en);
  }
  if (r != OBDRZANI_OK) {
    status = seznam_ne_zapisem(n);
  } else {
    obdrzani_dodaj(&n->k, kos->stevilka);
    obdrzani_cas_zadnjega(&n->k, kos->stevilka, kos->cas);
    if (static_cast<int64_t>(kos->stevilka) > n->seznam_zadnji) n->seznam_zadnji = kos->stevilka;
    prekinitev_kos_obdrzi();
    ostanki_obdrzan(n->e, &n->o, kos->stevilka, kos->cas);
    if (n->hls) status = hls_prihodnji(n, kos);
  }
  prekinitev_spusti(&prej);
  return status;
}

// The waiting chunks' lines behind the playlist's, when every one of them
// comes after its last chunk; else the playlist replaced once with them in
// their places. Synced with --continue. 0, or 5.
uint16_t cakajoci_v_seznam(nadaljevanje *n) {
  hls_besedilo h = {};
  bool za = true;
  bool ok = true;
  for (size_t i = 0; i < n->cakajoci.n; i++) {
    const kos_zapis &kos = n->cakajoci.v[i];
    if (kos.v_seznamu) continue;
    char ime[FN_SIZE];
    obdrzani_ime(&n->k, kos.stevilka, kos.cas, ime);
    za = za && static_cast<int64_t>(kos.stevilka) > n->seznam_zadnji;
    ok = ok && hls_besedilo_pripni(&h, ime, strlen(ime)) == 0 && hls_besedilo_pripni(&h, "\n", 1) == 0;
  }
  if (h.n == 0) return 0;
  int r = OBDRZANI_OK;
  if (!ok) r = OBDRZANI_NI_POMNILNIKA;
  else if (za) r = obdrzani_pripni(n->e, h.b, h.n, n->nadaljuj);
  else r = obdrzani_prepisi(n->e, &n->k, &n->cakajoci);
  hls_sprosti(&h);
  if (r == OBDRZANI_NI_POMNILNIKA) errno = ENOMEM;
  if (r != OBDRZANI_OK) return seznam_ne_zapisem(n);
  for (size_t i = 0; i < n->cakajoci.n; i++) n->cakajoci.v[i].v_seznamu = true;
  const int64_t zadnji = n->cakajoci.v[n->cakajoci.n - 1].stevilka;
  if (zadnji > n->seznam_zadnji) n->seznam_zadnji = zadnji;
  return 0;
}

}  // namespace

bool nadaljevanje_vkljuceno(const snemanje_nastavitve *o) { return o->nadaljuj || o->hls; }

uint16_t nadaljevanje_zacni(nadaljevanje *n, const char *e, const snemanje_nastavitve *o,
                            const rtv_zivo_meta *z, const char *koncnica) {
  nacrt nov;
  obdrzani_branje b = {};
  *n = {};
  n->e = e;
  n->nadaljuj = o->nadaljuj;
  n->hls = o->hls;
  n->najmanj_prostora = o->najmanj_prostora;
  n->hramba = o->hramba != 0;
  n->preteklost = true;
  n->dolzina = z->dolzina;
  n->seznam_zadnji = -1;
  n->hd.zadnji = -1;
  n->luknja_od = -1;
  obdrzani_zacni(&n->k, koncnica);
  nacrt_izracunaj(&nov, z->program, z->dolzina, z->sedanjost, z->preteklost, z->prihodnost);
  n->plan = nov;
  uint16_t status = n->nadaljuj ? nacrt_in_seznam(n, z, &nov, &b) : 0;
  // From here on the directory changes.
  if (status == 0 && n->nadaljuj) status = nadaljuj_ali_shrani(n);
  if (status == 0) status = seznam_zacni_pisati(n, &b);
  if (status == 0 && n->hls) status = hls_zacni(n, z);
  return status;
}

bool nadaljevanje_ima(const nadaljevanje *n, uint32_t i) { return obdrzani_ima(&n->k, i); }

int64_t nadaljevanje_naslednji(const nadaljevanje *n, int64_t i, int64_t do_) {
  if (i < n->plan.prvi) i = n->plan.prvi;
  if (i < n->hramba_meja) i = n->hramba_meja;
  if (do_ > n->plan.zadnji) do_ = n->plan.zadnji;
  if (i > do_) return -1;
  // Over the runs kept, not chunk by chunk: a back-fill's first step passes
  // the whole recording.
  const int64_t j = obdrzani_nad(&n->k, i);
  return j >= 0 && j <= do_ ? j : -1;
}

int64_t nadaljevanje_prejsnji(const nadaljevanje *n, int64_t i) {
  if (i > n->plan.zadnji) i = n->plan.zadnji;
  const int64_t j = obdrzani_pod(&n->k, i);
  return j >= n->plan.prvi && j >= n->hramba_meja ? j : -1;
}

uint16_t nadaljevanje_obdrzi(nadaljevanje *n, const rtv_zivo_meta *z, const char *ime) {
  kos_zapis kos = {0, 0, "", "", false};
  if (!obdrzani_ime_razcleni(&n->k, ime, strlen(ime), &kos.stevilka, &kos.cas) ||
      obdrzani_ima(&n->k, kos.stevilka)) {
    errno = EINVAL;
    return porocilo_ne_zapisem(ime);
  }
  if (!obdrzani_rezerviraj(&n->k) || (n->preteklost && !kos_vrsta_rezerviraj(&n->cakajoci)) ||
      (!n->preteklost && n->hls && !kos_vrsta_rezerviraj(&n->zadrzani))) {
    errno = ENOMEM;
    return seznam_ne_zapisem(n);
  }
  kos_opisi(n, z, &kos);
  return n->preteklost ? pretekli_obdrzi(n, &kos, ime) : prihodnji_obdrzi(n, &kos, ime);
}

uint16_t nadaljevanje_preteklost_koncana(nadaljevanje *n) {
  char pot[FN_SIZE];
  sigset_t prej;
  if (!n->preteklost) return 0;
  n->preteklost = false;
  kos_vrsta_uredi(&n->cakajoci);
  prekinitev_zadrzi(&prej);
  uint16_t status = cakajoci_v_seznam(n);
  if (status == 0 && !n->nadaljuj) seznam_koncaj(&n->sez);
  if (status == 0 && n->hls) {
    // The interruption's own lines give way to the playlist made now.
    prekinitev_hls_predaj(nullptr);
    status = hls_dodaj(n, n->cakajoci.v, n->cakajoci.n);
  }
  prekinitev_spusti(&prej);
  spredaj_koncaj(n);
  if (status != 0) return status;
  pot_v(n, CAKAJOCI_IME, pot);
  if (n->nadaljuj && unlink(pot) != 0 && errno != ENOENT) return porocilo_ne_zapisem(pot);
  kos_vrsta_koncaj(&n->cakajoci);
  return 0;
}

uint16_t nadaljevanje_luknje_od(nadaljevanje *n, int64_t od) {
  n->luknja_od = od;
  const size_t st = kos_vrsta_pod(&n->zadrzani, od);
  if (!n->hls || st == 0) return 0;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  const uint16_t status = hls_dodaj(n, n->zadrzani.v, st);
  if (status == 0) {
    kos_vrsta_odvzemi(&n->zadrzani, st);
    zadrzani_predaj(n);
  }
  prekinitev_spusti(&prej);
  return status;
}

void nadaljevanje_manjkajo(nadaljevanje *n, int64_t od, int64_t do_) {
  char t[RAZPONI] = "";
  size_t dolzina = 0;
  uint32_t stevilo = 0;
  // What retention removed is not lost.
  if (od < n->hramba_meja) od = n->hramba_meja;
  // Gap by gap over the runs kept, so that the walk grows with the gaps,
  // not with the recording's length.
  for (int64_t a = od; a <= do_;) {
    a = obdrzani_nad(&n->k, a);
    if (a < 0 || a > do_) break;
    const int64_t naslednji = obdrzani_obdrzan_nad(&n->k, a);
    const int64_t c = naslednji < 0 || naslednji > do_ ? do_ : naslednji - 1;
    razpon_pripni(t, &dolzina, a, c);
    stevilo += static_cast<uint32_t>(c - a + 1);
    a = c + 1;
  }
  ostanki_manjkajo(n->e, &n->o, od, do_);
  if (stevilo == 0) return;
  n->manjka += stevilo;
  diag(DIAG_OPOZORILO, 999, "[OPOZORILO] %s@%s:999 kosov načrta ni več na strežniku: %s (kosov: %u).\n",
       PROC, SOURCE_NAME, t, stevilo);
}

void nadaljevanje_steje(const nadaljevanje *n, uint32_t *preteklost, uint32_t *prihodnost,
                        uint32_t *manjka) {
  // The chunks below the retention's bound count neither as kept nor as
  // missing: retention removed them.
  const int64_t od = n->hramba_meja > n->plan.prvi ? n->hramba_meja : n->plan.prvi;
  const int64_t s = n->plan.sedanjost;
  const size_t pod = obdrzani_do(&n->k, od - 1);
  const size_t do_sedanjosti = obdrzani_do(&n->k, s);
  const size_t pod_sedanjostjo = obdrzani_do(&n->k, od - 1 < s ? od - 1 : s);
  const size_t do_vecjega = obdrzani_do(&n->k, od - 1 > s ? od - 1 : s);
  *preteklost = static_cast<uint32_t>(do_sedanjosti - pod_sedanjostjo);
  *prihodnost = static_cast<uint32_t>(n->k.n - do_vecjega);
  const int64_t vseh = n->plan.zadnji - od + 1;
  // Every chunk listed lies within the plan (a playlist read back is
  // refused otherwise); the count does not go below 0 all the same.
  const int64_t ni = vseh - static_cast<int64_t>(n->k.n - pod);
  *manjka = ni > 0 ? static_cast<uint32_t>(ni) : 0;
}

uint16_t nadaljevanje_koncaj(nadaljevanje *n, bool koncano) {
  uint16_t status = koncano ? nadaljevanje_preteklost_koncana(n) : 0;
  // The holes are settled now: the chunks that waited for them go in.
  const uint16_t zadrzani = nadaljevanje_luknje_od(n, -1);
  if (status == 0) status = zadrzani;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  if (koncano && n->hls) {
    // A recording that kept no chunk still gets its (empty) playlist.
    hls_besedilo h = {};
    int r = 0;
    if (!n->hd.obstaja) {
      r = hls_glava(&h, 0, ciljno(n), !n->hramba) == 0 &&
                  hls_besedilo_pripni(&h, HLS_KONEC, sizeof(HLS_KONEC) - 1) == 0
              ? hls_ustvari(&n->hd, h.b, h.n)
              : -1;
    } else {
      r = hls_pripni(&n->hd, HLS_KONEC, sizeof(HLS_KONEC) - 1, true);
    }
    hls_sprosti(&h);
    if (r != 0 && status == 0) status = ne_zapisem(n, n->hd.pot);
  }
  prekinitev_hls_predaj(nullptr);
  prekinitev_spusti(&prej);
  spredaj_koncaj(n);
  if (!n->nadaljuj) seznam_koncaj(&n->sez);
  obdrzani_koncaj(&n->k);
  ostanki_sprosti(&n->o);
  kos_vrsta_koncaj(&n->cakajoci);
  kos_vrsta_koncaj(&n->zadrzani);
  hls_sprosti(&n->zadrzani_konec);
  rtv_kazalo_kosi_sprosti(&n->trajanja);
  return status;
}
