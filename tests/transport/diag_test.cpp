#include "transport/diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "snemko_config.h"

namespace {

// Standard error into a pipe for the length of one case, and what came.
struct zajeto {
  int pipe_fd[2];
  int prej;
};

void zajemi(zajeto *z) {
  ASSERT_EQ(pipe(z->pipe_fd), 0);
  z->prej = dup(STDERR_FILENO);
  dup2(z->pipe_fd[1], STDERR_FILENO);
  close(z->pipe_fd[1]);
}

std::string konec_zajema(zajeto *z) {
  dup2(z->prej, STDERR_FILENO);
  close(z->prej);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(z->pipe_fd[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(z->pipe_fd[0]);
  return out;
}

TEST(Diag, EscapesControlBytesButLineFeedsAndTabs) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc\n", "abc\n"},
      {"a\tb\n", "a\tb\n"},
      {"a\x1b[2Jb\n", "a\\x1b[2Jb\n"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\r", "\\x7f\\x0d"},
      {"\xc4\x8d", "\xc4\x8d"},  // UTF-8 stays
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    EXPECT_EQ(diag_ubezi(c.in.data(), c.in.size(), buf, sizeof(buf)), c.out.size());
    EXPECT_EQ(std::string(buf), c.out);
  }
  // All of them, line feeds and tabs too, and the length alone (size 0).
  char all[32];
  EXPECT_EQ(diag_ubezi("a\nb\t\x1b", 5, all, sizeof(all), true), 14u);
  EXPECT_STREQ(all, "a\\x0ab\\x09\\x1b");
  EXPECT_EQ(diag_ubezi("a\nb", 3, nullptr, 0, true), 6u);
  // Cut to whole pieces: an escape is never half written.
  char small[4];
  EXPECT_EQ(diag_ubezi("a\x1b", 2, small, sizeof(small)), 5u);
  EXPECT_STREQ(small, "a");
}

TEST(Diag, JobLinesWaitForTheirTurnInTheirOrder) {
  zajeto z;
  zajemi(&z);
  diag_zapisnik prvi, drugi;
  // Two jobs write at once, each on a thread of its own; nothing reaches
  // standard error until each is written out, in the order chosen.
  std::thread a([&] {
    ASSERT_EQ(diag_zapisnik_odpri(&prvi), 0);
    diag(DIAG_INFO, 823, "[INFO] %s@%s:823 prenesel kos %u iz preteklosti\n", "main", SOURCE_NAME, 7u);
    diag(DIAG_TCP, 99, "%s@./tcp:%d read(): server closed connection\n", "read_until", 99);
    diag_zapisnik_odlozi();
  });
  std::thread b([&] {
    ASSERT_EQ(diag_zapisnik_odpri(&drugi), 0);
    diag(DIAG_INFO, 823, "[INFO] %s@%s:823 prenesel kos %u iz preteklosti\n", "main", SOURCE_NAME, 6u);
    diag_zapisnik_odlozi();
  });
  a.join();
  b.join();
  diag(DIAG_INFO, 807, "[INFO] %s@%s:807 zacetek\n", "main", SOURCE_NAME);
  diag_zapisnik_izpisi(&prvi);
  diag_zapisnik_izpisi(&drugi);
  EXPECT_EQ(konec_zajema(&z),
            "[INFO] main@snemko:807 zacetek\n"
            "[INFO] main@snemko:823 prenesel kos 7 iz preteklosti\n"
            "read_until@./tcp:99 read(): server closed connection\n"
            "[INFO] main@snemko:823 prenesel kos 6 iz preteklosti\n");
}

TEST(Diag, DroppedJobLinesAreNeverWritten) {
  zajeto z;
  zajemi(&z);
  diag_zapisnik j;
  ASSERT_EQ(diag_zapisnik_odpri(&j), 0);
  diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", "main", SOURCE_NAME);
  diag_zapisnik_zavrzi(&j);
  // The thread writes to standard error again.
  diag(DIAG_GOLO, 0, "naprej\n");
  EXPECT_EQ(konec_zajema(&z), "naprej\n");
}

TEST(Diag, QuietDropsTracesRemarksAndChunksLinesOnly) {
  zajeto z;
  zajemi(&z);
  diag_tiho(true);
  EXPECT_TRUE(diag_je_tiho());
  diag(DIAG_HROSC, 292, "[HROSC] %s@%s:292 Povezan na strežnik.\n", "http_get", SOURCE_NAME);
  diag(DIAG_TCP, 0, "resolved to  %s.\n", "127.0.0.1");
  diag(DIAG_KOS, 872, "[INFO] %s@%s:872 prenesel kos %u iz prihodnosti\n", "main", SOURCE_NAME, 5u);
  diag(DIAG_OPOZORILO, 346, "[OPOZORILO] %s@%s:346 TCP povezave ni uspelo prekiniti\n", "http_get",
       SOURCE_NAME);
  diag(DIAG_INFO, 807, "[INFO] %s@%s:807 končal preteklost\n", "main", SOURCE_NAME);
  diag(DIAG_TCP_NAPAKA, 0, "connect: %s\n", "Connection refused");
  diag_tiho(false);
  EXPECT_FALSE(diag_je_tiho());
  // Out of quiet mode a chunk's line is a progress line like any other.
  diag(DIAG_KOS, 872, "[INFO] %s@%s:872 prenesel kos %u iz prihodnosti\n", "main", SOURCE_NAME, 6u);
  EXPECT_EQ(konec_zajema(&z),
            "[OPOZORILO] http_get@snemko:346 TCP povezave ni uspelo prekiniti\n"
            "[INFO] main@snemko:807 končal preteklost\n"
            "connect: Connection refused\n"
            "[INFO] main@snemko:872 prenesel kos 6 iz prihodnosti\n");
}

// The status line within a terminal's width: no count is ever cut. The
// account before the figures loses its first pieces whole (a file's name,
// one piece, is shortened from its middle), the figures stay whole; when
// not even they fit, they keep their whole pieces.
TEST(Diag, StatusLineFitsTheWidth) {
  const std::string kos = "pret. 12 kosov/120 s, prih. 3 kosov/30 s, kos 123456: ";
  const std::string stevilke = "1.5 MiB / 2.0 MiB (75 %), 1.2 MiB/s, 0:01";
  const struct {
    std::string ime, stevilke;
    size_t sirina;
    std::string vrstica;
  } cases[] = {
      {kos, stevilke, 200, kos + stevilke},
      {kos, stevilke, kos.size() + stevilke.size(), kos + stevilke},
      // An 80-column terminal: the past's count goes whole, the chunk's number stays.
      {kos, stevilke, 79, "\u2026prih. 3 kosov/30 s, kos 123456: " + stevilke},
      {kos, stevilke, 80, "\u2026prih. 3 kosov/30 s, kos 123456: " + stevilke},
      {kos, stevilke, 60, "\u2026kos 123456: " + stevilke},
      {kos, stevilke, stevilke.size() + 13, "\u2026kos 123456: " + stevilke},
      {kos, stevilke, stevilke.size() + 12, stevilke},  // no piece of the account fits
      {kos, stevilke, stevilke.size() + 1, stevilke},
      // The figures alone are too wide: their whole pieces that fit.
      {kos, stevilke, 39, "1.5 MiB / 2.0 MiB (75 %), 1.2 MiB/s"},
      {kos, stevilke, 35, "1.5 MiB / 2.0 MiB (75 %), 1.2 MiB/s"},
      {kos, stevilke, 34, "1.5 MiB / 2.0 MiB (75 %)"},
      {kos, stevilke, 10, "\u2026"},  // a first piece wider than the line
      // The figures of a line alone: whole pieces; characters count, not bytes.
      {"", "pret. 3 od 12 kosov, 1.2 MiB", 24, "pret. 3 od 12 kosov"},
      {"", "pret. 3 od 12 kosov, 1.2 MiB", 18, "\u2026"},
      {"pret. 3 kosov/30 s, prih. 0 kosov/0 s, ", "čakam kos 123 še 5 s", 40,
       "\u2026prih. 0 kosov/0 s, čakam kos 123 še 5 s"},
      {"pret. 3 kosov/30 s, prih. 0 kosov/0 s, ", "čakam kos 123 še 5 s", 30, "čakam kos 123 še 5 s"},
      // A file's name, one piece, keeps its start and its end.
      {"posnetek.mp4: ", stevilke, stevilke.size() + 8, "posn\u20264: " + stevilke},
      {"čččč", "", 4, "čččč"},
      {"ččččč", "", 4, "čč\u2026č"},
      {"", "", 10, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ime + c.stevilke + " in " + std::to_string(c.sirina));
    char buf[1024];
    const size_t n = diag_vrstica_sestavi(c.ime.c_str(), c.stevilke.c_str(), c.sirina, buf, sizeof(buf));
    const std::string vrstica(buf, n);
    EXPECT_EQ(vrstica, c.vrstica);
    EXPECT_LE(diag_stolpci(vrstica.data(), vrstica.size()), c.sirina);
  }
}

}  // namespace
