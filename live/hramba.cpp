#include "live/hramba.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/prostor.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// The pieces a pass may remove, oldest first.
struct kandidati {
  char ime[HRAMBA_NA_PREHOD][ODSEK_IME];
  unsigned n;
};

// Whether ime is the new file of a whole replace of the piece's playlist,
// which a crash during a late chunk's line left behind (live/zamenjava.h).
bool nova_seznama(std::string_view ime) {
  constexpr std::string_view seznam(SEZNAM_IME), pripona(ZAMENJAVA_PRIPONA);
  return ime.size() == seznam.size() + pripona.size() && ime.substr(0, seznam.size()) == seznam &&
         ime.substr(seznam.size()) == pripona;
}

// Whether name v of piece directory mapa is one of the recording's own
// files: a regular file named as a chunk, the playlist, the new file of its
// replace or the HLS playlist.
bool lasten(const char *mapa, const char *v, const obdrzani *k) {
  char pot[FN_SIZE];
  struct stat st;
  uint32_t stevilka = 0;
  uint64_t cas = 0;
  const std::string_view ime(v);
  if (ime != SEZNAM_IME && ime != HLS_IME && !nova_seznama(ime) &&
      !obdrzani_ime_razcleni(k, v, ime.size(), &stevilka, &cas))
    return false;
  const int n = snprintf(pot, sizeof(pot), "%s/%s", mapa, v);
  return n >= 0 && static_cast<size_t>(n) < sizeof(pot) && lstat(pot, &st) == 0 && S_ISREG(st.st_mode);
}

// The files of piece directory mapa, each checked (preveri) or removed
// with its bytes counted. 0, or -1 with errno.
int po_datotekah(const char *mapa, const obdrzani *k, bool preveri, uint64_t *bajtov) {
  char pot[FN_SIZE];
  int rezultat = 0;
  DIR *d = opendir(mapa);
  if (d == nullptr) return -1;
  for (const dirent *v = readdir(d); v != nullptr && rezultat == 0; v = readdir(d)) {
    if (strcmp(v->d_name, ".") == 0 || strcmp(v->d_name, "..") == 0) continue;
    if (preveri) {
      if (!lasten(mapa, v->d_name, k)) {
        errno = EPERM;
        rezultat = -1;
      }
      continue;
    }
    struct stat st;
    snprintf(pot, sizeof(pot), "%s/%s", mapa, v->d_name);
    if (lstat(pot, &st) == 0) *bajtov += static_cast<uint64_t>(st.st_size);
    if (unlink(pot) != 0) rezultat = -1;
  }
  const int napaka = errno;
  closedir(d);
  errno = napaka;
  return rezultat;
}

// ime in its place among the oldest, when it is older than the newest of
// them or there is room.
void uvrsti(kandidati *c, const char *ime) {
  unsigned i = c->n;
  if (i == HRAMBA_NA_PREHOD) {
    if (strcmp(ime, c->ime[i - 1]) >= 0) return;
    i--;
  } else {
    c->n++;
  }
  while (i > 0 && strcmp(ime, c->ime[i - 1]) < 0) {
    memcpy(c->ime[i], c->ime[i - 1], ODSEK_IME);
    i--;
  }
  snprintf(c->ime[i], ODSEK_IME, "%.*s", static_cast<int>(ODSEK_IME - 1), ime);
}

// The oldest pieces of the directory but the open one, their names above
// nad, their periods ended by meja (INT64_MAX: any). -1 when
// the directory cannot be read.
int najstarejsi(const odseki *d, const char *nad, int64_t meja, kandidati *c) {
  c->n = 0;
  DIR *dir = opendir(d->e);
  if (dir == nullptr) return -1;
  for (const dirent *v = readdir(dir); v != nullptr; v = readdir(dir)) {
    int64_t zacetek = 0;
    if (!odseki_ime_razcleni(d->razrez, v->d_name, &zacetek) || strcmp(v->d_name, d->ime) == 0) continue;
    if (strcmp(v->d_name, nad) <= 0) continue;
    if (meja != INT64_MAX && zacetek + d->razrez > meja) continue;
    uvrsti(c, v->d_name);
  }
  closedir(dir);
  return 0;
}

// Piece ime goes, reported with why (the message's number). 0, or -1 when
// it may not or could not.
int odstrani(odseki *d, const char *ime, bool za_prostor) {
  uint64_t bajtov = 0;
  const int r = hramba_odstrani(d->e, ime, d->koncnica, &bajtov);
  d->odstranjenih_bajtov += bajtov;
  if (r != 0) {
    snprintf(d->zavrnjen, sizeof(d->zavrnjen), "%.*s", static_cast<int>(ODSEK_IME - 1), ime);
    diag(DIAG_OPOZORILO, 1064, "[OPOZORILO] %s@%s:1064 odseka %s/%s ne odstranim: %s\n", PROC, SOURCE_NAME,
         d->e, ime, errno == EPERM ? "v njem so tuje datoteke" : strerror(errno));
    return -1;
  }
  d->odstranjenih++;
  if (za_prostor)
    diag(DIAG_INFO, 1066, "[INFO] %s@%s:1066 za prostor odstranil najstarejši odsek %s/%s (%llu bajtov).\n",
         PROC, SOURCE_NAME, d->e, ime, static_cast<unsigned long long>(bajtov));
  else
    diag(DIAG_INFO, 1062, "[INFO] %s@%s:1062 hramba: odstranil odsek %s/%s (%llu bajtov).\n", PROC,
         SOURCE_NAME, d->e, ime, static_cast<unsigned long long>(bajtov));
  return 0;
}

}  // namespace

int hramba_odstrani(const char *e, const char *ime, const char *koncnica, uint64_t *bajtov) {
  char mapa[FN_SIZE];
  struct stat st;
  obdrzani k;
  obdrzani_zacni(&k, koncnica);
  *bajtov = 0;
  const int n = snprintf(mapa, sizeof(mapa), "%s/%s", e, ime);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(mapa)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (lstat(mapa, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = EPERM;
    return -1;
  }
  if (po_datotekah(mapa, &k, true, bajtov) != 0 || po_datotekah(mapa, &k, false, bajtov) != 0) return -1;
  return rmdir(mapa);
}

unsigned hramba_prehod(odseki *d) {
  kandidati c;
  unsigned odstranjenih = 0;
  snprintf(d->pregledan, sizeof(d->pregledan), "%s", d->ime);
  d->dolg = false;
  if (d->hramba == 0 || d->najnovejsi == 0) return 0;
  if (najstarejsi(d, d->zavrnjen, d->najnovejsi - d->hramba, &c) != 0) return 0;
  for (unsigned i = 0; i < c.n; i++) {
    if (odstrani(d, c.ime[i], false) == 0) odstranjenih++;
  }
  d->dolg = odstranjenih == HRAMBA_NA_PREHOD;
  return odstranjenih;
}

unsigned hramba_po_kosu(odseki *d) {
  if (d->hramba == 0 || (!d->dolg && strcmp(d->pregledan, d->ime) == 0)) return 0;
  return hramba_prehod(d);
}

bool hramba_premalo(odseki *d, uint64_t najmanj) {
  unsigned long long prostih = 0;
  if (najmanj == 0) return false;
  while (d->hramba != 0 && prostor_prostih(d->e, &prostih) == 0 && prostih < najmanj) {
    kandidati c;
    if (najstarejsi(d, d->zavrnjen, INT64_MAX, &c) != 0 || c.n == 0) {
      diag(DIAG_NAPAKA, 1063,
           "[NAPAKA] %s@%s:1063 premalo prostora, odsekov, ki jih smem odstraniti, ni več.\n", PROC,
           SOURCE_NAME);
      break;
    }
    odstrani(d, c.ime[0], true);
  }
  return prostor_premalo(d->e, najmanj);
}
