// The chunks kept, as ranges of numbers: the playlist read back as a stream,
// appended to, cut back and replaced as a stream, and the clean-up of a
// directory after a crash.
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
// The files that a whole replace writes beside the recording's own.
constexpr const char *ZAMENJANE[] = {SEZNAM_IME, NACRT_IME, HLS_IME, HRAMBA_IME};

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

// Whether the file at directory e and name ime is a regular file (a link
// is not, whatever it points at).
bool je_datoteka(const char *e, const char *ime) {
  char pot[FN_SIZE];
  struct stat st;
  const int n = snprintf(pot, sizeof(pot), "%s/%s", e, ime);
  return n >= 0 && static_cast<size_t>(n) < sizeof(pot) && lstat(pot, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the entry v of directory e is a regular file: told by its type
// where the file system gives one (a link is not), else looked at, so that
// a pass over a long recording's directory costs no call per chunk.
bool vnos_datoteka(const char *e, const dirent *v) {
  if (v->d_type != DT_UNKNOWN) return v->d_type == DT_REG;
  return je_datoteka(e, v->d_name);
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

size_t obdrzani_najvec(const obdrzani *k, int64_t prvi, int64_t zadnji, size_t vrstica) {
  const uint64_t kosov = zadnji >= prvi ? static_cast<uint64_t>(zadnji - prvi + 1) : 0;
  const uint64_t glava = 4096;  // a header line of any version, and more
  if (vrstica == 0) vrstica = 10 + 1 + 20 + strlen(k->koncnica) + 1;
  if (kosov > (SIZE_MAX - glava) / vrstica) return SIZE_MAX;
  return static_cast<size_t>(glava + kosov * vrstica);
}

bool obdrzani_ime_tega(const obdrzani *k, std::string_view ime, int64_t prvi, int64_t zadnji,
                       uint32_t *stevilka, uint64_t *cas) {
  return ime_kosa(ime, k->koncnica, stevilka, cas) && *stevilka >= prvi && *stevilka <= zadnji;
}

bool obdrzani_je_datoteka(const char *e, const char *ime) { return je_datoteka(e, ime); }

int obdrzani_datoteka_beri(const char *pot, char **besedilo, size_t *n, size_t najvec) {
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
    // past the bound.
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

namespace {

constexpr size_t BRALNIK_BLOK = 64 * 1024;  // bytes a stream read takes at once
constexpr size_t ZACETNI_RAZPONI = 16;
constexpr size_t ZACETNA_VRSTA = 64;

// A file read as a stream of lines, BRALNIK_BLOK bytes at a time; a line is
// at most a chunk's name and its line feed.
struct bralnik {
  int fd;
  char *b;         // BRALNIK_BLOK bytes
  size_t zac;      // where the unread bytes begin in b
  size_t kon;      // where they end
  uint64_t odmik;  // the file's bytes before b[zac]
  bool konec;      // the file has been read to its end
};

// The first run whose end is not below stevilka.
size_t razpon_mesto(const obdrzani *k, uint32_t stevilka) {
  size_t lo = 0, hi = k->nr;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (k->r[mid].do_ < stevilka) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The next whole line into *v (without its line feed). 1, 0 at the end
// (with a line cut short left in the buffer), -1 when a read failed or a
// line is longer than any chunk's name.
int bralnik_vrstica(bralnik *r, std::string_view *v) {
  for (;;) {
    const char *lf = static_cast<const char *>(memchr(r->b + r->zac, '\n', r->kon - r->zac));
    if (lf != nullptr) {
      const size_t d = static_cast<size_t>(lf - (r->b + r->zac));
      *v = std::string_view(r->b + r->zac, d);
      r->zac += d + 1;
      r->odmik += d + 1;
      return 1;
    }
    if (r->konec) return 0;
    if (r->kon - r->zac > FN_SIZE) {
      errno = EINVAL;
      return -1;
    }
    memmove(r->b, r->b + r->zac, r->kon - r->zac);
    r->kon -= r->zac;
    r->zac = 0;
    const ssize_t k = read(r->fd, r->b + r->kon, BRALNIK_BLOK - r->kon);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) r->konec = true;
    r->kon += static_cast<size_t>(k);
  }
}

// The playlist of directory e opened for a stream read. 0, or an
// OBDRZANI_ rezultat.
int bralnik_odpri(const char *e, bralnik *r, size_t najvec = SIZE_MAX) {
  char pot[FN_SIZE];
  *r = {-1, nullptr, 0, 0, 0, false};
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  r->b = static_cast<char *>(malloc(BRALNIK_BLOK));
  if (r->b == nullptr) return OBDRZANI_NI_POMNILNIKA;
  const int rezultat = obdrzani_odpri(pot, najvec, &r->fd);
  if (rezultat == OBDRZANI_OK) return OBDRZANI_OK;
  const int napaka = errno;
  free(r->b);
  r->b = nullptr;
  errno = napaka;
  return rezultat;
}

void bralnik_zapri(bralnik *r) {
  const int napaka = errno;
  if (r->fd >= 0) close(r->fd);
  free(r->b);
  *r = {-1, nullptr, 0, 0, 0, false};
  errno = napaka;
}

// What one line of a playlist read back goes into.
struct branje {
  obdrzani *k;
  obdrzani_branje *b;
  const char *e;     // the directory, whose chunk files are looked at; null: none are
  int64_t nad;       // with zberi: the chunks above it are gathered
  kos_vrsta *zberi;  // or null
  int64_t prvi;      // the plan's first chunk: a line below it is another recording's
  int64_t zadnji;    // and its last
};

// One line of the playlist after its header. A OBDRZANI_ rezultat.
int vrstica_beri(branje *s, std::string_view v) {
  uint32_t stevilka = 0;
  uint64_t cas = 0;
  if (!ime_kosa(v, s->k->koncnica, &stevilka, &cas) || static_cast<int64_t>(stevilka) <= s->b->zadnji ||
      stevilka < s->prvi || stevilka > s->zadnji)
    return OBDRZANI_POSKODOVAN;
  s->b->zadnji = stevilka;
  if (s->e != nullptr) {
    char ime[FN_SIZE];
    memcpy(ime, v.data(), v.size());
    ime[v.size()] = '\0';
    if (!je_datoteka(s->e, ime)) {
      s->b->manjka++;
      return OBDRZANI_OK;
    }
  }
  if (s->zberi != nullptr && stevilka > s->nad) {
    if (!kos_vrsta_rezerviraj(s->zberi)) return OBDRZANI_NI_POMNILNIKA;
    const kos_zapis z = {stevilka, cas, "", "", true};
    kos_vrsta_dodaj(s->zberi, &z);
  }
  if (obdrzani_dodaj(s->k, stevilka) < 0) return OBDRZANI_NI_POMNILNIKA;
  obdrzani_cas_zadnjega(s->k, stevilka, cas);
  return OBDRZANI_OK;
}

// The header line: whether it is one of a playlist of any version.
bool glava_ok(std::string_view v) { return v.substr(0, GLAVA_ZACETEK.size()) == GLAVA_ZACETEK; }

// A file written as a stream through a buffer of BRALNIK_BLOK bytes.
struct pisec {
  int fd;
  char *b;
  size_t n;     // bytes in b
  bool napaka;  // a write failed
};

void pisec_pisi(pisec *p, const char *s, size_t n) {
  if (p->n + n > BRALNIK_BLOK) {
    if (zamenjava_vse_zapisi(p->fd, p->b, p->n) != 0) p->napaka = true;
    p->n = 0;
  }
  memcpy(p->b + p->n, s, n);
  p->n += n;
}

// The line of chunk z.
void pisec_kos(pisec *p, const obdrzani *k, const kos_zapis *z) {
  char ime[FN_SIZE + 1];
  const size_t d = obdrzani_ime(k, z->stevilka, z->cas, ime);
  ime[d] = '\n';
  pisec_pisi(p, ime, d + 1);
}

// The merged lines: the old playlist's that the list holds, with dodani's
// unlisted chunks in their places. 0, or -1.
int prepisi_vrstice(bralnik *r, pisec *p, const obdrzani *k, const kos_vrsta *dodani) {
  std::string_view v;
  size_t j = 0;
  if (bralnik_vrstica(r, &v) != 1) return -1;  // the header, read back before
  pisec_pisi(p, GLAVA, sizeof(GLAVA) - 1);
  int d = 0;
  while ((d = bralnik_vrstica(r, &v)) == 1) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!ime_kosa(v, k->koncnica, &stevilka, &cas)) return -1;
    for (; j < dodani->n && dodani->v[j].stevilka <= stevilka; j++) {
      if (dodani->v[j].stevilka != stevilka && !dodani->v[j].v_seznamu) pisec_kos(p, k, &dodani->v[j]);
    }
    if (!obdrzani_ima(k, stevilka)) continue;
    pisec_pisi(p, v.data(), v.size());
    pisec_pisi(p, "\n", 1);
  }
  if (d < 0) return -1;
  for (; j < dodani->n; j++) {
    if (!dodani->v[j].v_seznamu) pisec_kos(p, k, &dodani->v[j]);
  }
  return 0;
}

}  // namespace

void obdrzani_zacni(obdrzani *k, const char *koncnica) { *k = {koncnica, nullptr, 0, 0, 0, 0}; }

void obdrzani_koncaj(obdrzani *k) {
  free(k->r);
  k->r = nullptr;
  k->nr = 0;
  k->prostor = 0;
  k->n = 0;
}

bool obdrzani_ima(const obdrzani *k, uint32_t stevilka) {
  const size_t i = razpon_mesto(k, stevilka);
  return i < k->nr && k->r[i].od <= stevilka;
}

bool obdrzani_rezerviraj(obdrzani *k) {
  return tabela_rezerviraj(&k->r, &k->prostor, k->nr, ZACETNI_RAZPONI);
}

int obdrzani_dodaj(obdrzani *k, uint32_t stevilka) {
  const size_t i = razpon_mesto(k, stevilka);
  if (i < k->nr && k->r[i].od <= stevilka) return 1;
  const bool za_prejsnjim = i > 0 && uint64_t{k->r[i - 1].do_} + 1 == stevilka;
  const bool pred_naslednjim = i < k->nr && k->r[i].od == uint64_t{stevilka} + 1;
  if (za_prejsnjim && pred_naslednjim) {
    // The chunk joins two runs into one.
    k->r[i - 1].do_ = k->r[i].do_;
    memmove(k->r + i, k->r + i + 1, (k->nr - i - 1) * sizeof(obdrzani_razpon));
    k->nr--;
  } else if (za_prejsnjim) {
    k->r[i - 1].do_ = stevilka;
  } else if (pred_naslednjim) {
    k->r[i].od = stevilka;
  } else {
    if (!tabela_rezerviraj(&k->r, &k->prostor, k->nr, ZACETNI_RAZPONI)) return -1;
    memmove(k->r + i + 1, k->r + i, (k->nr - i) * sizeof(obdrzani_razpon));
    k->r[i] = {stevilka, stevilka};
    k->nr++;
  }
  k->n++;
  return 0;
}

void obdrzani_cas_zadnjega(obdrzani *k, uint32_t stevilka, uint64_t cas) {
  if (static_cast<int64_t>(stevilka) == obdrzani_zadnji(k)) k->zadnji_cas = cas;
}

int64_t obdrzani_zadnji(const obdrzani *k) {
  return k->nr > 0 ? static_cast<int64_t>(k->r[k->nr - 1].do_) : -1;
}

int64_t obdrzani_pod(const obdrzani *k, int64_t i) {
  if (i < 0) return -1;
  const size_t m = razpon_mesto(k, static_cast<uint32_t>(i > UINT32_MAX ? UINT32_MAX : i));
  if (m < k->nr && k->r[m].od <= i) return static_cast<int64_t>(k->r[m].od) - 1;
  return i;
}

int64_t obdrzani_nad(const obdrzani *k, int64_t i) {
  if (i < 0) i = 0;
  if (i > UINT32_MAX) return -1;
  const size_t m = razpon_mesto(k, static_cast<uint32_t>(i));
  if (m >= k->nr || k->r[m].od > i) return i;
  // Runs neither touch nor overlap, so the chunk after a run is not kept.
  return k->r[m].do_ < UINT32_MAX ? static_cast<int64_t>(k->r[m].do_) + 1 : -1;
}

int64_t obdrzani_obdrzan_nad(const obdrzani *k, int64_t i) {
  if (i < 0) i = 0;
  if (i > UINT32_MAX) return -1;
  const size_t m = razpon_mesto(k, static_cast<uint32_t>(i));
  if (m >= k->nr) return -1;
  return k->r[m].od > i ? static_cast<int64_t>(k->r[m].od) : i;
}

size_t obdrzani_do(const obdrzani *k, int64_t meja) {
  size_t n = 0;
  for (size_t i = 0; i < k->nr && k->r[i].od <= meja; i++) {
    const int64_t do_ = k->r[i].do_ < meja ? k->r[i].do_ : meja;
    n += static_cast<size_t>(do_ - k->r[i].od + 1);
  }
  return n;
}

bool obdrzani_ime_razcleni(const obdrzani *k, const char *ime, size_t n, uint32_t *stevilka, uint64_t *cas) {
  return ime_kosa(std::string_view(ime, n), k->koncnica, stevilka, cas);
}

size_t obdrzani_ime(const obdrzani *k, uint32_t stevilka, uint64_t cas, char *ime) {
  const int n =
      snprintf(ime, FN_SIZE, "%u-%llu%s", stevilka, static_cast<unsigned long long>(cas), k->koncnica);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

bool kos_vrsta_rezerviraj(kos_vrsta *q) {
  return tabela_rezerviraj(&q->v, &q->prostor, q->n, ZACETNA_VRSTA);
}

void kos_vrsta_dodaj(kos_vrsta *q, const kos_zapis *z) { q->v[q->n++] = *z; }

void kos_vrsta_vstavi(kos_vrsta *q, const kos_zapis *z) {
  size_t i = q->n;
  while (i > 0 && q->v[i - 1].stevilka > z->stevilka) i--;
  memmove(q->v + i + 1, q->v + i, (q->n - i) * sizeof(*q->v));
  q->v[i] = *z;
  q->n++;
}

size_t kos_vrsta_pod(const kos_vrsta *q, int64_t od) {
  size_t st = 0;
  while (st < q->n && (od < 0 || static_cast<int64_t>(q->v[st].stevilka) < od)) st++;
  return st;
}

void kos_vrsta_odvzemi(kos_vrsta *q, size_t st) {
  memmove(q->v, q->v + st, (q->n - st) * sizeof(*q->v));
  q->n -= st;
}

void kos_vrsta_uredi(kos_vrsta *q) {
  if (q->n == 0) return;
  qsort(q->v, q->n, sizeof(kos_zapis), [](const void *a, const void *b) {
    const kos_zapis *x = static_cast<const kos_zapis *>(a);
    const kos_zapis *y = static_cast<const kos_zapis *>(b);
    if (x->stevilka != y->stevilka) return x->stevilka < y->stevilka ? -1 : 1;
    return static_cast<int>(y->v_seznamu) - static_cast<int>(x->v_seznamu);
  });
  size_t n = 0;
  for (size_t i = 0; i < q->n; i++) {
    kos_zapis *prej = n > 0 ? &q->v[n - 1] : nullptr;
    if (prej == nullptr || prej->stevilka != q->v[i].stevilka) {
      q->v[n++] = q->v[i];
      continue;
    }
    prej->v_seznamu = prej->v_seznamu || q->v[i].v_seznamu;
    if (prej->trajanje[0] == '\0') memcpy(prej->trajanje, q->v[i].trajanje, sizeof(prej->trajanje));
    if (prej->ura[0] == '\0') memcpy(prej->ura, q->v[i].ura, sizeof(prej->ura));
  }
  q->n = n;
}

const kos_zapis *kos_vrsta_najdi(const kos_vrsta *q, uint32_t stevilka) {
  size_t lo = 0, hi = q->n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (q->v[mid].stevilka < stevilka) lo = mid + 1;
    else hi = mid;
  }
  return lo < q->n && q->v[lo].stevilka == stevilka ? &q->v[lo] : nullptr;
}

void kos_vrsta_koncaj(kos_vrsta *q) {
  free(q->v);
  *q = {};
}

int obdrzani_razcleni(const char *besedilo, size_t n, obdrzani *k, obdrzani_branje *b, int64_t prvi,
                      int64_t zadnji) {
  std::string_view ostanek(besedilo, n);
  branje s = {k, b, nullptr, 0, nullptr, prvi, zadnji};
  *b = {};
  b->zadnji = -1;
  b->vrstica = 1;
  const size_t lf = ostanek.find('\n');
  if (lf == std::string_view::npos || !glava_ok(ostanek.substr(0, lf))) return OBDRZANI_POSKODOVAN;
  ostanek.remove_prefix(lf + 1);
  b->celo = lf + 1;
  while (!ostanek.empty()) {
    b->vrstica++;
    const size_t konec = ostanek.find('\n');
    if (konec == std::string_view::npos) {
      // Cut short in its writing: a line that lacks only its line feed
      // names its chunk whole; any other part of a line names none.
      b->odrezana = true;
      const obdrzani_branje prej = *b;
      const int r = vrstica_beri(&s, ostanek);
      if (r == OBDRZANI_NI_POMNILNIKA) return r;
      if (r == OBDRZANI_OK) b->brez_lf = true;
      else *b = prej;
      break;
    }
    const int r = vrstica_beri(&s, ostanek.substr(0, konec));
    if (r != OBDRZANI_OK) return r;
    ostanek.remove_prefix(konec + 1);
    b->celo += konec + 1;
  }
  b->vrstica = 0;
  return OBDRZANI_OK;
}

int obdrzani_beri(const char *e, obdrzani *k, obdrzani_branje *b, bool preveri, int64_t nad,
                  kos_vrsta *zberi, int64_t prvi, int64_t zadnji) {
  bralnik r;
  branje s = {k, b, preveri ? e : nullptr, nad, zberi, prvi, zadnji};
  std::string_view v;
  int d = 0;
  *b = {};
  b->zadnji = -1;
  int rezultat = bralnik_odpri(e, &r, obdrzani_najvec(k, prvi, zadnji, 0));
  if (rezultat != OBDRZANI_OK) return rezultat;
  b->vrstica = 1;
  d = bralnik_vrstica(&r, &v);
  if (d < 0) rezultat = errno == EINVAL ? OBDRZANI_POSKODOVAN : OBDRZANI_NE_BEREM;
  else if (d == 0 || !glava_ok(v)) rezultat = OBDRZANI_POSKODOVAN;
  while (rezultat == OBDRZANI_OK) {
    b->celo = r.odmik;
    b->vrstica++;
    d = bralnik_vrstica(&r, &v);
    if (d < 0) rezultat = errno == EINVAL ? OBDRZANI_POSKODOVAN : OBDRZANI_NE_BEREM;
    if (d <= 0) break;
    rezultat = vrstica_beri(&s, v);
  }
  if (rezultat == OBDRZANI_OK && r.kon > r.zac) {
    // Cut short in its writing: a line that lacks only its line feed names
    // its chunk (synced before the line was written) whole; any other part
    // of a line names none.
    b->odrezana = true;
    obdrzani_branje prej = *b;
    const int cel = vrstica_beri(&s, std::string_view(r.b + r.zac, r.kon - r.zac));
    if (cel == OBDRZANI_NI_POMNILNIKA) rezultat = cel;
    else if (cel == OBDRZANI_OK) b->brez_lf = true;
    else *b = prej;
  }
  if (rezultat == OBDRZANI_OK) b->vrstica = 0;
  bralnik_zapri(&r);
  return rezultat;
}

int obdrzani_cas(const char *e, const obdrzani *k, uint32_t stevilka, uint64_t *cas) {
  char pot[FN_SIZE];
  char buf[2 * FN_SIZE];
  struct stat st;
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  const int fd = open(pot, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rezultat = -1;
  // The lines begin after the header; lo and hi bound the byte where the
  // line sought begins.
  off_t lo = 0, hi = fstat(fd, &st) == 0 ? st.st_size : 0;
  while (lo < hi) {
    const off_t mid = lo + (hi - lo) / 2;
    const ssize_t n = pread(fd, buf, sizeof(buf), mid);
    if (n <= 0) break;
    const std::string_view okno(buf, static_cast<size_t>(n));
    // The first line that begins after byte mid.
    const size_t zac = okno.find('\n');
    const size_t kon = zac == std::string_view::npos ? zac : okno.find('\n', zac + 1);
    if (kon == std::string_view::npos) {
      hi = mid;
      continue;
    }
    uint32_t m = 0;
    uint64_t t = 0;
    if (!ime_kosa(okno.substr(zac + 1, kon - zac - 1), k->koncnica, &m, &t)) break;
    if (m == stevilka) {
      *cas = t;
      rezultat = 0;
      break;
    }
    if (m < stevilka) lo = mid + static_cast<off_t>(kon);
    else hi = mid;
  }
  close(fd);
  return rezultat;
}

int obdrzani_zapisi(const char *e, const obdrzani *k) {
  char pot[FN_SIZE];
  (void)k;
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  const int r = zamenjava_zapisi(pot, GLAVA, sizeof(GLAVA) - 1);
  if (r == ZAMENJAVA_OK) return OBDRZANI_OK;
  return r == ZAMENJAVA_NE_USTVARIM ? OBDRZANI_NE_USTVARIM : OBDRZANI_NE_ZAPISEM;
}

int obdrzani_pripni(const char *e, const char *vrstice, size_t n, bool sinhroniziraj) {
  char pot[FN_SIZE];
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  const int fd = open(pot, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return OBDRZANI_NE_ZAPISEM;
  int r = zamenjava_vse_zapisi(fd, vrstice, n);
  if (r == 0 && sinhroniziraj && fdatasync(fd) != 0) r = -1;
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r == 0 ? OBDRZANI_OK : OBDRZANI_NE_ZAPISEM;
}

int obdrzani_odrezi(const char *e, uint64_t dolzina) {
  char pot[FN_SIZE];
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  const int fd = open(pot, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return OBDRZANI_NE_ZAPISEM;
  int r = ftruncate(fd, static_cast<off_t>(dolzina)) == 0 && fdatasync(fd) == 0 ? 0 : -1;
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r == 0 ? OBDRZANI_OK : OBDRZANI_NE_ZAPISEM;
}

int obdrzani_prepisi(const char *e, const obdrzani *k, const kos_vrsta *dodani) {
  char pot[FN_SIZE];
  char nova[FN_SIZE + sizeof(ZAMENJAVA_PRIPONA)];
  bralnik r;
  pisec p = {-1, nullptr, 0, false};
  int koncano = -1;
  int rezultat = bralnik_odpri(e, &r);
  if (rezultat != OBDRZANI_OK) return rezultat == OBDRZANI_NI ? OBDRZANI_NE_BEREM : rezultat;
  snprintf(pot, sizeof(pot), "%s/%s", e, SEZNAM_IME);
  snprintf(nova, sizeof(nova), "%s%s", pot, ZAMENJAVA_PRIPONA);
  p.b = static_cast<char *>(malloc(BRALNIK_BLOK));
  if (p.b == nullptr) {
    rezultat = OBDRZANI_NI_POMNILNIKA;
    goto obdrzani_prepisi_konec;
  }
  // Made afresh: what stands at the new file's name (a crash's, a link) goes.
  p.fd = zamenjava_ustvari_znova(nova, 0666);
  if (p.fd < 0) {
    rezultat = OBDRZANI_NE_USTVARIM;
    goto obdrzani_prepisi_konec;
  }
  rezultat = OBDRZANI_NE_ZAPISEM;
  if (prepisi_vrstice(&r, &p, k, dodani) != 0) goto obdrzani_prepisi_konec;
  if (p.napaka || zamenjava_vse_zapisi(p.fd, p.b, p.n) != 0) goto obdrzani_prepisi_konec;
  koncano = zamenjava_koncaj(p.fd, nova, pot, true);
  p.fd = -1;
  if (koncano != 0) goto obdrzani_prepisi_konec;
  rezultat = OBDRZANI_OK;

obdrzani_prepisi_konec:
  const int napaka = errno;
  if (p.fd >= 0) close(p.fd);
  if (rezultat == OBDRZANI_NE_ZAPISEM) unlink(nova);
  free(p.b);
  bralnik_zapri(&r);
  errno = napaka;
  return rezultat;
}

bool obdrzani_na_disku(const char *e, const obdrzani *k) {
  // The count, the sum and the sum of squares of the numbers, on disk and in
  // the list: equal only when each kept chunk has one file (a file missing
  // and another's twin cannot make all three agree).
  uint64_t disk[3] = {0, 0, 0}, seznam[3] = {0, 0, 0};
  for (size_t i = 0; i < k->nr; i++) {
    for (uint64_t j = k->r[i].od;; j++) {
      seznam[0]++;
      seznam[1] += j;
      seznam[2] += j * j;
      if (j == k->r[i].do_) break;
    }
  }
  DIR *d = opendir(e);
  if (d == nullptr) return false;
  for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!ime_kosa(v->d_name, k->koncnica, &stevilka, &cas) || !obdrzani_ima(k, stevilka)) continue;
    disk[0]++;
    disk[1] += stevilka;
    disk[2] += uint64_t{stevilka} * stevilka;
  }
  closedir(d);
  return disk[0] == seznam[0] && disk[1] == seznam[1] && disk[2] == seznam[2];
}

int obdrzani_pocisti(const char *e, const obdrzani *k, const kos_vrsta *znani, bool tudi_kosi,
                     unsigned *odstranjenih, int64_t prvi, int64_t zadnji, bool nenavedeni) {
  char pot[FN_SIZE];
  int rezultat = 0;
  *odstranjenih = 0;
  // The first pass removes what is no chunk kept and counts the files of
  // kept numbers; only when they outnumber the chunks kept does a second
  // pass tell them apart by their times.
  size_t kept_files = 0;
  for (int prehod = 0; prehod < 2 && rezultat == 0; prehod++) {
    if (prehod == 1 && kept_files <= k->n) break;
    DIR *d = opendir(e);
    if (d == nullptr) return -1;
    errno = 0;
    for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
      uint32_t stevilka = 0;
      uint64_t cas = 0;
      const std::string_view ime(v->d_name);
      bool odstrani = prehod == 0 && nova_zamenjava(ime);
      // Only a regular file named exactly as a chunk of this plan is one;
      // one of a chunk not kept stays (live/ostanki.h): only a twin of a
      // chunk kept whole goes.
      if (!odstrani && tudi_kosi && obdrzani_ime_tega(k, ime, prvi, zadnji, &stevilka, &cas) &&
          vnos_datoteka(e, v)) {
        const bool drzi = obdrzani_ima(k, stevilka);
        if (prehod == 0) {
          odstrani = nenavedeni && !drzi;
          if (drzi) kept_files++;
        } else if (drzi) {
          const kos_zapis *z = znani != nullptr ? kos_vrsta_najdi(znani, stevilka) : nullptr;
          uint64_t pravi = 0;
          if (z != nullptr) odstrani = z->cas != cas;
          else if (obdrzani_cas(e, k, stevilka, &pravi) == 0) odstrani = pravi != cas;
        }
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
  }
  return rezultat;
}
