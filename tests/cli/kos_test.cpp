// One try at a chunk against a scripted server: the chunk file is made only
// for an answer that a loop may keep, named for the moment the request went
// out, and holds the body; an answer that is not kept leaves nothing behind.
#include "cli/kos.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "../unit/scripted_server.h"
#include "imenik.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The names of the files in directory e.
std::vector<std::string> datoteke(const std::string &e) {
  std::vector<std::string> imena;
  DIR *d = opendir(e.c_str());
  if (d == nullptr) return imena;
  for (const dirent *v = readdir(d); v != nullptr; v = readdir(d)) {
    const std::string ime = v->d_name;
    if (ime != "." && ime != "..") imena.push_back(ime);
  }
  closedir(d);
  return imena;
}

struct kos_primer {
  const char *kaj;
  const char *odgovor;
  int32_t odziv;       // the try's HTTP result
  const char *telo;    // the chunk file's bytes, or null: no file
};

const kos_primer primeri[] = {
    {"a success: the file holds the body", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nchunk", 200, "chunk"},
    {"not there yet: no file made", "HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!", 404, nullptr},
    {"unavailable: no file made", "HTTP/1.0 503 Busy\r\n\r\nlater", 503, nullptr},
    // The future loop reads the code in 16 bits, as the status it becomes,
    // and keeps this one: its file is there to keep.
    {"a code that is 200 in 16 bits", "HTTP/1.0 65736 Odd\r\n\r\nchunk", 65736, "chunk"},
    // Cut short: the file stays marked for the caller, who drops it.
    {"a success cut short", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nchu", HTTP_BODY_FAIL, "chu"},
};

TEST(Kos, FileMadeOnlyForAnAnswerToKeep) {
  for (const kos_primer &p : primeri) {
    SCOPED_TRACE(p.kaj);
    const std::string e = imenik_nov();
    scripted_server server;
    ASSERT_TRUE(scripted_server_start(&server, {READ_REQUEST, {{0, p.odgovor}}, END_CLOSE}));
    std::string vzorec = "http://127.0.0.1:" + std::to_string(server.port) + "/c_%u.ts";
    rtv_zivo_meta z{};
    z.kos_format = vzorec.data();
    snemanje s{};
    s.z = &z;
    s.e = e.c_str();
    snprintf(s.koncnica, sizeof(s.koncnica), ".ts");
    char pot[FN_SIZE], fn[FN_SIZE];
    ponavljanje tries{};
    kos_okolje o = {0, pot, fn, nullptr, false, &tries, nullptr, 0};
    int32_t odziv = 0;
    const unsigned long prej = static_cast<unsigned long>(time(nullptr));
    CaptureStderr();
    EXPECT_EQ(kos_dobi(&s, 7, &o, &odziv), 0);
    GetCapturedStderr();
    const unsigned long potem = static_cast<unsigned long>(time(nullptr));
    scripted_server_stop(&server);
    EXPECT_EQ(odziv, p.odziv);
    EXPECT_EQ(server.request.rfind("GET /c_7.ts HTTP/1.0\r\n", 0), 0U);
    const std::vector<std::string> imena = datoteke(e);
    if (p.telo == nullptr) {
      EXPECT_TRUE(imena.empty());
      EXPECT_EQ(o.bajtov, 0U);
      continue;
    }
    ASSERT_EQ(imena.size(), 1U);
    unsigned kos = 0;
    unsigned long cas = 0;
    char konec[8] = "";
    ASSERT_EQ(sscanf(imena[0].c_str(), "%u-%lu%7s", &kos, &cas, konec), 3);
    EXPECT_EQ(kos, 7U);
    EXPECT_GE(cas, prej);
    EXPECT_LE(cas, potem);
    EXPECT_STREQ(konec, ".ts");
    EXPECT_EQ(e + "/" + imena[0], pot);
    EXPECT_EQ(datoteka_beri(pot), p.telo);
    EXPECT_EQ(o.bajtov, strlen(p.telo));
  }
}

}  // namespace
