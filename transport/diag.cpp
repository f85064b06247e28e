// The one writer of diagnostic lines on standard error, the status line on
// a terminal, a job's lines kept until its turn, the journal's priorities.
#include "transport/diag.h"

#include "transport/clock.h"

#include <cassert>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t MED_IZRISI_NS = NS / 4;  // at most four drawings a second
constexpr char POBRISI[] = "\r\033[K";      // carriage return, erase to end of line
constexpr size_t POBRISI_LEN = sizeof(POBRISI) - 1;
// How a control byte is shown on a terminal: "\x1b".
constexpr char UBEZNA_OBLIKA[] = "\\x%02x";
constexpr size_t UBEZNA_LEN = sizeof("\\x00") - 1;
// Most lines fit here; a longer one gets a buffer of its own.
constexpr size_t VRSTICA_NA_SKLADU = 1024;
// The status line: its bytes at most, and the width when the terminal
// tells none.
constexpr size_t VRSTICA_NAJVEC = 1024;
constexpr size_t PRIVZETA_SIRINA = 80;
// What stands for the characters taken out of the middle of a name.
constexpr char TROPICJE[] = "\u2026";
constexpr size_t TROPICJE_STOLPCEV = 1;
// The figures of a status line are pieces between these.
constexpr char LOCILO_KOSOV[] = ", ";

// The diagnostics of the whole run. main sets the two modes at its start;
// every line reads them. This is the only state of this file.
struct {
  bool tiho;                      // traces, TCP remarks and chunks' lines are dropped
  bool terminal;                  // standard error is a terminal: status line, escaping
  bool dnevnik;                   // standard error is the journal: a priority before each line
  volatile sig_atomic_t vrstica;  // a status line is drawn and not yet erased (1), read by a signal's handler
  uint64_t zadnji_izris_ns;       // monotonic time of the last drawing
} stanje;

// The tags of the levelled lines, in the order of diag_raven.
constexpr const char *oznake[] = {"[NAPAKA] ", "[OPOZORILO] ", "[INFO] ", "[HROSC] "};
static_assert(sizeof(oznake) / sizeof(oznake[0]) == DIAG_HROSC + 1);
constexpr char PREDPONA[] = "%s@%s:";

// The journal's priority of each level, in the order of diag_raven: errors 3,
// warnings 4, progress 6, traces and TCP remarks 7; the TCP layer's errors
// are errors, and main's bare texts (the hint, the show-ID message) end a
// run that failed, so they are errors too.
constexpr char prioritete[][sizeof("<3>")] = {"<3>", "<4>", "<6>", "<7>", "<7>", "<3>", "<3>", "<6>"};
static_assert(sizeof(prioritete) / sizeof(prioritete[0]) == DIAG_KOS + 1);
constexpr size_t PRIORITETA_LEN = sizeof(prioritete[0]) - 1;

// A levelled line's format begins with its level's tag and "%s@%s:", and
// then carries stevilka. The TCP layer's lines and the bare texts have forms
// of their own.
[[maybe_unused]] bool oblika_ok(diag_raven raven, unsigned stevilka, const char *format) {
  // A chunk's line is a progress line.
  if (raven == DIAG_KOS) raven = DIAG_INFO;
  if (raven > DIAG_HROSC) return true;
  const size_t oznaka = strlen(oznake[raven]);
  if (strncmp(format, oznake[raven], oznaka) != 0) return false;
  if (strncmp(format + oznaka, PREDPONA, sizeof(PREDPONA) - 1) != 0) return false;
  char *konec = nullptr;
  const unsigned long n = strtoul(format + oznaka + sizeof(PREDPONA) - 1, &konec, 10);
  return n == stevilka && *konec == ' ';
}

// All n bytes to standard error, past its stream's buffer, so that the
// status line and the lines stand in the order they were written.
void pisi_vse(const char *buf, size_t n) {
  while (n > 0) {
    const ssize_t written = write(STDERR_FILENO, buf, n);
    if (written <= 0) return;  // an error output that takes nothing: drop the line
    buf += written;
    n -= static_cast<size_t>(written);
  }
}

// One finished line in one write: escaped on a terminal, else as it stands,
// behind the erasing of a drawn status line.
void izpisi(const char *text, size_t n) {
  if (!stanje.terminal) {
    pisi_vse(text, n);
    return;
  }
  const size_t pobrisi = stanje.vrstica ? POBRISI_LEN : 0;
  stanje.vrstica = false;
  char sklad[VRSTICA_NA_SKLADU];
  memcpy(sklad, POBRISI, pobrisi);
  const size_t dolzina = pobrisi + diag_ubezi(text, n, sklad + pobrisi, sizeof(sklad) - pobrisi);
  if (dolzina < sizeof(sklad)) {
    pisi_vse(sklad, dolzina);
    return;
  }
  char *buf = static_cast<char *>(malloc(dolzina + 1));
  if (buf == nullptr) {
    pisi_vse(sklad, sizeof(sklad) - 1);  // the line cut short rather than raw
    return;
  }
  memcpy(buf, POBRISI, pobrisi);
  diag_ubezi(text, n, buf + pobrisi, dolzina + 1 - pobrisi);
  pisi_vse(buf, dolzina);
  free(buf);
}

// A byte that continues a UTF-8 character: it takes no column of its own.
constexpr bool utf8_nadaljevanje(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The bytes of text's first stolpcev columns (of its n bytes), whole
// characters only.
size_t bajtov_za_stolpce(const char *text, size_t n, size_t stolpcev) {
  size_t i = 0;
  for (size_t st = 0; i < n; i++) {
    if (!utf8_nadaljevanje(text[i]) && st++ == stolpcev) break;
  }
  return i;
}

// The bytes of the longest start of the n bytes of text, within sirina
// columns, that ends where a piece ends (before ", " or at the end); 0 when
// not even the first piece fits.
size_t celi_kosi(const char *text, size_t n, size_t sirina) {
  const size_t najvec = bajtov_za_stolpce(text, n, sirina);
  if (najvec == n) return n;
  size_t konec = 0;
  // A piece may end right at the width, its ", " beyond it.
  for (size_t i = 0; i <= najvec && i + sizeof(LOCILO_KOSOV) - 1 <= n; i++) {
    if (memcmp(text + i, LOCILO_KOSOV, sizeof(LOCILO_KOSOV) - 1) == 0) konec = i;
  }
  return konec;
}

// A piece of a status line.
struct kos {
  const char *text;
  size_t n;
};

// The pieces of deli (three), then n bytes of dodatek, into buf of size
// bytes, cut to whole characters where they would not fit. The bytes
// written.
size_t dodaj_dele(const kos *deli, char *buf, size_t size, const char *dodatek, size_t n) {
  size_t len = 0;
  const kos vsi[] = {deli[0], deli[1], deli[2], {dodatek, n}};
  for (const kos &k : vsi) {
    size_t vzami = k.n < size - len ? k.n : size - len;
    while (vzami > 0 && vzami < k.n && utf8_nadaljevanje(k.text[vzami])) vzami--;
    if (vzami > 0) memcpy(buf + len, k.text, vzami);
    len += vzami;
  }
  return len;
}

// The calling thread's open job lines, or null. Each job thread has its own.
thread_local diag_zapisnik *zapisnik = nullptr;

}  // namespace

size_t diag_ubezi(const char *text, size_t n, char *buf, size_t size, bool vse) {
  size_t len = 0;
  for (size_t i = 0; i < n; i++) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char ubeg[UBEZNA_LEN + 1];
    const char *kos = &text[i];  // the byte as written: itself or its escape
    size_t kos_len = 1;
    // Line feeds and tabs are a line's own unless all are escaped.
    if (diag_kontrolni(b) && (vse || (b != '\n' && b != '\t'))) {
      snprintf(ubeg, sizeof(ubeg), UBEZNA_OBLIKA, b);
      kos = ubeg;
      kos_len = UBEZNA_LEN;
    }
    // Cut to whole pieces, so an escape is never half written.
    if (len + kos_len < size) memcpy(buf + len, kos, kos_len);
    else if (len < size) size = len + 1;
    len += kos_len;
  }
  if (size > 0) buf[len < size ? len : size - 1] = '\0';
  return len;
}

void diag(diag_raven raven, unsigned stevilka, const char *format, ...) {
  assert(oblika_ok(raven, stevilka, format));
  (void)stevilka;
  if (stanje.tiho && (raven == DIAG_HROSC || raven == DIAG_TCP || raven == DIAG_KOS)) return;
  if (zapisnik != nullptr) {
    if (stanje.dnevnik) fputs(prioritete[raven], zapisnik->tok);
    va_list args;
    va_start(args, format);
    vfprintf(zapisnik->tok, format, args);
    va_end(args);
    return;
  }

  // In the journal mode the line's priority stands in front of it, in the
  // same buffer, so that it goes out with the line.
  char sklad[VRSTICA_NA_SKLADU];
  const size_t p = stanje.dnevnik ? PRIORITETA_LEN : 0;
  memcpy(sklad, prioritete[raven], p);
  va_list args, kopija;
  va_start(args, format);
  va_copy(kopija, args);
  const int n = vsnprintf(sklad + p, sizeof(sklad) - p, format, args);
  va_end(args);
  if (n < 0) goto diag_konec;
  if (p + static_cast<size_t>(n) < sizeof(sklad)) {
    izpisi(sklad, p + static_cast<size_t>(n));
  } else {
    char *buf = static_cast<char *>(malloc(p + static_cast<size_t>(n) + 1));
    if (buf != nullptr) {
      memcpy(buf, sklad, p);
      vsnprintf(buf + p, static_cast<size_t>(n) + 1, format, kopija);
    }
    // Without memory for the whole line, its start is written.
    izpisi(buf != nullptr ? buf : sklad, buf != nullptr ? p + static_cast<size_t>(n) : sizeof(sklad) - 1);
    free(buf);
  }
diag_konec:
  va_end(kopija);
}

void diag_tiho(bool tiho) { stanje.tiho = tiho; }

bool diag_je_tiho() { return stanje.tiho; }

bool diag_terminal_odpri() {
  stanje.terminal = !stanje.dnevnik && isatty(STDERR_FILENO) != 0;
  return stanje.terminal;
}

bool diag_dnevnik_odpri() {
  stanje.dnevnik = false;
  const char *v = getenv("JOURNAL_STREAM");
  struct stat st;
  if (v == nullptr || fstat(STDERR_FILENO, &st) != 0) return false;
  // Two whole decimal numbers around one ":", nothing else.
  char *konec = nullptr;
  if (*v < '0' || *v > '9') return false;
  const unsigned long long dev = strtoull(v, &konec, 10);
  if (*konec != ':' || konec[1] < '0' || konec[1] > '9') return false;
  const unsigned long long ino = strtoull(konec + 1, &konec, 10);
  if (*konec != '\0') return false;
  stanje.dnevnik =
      dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
  return stanje.dnevnik;
}

bool diag_terminal() { return stanje.terminal; }

void diag_terminal_zapri() {
  diag_vrstica_pobrisi();
  stanje.terminal = false;
}

void diag_vrstica(const char *text, bool vedno) { diag_vrstica_deli("", text, vedno); }

void diag_vrstica_deli(const char *ime, const char *stevilke, bool vedno) {
  if (!stanje.terminal) return;
  const uint64_t now = monotonic_ns();
  if (!vedno && stanje.vrstica && now - stanje.zadnji_izris_ns < MED_IZRISI_NS) return;
  stanje.zadnji_izris_ns = now;

  // One column short of the width, so the line never wraps and the erase
  // always takes all of it.
  size_t width = PRIVZETA_SIRINA - 1;
  winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1u;
  char buf[VRSTICA_NAJVEC];
  memcpy(buf, POBRISI, POBRISI_LEN);
  const size_t n = diag_vrstica_sestavi(ime, stevilke, width, buf + POBRISI_LEN, sizeof(buf) - POBRISI_LEN);
  pisi_vse(buf, POBRISI_LEN + n);
  stanje.vrstica = true;
}

size_t diag_stolpci(const char *text, size_t n) {
  size_t stolpcev = 0;
  for (size_t i = 0; i < n; i++) stolpcev += !utf8_nadaljevanje(text[i]);
  return stolpcev;
}

// Where the last pieces of the n bytes of ime begin that fit, after "…", in
// sirina columns: the start of a piece (after a ", "), the earliest that
// fits; n when none does. Only for a name of more than one piece.
size_t zadnji_kosi(const char *ime, size_t n, size_t sirina) {
  const size_t locilo = sizeof(LOCILO_KOSOV) - 1;
  for (size_t i = 1; i + locilo <= n; i++) {
    if (memcmp(ime + i, LOCILO_KOSOV, locilo) != 0) continue;
    const size_t od = i + locilo;
    if (diag_stolpci(ime + od, n - od) + TROPICJE_STOLPCEV <= sirina) return od;
  }
  return n;
}

size_t diag_vrstica_sestavi(const char *ime, const char *stevilke, size_t sirina, char *buf, size_t size) {
  const size_t ime_n = strlen(ime), stevilke_n = strlen(stevilke);
  const size_t ime_st = diag_stolpci(ime, ime_n), stevilke_st = diag_stolpci(stevilke, stevilke_n);
  kos deli[3] = {};  // what is drawn, in order
  const bool ime_v_kosih = strstr(ime, LOCILO_KOSOV) != nullptr;
  if (ime_st + stevilke_st <= sirina) {
    deli[0] = {ime, ime_n};
    deli[1] = {stevilke, stevilke_n};
  } else if (ime_v_kosih && stevilke_st + TROPICJE_STOLPCEV <= sirina) {
    // An account of pieces (counts) loses its first pieces whole, "…" in
    // their place; with none left that fits, it goes.
    const size_t od = zadnji_kosi(ime, ime_n, sirina - stevilke_st);
    if (od < ime_n) {
      deli[0] = {TROPICJE, sizeof(TROPICJE) - 1};
      deli[1] = {ime + od, ime_n - od};
    }
    return dodaj_dele(deli, buf, size, stevilke, stevilke_n);
  } else if (!ime_v_kosih && stevilke_st + TROPICJE_STOLPCEV <= sirina) {
    // A name (a file's) keeps its start and its end, as many columns of
    // each as there is room for, the start one more when they are odd.
    const size_t ostane = sirina - stevilke_st - TROPICJE_STOLPCEV;
    const size_t zacetek = bajtov_za_stolpce(ime, ime_n, (ostane + 1) / 2);
    const size_t konec = ime_n - bajtov_za_stolpce(ime, ime_n, ime_st - ostane / 2);
    deli[0] = {ime, zacetek};
    deli[1] = {TROPICJE, sizeof(TROPICJE) - 1};
    deli[2] = {ime + ime_n - konec, konec};
    // The figures follow in full.
    return dodaj_dele(deli, buf, size, stevilke, stevilke_n);
  } else {
    // Not even the figures fit: as many of their pieces as do, each whole;
    // when not even the first does, "…" alone.
    const size_t celih = celi_kosi(stevilke, stevilke_n, sirina);
    if (celih > 0) deli[0] = {stevilke, celih};
    else if (sirina >= TROPICJE_STOLPCEV && stevilke_n > 0) deli[0] = {TROPICJE, sizeof(TROPICJE) - 1};
  }
  return dodaj_dele(deli, buf, size, nullptr, 0);
}

void diag_vrstica_koncaj() {
  if (!stanje.vrstica) return;
  stanje.vrstica = 0;
  const ssize_t n = write(STDERR_FILENO, "\n", 1);
  (void)n;  // a terminal that takes nothing: there is no line to end
}

void diag_vrstica_pobrisi() {
  if (!stanje.vrstica) return;
  pisi_vse(POBRISI, POBRISI_LEN);
  stanje.vrstica = false;
}

int diag_zapisnik_odpri(diag_zapisnik *z) {
  *z = {nullptr, nullptr, 0};
  z->tok = open_memstream(&z->besedilo, &z->n);
  if (z->tok == nullptr) return -1;
  zapisnik = z;
  return 0;
}

void diag_zapisnik_odlozi() { zapisnik = nullptr; }

void diag_zapisnik_izpisi(diag_zapisnik *z) {
  if (z->tok == nullptr) return;
  // The lines as one write each, so the status line and escaping apply to
  // them as to any other line.
  if (fflush(z->tok) == 0) {
    size_t zacetek = 0;
    while (zacetek < z->n) {
      const char *lf = static_cast<const char *>(memchr(z->besedilo + zacetek, '\n', z->n - zacetek));
      const size_t konec = lf != nullptr ? static_cast<size_t>(lf - z->besedilo) + 1 : z->n;
      izpisi(z->besedilo + zacetek, konec - zacetek);
      zacetek = konec;
    }
  }
  diag_zapisnik_zavrzi(z);
}

void diag_zapisnik_zavrzi(diag_zapisnik *z) {
  if (zapisnik == z) zapisnik = nullptr;
  if (z->tok != nullptr) fclose(z->tok);
  z->tok = nullptr;
  free(z->besedilo);
  z->besedilo = nullptr;
  z->n = 0;
}
