// The service manager's notifications: the datagrams to NOTIFY_SOCKET and
// the watchdog's pings, on the main thread alone.
#include "transport/sluzba.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "transport/clock.h"

namespace {

constexpr uint64_t NS = 1000000000ull;
constexpr uint64_t NS_NA_US = 1000ull;
constexpr uint64_t BREZ = UINT64_MAX;  // no watchdog: no step
constexpr size_t SPOROCILO = 512;      // the longest notification

// The notifications of the whole run. The main thread opens it and writes
// it; the pings that another thread's waits ask for are dropped.
struct {
  bool odprto;           // the variables were read (whatever they said)
  int fd;                // the datagram socket, -1: the manager does not listen
  sockaddr_un naslov;    // the manager's socket
  socklen_t naslov_n;    // its length (an abstract name has no terminator)
  uint64_t interval_ns;  // the watchdog's interval, 0: none
  uint64_t zadnji_ns;    // the monotonic time of the last ping, 0: none yet
  bool pripravljen;      // READY=1 has gone
  pthread_t glavna;      // the thread that opened it, which alone pings
} stanje = {false, -1, {}, 0, 0, 0, false, {}};

// The manager's socket from NOTIFY_SOCKET into the state: an absolute path,
// or "@" and an abstract name. Whether it is one.
bool naslov_preberi(const char *ime) {
  const size_t n = ime != nullptr ? strlen(ime) : 0;
  if (n < 2 || n >= sizeof(stanje.naslov.sun_path) || (ime[0] != '/' && ime[0] != '@')) return false;
  stanje.naslov = {};
  stanje.naslov.sun_family = AF_UNIX;
  memcpy(stanje.naslov.sun_path, ime, n);
  if (ime[0] == '@') stanje.naslov.sun_path[0] = '\0';
  stanje.naslov_n = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (ime[0] == '/' ? 1 : 0));
  return true;
}

// WATCHDOG_USEC, when it is for this process: a decimal number of
// microseconds from 1, and WATCHDOG_PID absent or this process's id. The
// interval in nanoseconds, or 0.
uint64_t interval_preberi() {
  const char *us = getenv("WATCHDOG_USEC");
  if (us == nullptr || us[0] < '1' || us[0] > '9') return 0;
  const char *pid = getenv("WATCHDOG_PID");
  if (pid != nullptr) {
    char *konec = nullptr;
    errno = 0;
    const unsigned long long p = strtoull(pid, &konec, 10);
    if (errno != 0 || *konec != '\0' || p != static_cast<unsigned long long>(getpid())) return 0;
  }
  char *konec = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(us, &konec, 10);
  if (errno != 0 || *konec != '\0' || v > BREZ / NS_NA_US) return 0;
  return static_cast<uint64_t>(v) * NS_NA_US;
}

// One datagram to the manager; one that cannot go (a full socket, a manager
// gone) is dropped: nothing here may hold the recording up.
void poslji(const char *besedilo, size_t n) {
  if (stanje.fd < 0) return;
  const ssize_t r = sendto(stanje.fd, besedilo, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&stanje.naslov), stanje.naslov_n);
  (void)r;
}

bool glavna_nit() { return pthread_equal(pthread_self(), stanje.glavna) != 0; }

// "NAME=" and the text up to its first line feed, after the lines of glava.
void z_besedilom(const char *glava, const char *ime, const char *besedilo) {
  char buf[SPOROCILO];
  const int n = snprintf(buf, sizeof(buf), "%s%s=%.*s", glava, ime,
                         static_cast<int>(strcspn(besedilo, "\n")), besedilo);
  if (n > 0) poslji(buf, static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1);
}

}  // namespace

bool sluzba_odpri() {
  if (stanje.odprto) return stanje.fd >= 0;
  stanje.odprto = true;
  stanje.glavna = pthread_self();
  if (!naslov_preberi(getenv("NOTIFY_SOCKET"))) return false;
  stanje.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (stanje.fd < 0) return false;
  stanje.interval_ns = interval_preberi();
  return true;
}

bool sluzba_poslusa() { return stanje.fd >= 0; }

void sluzba_zapri() {
  if (stanje.fd >= 0) close(stanje.fd);
  stanje = {false, -1, {}, 0, 0, 0, false, {}};
}

uint64_t sluzba_korak_ns() {
  if (stanje.fd < 0 || stanje.interval_ns == 0) return BREZ;
  const uint64_t korak = stanje.interval_ns / 4;
  return korak > 0 ? korak : 1;
}

void sluzba_pripravljen(const char *besedilo) {
  if (stanje.fd < 0) return;
  z_besedilom("READY=1\n", "STATUS", besedilo);
  stanje.pripravljen = true;
}

void sluzba_stanje(const char *besedilo) {
  if (stanje.fd >= 0) z_besedilom("", "STATUS", besedilo);
}

void sluzba_zivim() {
  const uint64_t korak = sluzba_korak_ns();
  if (korak == BREZ || !glavna_nit()) return;
  const uint64_t zdaj = monotonic_ns();
  if (stanje.zadnji_ns != 0 && zdaj - stanje.zadnji_ns < korak) return;
  stanje.zadnji_ns = zdaj;
  if (stanje.pripravljen) {
    poslji("WATCHDOG=1", sizeof("WATCHDOG=1") - 1);
    return;
  }
  char buf[64];
  const int n = snprintf(buf, sizeof(buf), "WATCHDOG=1\nEXTEND_TIMEOUT_USEC=%llu",
                         static_cast<unsigned long long>(stanje.interval_ns / NS_NA_US));
  if (n > 0 && static_cast<size_t>(n) < sizeof(buf)) poslji(buf, static_cast<size_t>(n));
}

void sluzba_ustavljam() {
  if (stanje.fd >= 0) poslji("STOPPING=1", sizeof("STOPPING=1") - 1);
}

void sluzba_spi_do(uint64_t ob_ns) {
  const uint64_t korak = sluzba_korak_ns();
  for (;;) {
    sluzba_zivim();
    const uint64_t zdaj = monotonic_ns();
    if (zdaj >= ob_ns) return;
    const uint64_t do_ = korak != BREZ && ob_ns - zdaj > korak ? zdaj + korak : ob_ns;
    const struct timespec t = {static_cast<time_t>(do_ / NS), static_cast<long>(do_ % NS)};
    // The end is absolute, so a signal that breaks the sleep leaves less of it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }
}

void sluzba_spi(uint32_t sekund) {
  if (sluzba_korak_ns() == BREZ) {
    sleep(sekund);
    return;
  }
  sluzba_spi_do(monotonic_ns() + static_cast<uint64_t>(sekund) * NS);
}
