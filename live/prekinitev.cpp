// Interruption by SIGINT or SIGTERM: the handler and what it tidies (the
// chunks under way, the playlist handed over, the HLS playlist's end, the
// metrics), and the slots that mark the chunks under way.
#include "live/prekinitev.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "api/records.h"
#include "transport/diag.h"

namespace {

// What a slot holds.
enum mesto_stanje : int {
  PROST = 0,     /* 0: nothing */
  USTVARJAM = 1, /* 1: a job's chunk file is being created at kos; it may not exist yet */
  OZNACEN = 2,   /* 2: the file at kos is under way: an interruption removes it */
  CEL = 3,       /* 3: a job's chunk is whole and waits for its turn */
};

// The handler's one way to the recording's state: null while no recording
// catches the signals. A signal handler reaches nothing but what lies at file
// scope, so this pointer is all that does.
std::atomic<prekinitev_stanje *> zapis{nullptr};
static_assert(std::atomic<prekinitev_stanje *>::is_always_lock_free);

constexpr long NS_NA_MS = 1000000;
// The time of writing in the metrics file: ten digits, as the seconds since
// the epoch have from 2001 to 2286.
constexpr size_t CAS_STEVK = 10;
constexpr long long CAS_OD = 1000000000ll;
constexpr long long CAS_DO = 10000000000ll;
constexpr unsigned CAKAJ_USTVARJANJE_MS = 1000;  // how long the handler waits for a job's creation

// A new file of the program's own name in the directory it holds, made
// afresh: what stands at the name (a file a crash left, a link) goes first,
// and nothing is written through a link; async-signal-safe (unlink, open).
int ustvari_znova(const char *pot, mode_t nacin) {
  unlink(pot);
  return open(pot, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nacin);
}

void pisi(int fd, const char *buf, size_t n) {
  if (n > 0 && write(fd, buf, n) < 0) {
    // nothing more can be done for it here
  }
}

// Writes the handed-over playlist, the jobs' whole chunks of slots
// obdrzani[0..n) (in the loop's order, so the oldest last) in front of its
// lines, into a new file made afresh beside it and renamed to its name;
// async-signal-safe (unlink, open, write, close, strlen, rename).
void seznam_zapisi(const prekinitev_stanje &stanje, const unsigned *obdrzani, unsigned n) {
  const int fd = ustvari_znova(stanje.seznam.nova, 0666);
  if (fd < 0) return;
  pisi(fd, stanje.seznam.glava, stanje.seznam.glava_n);
  for (unsigned k = n; k-- > 0;) {
    const prekinitev_mesto &m = stanje.mesta[obdrzani[k]];
    pisi(fd, m.kos + m.ime, strlen(m.kos + m.ime));
    pisi(fd, "\n", 1);
  }
  pisi(fd, stanje.seznam.vrstice, stanje.seznam.vrstice_n);
  if (close(fd) == 0 && rename(stanje.seznam.nova, stanje.seznam.pot) == 0) return;
  unlink(stanje.seznam.nova);
}

// The time now, seconds since the epoch, as ten decimal digits into
// stevke; whether it has ten. Async-signal-safe (clock_gettime).
bool cas_zdaj(char (&stevke)[CAS_STEVK]) {
  struct timespec t;
  if (clock_gettime(CLOCK_REALTIME, &t) != 0) return false;
  long long s = static_cast<long long>(t.tv_sec);
  if (s < CAS_OD || s >= CAS_DO) return false;
  for (size_t k = CAS_STEVK; k-- > 0; s /= 10) stevke[k] = static_cast<char>('0' + s % 10);
  return true;
}

bool vse(int fd, const char *buf, size_t n) { return write(fd, buf, n) == static_cast<ssize_t>(n); }

// Replaces the metrics file with the handed-over text, the time of writing
// put in: a new file beside it, synced, renamed over it; async-signal-safe
// (clock_gettime, open, write, fdatasync, close, rename, unlink).
void metrike_zapisi(const prekinitev_metrike &m) {
  const int fd = open(m.novo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  char stevke[CAS_STEVK];
  bool cel;
  if (m.cas > 0 && m.cas + CAS_STEVK <= m.n && cas_zdaj(stevke)) {
    const size_t za = m.cas + CAS_STEVK;
    cel = vse(fd, m.besedilo, m.cas) && vse(fd, stevke, CAS_STEVK) && vse(fd, m.besedilo + za, m.n - za);
  } else {
    cel = vse(fd, m.besedilo, m.n);
  }
  cel = cel && fdatasync(fd) == 0;
  if (close(fd) == 0 && cel && rename(m.novo, m.pot) == 0) return;
  unlink(m.novo);
}

// Appends the end line to the handed-over HLS playlist and syncs it, or
// makes it beside, syncs it and renames it into place when there is none
// yet; async-signal-safe (open, write, fsync, close, rename).
void hls_koncaj(const prekinitev_stanje &stanje) {
  const prekinitev_hls &h = stanje.hls;
  const int fd =
      h.glava != nullptr ? ustvari_znova(h.nova, 0666) : open(h.pot, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (fd < 0) return;
  if (h.glava != nullptr) {
    pisi(fd, h.glava, h.glava_n);
    pisi(fd, h.vrstice, h.vrstice_n);
  }
  pisi(fd, h.konec, h.konec_n);
  const bool ok = fsync(fd) == 0;
  close(fd);
  if (h.glava != nullptr && ok) rename(h.nova, h.pot);
}

// Waits (bounded, with nanosleep) while a job is creating its chunk file, so
// that no file is made after the handler has looked at its slot.
void pocakaj_ustvarjanje(const prekinitev_stanje &stanje) {
  const timespec ms = {0, NS_NA_MS};
  for (unsigned cakal = 0; cakal < CAKAJ_USTVARJANJE_MS; cakal++) {
    bool ustvarja = false;
    for (const prekinitev_mesto &m : stanje.mesta) ustvarja = ustvarja || m.stanje.load() == USTVARJAM;
    if (!ustvarja) return;
    nanosleep(&ms, nullptr);
  }
}

// The jobs' slots from the ring's front on whose chunks are whole, up to
// the first that is not, into obdrzani. Their number.
unsigned celi_od_spredaj(const prekinitev_stanje &stanje, unsigned *obdrzani) {
  const unsigned n = static_cast<unsigned>(stanje.vrsta_n);
  const unsigned spredaj = static_cast<unsigned>(stanje.tekoce);
  if (n == 0 || spredaj == 0) return 0;
  unsigned c = 0;
  for (unsigned k = 0; k < n; k++) {
    const unsigned m = (spredaj - 1 + k) % n + 1;
    if (stanje.mesta[m].stanje.load() != CEL) break;
    obdrzani[c++] = m;
  }
  return c;
}

bool med(const unsigned *obdrzani, unsigned n, unsigned m) {
  for (unsigned k = 0; k < n; k++) {
    if (obdrzani[k] == m) return true;
  }
  return false;
}

// The handler of both signals. unlink, open, write, fsync, close, rename,
// nanosleep, signal and raise are async-signal-safe, and so are lock-free
// atomics.
void prekinitev(int sig) {
  // The clean-up's calls may set errno (an unlink of a name that is not
  // there): the interrupted code finds it as it left it.
  const int napaka = errno;
  // The status line stays, ended, above whatever comes after the recording.
  diag_vrstica_koncaj();
  prekinitev_pospravi();
  signal(sig, SIG_DFL);
  errno = napaka;
  raise(sig);
}

// The two signals that end a recording.
void signala(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
}

void prestrezi(int sig, struct sigaction *prej) {
  struct sigaction sa = {};
  sa.sa_handler = prekinitev;
  signala(&sa.sa_mask);
  sigaction(sig, nullptr, prej);
  if (prej->sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

}  // namespace

void prekinitev_pospravi() {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  s->konec.store(1);
  pocakaj_ustvarjanje(*s);
  unsigned obdrzani[PREKINITEV_POSLOV];
  const unsigned n = s->predan ? celi_od_spredaj(*s, obdrzani) : 0;
  for (unsigned m = 0; m <= PREKINITEV_POSLOV; m++) {
    if (s->mesta[m].stanje.load() != PROST && !med(obdrzani, n, m)) unlink(s->mesta[m].kos);
  }
  if (s->predan) seznam_zapisi(*s, obdrzani, n);
  if (s->hls_predan) hls_koncaj(*s);
  if (s->metrike_predane) metrike_zapisi(s->metrike);
}

void prekinitev_prestrezi(prekinitev_stanje *s) {
  zapis.store(s);
  prestrezi(SIGINT, &s->prej.na_int);
  prestrezi(SIGTERM, &s->prej.na_term);
}

void prekinitev_povrni(prekinitev_stanje *s) {
  sigaction(SIGINT, &s->prej.na_int, nullptr);
  sigaction(SIGTERM, &s->prej.na_term, nullptr);
  zapis.store(nullptr);
}

void prekinitev_zadrzi(sigset_t *prej) {
  sigset_t zadrzana;
  signala(&zadrzana);
  sigprocmask(SIG_BLOCK, &zadrzana, prej);
}

void prekinitev_spusti(const sigset_t *prej) {
  const int napaka = errno;
  sigprocmask(SIG_SETMASK, prej, nullptr);
  errno = napaka;
}

void prekinitev_kos_zavrzi() {
  const prekinitev_stanje *s = zapis.load();
  if (s != nullptr) prekinitev_mesto_zavrzi(static_cast<unsigned>(s->tekoce));
}

void prekinitev_kos_obdrzi() {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  const unsigned m = static_cast<unsigned>(s->tekoce);
  prekinitev_mesto_obdrzi(m);
  if (m != 0) s->tekoce = static_cast<sig_atomic_t>(m % static_cast<unsigned>(s->vrsta_n) + 1);
}

// The slot is free while its path is written, so that the handler (on this
// thread or the main one) passes it by; then the main thread's slot is
// marked, and a job's is claimed as "being created", so that the handler on
// the main thread waits for it, and kept only when no interruption has
// begun (the claim comes before the look, so a handler that began after the
// look waits for this file and removes it).
int prekinitev_mesto_oznaci(unsigned m, const char *pot, size_t ime) {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return 0;
  prekinitev_mesto &mesto = s->mesta[m];
  mesto.stanje.store(PROST);
  const size_t len = strnlen(pot, sizeof(mesto.kos) - 1);
  memcpy(mesto.kos, pot, len);
  mesto.kos[len] = '\0';
  mesto.ime = ime;
  mesto.stanje.store(m == 0 ? OZNACEN : USTVARJAM);
  if (m != 0 && s->konec.load() != 0) {
    mesto.stanje.store(PROST);
    return -1;
  }
  return 0;
}

void prekinitev_mesto_ustvarjen(unsigned m) {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  int ustvarjam = USTVARJAM;
  s->mesta[m].stanje.compare_exchange_strong(ustvarjam, OZNACEN);
}

void prekinitev_mesto_cel(unsigned m) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) s->mesta[m].stanje.store(CEL);
}

void prekinitev_mesto_zavrzi(unsigned m) {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  // A free slot's path may name a chunk kept since.
  if (s->mesta[m].stanje.load() != PROST) unlink(s->mesta[m].kos);
  s->mesta[m].stanje.store(PROST);
}

void prekinitev_mesto_obdrzi(unsigned m) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) s->mesta[m].stanje.store(PROST);
}

void prekinitev_vrsta(unsigned n) {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  s->vrsta_n = static_cast<sig_atomic_t>(n);
  s->tekoce = n > 0 ? 1 : 0;
}

unsigned prekinitev_na_vrsti_je() {
  const prekinitev_stanje *s = zapis.load();
  return s != nullptr ? static_cast<unsigned>(s->tekoce) : 0;
}

void prekinitev_na_vrsti(unsigned m) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) s->tekoce = static_cast<sig_atomic_t>(m);
}

namespace {

// One hand-over to the handler: its flag is cleared before the data is
// rewritten and set only after, with signal fences between, so that a
// handler that runs in between finds the flag clear and the data unread. A
// null p withdraws the hand-over.
template <typename T>
void predaj(T *podatki, volatile sig_atomic_t *predano, const T *p) {
  *predano = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (p == nullptr) return;
  *podatki = *p;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *predano = 1;
}

}  // namespace

void prekinitev_seznam_predaj(const prekinitev_seznam *p) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) predaj(&s->seznam, &s->predan, p);
}

void prekinitev_metrike_predaj(const prekinitev_metrike *p) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) predaj(&s->metrike, &s->metrike_predane, p);
}

void prekinitev_seznam_preklici() {
  prekinitev_stanje *s = zapis.load();
  if (s == nullptr) return;
  s->predan = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void prekinitev_hls_predaj(const prekinitev_hls *p) {
  prekinitev_stanje *s = zapis.load();
  if (s != nullptr) predaj(&s->hls, &s->hls_predan, p);
}
