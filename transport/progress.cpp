// A download's progress on the status line: a counting stream over the
// output file.
#include "transport/progress.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr uint64_t NS = 1000000000ull;

// The counting stream of one download. The body of an answer that is not
// 2xx (an error page, a chunk that is not there yet) passes without a
// drawing: it is no download.
ssize_t prenos_pisi(void *cookie, const char *buf, size_t n) {
  auto *p = static_cast<prenos *>(cookie);
  const size_t w = fwrite(buf, 1, n, p->cilj);
  p->prejeto += w;
  if (p->dolzina == HTTP_TELO_NAPAKE) return static_cast<ssize_t>(w);

  char got[32], total[32], rate[32], line[160];
  const char *pred = p->predpona != nullptr ? p->predpona : "";
  const uint64_t ns = monotonic_ns() - p->zacetek_ns;
  const uint64_t sec = ns / NS;
  velikost_besedilo(got, sizeof(got), p->prejeto);
  // Bytes a second, in integers: the bytes so far, scaled before the division.
  const uint64_t na_sekundo =
      ns > 0 ? static_cast<uint64_t>(static_cast<unsigned __int128>(p->prejeto) * NS / ns) : 0;
  velikost_besedilo(rate, sizeof(rate), na_sekundo);
  if (p->dolzina > 0) {
    velikost_besedilo(total, sizeof(total), static_cast<uint64_t>(p->dolzina));
    snprintf(line, sizeof(line), "%s / %s (%" PRIu64 " %%), %s/s, %" PRIu64 ":%02" PRIu64, got, total,
             p->prejeto * 100 / static_cast<uint64_t>(p->dolzina), rate, sec / 60, sec % 60);
  } else {
    snprintf(line, sizeof(line), "%s, %s/s, %" PRIu64 ":%02" PRIu64, got, rate, sec / 60, sec % 60);
  }
  // The account before the figures gives way on a narrow terminal.
  diag_vrstica_deli(pred, line, false);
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
  if (e == 0) snprintf(buf, size, "%" PRIu64 " B", bytes);
  else snprintf(buf, size, "%.1f %s", v, enote[e]);
}

FILE *prenos_odpri(prenos *p, FILE *cilj) {
  *p = {nullptr, cilj, NO_VALUE, 0, monotonic_ns()};
  if (!diag_terminal()) return cilj;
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
  diag_vrstica_pobrisi();
}
