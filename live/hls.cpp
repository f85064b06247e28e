// The recording's own HLS media playlist (--hls): its text from the chunks
// kept, written whole, and read back for a continued run.
#include "live/hls.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "live/imena.h"
#include "live/zamenjava.h"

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

// The target duration: the longest chunk's whole seconds, at least 1.
uint64_t ciljno_trajanje(const obdrzani *k, uint32_t dolzina) {
  uint64_t najvec = dolzina > 0 ? dolzina : 1;
  for (size_t i = 0; i < k->n; i++) {
    if (k->v[i].trajanje[0] == '\0') continue;
    const uint64_t s = sekund_navzgor(k->v[i].trajanje);
    if (s > najvec) najvec = s;
  }
  return najvec;
}

// The lines of the chunk at place i.
bool kos_pripni(hls_besedilo *h, const obdrzani *k, size_t i, uint32_t dolzina) {
  char ime[FN_SIZE];
  const kos_zapis &z = k->v[i];
  obdrzani_ime(k, i, ime);
  if (i > 0 && z.stevilka != k->v[i - 1].stevilka + 1 && !pripni(h, "#EXT-X-DISCONTINUITY\n"))
    return false;
  if (z.ura[0] != '\0' && !pripni(h, "%s%s\n", OZNAKA_URA, z.ura)) return false;
  if (z.trajanje[0] != '\0') return pripni(h, "%s%s,\n%s\n", OZNAKA_EXTINF, z.trajanje, ime);
  return pripni(h, "%s%u,\n%s\n", OZNAKA_EXTINF, dolzina, ime);
}

// The value of tag oznaka at the front of line v, into out (size bytes),
// when ok finds it valid; the duration ends at the "," before its title.
void vrednost(std::string_view v, const char *oznaka, char *out, size_t size, bool (*ok)(const char *)) {
  const std::string_view o(oznaka);
  if (v.substr(0, o.size()) != o) return;
  v.remove_prefix(o.size());
  if (o == OZNAKA_EXTINF) v = v.substr(0, v.find(','));
  char buf[KOS_URA];
  if (v.size() >= sizeof(buf) || v.size() >= size) return;
  memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  if (ok(buf)) memcpy(out, buf, v.size() + 1);
}

}  // namespace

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

int hls_sestavi(const obdrzani *k, uint32_t dolzina, bool konec, hls_besedilo *h) {
  h->n = 0;
  bool ok = pripni(h, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%llu\n#EXT-X-MEDIA-SEQUENCE:%u\n"
                      "#EXT-X-PLAYLIST-TYPE:EVENT\n",
                   static_cast<unsigned long long>(ciljno_trajanje(k, dolzina)),
                   k->n > 0 ? k->v[0].stevilka : 0);
  for (size_t i = 0; ok && i < k->n; i++) ok = kos_pripni(h, k, i, dolzina);
  if (ok && konec) ok = pripni(h, "%s", HLS_KONEC);
  if (ok) return 0;
  hls_sprosti(h);
  return -1;
}

void hls_sprosti(hls_besedilo *h) {
  free(h->b);
  *h = {};
}

void hls_razcleni(const char *besedilo, size_t n, obdrzani *k) {
  std::string_view ostanek(besedilo, n);
  char trajanje[KOS_TRAJANJE] = "";
  char ura[KOS_URA] = "";
  while (!ostanek.empty()) {
    const size_t lf = ostanek.find('\n');
    const std::string_view v = ostanek.substr(0, lf);
    ostanek.remove_prefix(lf == std::string_view::npos ? ostanek.size() : lf + 1);
    if (v.empty()) continue;
    if (v[0] == '#') {
      vrednost(v, OZNAKA_EXTINF, trajanje, sizeof(trajanje), hls_trajanje_ok);
      vrednost(v, OZNAKA_URA, ura, sizeof(ura), hls_ura_ok);
      continue;
    }
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    const long i = obdrzani_ime_razcleni(k, v.data(), v.size(), &stevilka, &cas) ? obdrzani_najdi(k, stevilka) : -1;
    if (i >= 0 && k->v[i].cas == cas) {
      memcpy(k->v[i].trajanje, trajanje, sizeof(trajanje));
      memcpy(k->v[i].ura, ura, sizeof(ura));
    }
    trajanje[0] = '\0';
    ura[0] = '\0';
  }
}

void hls_pot(const char *e, char *pot) { snprintf(pot, FN_SIZE, "%s/%s", e, HLS_IME); }

void hls_beri(const char *e, obdrzani *k) {
  char pot[FN_SIZE];
  char *besedilo = nullptr;
  size_t n = 0;
  hls_pot(e, pot);
  if (obdrzani_datoteka_beri(pot, &besedilo, &n) != OBDRZANI_OK) return;
  hls_razcleni(besedilo, n, k);
  free(besedilo);
}

int hls_zapisi(const char *pot, const obdrzani *k, uint32_t dolzina, bool konec, hls_besedilo *h) {
  if (hls_sestavi(k, dolzina, konec, h) != 0) {
    errno = ENOMEM;
    return ZAMENJAVA_NE_ZAPISEM;
  }
  return zamenjava_zapisi(pot, h->b, h->n);
}
