// The entry point: the argument check, the two records, the mode byte, the
// show ID, one mode step and the common exit.
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/records.h"
#include "cli/opcije.h"
#include "cli/show_outputs.h"
#include "live/live_recorder.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr uint32_t PRIVZETI_ID = 89614963;

enum nacin { NACIN_ODDAJA, NACIN_TEST, NACIN_ZIVO };

// The mode table: which mode byte selects which step, and whether the step
// needs a show ID. Every byte not listed selects no mode. 0xC5 leads the
// UTF-8 forms of U+0140 to U+017F, so ž, Ž, š and Š all select the live mode.
struct nacin_vrstica {
  signed char byte;
  nacin step;
  bool id;  // the show-ID step runs first
};
constexpr nacin_vrstica nacini[] = {
    {'m', NACIN_ODDAJA, true},
    {'M', NACIN_ODDAJA, true},
    {'o', NACIN_ODDAJA, true},
    {'O', NACIN_ODDAJA, true},
    {'p', NACIN_ODDAJA, true},
    {'P', NACIN_ODDAJA, true},
    {'s', NACIN_ODDAJA, true},
    {'S', NACIN_ODDAJA, true},
    {'t', NACIN_TEST, true},
    {'T', NACIN_TEST, true},
    {'z', NACIN_ZIVO, false},
    {'Z', NACIN_ZIVO, false},
    {static_cast<signed char>(0xC5), NACIN_ZIVO, false},
};

// The number at the start of text: blanks skipped, one optional sign, then
// decimal digits. No digits, or a number outside the signed 32-bit range,
// give 0 (no show ID). The signed value is kept bit for bit, so -5 becomes
// 4294967291.
uint32_t stevilo_na_zacetku(const char *text) {
  const char *p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// Sets m->id from argument 2 (the number after its last "/" when it has
// one), or the default. Returns the status: 0, or 3 when there is no ID.
uint16_t nastavi_id(int argc, char **argv, meta_oddaja *m) {
  diag(DIAG_HROSC, 634, "[HROSC] %s@%s:634 Ta način potrebuje ID oddaje, sedaj ga nastavljam.\n", "main",
       SOURCE_NAME);
  if (argc <= 2) {
    m->id = PRIVZETI_ID;
    return 0;
  }
  m->id = stevilo_na_zacetku(argv[2]);
  const char *slash = strrchr(argv[2], '/');
  if (slash != nullptr) m->id = stevilo_na_zacetku(slash + 1);
  if (m->id == 0) {
    diag(DIAG_GOLO, 0, "IDja oddaje ni uspelo dobiti. preverite vnos.\n");
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  uint16_t returnstatus = 0;
  meta_oddaja *m = nullptr;
  rtv_zivo_meta *z = nullptr;
  char fn[FN_SIZE] = {0};
  signed char mode;
  const nacin_vrstica *row = nullptr;

  opcije o = {};
  int prvi = 1;

  // Under the service manager every line carries its journal priority, the
  // first one (an option's error) too.
  diag_dnevnik_odpri();
  if (argc > 1) {
    returnstatus = static_cast<uint16_t>(opcije_preberi(argc, argv, &o, &prvi));
    if (returnstatus != 0) return returnstatus;
    if (o.pomoc || o.razlicica) {
      if (o.pomoc) opcije_pomoc();
      else opcije_razlicica();
      return 0;
    }
    diag_tiho(o.tiho);
    // The mode's argument becomes argument 1, as in a run without options.
    argc -= prvi - 1;
    argv += prvi - 1;
  }
  if (argc <= 1) {
    diag(DIAG_GOLO, 0, "preberi README.md pred uporabo programa, saj vsebuje navodila in ostalo.\n");
    return 1;
  }

  m = meta_oddaja_alloc();
  z = m != nullptr ? rtv_zivo_meta_alloc() : nullptr;
  if (m == nullptr || z == nullptr) {
    diag(DIAG_NAPAKA, 612, "[NAPAKA] %s@%s:612 ni dovolj pomnilnika za zapisa.\n", "main", SOURCE_NAME);
    returnstatus = 1;
    goto returncleanly;
  }

  // On a terminal, downloads show a status line; elsewhere nothing changes.
  diag_terminal_odpri();

  mode = static_cast<signed char>(argv[1][0]);
  for (const auto &r : nacini) {
    if (r.byte == mode) row = &r;
  }

  // An option after the mode is refused, not read as the mode's argument.
  if (row != nullptr) {
    returnstatus = static_cast<uint16_t>(opcije_za_nacinom(&argc, argv));
    if (returnstatus != 0) goto returncleanly;
  }

  if (row != nullptr && row->id) {
    returnstatus = nastavi_id(argc, argv, m);
    if (returnstatus != 0) goto returncleanly;
  }

  if (row == nullptr) {
    // Both placeholders get the byte widened as a signed value: "%c" the
    // byte itself, "%u" its code, or a ten-digit number for 0x80 to 0xFF.
    diag(DIAG_NAPAKA, 889, "[NAPAKA] %s@%s:889 opcija (%c/%u) ne obstaja!\n", "main", SOURCE_NAME,
         static_cast<int>(mode), static_cast<unsigned>(static_cast<int>(mode)));
    returnstatus = 2;
  } else if (row->step == NACIN_TEST) {
    diag(DIAG_NAPAKA, 652, "[NAPAKA] %s@%s:652 samotestiranje še ni izdelano!\n", "main", SOURCE_NAME);
    returnstatus = 0;
  } else if (row->step == NACIN_ODDAJA) {
    returnstatus = izhod_oddaje(static_cast<char>(mode), argc, argv, m, fn, &o);
  } else {
    const snemanje_nastavitve nast = {o.ponovi,  o.poslov,           o.vljudno, o.nadaljuj, o.hls,
                                      o.metrike, o.najmanj_prostora, o.razrez,  o.hramba};
    returnstatus = snemaj_zivo(argc, argv, z, fn, &nast);
  }

returncleanly:
  diag_terminal_zapri();
  meta_oddaja_free(m);
  m = nullptr;
  rtv_zivo_meta_free(z);
  z = nullptr;
  return returnstatus;
}
