#include "cli/progress.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

#include <sys/ioctl.h>
#include <unistd.h>

#include "transport/http.h"

namespace {

constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t MED_IZRISI_NS = NS / 4;  // at most four drawings a second
constexpr char POBRISI[] = "\r\033[K";      // carriage return, erase to end of line

uint64_t zdaj_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NS + static_cast<uint64_t>(ts.tv_nsec);
}

void pisi_vse(const char *buf, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, buf, n);
    if (w <= 0) return;  // a terminal that takes nothing: drop the line
    buf += w;
    n -= static_cast<size_t>(w);
  }
}

// The stream that stands in for stderr: erase, then pass the bytes on.
ssize_t stderr_pisi(void *cookie, const char *buf, size_t n) {
  auto *t = static_cast<terminal *>(cookie);
  terminal_pobrisi(t);
  const size_t w = fwrite(buf, 1, n, t->izvirni_stderr);
  fflush(t->izvirni_stderr);
  return static_cast<ssize_t>(w);
}

// The counting stream of one download.
ssize_t prenos_pisi(void *cookie, const char *buf, size_t n) {
  auto *p = static_cast<prenos *>(cookie);
  const size_t w = fwrite(buf, 1, n, p->cilj);
  p->prejeto += w;

  char got[32], total[32], rate[32], line[320];
  const char *pred = p->predpona != nullptr ? p->predpona : "";
  const uint64_t ns = zdaj_ns() - p->zacetek_ns;
  const uint64_t sec = ns / NS;
  velikost_besedilo(got, sizeof(got), p->prejeto);
  velikost_besedilo(rate, sizeof(rate), ns > 0 ? static_cast<uint64_t>(p->prejeto * 1e9 / ns) : 0);
  if (p->dolzina > 0) {
    velikost_besedilo(total, sizeof(total), static_cast<uint64_t>(p->dolzina));
    snprintf(line, sizeof(line), "%s%s / %s (%" PRIu64 " %%), %s/s, %" PRIu64 ":%02" PRIu64, pred,
             got, total, p->prejeto * 100 / static_cast<uint64_t>(p->dolzina), rate, sec / 60,
             sec % 60);
  } else {
    snprintf(line, sizeof(line), "%s%s, %s/s, %" PRIu64 ":%02" PRIu64, pred, got, rate, sec / 60,
             sec % 60);
  }
  terminal_izrisi(p->t, line, false);
  return static_cast<ssize_t>(w);
}

}  // namespace

void velikost_besedilo(char *buf, size_t size, uint64_t bytes) {
  constexpr const char *enote[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  size_t e = 0;
  while (v >= 1024 && e + 1 < sizeof(enote) / sizeof(enote[0])) {
    v /= 1024;
    e++;
  }
  if (e == 0)
    snprintf(buf, size, "%" PRIu64 " B", bytes);
  else
    snprintf(buf, size, "%.1f %s", v, enote[e]);
}

int terminal_odpri(terminal *t) {
  *t = {};
  if (!isatty(STDERR_FILENO)) return 0;
  cookie_io_functions_t io = {};
  io.write = stderr_pisi;
  FILE *erasing = fopencookie(t, "w", io);
  if (erasing == nullptr) return 0;
  setvbuf(erasing, nullptr, _IONBF, 0);
  t->izvirni_stderr = stderr;
  stderr = erasing;
  return 1;
}

void terminal_zapri(terminal *t) {
  if (t->izvirni_stderr == nullptr) return;
  terminal_pobrisi(t);
  FILE *erasing = stderr;
  stderr = t->izvirni_stderr;
  fclose(erasing);
  t->izvirni_stderr = nullptr;
}

void terminal_izrisi(terminal *t, const char *text, bool vedno) {
  if (t == nullptr || t->izvirni_stderr == nullptr) return;
  const uint64_t now = zdaj_ns();
  if (!vedno && t->vrstica && now - t->zadnji_izris_ns < MED_IZRISI_NS) return;
  t->zadnji_izris_ns = now;

  // One character short of the width, so the line never wraps and the
  // erase always takes all of it.
  char buf[512];
  constexpr size_t NAJVEC = sizeof(buf) - (sizeof(POBRISI) - 1);
  size_t width = 80 - 1;
  winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1u;
  const size_t n = strnlen(text, width < NAJVEC ? width : NAJVEC);
  memcpy(buf, POBRISI, sizeof(POBRISI) - 1);
  memcpy(buf + sizeof(POBRISI) - 1, text, n);
  pisi_vse(buf, sizeof(POBRISI) - 1 + n);
  t->vrstica = true;
}

void terminal_pobrisi(terminal *t) {
  if (t == nullptr || !t->vrstica) return;
  pisi_vse(POBRISI, sizeof(POBRISI) - 1);
  t->vrstica = false;
}

FILE *prenos_odpri(prenos *p, terminal *t, FILE *cilj) {
  *p = {t, nullptr, cilj, NO_VALUE, 0, zdaj_ns()};
  // The resolver's error printer writes past stderr's stream, so no line may
  // stand drawn while a connection is made.
  terminal_pobrisi(t);
  if (t == nullptr || t->izvirni_stderr == nullptr) return cilj;
  cookie_io_functions_t io = {};
  io.write = prenos_pisi;
  FILE *tok = fopencookie(p, "w", io);
  if (tok == nullptr) return cilj;
  // Unbuffered: each block that http_get writes goes straight on to the file.
  setvbuf(tok, nullptr, _IONBF, 0);
  return tok;
}

void prenos_zapri(prenos *p, FILE *tok) {
  if (tok != nullptr && tok != p->cilj) fclose(tok);
  terminal_pobrisi(p->t);
}
