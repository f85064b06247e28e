// The recording's own HLS media playlist (--hls): its header and a chunk's
// lines, made once and appended to, and its end found and cut back for a
// continued run.
#include "live/hls.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "live/imena.h"
#include "live/zamenjava.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char OZNAKA_EXTINF[] = "#EXTINF:";
constexpr char OZNAKA_URA[] = "#EXT-X-PROGRAM-DATE-TIME:";
constexpr char ZNAKI_URE[] = "0123456789-:.+TZ";
constexpr size_t ZACETNI_PROSTOR = 4096;

// Appends a formatted text to *h. false when memory ran out.
__attribute__((format(printf, 2, 3))) bool pripni(hls_besedilo *h, const char *format, ...) {
  for (;;) {
    va_list args;
    va_start(args, format);
    const size_t prosto = h->prostor - h->n;
    const int k = vsnprintf(h->b == nullptr ? nullptr : h->b + h->n, prosto, format, args);
    va_end(args);
    if (k < 0) return false;
    // vsnprintf wants room for its terminator too.
    if (static_cast<size_t>(k) < prosto) {
      h->n += static_cast<size_t>(k);
      return true;
    }
    const size_t vec = h->prostor == 0 ? ZACETNI_PROSTOR : 2 * h->prostor;
    char *nov = static_cast<char *>(realloc(h->b, vec + static_cast<size_t>(k)));
    if (nov == nullptr) return false;
    h->b = nov;
    h->prostor = vec + static_cast<size_t>(k);
  }
}

// The whole seconds a duration reaches: its integer part, one more when
// its fraction is not 0.
uint64_t sekund_navzgor(const char *trajanje) {
  char *konec = nullptr;
  uint64_t s = strtoull(trajanje, &konec, 10);
  if (*konec == '.' && konec[1 + strspn(konec + 1, "0")] != '\0') s++;
  return s;
}

// The header's last line: what a playlist without chunks ends with.
constexpr std::string_view GLAVA_KONEC = "#EXT-X-PLAYLIST-TYPE:EVENT\n";
// The end of the file read to find its last chunk: far more than one
// chunk's lines and the end line.
constexpr size_t REP = 16 * 1024;

}  // namespace

bool hls_rez_najdi(std::string_view t, uint64_t od, const obdrzani *k, uint64_t *rez, int64_t *zadnji) {
  // Only whole lines count: the bytes after the last line feed go.
  size_t kon = t.rfind('\n');
  while (kon != std::string_view::npos && kon > 0) {
    const size_t zac = t.rfind('\n', kon - 1);
    const size_t z = zac == std::string_view::npos ? 0 : zac + 1;
    if (zac == std::string_view::npos && od > 0) return false;  // a line longer than the end read
    const std::string_view v = t.substr(z, kon - z);
    if (!v.empty() && v[0] != '#') {
      uint32_t stevilka = 0;
      uint64_t cas = 0;
      if (!obdrzani_ime_razcleni(k, v.data(), v.size(), &stevilka, &cas)) return false;
      *rez = od + kon + 1;
      *zadnji = stevilka;
      return true;
    }
    if (zac == std::string_view::npos) break;
    kon = zac;
  }
  if (od > 0 || t.substr(0, 8) != "#EXTM3U\n") return false;
  const size_t g = t.find(GLAVA_KONEC);
  *zadnji = -1;
  if (g != std::string_view::npos) {
    *rez = g + GLAVA_KONEC.size();
    return true;
  }
  // A live playlist's header (--keep) ends with its sequences' lines.
  size_t pos = 0;
  for (size_t lf = t.find('\n'); lf != std::string_view::npos; lf = t.find('\n', pos)) {
    const std::string_view v = t.substr(pos, lf - pos);
    if (v != "#EXTM3U" && !v.starts_with("#EXT-X-VERSION:") && !v.starts_with("#EXT-X-TARGETDURATION:") &&
        !v.starts_with("#EXT-X-MEDIA-SEQUENCE:") && !v.starts_with("#EXT-X-DISCONTINUITY-SEQUENCE:"))
      break;
    pos = lf + 1;
  }
  if (t.substr(0, pos).find("#EXT-X-MEDIA-SEQUENCE:") == std::string_view::npos) return false;
  *rez = pos;
  return true;
}

bool hls_trajanje_ok(const char *s) {
  const size_t n = strnlen(s, KOS_TRAJANJE);
  if (n == 0 || n >= KOS_TRAJANJE || s[0] < '0' || s[0] > '9') return false;
  const size_t cela = strspn(s, "0123456789");
  if (s[cela] == '\0') return true;
  return s[cela] == '.' && s[cela + 1] != '\0' && strspn(s + cela + 1, "0123456789") == n - cela - 1;
}

bool hls_ura_ok(const char *s) {
  const size_t n = strnlen(s, KOS_URA);
  return n > 0 && n < KOS_URA && s[0] >= '0' && s[0] <= '9' && strspn(s, ZNAKI_URE) == n;
}

void hls_sprosti(hls_besedilo *h) {
  free(h->b);
  *h = {};
}

int hls_besedilo_pripni(hls_besedilo *h, const char *s, size_t n) {
  return pripni(h, "%.*s", static_cast<int>(n), s) ? 0 : -1;
}

uint64_t hls_ciljno(const kos_vrsta *q, uint32_t dolzina) {
  uint64_t najvec = dolzina > 0 ? dolzina : 1;
  for (size_t i = 0; i < q->n; i++) {
    if (q->v[i].trajanje[0] == '\0') continue;
    const uint64_t s = sekund_navzgor(q->v[i].trajanje);
    if (s > najvec) najvec = s;
  }
  return najvec;
}

int hls_glava(hls_besedilo *h, uint32_t prvi, uint64_t ciljno, bool dogodek) {
  return pripni(h, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%llu\n#EXT-X-MEDIA-SEQUENCE:%u\n%s",
                static_cast<unsigned long long>(ciljno), prvi, dogodek ? "#EXT-X-PLAYLIST-TYPE:EVENT\n" : "")
             ? 0
             : -1;
}

int hls_kos(hls_besedilo *h, const obdrzani *k, const kos_zapis *z, uint32_t dolzina, int64_t *zadnji) {
  char ime[FN_SIZE];
  obdrzani_ime(k, z->stevilka, z->cas, ime);
  const bool prekinjen = *zadnji >= 0 && z->stevilka != *zadnji + 1;
  *zadnji = z->stevilka;
  if (prekinjen && !pripni(h, "#EXT-X-DISCONTINUITY\n")) return -1;
  if (z->ura[0] != '\0' && !pripni(h, "%s%s\n", OZNAKA_URA, z->ura)) return -1;
  if (z->trajanje[0] != '\0') return pripni(h, "%s%s,\n%s\n", OZNAKA_EXTINF, z->trajanje, ime) ? 0 : -1;
  return pripni(h, "%s%u,\n%s\n", OZNAKA_EXTINF, dolzina, ime) ? 0 : -1;
}

int hls_kosi(hls_besedilo *h, const obdrzani *k, const kos_zapis *q, size_t st, uint32_t dolzina,
             int64_t *zadnji) {
  for (size_t i = 0; i < st; i++) {
    if (static_cast<int64_t>(q[i].stevilka) > *zadnji && hls_kos(h, k, &q[i], dolzina, zadnji) != 0)
      return -1;
  }
  return 0;
}

void hls_pot(const char *e, char *pot) { snprintf(pot, FN_SIZE, "%s/%s", e, HLS_IME); }

int hls_odpri(const char *e, const obdrzani *k, hls_datoteka *d, size_t najvec) {
  char t[REP];
  struct stat st;
  int fd = -1;
  hls_pot(e, d->pot);
  d->obstaja = false;
  d->zadnji = -1;
  d->velikost = 0;
  d->rez = 0;
  // Only a regular file within the plan's bound, not opened through a link
  // nor waited on as a FIFO.
  const int r = obdrzani_odpri(d->pot, najvec, &fd);
  if (r == OBDRZANI_NI) return OBDRZANI_OK;
  if (r != OBDRZANI_OK) return r;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t velikost = static_cast<uint64_t>(st.st_size);
    const uint64_t od = velikost > sizeof(t) ? velikost - sizeof(t) : 0;
    const ssize_t n = pread(fd, t, static_cast<size_t>(velikost - od), static_cast<off_t>(od));
    d->velikost = velikost;
    d->obstaja = n == static_cast<ssize_t>(velikost - od) &&
                 hls_rez_najdi(std::string_view(t, static_cast<size_t>(n)), od, k, &d->rez, &d->zadnji);
    if (!d->obstaja) d->zadnji = -1;
  }
  close(fd);
  return OBDRZANI_OK;
}

int hls_odrezi(const hls_datoteka *d) {
  if (!d->obstaja || d->rez >= d->velikost) return 0;
  const int fd = open(d->pot, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  const int r = ftruncate(fd, static_cast<off_t>(d->rez)) == 0 && fdatasync(fd) == 0 ? 0 : -1;
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r;
}

int hls_ustvari(hls_datoteka *d, const char *besedilo, size_t n) {
  const int r = zamenjava_zapisi(d->pot, besedilo, n);
  if (r == ZAMENJAVA_OK) d->obstaja = true;
  return r;
}

int hls_pripni(const hls_datoteka *d, const char *besedilo, size_t n, bool sinhroniziraj) {
  const int fd = open(d->pot, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  int r = zamenjava_vse_zapisi(fd, besedilo, n);
  if (r == 0 && sinhroniziraj && fdatasync(fd) != 0) r = -1;
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r;
}
