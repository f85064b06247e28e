#include "transport/sluzba.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A socket of the test's own that stands in for the service manager's: a
// path in a fresh directory, or an abstract name.
struct upravitelj {
  int fd;
  std::string ime;   // what NOTIFY_SOCKET says
  std::string mapa;  // the directory of a path, "" for an abstract name
};

void odpri(upravitelj *u, bool abstraktno) {
  u->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(u->fd, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  socklen_t n;
  if (abstraktno) {
    u->ime = "@snemko-sluzba-" + std::to_string(getpid());
    u->mapa.clear();
    memcpy(a.sun_path + 1, u->ime.c_str() + 1, u->ime.size() - 1);
    n = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + u->ime.size());
  } else {
    char predloga[] = "/tmp/snemko-sluzba-XXXXXX";
    ASSERT_NE(mkdtemp(predloga), nullptr);
    u->mapa = predloga;
    u->ime = u->mapa + "/notify";
    memcpy(a.sun_path, u->ime.c_str(), u->ime.size() + 1);
    n = sizeof(a);
  }
  ASSERT_EQ(bind(u->fd, reinterpret_cast<sockaddr *>(&a), n), 0) << strerror(errno);
}

void zapri(upravitelj *u) {
  close(u->fd);
  if (!u->mapa.empty()) {
    unlink(u->ime.c_str());
    rmdir(u->mapa.c_str());
  }
}

// The datagrams that came, waiting at most ms for the first.
std::vector<std::string> prispelo(const upravitelj *u, int ms = 200) {
  std::vector<std::string> out;
  pollfd p = {u->fd, POLLIN, 0};
  while (poll(&p, 1, out.empty() ? ms : 0) > 0) {
    char buf[1024];
    const ssize_t n = recv(u->fd, buf, sizeof(buf), 0);
    if (n < 0) break;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  return out;
}

// The manager's variables for one case; null unsets one.
void okolje(const char *socket, const char *usec, const char *pid) {
  const char *imena[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};
  const char *vrednosti[] = {socket, usec, pid};
  for (size_t k = 0; k < 3; k++) {
    if (vrednosti[k] == nullptr) {
      unsetenv(imena[k]);
    } else {
      setenv(imena[k], vrednosti[k], 1);
    }
  }
}

class Sluzba : public ::testing::Test {
 protected:
  void TearDown() override {
    sluzba_zapri();
    okolje(nullptr, nullptr, nullptr);
  }
};

TEST_F(Sluzba, SpeaksOnlyToASocketTheManagerNames) {
  for (const bool abstraktno : {false, true}) {
    SCOPED_TRACE(abstraktno ? "abstract" : "path");
    upravitelj u;
    odpri(&u, abstraktno);
    okolje(u.ime.c_str(), nullptr, nullptr);
    EXPECT_TRUE(sluzba_odpri());
    EXPECT_TRUE(sluzba_poslusa());
    sluzba_pripravljen("snemam slo1\nin ne več");
    sluzba_stanje("zadnji kos 5");
    sluzba_ustavljam();
    EXPECT_EQ(prispelo(&u), (std::vector<std::string>{"READY=1\nSTATUS=snemam slo1", "STATUS=zadnji kos 5",
                                                      "STOPPING=1"}));
    sluzba_zapri();
    zapri(&u);
  }
  // A name that is no absolute path nor an abstract name, or none: nothing
  // is opened, and every procedure does nothing.
  const std::string dolgo = "/" + std::string(200, 'x');
  for (const char *ime : {static_cast<const char *>(nullptr), "", "@", "relativno/notify", dolgo.c_str()}) {
    SCOPED_TRACE(ime == nullptr ? "(unset)" : ime);
    okolje(ime, "1000000", nullptr);
    EXPECT_FALSE(sluzba_odpri());
    EXPECT_FALSE(sluzba_poslusa());
    EXPECT_EQ(sluzba_korak_ns(), UINT64_MAX);
    sluzba_zivim();
    sluzba_pripravljen("x");
    sluzba_zapri();
  }
}

TEST_F(Sluzba, TheWatchdogIsThisProcesssWhenItsVariablesSaySo) {
  upravitelj u;
  odpri(&u, false);
  const std::string jaz = std::to_string(getpid());
  const std::string drug = std::to_string(getpid() + 1);
  struct primer {
    const char *usec;
    const char *pid;
    uint64_t korak;  // the step expected
  };
  const primer primeri[] = {
      {"2000000", nullptr, 500000000ull},
      {"2000000", jaz.c_str(), 500000000ull},
      {"2000000", drug.c_str(), UINT64_MAX},
      {"2000000", "x", UINT64_MAX},
      {"0", nullptr, UINT64_MAX},
      {"-5", nullptr, UINT64_MAX},
      {"12x", nullptr, UINT64_MAX},
      {"99999999999999999999", nullptr, UINT64_MAX},
      {nullptr, nullptr, UINT64_MAX},
  };
  for (const primer &p : primeri) {
    SCOPED_TRACE(std::string(p.usec ? p.usec : "(unset)") + " " + (p.pid ? p.pid : "(unset)"));
    okolje(u.ime.c_str(), p.usec, p.pid);
    ASSERT_TRUE(sluzba_odpri());
    EXPECT_EQ(sluzba_korak_ns(), p.korak);
    sluzba_zivim();
    const std::vector<std::string> pingi = prispelo(&u, 50);
    EXPECT_EQ(pingi.size(), p.korak == UINT64_MAX ? 0u : 1u);
    sluzba_zapri();
  }
  zapri(&u);
}

TEST_F(Sluzba, PingsComeFromTheMainThreadAtMostOnceAStep) {
  upravitelj u;
  odpri(&u, false);
  okolje(u.ime.c_str(), "400000", nullptr);  // a step of 100 ms
  ASSERT_TRUE(sluzba_odpri());
  // Before readiness a ping also extends the start's limit by the interval.
  sluzba_zivim();
  sluzba_zivim();
  EXPECT_EQ(prispelo(&u), (std::vector<std::string>{"WATCHDOG=1\nEXTEND_TIMEOUT_USEC=400000"}));
  sluzba_pripravljen("pripravljen");
  ASSERT_EQ(prispelo(&u).size(), 1u);
  // Another thread's ping is dropped even once a step has passed.
  usleep(120000);
  std::thread([] { sluzba_zivim(); }).join();
  EXPECT_TRUE(prispelo(&u, 50).empty());
  sluzba_zivim();
  EXPECT_EQ(prispelo(&u), (std::vector<std::string>{"WATCHDOG=1"}));
  // A sleep of a second pings at least every step all through it.
  sluzba_spi(1);
  const std::vector<std::string> med = prispelo(&u);
  EXPECT_GE(med.size(), 8u);
  for (const std::string &m : med) EXPECT_EQ(m, "WATCHDOG=1");
  zapri(&u);
}

}  // namespace
