#include "live/odseki.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/hls.h"
#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/porocila.h"
#include "live/prekinitev.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr char GLAVA[] = "# generirano z " SNEMKO_VERSION "\n";
constexpr std::string_view GLAVA_ZACETEK = "# generirano z ";
constexpr mode_t DIREKTORIJ_NACIN = 0755;
constexpr mode_t DATOTEKA_NACIN = 0644;
constexpr int64_t DAN = 86400;
// A continued run starts after the newest chunk kept when the server's
// newest lags behind it by at most this many chunks; a larger gap is a
// stream renumbered backwards, whose chunks are new.
constexpr uint32_t ZAOSTANEK = 16;

// The days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t dni_od_epohe(int64_t leto, unsigned mesec, unsigned dan) {
  leto -= mesec <= 2;
  const int64_t doba = (leto >= 0 ? leto : leto - 399) / 400;
  const unsigned leto_dobe = static_cast<unsigned>(leto - doba * 400);
  const unsigned dan_leta = (153 * (mesec > 2 ? mesec - 3 : mesec + 9) + 2) / 5 + dan - 1;
  const unsigned dan_dobe = leto_dobe * 365 + leto_dobe / 4 - leto_dobe / 100 + dan_leta;
  return doba * 146097 + static_cast<int64_t>(dan_dobe) - 719468;
}

// The date of a day since 1970-01-01.
void datum(int64_t dni, int64_t *leto, unsigned *mesec, unsigned *dan) {
  dni += 719468;
  const int64_t doba = (dni >= 0 ? dni : dni - 146096) / 146097;
  const unsigned dan_dobe = static_cast<unsigned>(dni - doba * 146097);
  const unsigned leto_dobe = (dan_dobe - dan_dobe / 1460 + dan_dobe / 36524 - dan_dobe / 146096) / 365;
  const unsigned dan_leta = dan_dobe - (365 * leto_dobe + leto_dobe / 4 - leto_dobe / 100);
  const unsigned mp = (5 * dan_leta + 2) / 153;
  *dan = dan_leta - (153 * mp + 2) / 5 + 1;
  *mesec = mp < 10 ? mp + 3 : mp - 9;
  *leto = static_cast<int64_t>(leto_dobe) + doba * 400 + (*mesec <= 2);
}

// n digits at the front of *s as a number, taken off *s.
bool stevke(std::string_view *s, size_t n, unsigned *v) {
  if (s->size() < n) return false;
  unsigned x = 0;
  for (size_t k = 0; k < n; k++) {
    const char c = (*s)[k];
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<unsigned>(c - '0');
  }
  s->remove_prefix(n);
  *v = x;
  return true;
}

// The character c at the front of *s, taken off it.
bool znak(std::string_view *s, char c) {
  if (s->empty() || (*s)[0] != c) return false;
  s->remove_prefix(1);
  return true;
}

// "YYYY-MM-DD" at the front of *s, as days since the epoch.
bool datum_razcleni(std::string_view *s, int64_t *dni) {
  unsigned leto = 0, mesec = 0, dan = 0;
  if (!stevke(s, 4, &leto) || !znak(s, '-') || !stevke(s, 2, &mesec) || !znak(s, '-') || !stevke(s, 2, &dan))
    return false;
  if (mesec < 1 || mesec > 12 || dan < 1 || dan > 31) return false;
  *dni = dni_od_epohe(leto, mesec, dan);
  // A day past its month's end (the 31st of April) is no date.
  int64_t l = 0;
  unsigned m = 0, d = 0;
  datum(*dni, &l, &m, &d);
  return m == mesec && d == dan;
}

// A zone at the end of a date and time: "Z", "+HH:MM", "+HHMM", "+HH" (or
// "-"), or none (UTC), in seconds east of UTC.
bool pas(std::string_view s, int64_t *zamik) {
  *zamik = 0;
  if (s.empty() || s == "Z") return true;
  const int predznak = s[0] == '+' ? 1 : s[0] == '-' ? -1 : 0;
  if (predznak == 0) return false;
  s.remove_prefix(1);
  unsigned ure = 0, minute = 0;
  if (!stevke(&s, 2, &ure)) return false;
  if (!s.empty()) {
    znak(&s, ':');
    if (!stevke(&s, 2, &minute) || !s.empty()) return false;
  }
  if (ure > 23 || minute > 59) return false;
  *zamik = predznak * static_cast<int64_t>(ure * 3600 + minute * 60);
  return true;
}

// The name of the file at directory e and name ime, into pot.
bool pot_v(const char *e, const char *ime, char *pot) {
  const int n = snprintf(pot, FN_SIZE, "%s/%s", e, ime);
  return n >= 0 && static_cast<size_t>(n) < FN_SIZE;
}

// The chunk playlist read again for its dates.
void ure_beri(odseki *d, const rtv_zivo_meta *z) {
  d->ure_brane = true;
  if (rtv_kazalo_kosi_beri(z, &d->ure) != KAZALO_OK) d->ure.n = 0;
}

// The date of chunk stevilka as the chunk playlist gives it, or null.
const rtv_kazalo_kos *datiran(const odseki *d, uint32_t stevilka) {
  for (size_t k = 0; k < d->ure.n; k++) {
    if (d->ure.v[k].stevilka == stevilka && d->ure.v[k].ura[0] != '\0') return &d->ure.v[k];
  }
  return nullptr;
}

// The time of chunk stevilka from the newest chunk the playlist dates, by
// numbers and the chunk length. false when it dates none.
bool iz_najnovejsega(const odseki *d, uint32_t stevilka, int64_t *cas) {
  for (size_t k = d->ure.n; k > 0; k--) {
    int64_t c = 0;
    const rtv_kazalo_kos &r = d->ure.v[k - 1];
    if (r.ura[0] == '\0' || !odseki_ura_razcleni(r.ura, &c)) continue;
    *cas = c + (static_cast<int64_t>(stevilka) - static_cast<int64_t>(r.stevilka)) * d->dolzina;
    return true;
  }
  return false;
}

// The file at pot is not a piece's playlist. 5.
uint16_t ni_seznam(const char *pot) {
  diag(DIAG_NAPAKA, 1065, "[NAPAKA] %s@%s:1065 %s ni seznam predvajanja odseka.\n", PROC, SOURCE_NAME, pot);
  return ZIVO_DATOTEKA;
}

// Whether the text t of a piece's playlist begins with its header and ends
// a line.
bool seznam_je(std::string_view t) {
  return t.substr(0, GLAVA_ZACETEK.size()) == GLAVA_ZACETEK && t.rfind('\n') != std::string_view::npos;
}

// The playlist of a piece, read back: its last line cut short by a crash
// is cut off the file, and the number of its last chunk goes into *zadnji.
// 0 with *ima, or 5 after its message (the file is no playlist).
uint16_t seznam_nazaj(const odseki *d, const char *pot, bool *ima, uint32_t *zadnji) {
  char *b = nullptr;
  size_t n = 0;
  uint16_t status = 0;
  *ima = false;
  if (obdrzani_datoteka_beri(pot, &b, &n) != OBDRZANI_OK) return porocilo_ne_ustvarim(pot);
  std::string_view t(b, n);
  size_t konec = t.rfind('\n');
  if (!seznam_je(t)) {
    status = ni_seznam(pot);
    goto seznam_nazaj_konec;
  }
  if (konec + 1 < n && truncate(pot, static_cast<off_t>(konec + 1)) != 0) {
    status = porocilo_ne_zapisem(pot);
    goto seznam_nazaj_konec;
  }
  {
    const std::string_view brez = t.substr(0, konec);
    const size_t zacetek = brez.rfind('\n');
    if (zacetek != std::string_view::npos) {
      obdrzani k;
      obdrzani_zacni(&k, d->koncnica);
      uint64_t cas = 0;
      const std::string_view v = brez.substr(zacetek + 1);
      *ima = obdrzani_ime_razcleni(&k, v.data(), v.size(), zadnji, &cas);
    }
  }
seznam_nazaj_konec:
  free(b);
  return status;
}

// A file of the piece opened to append: made afresh (never through a link)
// with the text glava, or, when it is there, opened as it is. null after
// its message; *nova whether it was made.
FILE *dodajaj(const char *pot, const char *glava, size_t glava_n, bool *nova) {
  *nova = false;
  int fd = open(pot, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DATOTEKA_NACIN);
  if (fd >= 0) *nova = true;
  else if (errno == EEXIST) fd = open(pot, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    porocilo_ne_ustvarim(pot);
    return nullptr;
  }
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) {
    close(fd);
    porocilo_ne_ustvarim(pot);
    return nullptr;
  }
  if (*nova && (fwrite(glava, 1, glava_n, f) != glava_n || fflush(f) != 0)) {
    porocilo_ne_zapisem(pot);
    fclose(f);
    return nullptr;
  }
  return f;
}

// The HLS playlist of the open piece, whose first chunk is prva: made with
// its header, or taken up again with its end taken off. 0, or 5.
uint16_t hls_odpri(odseki *d, const char *pot, uint32_t prva) {
  char *b = nullptr;
  size_t n = 0;
  const size_t k = sizeof(HLS_KONEC) - 1;
  d->h.zadnji = -1;
  if (obdrzani_datoteka_beri(pot, &b, &n) == OBDRZANI_OK) {
    const bool koncan = n >= k && memcmp(b + n - k, HLS_KONEC, k) == 0;
    d->h.zadnji = odseki_hls_zadnji(&d->h, std::string_view(b, n));
    free(b);
    if (koncan && truncate(pot, static_cast<off_t>(n - k)) != 0) return porocilo_ne_zapisem(pot);
  }
  char glava[192];
  const int g = snprintf(glava, sizeof(glava),
                         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%u\n#EXT-X-MEDIA-SEQUENCE:%u\n"
                         "#EXT-X-PLAYLIST-TYPE:EVENT\n",
                         d->dolzina, prva);
  bool nova = false;
  d->h.datoteka = dodajaj(pot, glava, static_cast<size_t>(g), &nova);
  if (d->h.datoteka == nullptr) return ZIVO_DATOTEKA;
  // A crash while chunks waited for a hole left them in the playlist
  // alone: their lines go in now, in order.
  char seznam[FN_SIZE];
  const int s = snprintf(seznam, sizeof(seznam), "%s/%s/%s", d->e, d->ime, SEZNAM_IME);
  if (!nova && d->ima_zadnjega && d->h.zadnji < static_cast<int64_t>(d->zadnji) &&
      (s < 0 || static_cast<size_t>(s) >= sizeof(seznam) || odseki_hls_dopolni(&d->h, seznam) != 0))
    return porocilo_ne_zapisem(pot);
  // From now on an interruption ends it.
  snprintf(d->h.pot, sizeof(d->h.pot), "%s", pot);
  const prekinitev_hls p = {d->h.pot, nullptr, nullptr, 0, nullptr, 0, HLS_KONEC, sizeof(HLS_KONEC) - 1};
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  prekinitev_hls_predaj(&p);
  prekinitev_spusti(&prej);
  return 0;
}

// The open piece closes; with konec its HLS playlist gets its end. 0, or 5.
uint16_t zapri(odseki *d, bool konec) {
  uint16_t status = 0;
  char pot[FN_SIZE];
  if (d->h.datoteka != nullptr) {
    sigset_t prej;
    prekinitev_zadrzi(&prej);
    // Chunks still waiting for a hole go in first, behind a discontinuity
    // where it is: the hole, should it come, stays out of an ended playlist.
    const bool spusceni = !konec || odseki_hls_spusti(&d->h, -1) == 0;
    prekinitev_hls_predaj(nullptr);
    prekinitev_spusti(&prej);
    const bool ok =
        spusceni && (!konec || fputs(HLS_KONEC, d->h.datoteka) >= 0) && ferror(d->h.datoteka) == 0;
    if ((fclose(d->h.datoteka) != 0 || !ok) &&
        snprintf(pot, sizeof(pot), "%s/%s/%s", d->e, d->ime, HLS_IME) > 0)
      status = porocilo_ne_zapisem(pot);
    d->h.datoteka = nullptr;
  }
  d->h.zadrzani.n = 0;
  hls_sprosti(&d->h.zadrzani_konec);
  d->h.zadnji = -1;
  if (d->seznam != nullptr) {
    const bool ok = ferror(d->seznam) == 0;
    if ((fclose(d->seznam) != 0 || !ok) &&
        snprintf(pot, sizeof(pot), "%s/%s/%s", d->e, d->ime, SEZNAM_IME) > 0 && status == 0)
      status = porocilo_ne_zapisem(pot);
    d->seznam = nullptr;
  }
  d->ime[0] = '\0';
  d->ima_zadnjega = false;
  return status;
}

// The directory of piece ime, made or found (a directory, not a link),
// its path into mapa. 0, or 5 after its message.
uint16_t mapa_naredi(const odseki *d, const char *ime, char *mapa) {
  struct stat st;
  if (!pot_v(d->e, ime, mapa)) return porocilo_ne_ustvarim(ime);
  if (mkdir(mapa, DIREKTORIJ_NACIN) != 0 &&
      (errno != EEXIST || lstat(mapa, &st) != 0 || !S_ISDIR(st.st_mode))) {
    if (errno == EEXIST) errno = ENOTDIR;
    return porocilo_ne_ustvarim(mapa);
  }
  return 0;
}

// Piece ime of the period from zacetek opens for chunk prva: its directory
// made or found (a directory, not a link), its playlist and HLS playlist
// made or taken up again. 0, or 5 after its message (none is then open).
uint16_t odpri(odseki *d, const char *ime, int64_t zacetek, uint32_t prva) {
  char mapa[FN_SIZE];
  char pot[FN_SIZE];
  bool nova = false;
  const uint16_t narejena = mapa_naredi(d, ime, mapa);
  if (narejena != 0) return narejena;
  snprintf(d->ime, sizeof(d->ime), "%s", ime);
  d->zacetek = zacetek;
  d->ima_zadnjega = false;
  if (!pot_v(mapa, SEZNAM_IME, pot)) return porocilo_ne_ustvarim(mapa);
  d->seznam = dodajaj(pot, GLAVA, sizeof(GLAVA) - 1, &nova);
  uint16_t status = d->seznam == nullptr ? ZIVO_DATOTEKA : 0;
  if (status == 0 && !nova) status = seznam_nazaj(d, pot, &d->ima_zadnjega, &d->zadnji);
  // An HLS playlist begun beside a playlist that lists chunks already
  // begins after them.
  if (prva == 0 && d->ima_zadnjega) prva = d->zadnji + 1;
  if (status == 0 && d->hls && pot_v(mapa, HLS_IME, pot)) status = hls_odpri(d, pot, prva);
  if (status != 0) zapri(d, false);
  return status;
}

// The piece for chunk stevilka of the period from zacetek: the first of
// its names (no suffix, then ".001" on) that is new or ends below the
// chunk. 0, or 5.
uint16_t odpri_prosto(odseki *d, int64_t zacetek, uint32_t stevilka) {
  char ime[ODSEK_IME];
  for (unsigned pripona = 0; pripona <= ODSEK_PRIPON; pripona++) {
    int64_t z = 0;
    odseki_ime(d->razrez, zacetek, pripona, ime, &z);
    const uint16_t status = odpri(d, ime, z, stevilka);
    if (status != 0) return status;
    if (!d->ima_zadnjega || d->zadnji < stevilka) return 0;
    // Passed by: it stays closed, as it was.
    zapri(d, true);
  }
  errno = EEXIST;
  return porocilo_ne_ustvarim(ime);
}

// The playlist of piece directory mapa replaced whole (written beside,
// synced, renamed) with the line of chunk stevilka, file name ime, in its
// place among the others, ascending; made with its header when there is
// none. A piece is bounded by its period, and so is the cost. 0, or 5
// after its message.
uint16_t seznam_vrini(const odseki *d, const char *mapa, uint32_t stevilka, const char *ime) {
  char pot[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  hls_besedilo h = {};
  uint16_t status = 0;
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  if (!pot_v(mapa, SEZNAM_IME, pot)) return porocilo_ne_zapisem(mapa);
  const int r = obdrzani_datoteka_beri(pot, &b, &n);
  if (r != OBDRZANI_OK && r != OBDRZANI_NI) return porocilo_ne_zapisem(pot);
  std::string_view t =
      r == OBDRZANI_OK ? std::string_view(b, n) : std::string_view(GLAVA, sizeof(GLAVA) - 1);
  size_t mesto = 0;
  if (!seznam_je(t)) {
    status = ni_seznam(pot);
    goto seznam_vrini_konec;
  }
  // Whole lines only: what a crash cut short of a last one goes.
  t = t.substr(0, t.rfind('\n') + 1);
  mesto = t.find('\n') + 1;
  while (mesto < t.size()) {
    const size_t lf = t.find('\n', mesto);
    uint32_t st = 0;
    uint64_t cas = 0;
    if (obdrzani_ime_razcleni(&k, t.data() + mesto, lf - mesto, &st, &cas) && st >= stevilka) break;
    mesto = lf + 1;
  }
  if (hls_besedilo_pripni(&h, t.data(), mesto) != 0 || hls_besedilo_pripni(&h, ime, strlen(ime)) != 0 ||
      hls_besedilo_pripni(&h, "\n", 1) != 0 ||
      hls_besedilo_pripni(&h, t.data() + mesto, t.size() - mesto) != 0) {
    errno = ENOMEM;
    status = porocilo_ne_zapisem(pot);
  } else if (zamenjava_zapisi(pot, h.b, h.n) != ZAMENJAVA_OK) {
    status = porocilo_ne_zapisem(pot);
  }
seznam_vrini_konec:
  hls_sprosti(&h);
  free(b);
  return status;
}

// The last piece of the period from zacetek (its highest suffix: a stream
// renumbered backwards goes on in the newest), into ime, its directory
// made when the period has none. 0, or 5.
uint16_t prejsnji_odsek(const odseki *d, int64_t zacetek, char *ime) {
  char kandidat[ODSEK_IME];
  char mapa[FN_SIZE];
  struct stat st;
  int64_t z = 0;
  odseki_ime(d->razrez, zacetek, 0, ime, &z);
  for (unsigned pripona = 1; pripona <= ODSEK_PRIPON; pripona++) {
    odseki_ime(d->razrez, zacetek, pripona, kandidat, &z);
    if (!pot_v(d->e, kandidat, mapa) || lstat(mapa, &st) != 0 || !S_ISDIR(st.st_mode)) break;
    memcpy(ime, kandidat, sizeof(kandidat));
  }
  return mapa_naredi(d, ime, mapa);
}

// The piece for chunk stevilka of time cas, its name into odsek: the open
// one, an earlier one for a hole filled there, or one of its period opened
// (*kam is then ODSEKI_ZA). 0, or 5.
uint16_t na_vrsti(odseki *d, uint32_t stevilka, int64_t cas, odseki_mesto *kam, char *odsek) {
  char ime[ODSEK_IME];
  int64_t zacetek = 0;
  odseki_ime(d->razrez, cas, 0, ime, &zacetek);
  const odseki_odprti o = {d->seznam != nullptr, d->ima_zadnjega, d->zadnji, d->zacetek, d->luknja_od};
  *kam = odseki_kam(&o, stevilka, zacetek);
  if (*kam == ODSEKI_PREJ) return prejsnji_odsek(d, zacetek, odsek);
  uint16_t status = 0;
  if (*kam == ODSEKI_NOV) {
    status = o.odprt ? zapri(d, true) : 0;
    if (status == 0) status = odpri_prosto(d, zacetek, stevilka);
    // The next chunk not dated reads the chunk playlist again.
    d->ure_brane = false;
    *kam = ODSEKI_ZA;
  }
  memcpy(odsek, d->ime, sizeof(d->ime));
  return status;
}

// The chunk's lines in the open piece: its playlist line appended, or for
// a hole filled the playlist replaced with it in its place (and opened
// again to append); with --hls its HLS lines. 0, or 5 after its message.
uint16_t pripni(odseki *d, const kos_zapis *z, const char *ime, bool vrini) {
  char mapa[FN_SIZE];
  char pot[FN_SIZE];
  bool nova = false;
  if (!pot_v(d->e, d->ime, mapa) || !pot_v(mapa, SEZNAM_IME, pot)) return porocilo_ne_zapisem(d->ime);
  if (!vrini && (fprintf(d->seznam, "%s\n", ime) < 0 || fflush(d->seznam) != 0))
    return porocilo_ne_zapisem(pot);
  if (vrini) {
    const uint16_t status = seznam_vrini(d, mapa, z->stevilka, ime);
    if (status != 0) return status;
    // The stream open to append is the replaced file's.
    fclose(d->seznam);
    d->seznam = dodajaj(pot, GLAVA, sizeof(GLAVA) - 1, &nova);
    if (d->seznam == nullptr) return ZIVO_DATOTEKA;
  }
  if (odseki_hls_kos(&d->h, z, d->luknja_od) != 0) return porocilo_ne_zapisem(d->h.pot);
  return 0;
}

// Under the signals held back: the chunk's file moved into piece odsek and
// its lines written there (kam); then the mark goes. 0, or 5.
uint16_t premakni(odseki *d, const kos_zapis *z, const char *pot, const char *ime, const char *odsek,
                  odseki_mesto kam, bool oznacen) {
  char cilj[FN_SIZE];
  char mapa[FN_SIZE];
  uint16_t status = 0;
  sigset_t prej;
  const int n = snprintf(cilj, sizeof(cilj), "%s/%s/%s", d->e, odsek, ime);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cilj) || !pot_v(d->e, odsek, mapa))
    return porocilo_ne_ustvarim(ime);
  prekinitev_zadrzi(&prej);
  if (rename(pot, cilj) != 0) {
    status = porocilo_ne_ustvarim(cilj);
  } else {
    // A hole filled in an earlier piece goes into its files and playlist
    // alone: its HLS playlist has ended.
    status = kam == ODSEKI_PREJ ? seznam_vrini(d, mapa, z->stevilka, ime)
                                : pripni(d, z, ime, kam == ODSEKI_VRINI);
    if (status != 0) unlink(cilj);
  }
  if (status == 0) {
    if (kam == ODSEKI_ZA) {
      d->ima_zadnjega = true;
      d->zadnji = z->stevilka;
    }
    memcpy(d->premaknjen, cilj, sizeof(cilj));
    if (oznacen) prekinitev_kos_obdrzi();
  }
  prekinitev_spusti(&prej);
  return status;
}

// The open piece's chunk files above its last listed chunk: each was moved
// in whole, after its download was closed, and a crash kept its line from
// being written. They are listed now, ascending, rather than removed: such
// a file may be the only copy of a chunk the server no longer has. 0, or 5.
uint16_t neprijavljeni(odseki *d) {
  constexpr size_t NAJVEC = 16;  // a crash leaves one; more than this stay unlisted
  char mapa[FN_SIZE];
  uint32_t stevilke[NAJVEC];
  uint64_t casi[NAJVEC];
  size_t n = 0;
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  if (!pot_v(d->e, d->ime, mapa)) return porocilo_ne_ustvarim(d->ime);
  DIR *dir = opendir(mapa);
  if (dir == nullptr) return porocilo_ne_ustvarim(mapa);
  for (const dirent *v = readdir(dir); v != nullptr && n < NAJVEC; v = readdir(dir)) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!obdrzani_ime_razcleni(&k, v->d_name, strlen(v->d_name), &stevilka, &cas)) continue;
    if (d->ima_zadnjega && stevilka <= d->zadnji) continue;
    stevilke[n] = stevilka;
    casi[n++] = cas;
  }
  closedir(dir);
  // Ascending by number (a handful at most), so the lines stay in order.
  for (size_t i = 1; i < n; i++) {
    for (size_t j = i; j > 0 && stevilke[j - 1] > stevilke[j]; j--) {
      std::swap(stevilke[j - 1], stevilke[j]);
      std::swap(casi[j - 1], casi[j]);
    }
  }
  for (size_t i = 0; i < n; i++) {
    char ime[FN_SIZE];
    if (i > 0 && stevilke[i] == stevilke[i - 1]) continue;  // a twin: the first stays listed
    obdrzani_ime(&k, stevilke[i], casi[i], ime);
    const kos_zapis z = {stevilke[i], casi[i], "", "", false};
    const uint16_t status = pripni(d, &z, ime, false);
    if (status != 0) return status;
    d->ima_zadnjega = true;
    d->zadnji = stevilke[i];
  }
  return 0;
}

// With --continue: the newest piece of the recording's directory opened
// again, its last chunk the newest kept; an earlier run cut short left it
// open, and it closes (ended) as soon as a chunk goes past it. 0, or 5.
uint16_t najnovejsi_odsek(odseki *d) {
  char najnovejsi[ODSEK_IME] = "";
  char pot[FN_SIZE];
  int64_t zacetek = 0;
  DIR *dir = opendir(d->e);
  if (dir == nullptr) return porocilo_ne_ustvarim(d->e);
  for (const dirent *v = readdir(dir); v != nullptr; v = readdir(dir)) {
    int64_t z = 0;
    if (odseki_ime_razcleni(d->razrez, v->d_name, &z) && strcmp(v->d_name, najnovejsi) > 0) {
      snprintf(najnovejsi, sizeof(najnovejsi), "%.*s", static_cast<int>(ODSEK_IME - 1), v->d_name);
      zacetek = z;
    }
  }
  closedir(dir);
  if (najnovejsi[0] == '\0') return 0;
  const int n = snprintf(pot, sizeof(pot), "%s/%s/%s", d->e, najnovejsi, SEZNAM_IME);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(pot) || access(pot, F_OK) != 0) return 0;
  uint16_t status = odpri(d, najnovejsi, zacetek, 0);
  if (status == 0) status = neprijavljeni(d);
  d->ima_prejsnjega = status == 0 && d->ima_zadnjega;
  d->prejsnji = d->zadnji;
  return status;
}

// With --continue: what an earlier run left in the recording's directory
// itself. Past chunks listed in a playlist there (an interruption wrote it
// before they went into their pieces) go into their pieces now, ascending,
// and the playlist goes; the new files of whole replaces and the twins of
// chunks kept go too. A chunk file not listed stays: it may be whole, the
// only copy of a chunk the server no longer has. 0, or 5.
uint16_t ostanki_vrhnji(odseki *d, const rtv_zivo_meta *z) {
  obdrzani k;
  char pot[FN_SIZE];
  char ime[FN_SIZE];
  char *b = nullptr;
  size_t n = 0;
  unsigned odstranjenih = 0;
  uint16_t status = 0;
  bool premaknjeni = false;
  obdrzani_zacni(&k, d->koncnica);
  if (!pot_v(d->e, SEZNAM_IME, pot)) return porocilo_ne_ustvarim(d->e);
  const int r = obdrzani_datoteka_beri(pot, &b, &n);
  std::string_view t(b != nullptr ? b : "", r == OBDRZANI_OK ? n : 0);
  // Its chunk lines after the header, each ended by a line feed, ascending.
  const size_t glava = t.find('\n');
  if (t.substr(0, GLAVA_ZACETEK.size()) == GLAVA_ZACETEK && glava != std::string_view::npos)
    t.remove_prefix(glava + 1);
  else t = {};
  for (size_t lf = t.find('\n'); status == 0 && lf != std::string_view::npos; lf = t.find('\n')) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    struct stat st;
    const std::string_view v = t.substr(0, lf);
    t.remove_prefix(lf + 1);
    if (!obdrzani_ime_razcleni(&k, v.data(), v.size(), &stevilka, &cas)) continue;
    obdrzani_ime(&k, stevilka, cas, ime);
    if (!pot_v(d->e, ime, pot) || lstat(pot, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    status = odseki_obdrzi(d, z, pot, ime, false);
    premaknjeni = premaknjeni || status == 0;
  }
  free(b);
  if (status == 0 && r == OBDRZANI_OK && pot_v(d->e, SEZNAM_IME, pot) && unlink(pot) != 0)
    status = porocilo_ne_zapisem(pot);
  if (status == 0 && obdrzani_pocisti(d->e, &k, nullptr, true, &odstranjenih, 0, UINT32_MAX, false) != 0)
    status = porocilo_ne_zapisem(d->e);
  // What stays unlisted goes once its chunk is kept again in a piece; a
  // list that cannot be had leaves every such file where it is.
  if (status == 0) ostanki_najdi(d->e, &k, 0, UINT32_MAX, &d->ostali);
  obdrzani_koncaj(&k);
  // The chunks moved in are kept now: the past loop goes back to them.
  if (premaknjeni && d->ima_zadnjega && (!d->ima_prejsnjega || d->zadnji > d->prejsnji)) {
    d->ima_prejsnjega = true;
    d->prejsnji = d->zadnji;
  }
  return status;
}

}  // namespace

bool odseki_ura_razcleni(const char *ura, int64_t *cas) {
  std::string_view s(ura);
  int64_t dni = 0, zamik = 0;
  unsigned ure = 0, minute = 0, sekunde = 0;
  if (!datum_razcleni(&s, &dni) || !znak(&s, 'T') || !stevke(&s, 2, &ure) || !znak(&s, ':') ||
      !stevke(&s, 2, &minute) || !znak(&s, ':') || !stevke(&s, 2, &sekunde))
    return false;
  if (ure > 23 || minute > 59 || sekunde > 60) return false;
  if (znak(&s, '.')) {
    const size_t k = s.find_first_not_of("0123456789");
    if (k == 0) return false;
    s.remove_prefix(k == std::string_view::npos ? s.size() : k);
  }
  if (!pas(s, &zamik)) return false;
  *cas = dni * DAN + ure * 3600 + minute * 60 + sekunde - zamik;
  return true;
}

void odseki_ime(uint32_t razrez, int64_t cas, unsigned pripona, char *ime, int64_t *zacetek) {
  const int64_t r = razrez;
  *zacetek = (cas >= 0 ? cas / r : (cas - r + 1) / r) * r;
  const int64_t dni = (*zacetek >= 0 ? *zacetek / DAN : (*zacetek - DAN + 1) / DAN);
  int64_t leto = 0;
  unsigned mesec = 0, dan = 0;
  datum(dni, &leto, &mesec, &dan);
  int n = razrez == DAN
              ? snprintf(ime, ODSEK_IME, "%04lld-%02u-%02u", static_cast<long long>(leto), mesec, dan)
              : snprintf(ime, ODSEK_IME, "%04lld-%02u-%02uT%02u", static_cast<long long>(leto), mesec, dan,
                         static_cast<unsigned>((*zacetek - dni * DAN) / 3600));
  if (pripona > 0 && n > 0) snprintf(ime + n, ODSEK_IME - static_cast<size_t>(n), ".%03u", pripona);
}

bool odseki_ime_razcleni(uint32_t razrez, const char *ime, int64_t *zacetek) {
  std::string_view s(ime);
  int64_t dni = 0;
  unsigned ura = 0, pripona = 0;
  if (!datum_razcleni(&s, &dni)) return false;
  if (razrez != DAN && (!znak(&s, 'T') || !stevke(&s, 2, &ura) || ura > 23 || ura * 3600 % razrez != 0))
    return false;
  if (znak(&s, '.') && (!stevke(&s, 3, &pripona) || pripona == 0)) return false;
  if (!s.empty()) return false;
  *zacetek = dni * DAN + ura * 3600;
  return true;
}

uint16_t odseki_zacni(odseki *d, const char *e, const snemanje_nastavitve *o, const rtv_zivo_meta *z,
                      const char *koncnica) {
  *d = {};
  d->e = e;
  d->koncnica = koncnica;
  d->razrez = o->razrez;
  d->hramba = o->hramba;
  d->hls = o->hls;
  d->luknja_od = -1;
  d->nadaljuj = o->nadaljuj;
  d->brez_konca = z->prihodnost == ODSEKI_PRORACUN_BREZ_KONCA;
  d->dolzina = z->dolzina > 0 ? z->dolzina : 1;
  d->h.koncnica = koncnica;
  d->h.dolzina = d->dolzina;
  d->h.zadnji = -1;
  ure_beri(d, z);
  if (!d->nadaljuj) return 0;
  const uint16_t status = najnovejsi_odsek(d);
  // A stream renumbered backwards well below the newest chunk kept: its
  // chunks are new ones, found by the budgets as in a first run.
  if (d->ima_prejsnjega && static_cast<uint64_t>(z->sedanjost) + ZAOSTANEK < d->prejsnji)
    d->ima_prejsnjega = false;
  return status != 0 ? status : ostanki_vrhnji(d, z);
}

int64_t odseki_cas_kosa(odseki *d, const rtv_zivo_meta *z, uint32_t stevilka, uint64_t vprasan) {
  int64_t cas = 0;
  const rtv_kazalo_kos *r = datiran(d, stevilka);
  if (r == nullptr && !d->ure_brane) {
    ure_beri(d, z);
    r = datiran(d, stevilka);
  }
  if (r != nullptr && odseki_ura_razcleni(r->ura, &cas)) return cas;
  if (iz_najnovejsega(d, stevilka, &cas)) return cas;
  return static_cast<int64_t>(vprasan);
}

uint16_t odseki_obdrzi(odseki *d, const rtv_zivo_meta *z, const char *pot, const char *ime, bool oznacen) {
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  uint32_t stevilka = 0;
  uint64_t vprasan = 0;
  if (!obdrzani_ime_razcleni(&k, ime, strlen(ime), &stevilka, &vprasan)) return porocilo_ne_ustvarim(ime);
  // The date first: it may read the chunk playlist, which the signals are
  // not held back for.
  const int64_t cas = odseki_cas_kosa(d, z, stevilka, vprasan);
  const rtv_kazalo_kos *r = datiran(d, stevilka);
  kos_zapis kos = {stevilka, vprasan, "", "", false};
  if (r != nullptr && hls_ura_ok(r->ura)) snprintf(kos.ura, sizeof(kos.ura), "%s", r->ura);
  // While a hole is followed its HLS lines may wait: room for them first.
  if (d->hls && d->luknja_od >= 0 && !kos_vrsta_rezerviraj(&d->h.zadrzani)) {
    errno = ENOMEM;
    return porocilo_ne_zapisem(ime);
  }
  // Held back from the piece's change to the chunk's lines, so that an
  // interruption finds the piece whole, its HLS playlist handed over.
  sigset_t prej;
  char odsek[ODSEK_IME];
  odseki_mesto kam = ODSEKI_ZA;
  prekinitev_zadrzi(&prej);
  uint16_t status = na_vrsti(d, stevilka, cas, &kam, odsek);
  if (status == 0) status = premakni(d, &kos, pot, ime, odsek, kam, oznacen);
  prekinitev_spusti(&prej);
  if (status == 0) ostanki_obdrzan(d->e, &d->ostali, stevilka, vprasan);
  if (status == 0 && cas > d->najnovejsi) d->najnovejsi = cas;
  return status;
}

odseki_mesto odseki_kam(const odseki_odprti *o, uint32_t stevilka, int64_t zacetek) {
  if (!o->odprt) return ODSEKI_NOV;
  if (!o->ima_zadnjega || stevilka > o->zadnji) return zacetek <= o->zacetek ? ODSEKI_ZA : ODSEKI_NOV;
  const bool luknja = o->luknja_od >= 0 && stevilka >= o->luknja_od && stevilka < o->zadnji;
  if (!luknja) return ODSEKI_NOV;
  return zacetek < o->zacetek ? ODSEKI_PREJ : ODSEKI_VRINI;
}

bool odseki_preteklost_dosezena(const odseki *d, int64_t i) {
  return d->ima_prejsnjega && i <= static_cast<int64_t>(d->prejsnji);
}

uint32_t odseki_prihodnji_prvi(const odseki *d, uint32_t sedanjost) {
  const uint32_t i = sedanjost + 1;
  if (d->ima_prejsnjega && d->prejsnji >= i && d->prejsnji - sedanjost <= ZAOSTANEK) return d->prejsnji + 1;
  return i;
}

uint16_t odseki_luknje_od(odseki *d, int64_t od) {
  d->luknja_od = od;
  // Called before every future chunk: the signals are held back only when
  // there are lines to let go.
  if (kos_vrsta_pod(&d->h.zadrzani, od) == 0) return 0;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  const uint16_t status = odseki_hls_spusti(&d->h, od) == 0 ? 0 : porocilo_ne_zapisem(d->h.pot);
  prekinitev_spusti(&prej);
  return status;
}

uint16_t odseki_koncaj(odseki *d) {
  const uint16_t status = zapri(d, true);
  odseki_hls_sprosti(&d->h);
  rtv_kazalo_kosi_sprosti(&d->ure);
  ostanki_sprosti(&d->ostali);
  return status;
}
