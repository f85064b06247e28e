// The chunks kept, ascending by number: the playlist's lines read back and
// written whole, and the clean-up of a directory after a crash.
#include "live/obdrzani.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/records.h"
#include "live/imena.h"
#include "live/zamenjava.h"
#include "snemko_config.h"

namespace {

constexpr char GLAVA[] = "# generirano z " SNEMKO_VERSION "\n";
// What a header line of a playlist of any version begins with.
constexpr std::string_view GLAVA_ZACETEK = "# generirano z ";
constexpr size_t ZACETNI_PROSTOR = 64;
// The files that a whole replace writes beside the recording's own.
constexpr const char *ZAMENJANE[] = {SEZNAM_IME, NACRT_IME, HLS_IME};

// The digits at the front of *s, as a number below meja, taken off *s.
bool stevke(std::string_view *s, size_t najvec, uint64_t meja, uint64_t *v) {
  size_t k = 0;
  uint64_t n = 0;
  while (k < s->size() && (*s)[k] >= '0' && (*s)[k] <= '9') {
    if (k == najvec) return false;
    n = n * 10 + static_cast<uint64_t>((*s)[k] - '0');
    k++;
  }
  if (k == 0 || n >= meja) return false;
  s->remove_prefix(k);
  *v = n;
  return true;
}

// Whether name is "N-T" and the extension, with N and T into *stevilka and
// *cas.
bool ime_kosa(std::string_view ime, std::string_view koncnica, uint32_t *stevilka, uint64_t *cas) {
  uint64_t n = 0;
  if (!stevke(&ime, 10, uint64_t{1} << 32, &n) || ime.empty() || ime[0] != '-') return false;
  ime.remove_prefix(1);
  if (!stevke(&ime, 20, UINT64_MAX, cas) || ime != koncnica) return false;
  *stevilka = static_cast<uint32_t>(n);
  return true;
}

// The first place whose chunk is not below stevilka.
size_t mesto(const obdrzani *k, uint32_t stevilka) {
  size_t lo = 0, hi = k->n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (k->v[mid].stevilka < stevilka) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Whether the file at directory e and name ime is a regular file.
bool je_datoteka(const char *e, const char *ime) {
  char pot[FN_SIZE];
  struct stat st;
  const int n = snprintf(pot, sizeof(pot), "%s/%s", e, ime);
  return n >= 0 && static_cast<size_t>(n) < sizeof(pot) && stat(pot, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a name in the directory is one a crash may leave of a whole
// replace.
bool nova_zamenjava(std::string_view ime) {
  for (const char *z : ZAMENJANE) {
    const std::string_view s(z);
    if (ime.size() == s.size() + sizeof(ZAMENJAVA_PRIPONA) - 1 && ime.substr(0, s.size()) == s &&
        ime.substr(s.size()) == ZAMENJAVA_PRIPONA)
      return true;
  }
  return false;
}

}  // namespace

int obdrzani_datoteka_beri(const char *pot, char **besedilo, size_t *n) {
  int rezultat = OBDRZANI_NE_BEREM;
  size_t prostor = 0;
  int napaka = 0;
  *besedilo = nullptr;
  *n = 0;
  const int fd = open(pot, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OBDRZANI_NI : OBDRZANI_NE_BEREM;
  for (;;) {
    if (*n == prostor) {
      const size_t vec = prostor == 0 ? 4096 : 2 * prostor;
      char *nov = static_cast<char *>(realloc(*besedilo, vec));
      if (nov == nullptr) {
        rezultat = OBDRZANI_NI_POMNILNIKA;
        break;
      }
      *besedilo = nov;
      prostor = vec;
    }
    const ssize_t k = read(fd, *besedilo + *n, prostor - *n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) break;
    if (k == 0) {
      rezultat = OBDRZANI_OK;
      break;
    }
    *n += static_cast<size_t>(k);
  }
  napaka = errno;
  close(fd);
  if (rezultat != OBDRZANI_OK) {
    free(*besedilo);
    *besedilo = nullptr;
  }
  errno = napaka;
  return rezultat;
}

void obdrzani_zacni(obdrzani *k, const char *koncnica) { *k = {koncnica, nullptr, 0, 0}; }

void obdrzani_koncaj(obdrzani *k) {
  free(k->v);
  k->v = nullptr;
  k->n = 0;
  k->prostor = 0;
}

long obdrzani_najdi(const obdrzani *k, uint32_t stevilka) {
  const size_t i = mesto(k, stevilka);
  return i < k->n && k->v[i].stevilka == stevilka ? static_cast<long>(i) : -1;
}

long obdrzani_dodaj(obdrzani *k, uint32_t stevilka, uint64_t cas) {
  const size_t i = mesto(k, stevilka);
  if ((i < k->n && k->v[i].stevilka == stevilka) || !tabela_rezerviraj(&k->v, &k->prostor, k->n, ZACETNI_PROSTOR)) return -1;
  memmove(k->v + i + 1, k->v + i, (k->n - i) * sizeof(kos_zapis));
  k->v[i] = {stevilka, cas, "", ""};
  k->n++;
  return static_cast<long>(i);
}

bool obdrzani_ime_razcleni(const obdrzani *k, const char *ime, size_t n, uint32_t *stevilka, uint64_t *cas) {
  return ime_kosa(std::string_view(ime, n), k->koncnica, stevilka, cas);
}

bool obdrzani_vmes(const obdrzani *k, uint32_t stevilka) { return k->n > 0 && stevilka < k->v[k->n - 1].stevilka; }

size_t obdrzani_ime(const obdrzani *k, size_t i, char *ime) {
  const int n = snprintf(ime, FN_SIZE, "%u-%llu%s", k->v[i].stevilka,
                         static_cast<unsigned long long>(k->v[i].cas), k->koncnica);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

int obdrzani_razcleni(const char *besedilo, size_t n, obdrzani *k, obdrzani_branje *b) {
  std::string_view ostanek(besedilo, n);
  *b = {};
  b->vrstica = 1;
  const size_t lf = ostanek.find('\n');
  if (lf == std::string_view::npos || ostanek.substr(0, GLAVA_ZACETEK.size()) != GLAVA_ZACETEK)
    return OBDRZANI_POSKODOVAN;
  ostanek.remove_prefix(lf + 1);
  while (!ostanek.empty()) {
    b->vrstica++;
    const size_t konec = ostanek.find('\n');
    if (konec == std::string_view::npos) {
      // Cut short in the middle of its writing: no chunk of it is listed.
      b->odrezana = true;
      break;
    }
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!ime_kosa(ostanek.substr(0, konec), k->koncnica, &stevilka, &cas) ||
        (k->n > 0 && stevilka <= k->v[k->n - 1].stevilka))
      return OBDRZANI_POSKODOVAN;
    if (obdrzani_dodaj(k, stevilka, cas) < 0) return OBDRZANI_NI_POMNILNIKA;
    ostanek.remove_prefix(konec + 1);
  }
  b->vrstica = 0;
  return OBDRZANI_OK;
}

int obdrzani_beri(const char *e, obdrzani *k, obdrzani_branje *b) {
  char pot[FN_SIZE];
  char ime[FN_SIZE];
  char *besedilo = nullptr;
  size_t n = 0;
  *b = {};
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  int rezultat = obdrzani_datoteka_beri(pot, &besedilo, &n);
  if (rezultat != OBDRZANI_OK) return rezultat;
  rezultat = obdrzani_razcleni(besedilo, n, k, b);
  free(besedilo);
  if (rezultat != OBDRZANI_OK) return rezultat;
  size_t ostane = 0;
  for (size_t i = 0; i < k->n; i++) {
    obdrzani_ime(k, i, ime);
    if (je_datoteka(e, ime)) k->v[ostane++] = k->v[i];
    else b->manjka++;
  }
  k->n = ostane;
  return OBDRZANI_OK;
}

int obdrzani_zapisi(const char *e, const obdrzani *k) {
  char pot[FN_SIZE];
  char ime[FN_SIZE];
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  // The header and every line: each at most a name and its line feed.
  const size_t najvec = sizeof(GLAVA) + k->n * FN_SIZE;
  char *besedilo = static_cast<char *>(malloc(najvec));
  if (besedilo == nullptr) return OBDRZANI_NI_POMNILNIKA;
  size_t n = sizeof(GLAVA) - 1;
  memcpy(besedilo, GLAVA, n);
  for (size_t i = 0; i < k->n; i++) {
    const size_t d = obdrzani_ime(k, i, ime);
    memcpy(besedilo + n, ime, d);
    n += d;
    besedilo[n++] = '\n';
  }
  const int r = zamenjava_zapisi(pot, besedilo, n);
  free(besedilo);
  if (r == ZAMENJAVA_OK) return OBDRZANI_OK;
  return r == ZAMENJAVA_NE_USTVARIM ? OBDRZANI_NE_USTVARIM : OBDRZANI_NE_ZAPISEM;
}

int obdrzani_pocisti(const char *e, const obdrzani *k, bool tudi_kosi, unsigned *odstranjenih) {
  char pot[FN_SIZE];
  int rezultat = 0;
  *odstranjenih = 0;
  DIR *d = opendir(e);
  if (d == nullptr) return -1;
  errno = 0;
  for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    const std::string_view ime(v->d_name);
    bool odstrani = nova_zamenjava(ime);
    if (!odstrani && tudi_kosi && ime_kosa(ime, k->koncnica, &stevilka, &cas)) {
      const long i = obdrzani_najdi(k, stevilka);
      odstrani = i < 0 || k->v[i].cas != cas;
    }
    if (!odstrani) continue;
    snprintf(pot, sizeof(pot), "%s/%s", e, v->d_name);
    if (unlink(pot) != 0) {
      rezultat = -1;
      break;
    }
    (*odstranjenih)++;
  }
  const int napaka = errno;
  closedir(d);
  errno = napaka;
  return rezultat;
}
