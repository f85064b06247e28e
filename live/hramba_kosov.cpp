// Retention of a recording without pieces: the due chunks cut off the front
// of the playlist and the HLS playlist, which are replaced whole, and then
// their files removed.
#include "live/hramba_kosov.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/imena.h"
#include "live/prekinitev.h"
#include "live/prostor.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr std::string_view GLAVA_ZACETEK = "# generirano z ";
// The bytes of a playlist's front a pass reads: its header and the lines
// of the most chunks it removes, each far shorter than this.
constexpr size_t SEZNAM_ZACETEK = 4096 + size_t{HRAMBA_KOSOV_NA_PREHOD} * 128;
// An HLS playlist's header at its longest, and what a segment's tags take
// beside its name: a discontinuity, a program date and time, a duration.
constexpr size_t HLS_GLAVA = 4096;
constexpr size_t HLS_OZNAKE = 160;
static_assert(HLS_OZNAKE > sizeof("#EXT-X-DISCONTINUITY\n#EXT-X-PROGRAM-DATE-TIME:\n#EXTINF:,\n") + KOS_URA +
                               KOS_TRAJANJE);
constexpr size_t PREPIS_BLOK = 64 * 1024;  // bytes copied at once into a new file
constexpr size_t MEJA_NAJVEC = 64;         // the saved first chunk's file is one short line

constexpr std::string_view OZNAKA_ZAPOREDJE = "#EXT-X-MEDIA-SEQUENCE:";
constexpr std::string_view OZNAKA_PREKINITVE = "#EXT-X-DISCONTINUITY-SEQUENCE:";
constexpr std::string_view OZNAKA_VRSTA = "#EXT-X-PLAYLIST-TYPE:";
constexpr std::string_view PREKINITEV = "#EXT-X-DISCONTINUITY";
constexpr std::string_view KONEC = "#EXT-X-ENDLIST";
// The lines of an HLS playlist's header, before its first segment.
constexpr std::string_view GLAVA_HLS[] = {"#EXTM3U",        "#EXT-X-VERSION:", "#EXT-X-TARGETDURATION:",
                                          OZNAKA_ZAPOREDJE, OZNAKA_PREKINITVE, OZNAKA_VRSTA};

bool je_glava_hls(std::string_view v) {
  for (const std::string_view g : GLAVA_HLS) {
    if (v.substr(0, g.size()) == g) return true;
  }
  return false;
}

// The decimal number after the tag p of line v into *n. Whether it is one.
bool stevilo_za(std::string_view v, std::string_view p, uint64_t *n) {
  v.remove_prefix(p.size());
  if (v.empty() || v.size() > 19) return false;
  uint64_t x = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
  }
  *n = x;
  return true;
}

// Appends v to the header being made. Whether it fit.
bool glava_pripni(hramba_hls_rez *r, std::string_view v) {
  if (r->glava_n + v.size() >= sizeof(r->glava)) return false;
  memcpy(r->glava + r->glava_n, v.data(), v.size());
  r->glava_n += v.size();
  return true;
}

// The header's lines of t up to its first segment, into r->glava without
// the sequences (and without a playlist type: a playlist that loses
// segments from its front is a live one), whose values go into *zaporedje
// and *prekinitev. Where the first segment begins, or npos.
size_t hls_glava_beri(std::string_view t, hramba_hls_rez *r, uint64_t *zaporedje, uint64_t *prekinitev) {
  size_t pos = 0;
  bool ima_zaporedje = false;
  if (t.substr(0, 8) != "#EXTM3U\n") return std::string_view::npos;
  for (size_t lf = t.find('\n'); lf != std::string_view::npos; lf = t.find('\n', pos)) {
    const std::string_view v = t.substr(pos, lf - pos);
    if (!je_glava_hls(v)) break;
    if (v.substr(0, OZNAKA_ZAPOREDJE.size()) == OZNAKA_ZAPOREDJE) {
      if (!stevilo_za(v, OZNAKA_ZAPOREDJE, zaporedje)) return std::string_view::npos;
      ima_zaporedje = true;
    } else if (v.substr(0, OZNAKA_PREKINITVE.size()) == OZNAKA_PREKINITVE) {
      if (!stevilo_za(v, OZNAKA_PREKINITVE, prekinitev)) return std::string_view::npos;
    } else if (v.substr(0, OZNAKA_VRSTA.size()) != OZNAKA_VRSTA &&
               !glava_pripni(r, t.substr(pos, lf + 1 - pos))) {
      return std::string_view::npos;
    }
    pos = lf + 1;
  }
  return ima_zaporedje ? pos : std::string_view::npos;
}

// The n bytes at offset od of descriptor fd into b. 0, or -1 (errno says
// why; a file shorter than that says EIO).
int beri(int fd, char *b, size_t n, uint64_t od) {
  size_t imam = 0;
  while (imam < n) {
    const ssize_t k = pread(fd, b + imam, n - imam, static_cast<off_t>(od + imam));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return -1;
    }
    imam += static_cast<size_t>(k);
  }
  return 0;
}

// A file of the recording opened for reading (a regular file, not through
// a link) with its front: up to najvec bytes into a new buffer *b (*n of
// them, the file's size *velikost). OBDRZANI_OK, or a result of
// obdrzani_odpri, or OBDRZANI_NE_BEREM / OBDRZANI_NI_POMNILNIKA; *fd is
// then -1 and *b null.
int zacetek_beri(const char *pot, size_t najvec, int *fd, char **b, size_t *n, uint64_t *velikost) {
  struct stat st;
  *b = nullptr;
  const int r = obdrzani_odpri(pot, SIZE_MAX, fd);
  if (r != OBDRZANI_OK) return r;
  int rezultat = OBDRZANI_NE_BEREM;
  if (fstat(*fd, &st) == 0) {
    *velikost = static_cast<uint64_t>(st.st_size);
    *n = *velikost < najvec ? static_cast<size_t>(*velikost) : najvec;
    *b = static_cast<char *>(malloc(*n > 0 ? *n : 1));
    if (*b == nullptr) rezultat = OBDRZANI_NI_POMNILNIKA;
    else if (beri(*fd, *b, *n, 0) == 0) rezultat = OBDRZANI_OK;
  }
  if (rezultat != OBDRZANI_OK) {
    const int napaka = errno;
    free(*b);
    *b = nullptr;
    close(*fd);
    *fd = -1;
    errno = napaka;
  }
  return rezultat;
}

// The file at pot replaced whole by glava and the bytes from od to velikost
// of the old file (open as fd): a new file beside it, made afresh, synced,
// renamed over it, the directory synced. 0, or -1 (errno says why; the old
// file then stays as it was).
int zamenjaj(const char *pot, int fd, std::string_view glava, uint64_t od, uint64_t velikost) {
  char nova[FN_SIZE + sizeof(ZAMENJAVA_PRIPONA)];
  int rezultat = -1;
  int napaka = 0;
  int nfd = -1;
  char *b = static_cast<char *>(malloc(PREPIS_BLOK));
  snprintf(nova, sizeof(nova), "%s%s", pot, ZAMENJAVA_PRIPONA);
  if (b == nullptr) {
    errno = ENOMEM;
    goto zamenjaj_konec;
  }
  nfd = zamenjava_ustvari_znova(nova, 0666);
  if (nfd < 0) goto zamenjaj_konec;
  if (zamenjava_vse_zapisi(nfd, glava.data(), glava.size()) != 0) goto zamenjaj_konec;
  while (od < velikost) {
    const size_t k = velikost - od < PREPIS_BLOK ? static_cast<size_t>(velikost - od) : PREPIS_BLOK;
    if (beri(fd, b, k, od) != 0 || zamenjava_vse_zapisi(nfd, b, k) != 0) goto zamenjaj_konec;
    od += k;
  }
  rezultat = zamenjava_koncaj(nfd, nova, pot, true);
  nfd = -1;

zamenjaj_konec:
  napaka = errno;
  if (nfd >= 0) {
    close(nfd);
    unlink(nova);
  }
  free(b);
  errno = napaka;
  return rezultat;
}

// The path of file ime in the directory into pot (FN_SIZE bytes). Whether
// it fits.
bool pot_v(const hramba_kosov *h, std::string_view ime, char *pot) {
  const int d = snprintf(pot, FN_SIZE, "%s/%.*s", h->e, static_cast<int>(ime.size()), ime.data());
  return d >= 0 && static_cast<size_t>(d) < FN_SIZE;
}

// The first chunk that stays saved, before any file changes. 0, or -1.
int meja_shrani(const hramba_kosov *h, int64_t meja) {
  char pot[FN_SIZE];
  char t[32];
  if (!h->shrani_mejo) return 0;
  pot_v(h, HRAMBA_IME, pot);
  const int n = snprintf(t, sizeof(t), "%lld\n", static_cast<long long>(meja));
  return zamenjava_zapisi(pot, t, static_cast<size_t>(n)) == ZAMENJAVA_OK ? 0 : -1;
}

// The HLS playlist without the segments of the chunks up to do_, whose
// names take imena bytes with their line feeds in the playlist: its front
// is read as far as their segments reach at their longest. 0, or -1.
int hls_odrezi_zacetek(const hramba_kosov *h, int64_t do_, size_t imena, uint32_t kosov) {
  char pot[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  uint64_t velikost = 0;
  int fd = -1;
  hramba_hls_rez r;
  pot_v(h, HLS_IME, pot);
  const int odprt =
      zacetek_beri(pot, HLS_GLAVA + imena + size_t{kosov} * HLS_OZNAKE, &fd, &b, &n, &velikost);
  if (odprt == OBDRZANI_NI) return 0;
  if (odprt != OBDRZANI_OK) return -1;
  int rezultat = 0;
  if (!hramba_kosov_hls_rez(std::string_view(b, n), &h->k, do_, &r)) {
    errno = EINVAL;
    rezultat = -1;
  } else if (r.kosov > 0) {
    rezultat = zamenjaj(pot, fd, std::string_view(r.glava, r.glava_n), r.od, velikost);
  }
  const int napaka = errno;
  free(b);
  close(fd);
  errno = napaka;
  return rezultat;
}

// The files of the chunks whose lines t[od..do_) were cut off, each a
// regular file named as a chunk of the recording; their bytes into
// *bajtov.
void datoteke_odstrani(const hramba_kosov *h, std::string_view t, uint64_t *bajtov) {
  char pot[FN_SIZE];
  struct stat st;
  for (size_t lf = t.find('\n'); lf != std::string_view::npos; lf = t.find('\n')) {
    const std::string_view ime = t.substr(0, lf);
    t.remove_prefix(lf + 1);
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!obdrzani_ime_razcleni(&h->k, ime.data(), ime.size(), &stevilka, &cas) || !pot_v(h, ime, pot))
      continue;
    if (lstat(pot, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(pot) == 0) *bajtov += static_cast<uint64_t>(st.st_size);
  }
}

// The playlist and the HLS playlist without the due front r of t (the
// playlist's first bytes, the file open as fd of velikost bytes), the
// first chunk that stays saved first; with the signals held back, so that
// an interruption meets the files whole. 0, or -1.
int prepisi(hramba_kosov *h, const hramba_rez *r, std::string_view t, int fd, uint64_t velikost) {
  char pot[FN_SIZE];
  sigset_t prej;
  pot_v(h, SEZNAM_IME, pot);
  prekinitev_zadrzi(&prej);
  int rezultat = meja_shrani(h, r->zadnji + 1);
  if (rezultat == 0 && h->hls) rezultat = hls_odrezi_zacetek(h, r->zadnji, r->od - r->glava, r->kosov);
  if (rezultat == 0) rezultat = zamenjaj(pot, fd, t.substr(0, r->glava), r->od, velikost);
  const int napaka = errno;
  prekinitev_spusti(&prej);
  errno = napaka;
  return rezultat;
}

// The first chunk's time read from the playlist's front, when it lists one.
void prvi_preberi(hramba_kosov *h) {
  char pot[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  uint64_t velikost = 0;
  int fd = -1;
  hramba_rez r;
  pot_v(h, SEZNAM_IME, pot);
  if (zacetek_beri(pot, 2 * FN_SIZE, &fd, &b, &n, &velikost) != OBDRZANI_OK) return;
  if (hramba_kosov_rez(std::string_view(b, n), n == velikost, &h->k, 0, 0, -1, &r))
    h->prvi_cas = r.ostane_cas;
  free(b);
  close(fd);
}

}  // namespace

bool hramba_kosov_rez(std::string_view t, bool vse, const obdrzani *k, int64_t meja, uint32_t najvec,
                      int64_t do_, hramba_rez *r) {
  *r = {0, 0, 0, -1, -1, -1};
  const size_t g = t.find('\n');
  if (g == std::string_view::npos || t.substr(0, GLAVA_ZACETEK.size()) != GLAVA_ZACETEK) return false;
  r->glava = g + 1;
  r->od = g + 1;
  for (size_t lf = t.find('\n', r->od); lf != std::string_view::npos; lf = t.find('\n', r->od)) {
    const std::string_view v = t.substr(r->od, lf - r->od);
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!obdrzani_ime_razcleni(k, v.data(), v.size(), &stevilka, &cas)) return false;
    // The last line of the file stays: the newest chunk is never due.
    const bool za_njo = lf + 1 < t.size() || !vse;
    const bool zapadel = cas < static_cast<uint64_t>(INT64_MAX) && static_cast<int64_t>(cas) < meja;
    if (r->kosov == najvec || stevilka > do_ || !zapadel || !za_njo) {
      r->ostane = stevilka;
      r->ostane_cas = static_cast<int64_t>(cas);
      break;
    }
    r->kosov++;
    r->zadnji = stevilka;
    r->od = lf + 1;
  }
  return true;
}

bool hramba_kosov_hls_rez(std::string_view t, const obdrzani *k, int64_t do_, hramba_hls_rez *r) {
  uint64_t zaporedje = 0, prekinitev = 0;
  r->glava_n = 0;
  r->kosov = 0;
  r->prekinitev = 0;
  const size_t zac = hls_glava_beri(t, r, &zaporedje, &prekinitev);
  if (zac == std::string_view::npos) return false;
  r->od = zac;
  // A segment: its tags, then its name; the end line ends the segments.
  size_t pos = zac;
  uint32_t prekinitev_v = 0;
  for (size_t lf = t.find('\n', pos); lf != std::string_view::npos; lf = t.find('\n', pos)) {
    const std::string_view v = t.substr(pos, lf - pos);
    pos = lf + 1;
    if (v == KONEC) break;
    // A header's tag among the segments: no playlist this recording writes.
    if (je_glava_hls(v)) return false;
    if (v == PREKINITEV) prekinitev_v++;
    if (!v.empty() && v[0] == '#') continue;
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!obdrzani_ime_razcleni(k, v.data(), v.size(), &stevilka, &cas)) return false;
    if (stevilka > do_) break;
    r->kosov++;
    r->prekinitev += prekinitev_v;
    prekinitev_v = 0;
    r->od = pos;
  }
  char vrstice[96];
  const int n = snprintf(vrstice, sizeof(vrstice), "%.*s%llu\n", static_cast<int>(OZNAKA_ZAPOREDJE.size()),
                         OZNAKA_ZAPOREDJE.data(), static_cast<unsigned long long>(zaporedje + r->kosov));
  if (!glava_pripni(r, std::string_view(vrstice, static_cast<size_t>(n)))) return false;
  if (prekinitev + r->prekinitev == 0) return true;
  const int m =
      snprintf(vrstice, sizeof(vrstice), "%.*s%llu\n", static_cast<int>(OZNAKA_PREKINITVE.size()),
               OZNAKA_PREKINITVE.data(), static_cast<unsigned long long>(prekinitev + r->prekinitev));
  return glava_pripni(r, std::string_view(vrstice, static_cast<size_t>(m)));
}

void hramba_kosov_zacni(hramba_kosov *h, const char *e, const char *koncnica, uint32_t hramba,
                        uint32_t dolzina, bool hls, bool shrani_mejo) {
  *h = {};
  h->e = e;
  obdrzani_zacni(&h->k, koncnica);
  // The option's hours, in this build's seconds an hour.
  h->hramba = hramba / 3600 * HRAMBA_KOSOV_URA;
  const uint64_t kosi = uint64_t{HRAMBA_KOSOV_REZERVA_KOSOV} * dolzina;
  const uint32_t najmanj = kosi < h->hramba ? static_cast<uint32_t>(kosi) : h->hramba;
  const uint32_t del = h->hramba / HRAMBA_KOSOV_REZERVA_DEL;
  h->rezerva = del > najmanj ? del : najmanj;
  h->hls = hls;
  h->shrani_mejo = shrani_mejo;
  h->najnovejsi = -1;
  h->prvi_cas = -1;
}

bool hramba_kosov_vkljucena(const hramba_kosov *h) { return h->hramba != 0; }

void hramba_kosov_kos(hramba_kosov *h, const char *ime) {
  uint32_t stevilka = 0;
  uint64_t cas = 0;
  if (h->hramba == 0 || !obdrzani_ime_razcleni(&h->k, ime, strlen(ime), &stevilka, &cas)) return;
  if (cas < static_cast<uint64_t>(INT64_MAX) && static_cast<int64_t>(cas) > h->najnovejsi)
    h->najnovejsi = static_cast<int64_t>(cas);
}

uint32_t hramba_kosov_po_kosu(hramba_kosov *h, int64_t do_) {
  if (h->hramba == 0 || h->najnovejsi < 0) return 0;
  if (!h->dolg && h->prvi_cas < 0) prvi_preberi(h);
  const bool zapadel = h->prvi_cas >= 0 && h->prvi_cas + h->hramba + h->rezerva < h->najnovejsi;
  if (!h->dolg && !zapadel) return 0;
  const int64_t r = hramba_kosov_prehod(h, h->najnovejsi - h->hramba, HRAMBA_KOSOV_NA_PREHOD, do_);
  return r > 0 ? static_cast<uint32_t>(r) : 0;
}

int64_t hramba_kosov_prehod(hramba_kosov *h, int64_t meja, uint32_t najvec, int64_t do_) {
  char pot[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  uint64_t velikost = 0;
  int fd = -1;
  hramba_rez r;
  int64_t rezultat = -1;
  uint64_t bajtov = 0;
  h->dolg = false;
  pot_v(h, SEZNAM_IME, pot);
  const int odprt = zacetek_beri(pot, SEZNAM_ZACETEK, &fd, &b, &n, &velikost);
  if (odprt == OBDRZANI_NI) return 0;
  if (odprt != OBDRZANI_OK) goto hramba_kosov_prehod_konec;
  if (!hramba_kosov_rez(std::string_view(b, n), n == velikost, &h->k, meja, najvec, do_, &r)) {
    errno = EINVAL;
    goto hramba_kosov_prehod_konec;
  }
  h->prvi_cas = r.ostane_cas;
  rezultat = 0;
  if (r.kosov == 0) goto hramba_kosov_prehod_konec;
  if (prepisi(h, &r, std::string_view(b, n), fd, velikost) != 0) {
    rezultat = -1;
    goto hramba_kosov_prehod_konec;
  }
  // The lines are gone from both playlists: now the files.
  datoteke_odstrani(h, std::string_view(b + r.glava, r.od - r.glava), &bajtov);
  h->odstranjenih += r.kosov;
  h->odstranjenih_bajtov += bajtov;
  h->meja = r.zadnji + 1;
  h->dolg = r.kosov == HRAMBA_KOSOV_NA_PREHOD;
  rezultat = r.kosov;
  diag(DIAG_INFO, 1181, "[INFO] %s@%s:1181 hramba: odstranil kose do %lld (kosov: %u, %llu bajtov).\n", PROC,
       SOURCE_NAME, static_cast<long long>(r.zadnji), r.kosov, static_cast<unsigned long long>(bajtov));

hramba_kosov_prehod_konec:
  if (rezultat < 0) {
    diag(DIAG_OPOZORILO, 1184, "[OPOZORILO] %s@%s:1184 hramba: kosov iz %s ne odstranim: %s\n", PROC,
         SOURCE_NAME, pot, errno == EINVAL ? "seznam ni seznam tega snemanja" : strerror(errno));
    // Tried again after the slack, not at every chunk.
    h->prvi_cas = h->najnovejsi - h->hramba;
  }
  free(b);
  if (fd >= 0) close(fd);
  return rezultat;
}

bool hramba_kosov_premalo(hramba_kosov *h, uint64_t najmanj, int64_t do_) {
  unsigned long long prostih = 0;
  if (najmanj == 0) return false;
  while (h->hramba != 0 && prostor_prostih(h->e, &prostih) == 0 && prostih < najmanj) {
    const uint64_t prej = h->odstranjenih_bajtov;
    const int64_t r = hramba_kosov_prehod(h, INT64_MAX, HRAMBA_KOSOV_ZA_PROSTOR, do_);
    if (r <= 0) {
      diag(DIAG_NAPAKA, 1183,
           "[NAPAKA] %s@%s:1183 premalo prostora, kosov, ki jih smem odstraniti, ni več.\n", PROC,
           SOURCE_NAME);
      break;
    }
    diag(DIAG_INFO, 1182,
         "[INFO] %s@%s:1182 za prostor odstranil najstarejše kose (kosov: %lld, %llu bajtov).\n", PROC,
         SOURCE_NAME, static_cast<long long>(r),
         static_cast<unsigned long long>(h->odstranjenih_bajtov - prej));
  }
  return prostor_premalo(h->e, najmanj);
}

int64_t hramba_kosov_meja_beri(const char *e) {
  char pot[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  snprintf(pot, sizeof(pot), "%s/%s", e, HRAMBA_IME);
  if (obdrzani_datoteka_beri(pot, &b, &n, MEJA_NAJVEC) != OBDRZANI_OK) return 0;
  // One number as this program writes it, and its line feed.
  uint64_t meja = 0;
  size_t i = 0;
  for (; i < n && b[i] >= '0' && b[i] <= '9' && i < 10; i++)
    meja = meja * 10 + static_cast<uint64_t>(b[i] - '0');
  const bool ok = i > 0 && i + 1 == n && b[i] == '\n' && meja <= UINT32_MAX + uint64_t{1};
  free(b);
  return ok ? static_cast<int64_t>(meja) : 0;
}
