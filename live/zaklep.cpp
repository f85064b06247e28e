// The directory lock of a live recording: flock on a descriptor of the
// directory, taken once at the start and let go at the end.
#include "live/zaklep.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "live/porocila.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

}  // namespace

uint16_t zaklep_vzemi(const char *e, int *fd) {
  // A directory that cannot be opened holds nothing to guard: the run goes
  // on and meets the failure where it writes its first file.
  *fd = open(e, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) return 0;
  int r = 0;
  do {
    r = flock(*fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  const int napaka = errno;
  close(*fd);
  *fd = -1;
  if (napaka != EWOULDBLOCK) return 0;  // a file system without locks: as before
  diag(DIAG_NAPAKA, 1140,
       "[NAPAKA] %s@%s:1140 v direktorij %s že snema drug zagon programa: dva zagona v en direktorij bi si "
       "kose prepisovala; počakajte, da konča, ali izberite drug direktorij.\n",
       PROC, SOURCE_NAME, e);
  return ZIVO_DATOTEKA;
}

void zaklep_spusti(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}
