// The free space of the recording's file system: --min-free before each
// chunk, and a chunk that found no room.
#include "live/prostor.h"

#include <cerrno>

#include <sys/statvfs.h>

#include "live/porocila.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// The free space of the directory's file system for an unprivileged user,
// in bytes. 0 with it in *prostih, or -1.
int prostih_bajtov(const char *e, unsigned long long *prostih) {
  struct statvfs st;
  if (statvfs(e, &st) != 0) return -1;
  *prostih = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return 0;
}

}  // namespace

int prostor_prostih(const char *e, unsigned long long *prostih) { return prostih_bajtov(e, prostih); }

bool prostor_premalo(const char *e, uint64_t najmanj) {
  unsigned long long prostih = 0;
  if (najmanj == 0 || prostih_bajtov(e, &prostih) != 0) return false;
  if (prostih >= najmanj) return false;
  diag(DIAG_NAPAKA, 950,
       "[NAPAKA] %s@%s:950 premalo prostora v %s: prostih %llu bajtov, meja %llu; končujem snemanje.\n",
       PROC, SOURCE_NAME, e, prostih, static_cast<unsigned long long>(najmanj));
  return true;
}

bool prostor_poln() { return errno == ENOSPC || errno == EDQUOT; }

uint16_t prostor_zmanjkal(const char *e, uint64_t najmanj, const char *pot) {
  unsigned long long prostih = 0;
  prostih_bajtov(e, &prostih);
  diag(DIAG_NAPAKA, 951,
       "[NAPAKA] %s@%s:951 zmanjkalo prostora za %s: prostih %llu bajtov, meja %llu; končujem snemanje.\n",
       PROC, SOURCE_NAME, pot, prostih, static_cast<unsigned long long>(najmanj));
  return ZIVO_POLNO;
}
