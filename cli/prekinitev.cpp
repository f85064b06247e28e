#include "cli/prekinitev.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cli/korak.h"

namespace {

// What the handler reaches. A signal handler reaches no state but what lies
// at file scope, so this is the one such state. The chunk path is valid while
// oznacen is 1, and the hand-over while predan is 1; each flag is cleared
// before its data is rewritten, so the handler never sees them half done.
struct {
  char kos[FN_SIZE];                    // the chunk file under way
  volatile sig_atomic_t oznacen;        // 1 while kos is to be removed
  prekinitev_seznam seznam;             // the playlist to write
  volatile sig_atomic_t predan;         // 1 while seznam is to be written
} stanje;

// Writes the handed-over playlist; async-signal-safe (open, write, close).
void seznam_zapisi() {
  const int fd = open(stanje.seznam.pot, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  if (write(fd, stanje.seznam.glava, stanje.seznam.glava_n) >= 0 && stanje.seznam.vrstice_n > 0 &&
      write(fd, stanje.seznam.vrstice, stanje.seznam.vrstice_n) < 0) {
    // nothing more can be done for it here
  }
  close(fd);
}

// The handler of both signals. unlink, open, write, close, signal and raise
// are async-signal-safe.
void prekinitev(int sig) {
  if (stanje.oznacen) unlink(stanje.kos);
  if (stanje.predan) seznam_zapisi();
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
  stanje.oznacen = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t len = strnlen(pot, sizeof(stanje.kos) - 1);
  memcpy(stanje.kos, pot, len);
  stanje.kos[len] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stanje.oznacen = 1;
}

void prekinitev_kos_zavrzi() {
  unlink(stanje.kos);
  stanje.oznacen = 0;
}

void prekinitev_kos_obdrzi() { stanje.oznacen = 0; }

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
