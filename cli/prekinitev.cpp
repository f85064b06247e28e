#include "cli/prekinitev.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "cli/korak.h"

namespace {

// What a slot holds.
enum mesto_stanje : int {
  PROST = 0,      /* 0: nothing */
  USTVARJAM = 1,  /* 1: a job's chunk file is being created; its path may be half written */
  OZNACEN = 2,    /* 2: the file at kos is under way: an interruption removes it */
  CEL = 3,        /* 3: a job's chunk is whole and waits for its turn */
};

// One chunk under way. The path is valid while the state is OZNACEN or CEL.
// The states are lock-free atomics, which a handler may read; a job's thread
// writes its own slot while the main thread may be in the handler.
struct mesto {
  char kos[FN_SIZE];         // the chunk file's path
  size_t ime;                // where its playlist line begins in kos
  std::atomic<int> stanje;   // a mesto_stanje
};
static_assert(std::atomic<int>::is_always_lock_free);

// What the handler reaches. A signal handler reaches no state but what lies
// at file scope, so this is the one such state. The hand-over is valid while
// predan is 1; each flag is cleared before its data is rewritten, so the
// handler never sees them half done. The ring and the turn are written by
// the main thread alone, with the signals held back.
struct {
  mesto mesta[1 + PREKINITEV_POSLOV];  // 0: the main thread's own; then the jobs'
  volatile sig_atomic_t tekoce;        // the slot of the chunk whose turn it is
  volatile sig_atomic_t vrsta_n;       // the jobs' slots in the ring, 0 without one
  std::atomic<int> konec;              // 1 once an interruption has begun
  prekinitev_seznam seznam;            // the playlist to write
  volatile sig_atomic_t predan;        // 1 while seznam is to be written
} stanje;

constexpr long NS_NA_MS = 1000000;
constexpr unsigned CAKAJ_USTVARJANJE_MS = 1000;  // how long the handler waits for a job's creation

void pisi(int fd, const char *buf, size_t n) {
  if (n > 0 && write(fd, buf, n) < 0) {
    // nothing more can be done for it here
  }
}

// Writes the handed-over playlist, the jobs' whole chunks of slots
// obdrzani[0..n) (in the loop's order, so the oldest last) in front of its
// lines; async-signal-safe (open, write, close, strlen).
void seznam_zapisi(const unsigned *obdrzani, unsigned n) {
  const int fd = open(stanje.seznam.pot, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  pisi(fd, stanje.seznam.glava, stanje.seznam.glava_n);
  for (unsigned k = n; k-- > 0;) {
    const mesto &m = stanje.mesta[obdrzani[k]];
    pisi(fd, m.kos + m.ime, strlen(m.kos + m.ime));
    pisi(fd, "\n", 1);
  }
  pisi(fd, stanje.seznam.vrstice, stanje.seznam.vrstice_n);
  close(fd);
}

// Waits (bounded, with nanosleep) while a job is creating its chunk file, so
// that its path is whole and its file made before the handler looks at it.
void pocakaj_ustvarjanje() {
  const timespec ms = {0, NS_NA_MS};
  for (unsigned cakal = 0; cakal < CAKAJ_USTVARJANJE_MS; cakal++) {
    bool ustvarja = false;
    for (const mesto &m : stanje.mesta) ustvarja = ustvarja || m.stanje.load() == USTVARJAM;
    if (!ustvarja) return;
    nanosleep(&ms, nullptr);
  }
}

// The jobs' slots from the ring's front on whose chunks are whole, up to
// the first that is not, into obdrzani. Their number.
unsigned celi_od_spredaj(unsigned *obdrzani) {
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

// The handler of both signals. unlink, open, write, close, nanosleep,
// signal and raise are async-signal-safe, and so are lock-free atomics.
void prekinitev(int sig) {
  stanje.konec.store(1);
  pocakaj_ustvarjanje();
  unsigned obdrzani[PREKINITEV_POSLOV];
  const unsigned n = stanje.predan ? celi_od_spredaj(obdrzani) : 0;
  for (unsigned m = 0; m <= PREKINITEV_POSLOV; m++) {
    if (stanje.mesta[m].stanje.load() != PROST && !med(obdrzani, n, m)) unlink(stanje.mesta[m].kos);
  }
  if (stanje.predan) seznam_zapisi(obdrzani, n);
  signal(sig, SIG_DFL);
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

void prekinitev_prestrezi(prekinitev_prej *prej) {
  prestrezi(SIGINT, &prej->na_int);
  prestrezi(SIGTERM, &prej->na_term);
}

void prekinitev_povrni(const prekinitev_prej *prej) {
  sigaction(SIGINT, &prej->na_int, nullptr);
  sigaction(SIGTERM, &prej->na_term, nullptr);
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

void prekinitev_kos_oznaci(const char *pot) {
  prekinitev_mesto_oznaci(static_cast<unsigned>(stanje.tekoce), pot, 0);
}

void prekinitev_kos_zavrzi() { prekinitev_mesto_zavrzi(static_cast<unsigned>(stanje.tekoce)); }

void prekinitev_kos_obdrzi() {
  const unsigned m = static_cast<unsigned>(stanje.tekoce);
  prekinitev_mesto_obdrzi(m);
  if (m != 0) stanje.tekoce = static_cast<sig_atomic_t>(m % static_cast<unsigned>(stanje.vrsta_n) + 1);
}

// The main thread's slot is written as before the jobs: cleared, the path,
// marked; the handler on the same thread sees it old or new. A job's slot is
// claimed as "being created" first, so that the handler on the main thread
// waits for it, and only when no interruption has begun.
int prekinitev_mesto_oznaci(unsigned m, const char *pot, size_t ime) {
  mesto &s = stanje.mesta[m];
  s.stanje.store(m == 0 ? PROST : USTVARJAM);
  if (m != 0 && stanje.konec.load() != 0) {
    s.stanje.store(PROST);
    return -1;
  }
  const size_t len = strnlen(pot, sizeof(s.kos) - 1);
  memcpy(s.kos, pot, len);
  s.kos[len] = '\0';
  s.ime = ime;
  if (m == 0) s.stanje.store(OZNACEN);
  return 0;
}

void prekinitev_mesto_ustvarjen(unsigned m) {
  int ustvarjam = USTVARJAM;
  stanje.mesta[m].stanje.compare_exchange_strong(ustvarjam, OZNACEN);
}

void prekinitev_mesto_cel(unsigned m) { stanje.mesta[m].stanje.store(CEL); }

void prekinitev_mesto_zavrzi(unsigned m) {
  // A free slot's path may name a chunk kept since.
  if (stanje.mesta[m].stanje.load() != PROST) unlink(stanje.mesta[m].kos);
  stanje.mesta[m].stanje.store(PROST);
}

void prekinitev_mesto_obdrzi(unsigned m) { stanje.mesta[m].stanje.store(PROST); }

void prekinitev_vrsta(unsigned n) {
  stanje.vrsta_n = static_cast<sig_atomic_t>(n);
  stanje.tekoce = n > 0 ? 1 : 0;
}

void prekinitev_na_vrsti(unsigned m) { stanje.tekoce = static_cast<sig_atomic_t>(m); }

void prekinitev_seznam_predaj(const prekinitev_seznam *p) {
  stanje.predan = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stanje.seznam = *p;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stanje.predan = 1;
}

void prekinitev_seznam_preklici() {
  stanje.predan = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
