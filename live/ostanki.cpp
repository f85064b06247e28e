// The unlisted chunk files of a continued recording: found once, each
// removed only when a whole copy of its chunk is listed, named when gone.
#include "live/ostanki.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

#include "api/records.h"
#include "live/imena.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr size_t ZACETNI_PROSTOR = 16;

bool manjsi(const ostanek &a, const ostanek &b) {
  return a.stevilka < b.stevilka || (a.stevilka == b.stevilka && a.cas < b.cas);
}

// The first place whose chunk is not below stevilka.
size_t mesto(const ostanki *o, uint32_t stevilka) {
  size_t lo = 0, hi = o->n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (o->v[mid].stevilka < stevilka) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The entry behind the others (the list is sorted once it is whole). 0, or
// -1 without memory.
int dodaj(ostanki *o, ostanek x) {
  if (!tabela_rezerviraj(&o->v, &o->prostor, o->n, ZACETNI_PROSTOR)) return -1;
  o->v[o->n++] = x;
  return 0;
}

// The file name of entry x into ime (FN_SIZE bytes).
void ime(const ostanki *o, ostanek x, char *ime) {
  // A name read from the directory: it fits as it did there.
  const int n =
      snprintf(ime, FN_SIZE, "%u-%llu%s", x.stevilka, static_cast<unsigned long long>(x.cas), o->koncnica);
  if (n < 0 || static_cast<size_t>(n) >= FN_SIZE) ime[0] = '\0';
}

// Removes the file named ime in directory e when it is a regular file
// still. 0, or -1 (errno says why).
int odstrani(const char *e, const char *ime) {
  char pot[FN_SIZE];
  if (!obdrzani_je_datoteka(e, ime)) return 0;
  snprintf(pot, sizeof(pot), "%s/%s", e, ime);
  return unlink(pot) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

int ostanki_najdi(const char *e, const obdrzani *k, int64_t prvi, int64_t zadnji, ostanki *o) {
  int rezultat = 0;
  o->koncnica = k->koncnica;
  DIR *d = opendir(e);
  if (d == nullptr) return -1;
  errno = 0;
  for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
    ostanek x = {};
    if (!obdrzani_ime_tega(k, v->d_name, prvi, zadnji, &x.stevilka, &x.cas)) continue;
    // A kept chunk's twin is obdrzani_pocisti's.
    if (obdrzani_ima(k, x.stevilka) || !obdrzani_je_datoteka(e, v->d_name)) continue;
    if (dodaj(o, x) != 0) {
      errno = ENOMEM;
      rezultat = -1;
      break;
    }
    errno = 0;
  }
  if (rezultat == 0 && errno != 0) rezultat = -1;
  const int napaka = errno;
  closedir(d);
  // Sorted once: the directory's order is its own.
  std::sort(o->v, o->v + o->n, manjsi);
  o->odprtih = o->n;
  errno = napaka;
  return rezultat;
}

void ostanki_obdrzan(const char *e, ostanki *o, uint32_t i, uint64_t cas) {
  char t[FN_SIZE];
  for (size_t j = mesto(o, i); j < o->n && o->v[j].stevilka == i; j++) {
    if (o->v[j].resen) continue;
    o->v[j].resen = true;
    o->odprtih--;
    // The listed file itself, made in the same second as the one left.
    if (o->v[j].cas == cas) continue;
    ime(o, o->v[j], t);
    odstrani(e, t);
  }
}

void ostanki_manjkajo(const char *e, ostanki *o, int64_t od, int64_t do_) {
  char t[FN_SIZE];
  if (do_ < 0 || od > do_ || o->odprtih == 0) return;
  for (size_t j = mesto(o, static_cast<uint32_t>(od < 0 ? 0 : od)); j < o->n && o->v[j].stevilka <= do_;
       j++) {
    if (o->v[j].resen) continue;
    o->v[j].resen = true;
    o->odprtih--;
    ime(o, o->v[j], t);
    diag(DIAG_OPOZORILO, 1144,
         "[OPOZORILO] %s@%s:1144 kosa %u ni več na strežniku: datoteka %s/%s ostane, a je ni na seznamu "
         "(morda ni cela).\n",
         PROC, SOURCE_NAME, o->v[j].stevilka, e, t);
  }
}

void ostanki_sprosti(ostanki *o) {
  free(o->v);
  *o = {};
}
