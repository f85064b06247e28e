// A small file replaced whole: a new file beside it, synced, renamed over
// it, the directory synced.
#include "live/zamenjava.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "api/records.h"
#include "live/imena.h"

namespace {

constexpr mode_t DATOTEKA_NACIN = 0666;  // as fopen makes a file, less the umask

}  // namespace

int zamenjava_vse_zapisi(int fd, const char *besedilo, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, besedilo, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return -1;
    besedilo += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}

int zamenjava_ustvari(const char *pot, mode_t nacin) {
  return open(pot, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nacin);
}

int zamenjava_ustvari_znova(const char *pot, mode_t nacin) {
  const int fd = zamenjava_ustvari(pot, nacin);
  if (fd >= 0 || errno != EEXIST) return fd;
  // A name of the program's own: what stands there (a file a crash left, a
  // link) goes, and never is what it points at written.
  if (unlink(pot) != 0) return -1;
  return zamenjava_ustvari(pot, nacin);
}

int zamenjava_sinhroniziraj_direktorij(const char *pot) {
  char mapa[FN_SIZE];
  const char *slash = strrchr(pot, '/');
  if (slash == nullptr) {
    snprintf(mapa, sizeof(mapa), ".");
  } else if (slash == pot) {
    snprintf(mapa, sizeof(mapa), "/");
  } else {
    snprintf(mapa, sizeof(mapa), "%.*s", static_cast<int>(slash - pot), pot);
  }
  const int fd = open(mapa, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int r = fsync(fd);
  const int napaka = errno;
  close(fd);
  errno = napaka;
  return r == 0 ? 0 : -1;
}

int zamenjava_koncaj(int fd, const char *nova, const char *pot, bool direktorij) {
  int napaka = 0;
  if (fsync(fd) != 0) {
    napaka = errno;
    close(fd);
  } else if (close(fd) != 0 || rename(nova, pot) != 0) {
    napaka = errno;
  } else {
    return direktorij ? zamenjava_sinhroniziraj_direktorij(pot) : 0;
  }
  unlink(nova);
  errno = napaka;
  return -1;
}

int zamenjava_zapisi_v(const char *pot, const char *nova, const char *besedilo, size_t n, mode_t nacin,
                       bool direktorij) {
  // Made afresh: never a file that stands at the name already, nor through
  // a link planted there.
  const int fd = zamenjava_ustvari(nova, nacin);
  if (fd < 0) return ZAMENJAVA_NE_USTVARIM;
  if (zamenjava_vse_zapisi(fd, besedilo, n) != 0) {
    const int napaka = errno;
    close(fd);
    unlink(nova);
    errno = napaka;
    return ZAMENJAVA_NE_ZAPISEM;
  }
  return zamenjava_koncaj(fd, nova, pot, direktorij) == 0 ? ZAMENJAVA_OK : ZAMENJAVA_NE_ZAPISEM;
}

int zamenjava_zapisi(const char *pot, const char *besedilo, size_t n) {
  char nova[FN_SIZE + sizeof(ZAMENJAVA_PRIPONA)];
  snprintf(nova, sizeof(nova), "%s%s", pot, ZAMENJAVA_PRIPONA);
  // The new file's name is the program's own in a directory that one run
  // holds: a file left there by a crash, or a link, goes first.
  if (unlink(nova) != 0 && errno != ENOENT) return ZAMENJAVA_NE_USTVARIM;
  return zamenjava_zapisi_v(pot, nova, besedilo, n, DATOTEKA_NACIN, true);
}
