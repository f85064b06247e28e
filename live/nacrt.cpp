// The saved plan of a recording that can be taken up again: reckoned from
// the first resolution, written once, read back strictly.
#include "live/nacrt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/zamenjava.h"
#include "transport/diag.h"

namespace {

constexpr char GLAVA[] = "# snemko nacrt 1";
constexpr uint64_t STEVILKE = uint64_t{1} << 32;  // chunk numbers lie below this
// A plan file is far shorter than this; a longer one is no plan.
constexpr size_t NAJVEC = NACRT_NAJVEC;

// The numbered lines after the header, in their order: the key and where
// the value goes (a number of 32 bits, or one of 64 up to STEVILKE).
struct polje {
  std::string_view kljuc;  // "dolzina: "
  uint32_t nacrt::*u32;
  int64_t nacrt::*i64;
};
constexpr char KLJUC_PROGRAM[] = "program: ";
constexpr polje polja[] = {
    {"dolzina: ", &nacrt::dolzina, nullptr},
    {"preteklost: ", &nacrt::preteklost, nullptr},
    {"prihodnost: ", &nacrt::prihodnost, nullptr},
    {"sedanjost: ", &nacrt::sedanjost, nullptr},
    {"prvi: ", nullptr, &nacrt::prvi},
    {"zadnji: ", nullptr, &nacrt::zadnji},
};

constexpr bool polja_ok() {
  for (const polje &p : polja) {
    if ((p.u32 == nullptr) == (p.i64 == nullptr) || p.kljuc.empty()) return false;
  }
  return true;
}
static_assert(polja_ok());

bool ima_kontrolni(std::string_view s) {
  for (const char c : s) {
    if (diag_kontrolni(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A decimal number without sign or leading zeros, below meja. false otherwise.
bool stevilo(std::string_view s, uint64_t meja, uint64_t *v) {
  if (s.empty() || s.size() > 10 || (s[0] == '0' && s.size() > 1)) return false;
  uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n >= meja) return false;
  *v = n;
  return true;
}

// The next line of *ostanek without its line feed, which it must have.
bool vrstica(std::string_view *ostanek, std::string_view *v) {
  const size_t lf = ostanek->find('\n');
  if (lf == std::string_view::npos) return false;
  *v = ostanek->substr(0, lf);
  ostanek->remove_prefix(lf + 1);
  return true;
}

// One "key: value" line into the plan. false when it is not that.
bool polje_beri(const polje &p, std::string_view v, nacrt *out) {
  if (v.substr(0, p.kljuc.size()) != p.kljuc) return false;
  uint64_t n = 0;
  if (p.u32 != nullptr) {
    if (!stevilo(v.substr(p.kljuc.size()), STEVILKE, &n)) return false;
    out->*p.u32 = static_cast<uint32_t>(n);
  } else {
    // prvi may stand one above the last chunk number, in an empty plan;
    // zadnji is a chunk number.
    const uint64_t meja = p.i64 == &nacrt::prvi ? STEVILKE + 1 : STEVILKE;
    if (!stevilo(v.substr(p.kljuc.size()), meja, &n)) return false;
    out->*p.i64 = static_cast<int64_t>(n);
  }
  return true;
}

// The budget's chunk count: k from 0 while k * dolzina < budget, or none
// to the end (-1) when the chunk length is 0 and the budget is not.
int64_t kosov(uint32_t dolzina, uint32_t proracun) {
  if (proracun == 0) return 0;
  if (dolzina == 0) return -1;
  return (static_cast<int64_t>(proracun) + dolzina - 1) / dolzina;
}

}  // namespace

void nacrt_izracunaj(nacrt *n, const char *program, uint32_t dolzina, uint32_t sedanjost,
                     uint32_t preteklost, uint32_t prihodnost) {
  *n = {};
  snprintf(n->program, sizeof(n->program), "%.*s", static_cast<int>(NACRT_PROGRAM), program);
  n->dolzina = dolzina;
  n->preteklost = preteklost;
  n->prihodnost = prihodnost;
  n->sedanjost = sedanjost;
  const int64_t s = sedanjost;
  const int64_t nazaj = kosov(dolzina, preteklost);
  const int64_t naprej = kosov(dolzina, prihodnost);
  n->prvi = nazaj < 0 || nazaj > s + 1 ? 0 : s + 1 - nazaj;
  const int64_t konec = static_cast<int64_t>(STEVILKE) - 1;
  n->zadnji = naprej < 0 || naprej > konec - s ? konec : s + naprej;
}

bool nacrt_isti_posnetek(const nacrt *a, const nacrt *b) {
  return strcmp(a->program, b->program) == 0 && a->dolzina == b->dolzina;
}

bool nacrt_isti_proracuni(const nacrt *a, const nacrt *b) {
  return a->preteklost == b->preteklost && a->prihodnost == b->prihodnost;
}

bool nacrt_pot(const char *e, char *pot) {
  const int k = snprintf(pot, FN_SIZE, "%s/%s", e, NACRT_IME);
  return k >= 0 && static_cast<size_t>(k) < FN_SIZE;
}

size_t nacrt_besedilo(const nacrt *n, char *besedilo, size_t size) {
  if (n->program[0] == '\0' || ima_kontrolni(n->program)) return 0;
  const int k = snprintf(besedilo, size,
                         "%s\n%s%s\ndolzina: %u\npreteklost: %u\nprihodnost: %u\nsedanjost: %u\n"
                         "prvi: %lld\nzadnji: %lld\n",
                         GLAVA, KLJUC_PROGRAM, n->program, n->dolzina, n->preteklost, n->prihodnost,
                         n->sedanjost, static_cast<long long>(n->prvi), static_cast<long long>(n->zadnji));
  if (k < 0 || static_cast<size_t>(k) >= size) return 0;
  return static_cast<size_t>(k);
}

int nacrt_razcleni(const char *besedilo, size_t n, nacrt *out, unsigned *stevilka) {
  std::string_view ostanek(besedilo, n);
  std::string_view v;
  nacrt r = {};
  *stevilka = 1;
  if (!vrstica(&ostanek, &v) || v != GLAVA) return NACRT_POSKODOVAN;
  *stevilka = 2;
  constexpr std::string_view program(KLJUC_PROGRAM);
  if (!vrstica(&ostanek, &v) || v.substr(0, program.size()) != program) return NACRT_POSKODOVAN;
  v.remove_prefix(program.size());
  if (v.empty() || v.size() > NACRT_PROGRAM || ima_kontrolni(v)) return NACRT_POSKODOVAN;
  memcpy(r.program, v.data(), v.size());
  for (const polje &p : polja) {
    (*stevilka)++;
    if (!vrstica(&ostanek, &v) || !polje_beri(p, v, &r)) return NACRT_POSKODOVAN;
  }
  // The plan is a range of chunk numbers, maybe empty.
  if (r.prvi > r.zadnji + 1) return NACRT_POSKODOVAN;
  (*stevilka)++;
  if (!ostanek.empty()) return NACRT_POSKODOVAN;
  *out = r;
  return NACRT_OK;
}

int nacrt_zapisi(const char *e, const nacrt *n) {
  char pot[FN_SIZE];
  char besedilo[NAJVEC];
  if (!nacrt_pot(e, pot)) {
    errno = ENAMETOOLONG;
    return NACRT_NE_USTVARIM;
  }
  const size_t k = nacrt_besedilo(n, besedilo, sizeof(besedilo));
  if (k == 0) return NACRT_PROGRAM_NAPAKA;
  const int r = zamenjava_zapisi(pot, besedilo, k);
  if (r == ZAMENJAVA_OK) return NACRT_OK;
  return r == ZAMENJAVA_NE_USTVARIM ? NACRT_NE_USTVARIM : NACRT_NE_ZAPISEM;
}

int nacrt_beri(const char *e, nacrt *out, unsigned *stevilka) {
  char pot[FN_SIZE];
  char besedilo[NAJVEC + 1];
  int rezultat = NACRT_NE_BEREM;
  size_t n = 0;
  int fd = -1;
  *stevilka = 0;
  if (!nacrt_pot(e, pot)) {
    errno = ENAMETOOLONG;
    goto nacrt_beri_konec;
  }
  switch (obdrzani_odpri(pot, NAJVEC, &fd)) {
    case OBDRZANI_OK:
      break;
    case OBDRZANI_NI:
      rezultat = NACRT_NI;
      goto nacrt_beri_konec;
    case OBDRZANI_NI_DATOTEKA:
      rezultat = NACRT_NI_DATOTEKA;
      goto nacrt_beri_konec;
    case OBDRZANI_PREVELIKA:
      rezultat = NACRT_PREVELIK;
      goto nacrt_beri_konec;
    default:
      goto nacrt_beri_konec;
  }
  // One byte more than a plan may have shows a longer file.
  while (n < sizeof(besedilo)) {
    const ssize_t k = read(fd, besedilo + n, sizeof(besedilo) - n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) goto nacrt_beri_konec;
    if (k == 0) break;
    n += static_cast<size_t>(k);
  }
  rezultat = n > NAJVEC ? NACRT_PREVELIK : nacrt_razcleni(besedilo, n, out, stevilka);

nacrt_beri_konec:
  if (fd >= 0) {
    const int napaka = errno;
    close(fd);
    errno = napaka;
  }
  return rezultat;
}
