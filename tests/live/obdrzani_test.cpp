// The playlist read back into the chunks kept, its whole replace when a
// chunk goes in front of or between listed ones, and the clean-up of what a
// crash left in the directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "live/hls.h"
#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/nacrt.h"
#include "live/ostanki.h"
#include "mapa.h"
#include "snemko_config.h"

namespace {

const std::string GLAVA = "# generirano z " SNEMKO_VERSION "\n";

std::vector<uint32_t> stevilke(const obdrzani &k) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < k.n; i++) out.push_back(k.v[i].stevilka);
  return out;
}

struct Seznam {
  obdrzani k;
  explicit Seznam(const char *koncnica = ".ts") { obdrzani_zacni(&k, koncnica); }
  ~Seznam() { obdrzani_koncaj(&k); }
};

TEST(Kosi, PlaylistTextReadBack) {
  using V = std::vector<uint32_t>;
  const struct {
    const char *what;
    std::string text;
    int rezultat;
    V kosi;
    unsigned vrstica;
    bool odrezana;
  } cases[] = {
      {"header and three lines", GLAVA + "7-100.ts\n8-101.ts\n10-105.ts\n", OBDRZANI_OK, {7, 8, 10}, 0, false},
      {"only the header", GLAVA, OBDRZANI_OK, {}, 0, false},
      {"an older version's header", "# generirano z snemko 0.0.3\n5-1.ts\n", OBDRZANI_OK, {5}, 0, false},
      {"the last line cut in its writing", GLAVA + "7-100.ts\n8-10", OBDRZANI_OK, {7}, 0, true},
      {"the last line lacking only its line feed", GLAVA + "7-100.ts\n8-101.ts", OBDRZANI_OK, {7, 8}, 0, true},
      {"a leading zero reads back as another name", GLAVA + "07-100.ts\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"a leading zero in the time", GLAVA + "7-0100.ts\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"a time that wraps past 64 bits",
       GLAVA + "7-18446744073709551616.ts\n",
       OBDRZANI_POSKODOVAN,
       {},
       2,
       false},
      {"a chunk below the plan", GLAVA + "7-100.ts\n2-101.ts\n", OBDRZANI_POSKODOVAN, {}, 3, false},
      {"a chunk above the plan", GLAVA + "1001-100.ts\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"no header", "7-100.ts\n", OBDRZANI_POSKODOVAN, {}, 1, false},
      {"a header cut short", "# generirano", OBDRZANI_POSKODOVAN, {}, 1, false},
      {"out of order", GLAVA + "8-100.ts\n7-101.ts\n", OBDRZANI_POSKODOVAN, {}, 3, false},
      {"a chunk twice", GLAVA + "8-100.ts\n8-101.ts\n", OBDRZANI_POSKODOVAN, {}, 3, false},
      {"another extension", GLAVA + "8-100.mp4\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"an empty line", GLAVA + "8-100.ts\n\n9-101.ts\n", OBDRZANI_POSKODOVAN, {}, 3, false},
      {"a number past 32 bits", GLAVA + "4294967296-1.ts\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"a directory in the name", GLAVA + "x/8-100.ts\n", OBDRZANI_POSKODOVAN, {}, 2, false},
      {"carriage returns", GLAVA + "8-100.ts\r\n", OBDRZANI_POSKODOVAN, {}, 2, false},
  };
  for (const auto &c : cases) {
    Seznam s;
    obdrzani_branje b;
    // The plan: chunks 5 to 1000.
    EXPECT_EQ(obdrzani_razcleni(c.text.data(), c.text.size(), 5, 1000, &s.k, &b), c.rezultat) << c.what;
    if (c.rezultat == OBDRZANI_OK) {
      EXPECT_EQ(stevilke(s.k), c.kosi) << c.what;
    }
    EXPECT_EQ(b.vrstica, c.vrstica) << c.what;
    EXPECT_EQ(b.odrezana, c.odrezana) << c.what;
  }
}

TEST(Kosi, ListedChunksWhoseFileIsGoneAreDropped) {
  Mapa m;
  m.zapisi(SEZNAM_IME, GLAVA + "7-100.ts\n8-101.ts\n9-102.ts\n");
  m.zapisi("7-100.ts", "kos");
  m.zapisi("9-102.ts", "kos");
  Seznam s;
  obdrzani_branje b;
  ASSERT_EQ(obdrzani_beri(m.pot.c_str(), 0, 100, &s.k, &b), OBDRZANI_OK);
  EXPECT_EQ(stevilke(s.k), (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(s.k.v[1].cas, 102u);
  EXPECT_EQ(b.manjka, 1u);
  Seznam t;
  Mapa prazna;
  EXPECT_EQ(obdrzani_beri(prazna.pot.c_str(), 0, 100, &t.k, &b), OBDRZANI_NI);
}

// A listed name that is a link, a directory or a FIFO is no chunk on disk.
TEST(Kosi, ListedChunksThatAreNoRegularFileAreDropped) {
  Mapa m;
  m.zapisi(SEZNAM_IME, GLAVA + "7-100.ts\n8-101.ts\n9-102.ts\n10-103.ts\n");
  m.zapisi("cilj", "kos");
  ASSERT_EQ(symlink("cilj", m.v("7-100.ts").c_str()), 0);
  std::filesystem::create_directory(m.v("8-101.ts"));
  ASSERT_EQ(mkfifo(m.v("9-102.ts").c_str(), 0600), 0);
  m.zapisi("10-103.ts", "kos");
  Seznam s;
  obdrzani_branje b;
  ASSERT_EQ(obdrzani_beri(m.pot.c_str(), 0, 100, &s.k, &b), OBDRZANI_OK);
  EXPECT_EQ(stevilke(s.k), (std::vector<uint32_t>{10}));
  EXPECT_EQ(b.manjka, 3u);
}

// Only a regular file within the bound is read: a FIFO neither blocks nor
// is read, a link is not followed, a file longer than the bound is not read.
TEST(Kosi, OnlyARegularFileWithinTheBoundIsRead) {
  Mapa m;
  m.zapisi("seznam", GLAVA);
  ASSERT_EQ(mkfifo(m.v("cev").c_str(), 0600), 0);
  ASSERT_EQ(symlink("seznam", m.v("povezava").c_str()), 0);
  std::filesystem::create_directory(m.v("mapa"));
  const struct {
    const char *ime;
    size_t najvec;
    int rezultat;
  } cases[] = {
      {"seznam", GLAVA.size(), OBDRZANI_OK}, {"seznam", GLAVA.size() - 1, OBDRZANI_PREVELIKA},
      {"cev", 1000, OBDRZANI_NI_DATOTEKA},   {"povezava", 1000, OBDRZANI_NI_DATOTEKA},
      {"mapa", 1000, OBDRZANI_NI_DATOTEKA},  {"ni", 1000, OBDRZANI_NI},
  };
  for (const auto &c : cases) {
    char *besedilo = nullptr;
    size_t n = 0;
    EXPECT_EQ(obdrzani_datoteka_beri(m.v(c.ime).c_str(), c.najvec, &besedilo, &n), c.rezultat) << c.ime;
    if (c.rezultat == OBDRZANI_OK) {
      EXPECT_EQ(std::string(besedilo, n), GLAVA);
    }
    free(besedilo);
  }
  Seznam s;
  // The bound grows with the plan, and does not wrap for the largest.
  EXPECT_LT(obdrzani_najvec(&s.k, 10, 19, 0), obdrzani_najvec(&s.k, 10, 20, 0));
  EXPECT_GE(obdrzani_najvec(&s.k, 0, 4294967295, 0), size_t{4294967296});
}

TEST(Kosi, ChunksGoInTheirPlaceOnceEach) {
  Seznam s;
  EXPECT_FALSE(obdrzani_vmes(&s.k, 5));
  EXPECT_EQ(obdrzani_dodaj(&s.k, 10, 1), 0);
  EXPECT_FALSE(obdrzani_vmes(&s.k, 11)) << "behind the last: a line added";
  EXPECT_EQ(obdrzani_dodaj(&s.k, 11, 2), 1);
  EXPECT_TRUE(obdrzani_vmes(&s.k, 3)) << "in front";
  EXPECT_EQ(obdrzani_dodaj(&s.k, 3, 3), 0);
  EXPECT_EQ(obdrzani_dodaj(&s.k, 11, 4), -1) << "listed already";
  // More than the first allocation holds, each in front of the others.
  for (uint32_t i = 2; i-- > 0;) EXPECT_GE(obdrzani_dodaj(&s.k, i, 5), 0);
  for (uint32_t i = 1000; i > 100; i--) EXPECT_GE(obdrzani_dodaj(&s.k, i, 6), 0);
  ASSERT_EQ(s.k.n, 3u + 2u + 900u);
  for (size_t i = 1; i < s.k.n; i++) EXPECT_LT(s.k.v[i - 1].stevilka, s.k.v[i].stevilka);
  EXPECT_EQ(obdrzani_najdi(&s.k, 11), 4);
  EXPECT_EQ(obdrzani_najdi(&s.k, 12), -1);
}

TEST(Kosi, PlaylistReplacedWhole) {
  Mapa m;
  m.zapisi(SEZNAM_IME, GLAVA + "9-200.ts\n");
  Seznam s;
  obdrzani_dodaj(&s.k, 9, 200);
  obdrzani_dodaj(&s.k, 12, 203);
  obdrzani_dodaj(&s.k, 7, 204);
  ASSERT_EQ(obdrzani_zapisi(m.pot.c_str(), &s.k), OBDRZANI_OK);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + "7-204.ts\n9-200.ts\n12-203.ts\n");
  EXPECT_EQ(m.imena(), std::set<std::string>{SEZNAM_IME});
  Seznam brez("");
  obdrzani_dodaj(&brez.k, 1, 2);
  ASSERT_EQ(obdrzani_zapisi(m.pot.c_str(), &brez.k), OBDRZANI_OK);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + "1-2\n") << "chunks without extension";
  std::filesystem::create_directory(m.v(std::string(SEZNAM_IME) + ".nov"));
  EXPECT_EQ(obdrzani_zapisi(m.pot.c_str(), &s.k), OBDRZANI_NE_USTVARIM);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + "1-2\n") << "the old playlist stays";
}

// What a crash left: the whole replaces' new files go; an unlisted file of
// a chunk listed whole goes; an unlisted file of a chunk not listed stays
// until its chunk is listed or named gone. No other name is touched: other
// extensions, numbers outside the plan, names that read back differently,
// directories and links named like a chunk.
TEST(Kosi, LeftoversGoOnlyOnceTheirChunkIsWhole) {
  Mapa m;
  for (const char *ime :
       {"7-100.ts", "8-101.ts", "8-150.ts", "9-102.ts", "11-103.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
        "1-2.ts", "2024-12.ts", "09-1.ts", "9-01.ts", SEZNAM_IME, NACRT_IME, HLS_IME,
        "seznam_predvajanja.m3u8.nov", "snemko_nacrt.txt.nov", "posnetek.m3u8.nov", "drugo.txt.nov"})
    m.zapisi(ime, "x");
  std::filesystem::create_directory(m.v("10-5.ts"));
  ASSERT_EQ(symlink("drugo.txt", m.v("7-99.ts").c_str()), 0);
  Seznam s;
  obdrzani_dodaj(&s.k, 7, 100);
  obdrzani_dodaj(&s.k, 8, 101);
  ostanki o = {};
  // The plan: chunks 5 to 20.
  ASSERT_EQ(ostanki_najdi(m.pot.c_str(), &s.k, 5, 20, &o), 0);
  ASSERT_EQ(o.n, 3u);
  EXPECT_EQ(m.imena().size(), 21u) << "finding them changes nothing";
  unsigned odstranjenih = 0;
  ASSERT_EQ(ostanki_pocisti(m.pot.c_str(), &s.k, &o, &odstranjenih), 0);
  EXPECT_EQ(odstranjenih, 4u) << "three new files and 8-150.ts";
  EXPECT_FALSE(m.ima("8-150.ts"));
  EXPECT_TRUE(m.ima("9-102.ts"));
  EXPECT_TRUE(m.ima("11-103.ts"));
  ostanki_obdrzan(m.pot.c_str(), &o, 9, 500);
  EXPECT_FALSE(m.ima("9-102.ts")) << "chunk 9 listed whole now";
  EXPECT_EQ(o.odprtih, 1u);
  ostanki_manjkajo(m.pot.c_str(), &o, 5, 15);
  EXPECT_EQ(o.odprtih, 0u);
  ostanki_sprosti(&o);
  EXPECT_EQ(m.imena(),
            (std::set<std::string>{"7-100.ts", "8-101.ts", "11-103.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
                                   "1-2.ts", "2024-12.ts", "09-1.ts", "9-01.ts", "10-5.ts", "7-99.ts",
                                   SEZNAM_IME, NACRT_IME, HLS_IME, "drugo.txt.nov"}));
  EXPECT_EQ(m.beri("drugo.txt"), "x");
}

}  // namespace
