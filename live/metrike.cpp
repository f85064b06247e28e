// The metrics file (--metrics): the recording's figures in Prometheus's text
// format, replaced whole after each chunk kept, when a chunk is overdue, once
// a period while it waits, at the end (with its reason).
#include "live/metrike.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/porocila.h"
#include "live/prostor.h"
#include "live/prekinitev.h"
#include "live/zamenjava.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr char NOVO[] = ".novo";
constexpr mode_t NACIN = 0644;
// Names tried for the new file before a replacement gives up: each made
// afresh, so that one planted in a shared directory is passed by.
constexpr unsigned IMEN = 16;

// The figures of one replacement, taken together.
struct vrednosti {
  uint64_t kosov, izgubljenih, ponovljenih, razresitev, bajtov, zadnji, zadnji_cas, mapa, prostih, zacetek,
      zapisano;
};

// The families of the file, in its order: name (Prometheus's rules: the
// prefix, base units, "_total" for counters), type, help text, figure. Each
// has one sample, labelled with the channel.
struct druzina {
  const char *ime;
  const char *vrsta;
  const char *pomoc;
  uint64_t vrednosti::*vrednost;
};
constexpr druzina druzine[] = {
    {"snemko_chunks_recorded_total", "counter", "Chunks recorded: whole on disk and listed in the playlist.",
     &vrednosti::kosov},
    {"snemko_chunks_lost_total", "counter",
     "Chunks lost: expired on the server before they could be had, or skipped as holes.",
     &vrednosti::izgubljenih},
    {"snemko_chunks_retried_total", "counter", "Chunk requests tried again after a failure that may pass.",
     &vrednosti::ponovljenih},
    {"snemko_resolutions_total", "counter", "Resolutions of the live stream, the first one included.",
     &vrednosti::razresitev},
    {"snemko_written_bytes_total", "counter", "Bytes of the chunks recorded.", &vrednosti::bajtov},
    {"snemko_newest_chunk", "gauge", "Sequence number of the newest chunk recorded (0: none yet).",
     &vrednosti::zadnji},
    {"snemko_newest_chunk_timestamp_seconds", "gauge",
     "When the newest chunk was recorded, in seconds since the epoch (0: none yet).",
     &vrednosti::zadnji_cas},
    {"snemko_directory_bytes", "gauge", "Bytes of the files in the recording's directory and its pieces.",
     &vrednosti::mapa},
    {"snemko_filesystem_free_bytes", "gauge",
     "Free bytes of the recording directory's file system for an unprivileged user.", &vrednosti::prostih},
    {"snemko_started_timestamp_seconds", "gauge",
     "When this run of snemko started, in seconds since the epoch.", &vrednosti::zacetek},
    {"snemko_metrics_written_timestamp_seconds", "gauge",
     "When this file was written, in seconds since the epoch.", &vrednosti::zapisano},
};
// The family whose figure an interruption writes anew (live/prekinitev.h).
constexpr uint64_t vrednosti::*ZAPISANO = &vrednosti::zapisano;
// The times it writes in place: seconds since the epoch of ten digits
// (from September 2001 to the year 2286).
constexpr uint64_t DESET_STEVK_OD = 1000000000ull;
constexpr uint64_t DESET_STEVK_DO = 10000000000ull;

// The states' labels, in the order of metrike_stanje.
constexpr const char *stanja[] = {"recording", "waiting", "ended"};
static_assert(sizeof(stanja) / sizeof(stanja[0]) == METRIKE_KONEC + 1);

// The reasons' labels, in the order of metrike_razlog (none while it runs).
constexpr const char *razlogi[] = {nullptr, "budget", "stream", "disk", "signal", "failure"};
static_assert(sizeof(razlogi) / sizeof(razlogi[0]) == METRIKE_NAPAKA + 1);

// The file's text as it grows, in a buffer of size bytes; a text that does
// not fit is no file.
struct besedilo {
  char *buf;
  size_t size;
  size_t n;
  bool cel;  // all of it fitted
};

__attribute__((format(printf, 2, 3))) void dodaj(besedilo *b, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int k = vsnprintf(b->buf + b->n, b->size - b->n, format, args);
  va_end(args);
  if (k < 0 || static_cast<size_t>(k) >= b->size - b->n) {
    b->cel = false;
    return;
  }
  b->n += static_cast<size_t>(k);
}

// The length of the whole UTF-8 character at s (of n bytes left), or 0
// when none begins there (a byte that cannot begin one, a character cut
// short or overlong, a surrogate, beyond U+10FFFF).
size_t utf8_znak(const unsigned char *s, size_t n) {
  const unsigned c = s[0];
  if (c < 0x80) return 1;
  const size_t d = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (d == 0 || d > n) return 0;
  for (size_t k = 1; k < d; k++) {
    if ((s[k] & 0xC0) != 0x80) return 0;
  }
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
      (c == 0xF4 && s[1] > 0x8F))
    return 0;
  return d;
}

// A label value as the format writes it: valid UTF-8 (a byte that is no
// part of a whole character, such as one of a name cut inside a character,
// is left out), backslash, quote and line feed escaped. The channel holds
// at most 12 bytes, so its escape fits.
void oznaka(const char *kanal, char *out, size_t size) {
  const unsigned char *c = reinterpret_cast<const unsigned char *>(kanal);
  size_t ostane = strlen(kanal);
  size_t n = 0;
  while (ostane > 0) {
    const size_t d = utf8_znak(c, ostane);
    if (d == 0) {
      c++;
      ostane--;
      continue;
    }
    if (n + 2 * d + 1 > size) break;
    if (*c == '\\' || *c == '"' || *c == '\n') {
      out[n++] = '\\';
      out[n++] = *c == '\n' ? 'n' : static_cast<char>(*c);
    } else {
      memcpy(out + n, c, d);
      n += d;
    }
    c += d;
    ostane -= d;
  }
  out[n] = '\0';
}

// The directory's bytes: as the run began, the chunks kept since, less
// what retention removed.
uint64_t velikost_mape(const metrike_snemanja *m) {
  const uint64_t vec = m->mapa_zacetek + m->bajtov;
  const uint64_t manj = m->odstranjeno != nullptr ? *m->odstranjeno : 0;
  return vec > manj ? vec - manj : 0;
}

// The bytes of the regular files of directory e, and with globlje those of
// its subdirectories' (one level down).
uint64_t sestej(const char *e, bool globlje) {
  char pot[PATH_MAX];
  uint64_t bajtov = 0;
  DIR *d = opendir(e);
  if (d == nullptr) return 0;
  for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
    struct stat st;
    if (strcmp(v->d_name, ".") == 0 || strcmp(v->d_name, "..") == 0) continue;
    const int n = snprintf(pot, sizeof(pot), "%s/%s", e, v->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(pot) || lstat(pot, &st) != 0) continue;
    if (S_ISREG(st.st_mode)) bajtov += static_cast<uint64_t>(st.st_size);
    else if (globlje && S_ISDIR(st.st_mode)) bajtov += sestej(pot, false);
  }
  closedir(d);
  return bajtov;
}

// The figures as the file's text in state stanje (with the state "ended",
// for razlog), into buf of size bytes; *cas (when given) gets where the ten
// digits of the time of writing begin, or 0. Its length, or 0 when it did
// not fit.
size_t sestavi(const metrike_snemanja *m, metrike_stanje stanje, metrike_razlog razlog, char *buf,
               size_t size, size_t *cas) {
  besedilo t = {buf, size, 0, true};
  besedilo *b = &t;
  const vrednosti v = {m->kosov,
                       m->izgubljenih + (m->izpad_izgubljenih != nullptr ? *m->izpad_izgubljenih : 0),
                       m->ponovljenih.load(std::memory_order_relaxed),
                       m->razresitev,
                       m->bajtov,
                       m->zadnji,
                       static_cast<uint64_t>(m->zadnji_cas),
                       velikost_mape(m),
                       m->prostih,
                       static_cast<uint64_t>(m->zacetek),
                       static_cast<uint64_t>(time(nullptr))};
  char kanal[2 * METRIKE_KANAL + 1];
  oznaka(m->kanal, kanal, sizeof(kanal));
  if (cas != nullptr) *cas = 0;
  for (const druzina &d : druzine) {
    dodaj(b, "# HELP %s %s\n# TYPE %s %s\n%s{channel=\"%s\"} ", d.ime, d.pomoc, d.ime, d.vrsta, d.ime,
          kanal);
    const uint64_t vrednost = v.*d.vrednost;
    if (cas != nullptr && d.vrednost == ZAPISANO && b->cel && vrednost >= DESET_STEVK_OD &&
        vrednost < DESET_STEVK_DO)
      *cas = b->n;
    dodaj(b, "%llu\n", static_cast<unsigned long long>(vrednost));
  }
  dodaj(b,
        "# HELP snemko_state The recording's state: 1 for the one it is in; \"ended\" with its reason.\n"
        "# TYPE snemko_state gauge\n");
  for (unsigned i = 0; i <= METRIKE_KONEC; i++) {
    // The end's reason, once there is one, labels the sample of "ended".
    if (i == METRIKE_KONEC && stanje == METRIKE_KONEC && razlog != METRIKE_ZIVI) {
      dodaj(b, "snemko_state{channel=\"%s\",state=\"%s\",reason=\"%s\"} 1\n", kanal, stanja[i],
            razlogi[razlog]);
      continue;
    }
    dodaj(b, "snemko_state{channel=\"%s\",state=\"%s\"} %d\n", kanal, stanja[i], stanje == i ? 1 : 0);
  }
  return b->cel ? b->n : 0;
}

// The new file's name: FILE, ".novo", this process and a count, so that
// runs that share FILE's directory (which may be anyone's) do not meet at
// one name. false when it would be cut.
bool novo_ime(metrike_snemanja *m) {
  const int n =
      snprintf(m->novo, sizeof(m->novo), "%s%s.%ld.%u", m->pot, NOVO, static_cast<long>(getpid()), m->novih);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(m->novo)) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The n bytes of text as the whole new file beside FILE, made afresh,
// synced, then renamed over FILE; the directory is not synced, the file
// being replaced at every chunk kept. A name that stands already (a file or
// a link someone put there) is passed by for the next. 0, or -1 with errno
// (the new file is then gone).
int zamenjaj(metrike_snemanja *m, const char *text, size_t n) {
  for (unsigned k = 0; k < IMEN; k++) {
    if (!novo_ime(m)) return -1;
    const int r = zamenjava_zapisi_v(m->pot, m->novo, text, n, NACIN, false);
    if (r == ZAMENJAVA_OK) return 0;
    if (r != ZAMENJAVA_NE_USTVARIM || errno != EEXIST) return -1;
    m->novih++;
  }
  return -1;
}

// The file replaced with the figures as they are, and the text that an
// interruption is to leave prepared beside it. 0, or -1 with errno.
int zapisi(metrike_snemanja *m) {
  char buf[METRIKE_BESEDILO];
  unsigned long long prostih = 0;
  if (m->mapa != nullptr && prostor_prostih(m->mapa, &prostih) == 0) m->prostih = prostih;
  const size_t n = sestavi(m, m->stanje, m->razlog, buf, sizeof(buf), nullptr);
  prekinitev_metrike_predaj(nullptr);
  size_t cas = 0;
  const size_t koncno = sestavi(m, METRIKE_KONEC, METRIKE_SIGNAL, m->koncno, sizeof(m->koncno), &cas);
  const prekinitev_metrike predaja = {m->pot, m->novo, m->koncno, koncno, cas};
  if (koncno > 0) prekinitev_metrike_predaj(&predaja);
  m->zapisano_ns = monotonic_ns();
  if (n == 0) {
    errno = ENOBUFS;
    return -1;
  }
  return zamenjaj(m, buf, n);
}

// A replacement during the recording: one that fails is reported once and
// the recording goes on.
void osvezi(metrike_snemanja *m) {
  if (zapisi(m) == 0 || m->opozorjeno) return;
  m->opozorjeno = true;
  diag(DIAG_OPOZORILO, 953,
       "[OPOZORILO] %s@%s:953 datoteke metrik %s ne morem zapisati: %s; snemam naprej.\n", PROC, SOURCE_NAME,
       m->pot, strerror(errno));
}

}  // namespace

uint16_t metrike_zacni(metrike_snemanja *m, const char *pot, const char *kanal,
                       const uint64_t *izpad_izgubljenih) {
  m->kanal = kanal;
  m->izpad_izgubljenih = izpad_izgubljenih;
  m->zadnji_mono = static_cast<int64_t>(monotonic_now().tv_sec);
  m->zacetek = static_cast<int64_t>(time(nullptr));
  if (pot == nullptr) return 0;
  m->pot = pot;
  m->novih = 0;
  if (novo_ime(m) && zapisi(m) == 0) return 0;
  diag(DIAG_NAPAKA, 952, "[NAPAKA] %s@%s:952 ne morem zapisati datoteke metrik %s: %s\n", PROC, SOURCE_NAME,
       pot, strerror(errno));
  m->pot = nullptr;  // and none at the end, nor at an interruption
  prekinitev_metrike_predaj(nullptr);
  return ZIVO_DATOTEKA;
}

void metrike_mapa(metrike_snemanja *m, const char *e, const uint64_t *odstranjeno) {
  if (m->pot == nullptr) return;
  m->mapa = e;
  m->mapa_zacetek = sestej(e, true);
  m->odstranjeno = odstranjeno;
  osvezi(m);
}

void metrike_nadaljuj(metrike_snemanja *m, uint32_t kosov, uint32_t zadnji, int64_t zadnji_cas) {
  m->kosov = kosov;
  if (kosov == 0) return;
  m->zadnji = zadnji;
  m->zadnji_cas = zadnji_cas;
}

void metrike_kos(metrike_snemanja *m, uint32_t i, const char *pot) {
  // The newest is the highest number: the past loop keeps its chunks newest
  // first.
  if (m->kosov++ == 0 || i > m->zadnji) {
    m->zadnji = i;
    m->zadnji_cas = static_cast<int64_t>(time(nullptr));
  }
  if (m->pot == nullptr) return;
  struct stat st;
  if (stat(pot, &st) == 0) m->bajtov += static_cast<uint64_t>(st.st_size);
  m->zadnji_mono = static_cast<int64_t>(monotonic_now().tv_sec);
  m->stanje = METRIKE_SNEMA;
  osvezi(m);
}

void metrike_caka(metrike_snemanja *m, uint32_t dolzina) {
  if (m->pot == nullptr || m->stanje != METRIKE_SNEMA) return;
  const int64_t zdaj = static_cast<int64_t>(monotonic_now().tv_sec);
  if (zdaj - m->zadnji_mono <= 2 * static_cast<int64_t>(dolzina)) return;
  m->stanje = METRIKE_CAKA;
  osvezi(m);
}

uint64_t metrike_osvezi(metrike_snemanja *m, uint64_t obdobje_ns) {
  if (m->pot == nullptr) return UINT64_MAX;
  if (monotonic_ns() - m->zapisano_ns >= obdobje_ns) osvezi(m);
  return m->zapisano_ns + obdobje_ns;
}

metrike_razlog metrike_razlog_konca(uint16_t status, bool polno, bool koncan) {
  if (status == 0) return koncan ? METRIKE_TOK : METRIKE_PRORACUN;
  return polno ? METRIKE_DISK : METRIKE_NAPAKA;
}

void metrike_konec(metrike_snemanja *m, metrike_razlog razlog) {
  if (m->pot == nullptr) return;
  m->stanje = METRIKE_KONEC;
  m->razlog = razlog;
  osvezi(m);
}
