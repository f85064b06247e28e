// The reports that several of the recorder's rooms share, each with its
// status.
#include "live/porocila.h"

#include <cerrno>
#include <cstring>

#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

// Each report writes one numbered line through diag and returns the status its caller passes on,
// so that a failure is reported and returned in one step; no state is kept between calls.
constexpr char PROC[] = "main";

}  // namespace

uint16_t porocilo_ni_toka() {
  diag(DIAG_NAPAKA, 796, "[NAPAKA] %s@%s:796 Ni uspelo pridobiti metapodatkov pretoka.\n", PROC,
       SOURCE_NAME);
  return ZIVO_NI_TOKA;
}

// The reason is errno as it stands on entry: the caller comes here before any call that could
// change it, or sets it first.
uint16_t porocilo_ne_ustvarim(const char *pot) {
  diag(DIAG_NAPAKA, 828, "[NAPAKA] %s@%s:828 ne morem ustvariti datoteke %s: %s\n", PROC, SOURCE_NAME, pot,
       strerror(errno));
  return ZIVO_DATOTEKA;
}

uint16_t porocilo_ne_zapisem(const char *pot) {
  diag(DIAG_NAPAKA, 829, "[NAPAKA] %s@%s:829 ne morem zapisati datoteke %s: %s\n", PROC, SOURCE_NAME, pot,
       strerror(errno));
  return ZIVO_DATOTEKA;
}

uint16_t porocilo_kos_neuspel(int32_t odziv, bool po_vzroku) {
  http_opis opis;
  if (po_vzroku && (odziv < 100 || odziv > 999)) {
    diag(DIAG_NAPAKA, 853, "[NAPAKA] %s@%s:853 kosa ni bilo mogoče dobiti: %s.\n", PROC, SOURCE_NAME,
         http_opisi(odziv, &opis));
    return ZIVO_NEUSPEH;
  }
  // Without po_vzroku a result that is no HTTP status ends here too, cut to 16 bits: -1 prints as
  // 65535.
  diag(DIAG_NAPAKA, 852, "[NAPAKA] %s@%s:852 strežnik odvrnil %u namesto 200/404.\n", PROC, SOURCE_NAME,
       static_cast<unsigned>(static_cast<uint16_t>(odziv)));
  return ZIVO_NEUSPEH;
}
