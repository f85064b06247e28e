// The chunks kept, ascending by number: the playlist's lines read back and
// written whole, and the clean-up of a directory after a crash.
#include "live/obdrzani.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// The digits at the front of *s as the program writes a number (no
// leading zero but in "0" itself, at most najvec digits), below meja, taken
// off *s. false for any other text, or one whose number does not fit in 64
// bits.
bool stevke(std::string_view *s, size_t najvec, uint64_t meja, uint64_t *v) {
  size_t k = 0;
  uint64_t n = 0;
  while (k < s->size() && (*s)[k] >= '0' && (*s)[k] <= '9') {
    const uint64_t d = static_cast<uint64_t>((*s)[k] - '0');
    if (k == najvec || n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
    k++;
  }
  if (k == 0 || n >= meja || ((*s)[0] == '0' && k > 1)) return false;
  s->remove_prefix(k);
  *v = n;
  return true;
}

// Whether name is "N-T" and the extension, exactly as the program writes a
// chunk's name (so that it reads back as the same name), with N and T into
// *stevilka and *cas.
bool ime_kosa(std::string_view ime, std::string_view koncnica, uint32_t *stevilka, uint64_t *cas) {
  uint64_t n = 0;
  if (!stevke(&ime, 10, uint64_t{1} << 32, &n) || ime.empty() || ime[0] != '-') return false;
  ime.remove_prefix(1);
  if (!stevke(&ime, 20, UINT64_MAX, cas) || ime != koncnica) return false;
  *stevilka = static_cast<uint32_t>(n);
  return true;
}

// The longest line of a playlist: a chunk's name of the largest number and
// time, the extension and a line feed.
size_t najdaljsa_vrstica(const obdrzani *k) { return 10 + 1 + 20 + strlen(k->koncnica) + 1; }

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

}  // namespace

bool obdrzani_je_datoteka(const char *e, const char *ime) {
  char pot[FN_SIZE];
  struct stat st;
  const int n = snprintf(pot, sizeof(pot), "%s/%s", e, ime);
  return n >= 0 && static_cast<size_t>(n) < sizeof(pot) && lstat(pot, &st) == 0 && S_ISREG(st.st_mode);
}

size_t obdrzani_najvec(const obdrzani *k, int64_t prvi, int64_t zadnji, size_t vrstica) {
  const uint64_t kosov = zadnji >= prvi ? static_cast<uint64_t>(zadnji - prvi + 1) : 0;
  const uint64_t glava = 4096;  // a header line of any version, and more
  if (vrstica == 0) vrstica = najdaljsa_vrstica(k);
  if (kosov > (SIZE_MAX - glava) / vrstica) return SIZE_MAX;
  return static_cast<size_t>(glava + kosov * vrstica);
}

int obdrzani_odpri(const char *pot, size_t najvec, int *fd) {
  struct stat st;
  // Without blocking: a FIFO would hold open() until someone writes it.
  *fd = open(pot, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) {
    if (errno == ENOENT) return OBDRZANI_NI;
    return errno == ELOOP ? OBDRZANI_NI_DATOTEKA : OBDRZANI_NE_BEREM;
  }
  int rezultat = OBDRZANI_OK;
  if (fstat(*fd, &st) != 0) rezultat = OBDRZANI_NE_BEREM;
  else if (!S_ISREG(st.st_mode)) rezultat = OBDRZANI_NI_DATOTEKA;
  else if (static_cast<uint64_t>(st.st_size) > najvec) rezultat = OBDRZANI_PREVELIKA;
  if (rezultat != OBDRZANI_OK) {
    const int napaka = errno;
    close(*fd);
    *fd = -1;
    errno = napaka;
  }
  return rezultat;
}

int obdrzani_datoteka_beri(const char *pot, size_t najvec, char **besedilo, size_t *n) {
  size_t prostor = 0;
  int napaka = 0;
  int fd = -1;
  *besedilo = nullptr;
  *n = 0;
  int rezultat = obdrzani_odpri(pot, najvec, &fd);
  if (rezultat != OBDRZANI_OK) return rezultat;
  rezultat = OBDRZANI_NE_BEREM;
  for (;;) {
    // A file that grew after its size was looked at is read no further than
    // one byte past the bound.
    if (*n > najvec) {
      rezultat = OBDRZANI_PREVELIKA;
      break;
    }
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

bool obdrzani_ime_tega(const obdrzani *k, std::string_view ime, int64_t prvi, int64_t zadnji,
                       uint32_t *stevilka, uint64_t *cas) {
  return ime_kosa(ime, k->koncnica, stevilka, cas) && *stevilka >= prvi && *stevilka <= zadnji;
}

int obdrzani_razcleni(const char *besedilo, size_t n, int64_t prvi, int64_t zadnji, obdrzani *k,
                      obdrzani_branje *b) {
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
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (konec == std::string_view::npos) {
      // Cut short in its writing: a line that lacks only its line feed names
      // its chunk (synced before the line was written) whole; any other part
      // of a line names none.
      b->odrezana = true;
      if (obdrzani_ime_tega(k, ostanek, prvi, zadnji, &stevilka, &cas) &&
          (k->n == 0 || stevilka > k->v[k->n - 1].stevilka) && obdrzani_dodaj(k, stevilka, cas) < 0)
        return OBDRZANI_NI_POMNILNIKA;
      break;
    }
    // A line of another recording, or of none, or one out of order.
    if (!obdrzani_ime_tega(k, ostanek.substr(0, konec), prvi, zadnji, &stevilka, &cas) ||
        (k->n > 0 && stevilka <= k->v[k->n - 1].stevilka))
      return OBDRZANI_POSKODOVAN;
    if (obdrzani_dodaj(k, stevilka, cas) < 0) return OBDRZANI_NI_POMNILNIKA;
    ostanek.remove_prefix(konec + 1);
  }
  b->vrstica = 0;
  return OBDRZANI_OK;
}

int obdrzani_beri(const char *e, int64_t prvi, int64_t zadnji, obdrzani *k, obdrzani_branje *b) {
  char pot[FN_SIZE];
  char ime[FN_SIZE];
  char *besedilo = nullptr;
  size_t n = 0;
  *b = {};
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  int rezultat = obdrzani_datoteka_beri(pot, obdrzani_najvec(k, prvi, zadnji, 0), &besedilo, &n);
  if (rezultat != OBDRZANI_OK) return rezultat;
  rezultat = obdrzani_razcleni(besedilo, n, prvi, zadnji, k, b);
  free(besedilo);
  if (rezultat != OBDRZANI_OK) return rezultat;
  size_t ostane = 0;
  for (size_t i = 0; i < k->n; i++) {
    obdrzani_ime(k, i, ime);
    if (obdrzani_je_datoteka(e, ime)) k->v[ostane++] = k->v[i];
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
