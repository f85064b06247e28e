// The playlist read back into the chunks kept, its whole replace when a
// chunk goes in front of or between listed ones, and the clean-up of what a
// crash left in the directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/hls.h"
#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/nacrt.h"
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
    EXPECT_EQ(obdrzani_razcleni(c.text.data(), c.text.size(), &s.k, &b), c.rezultat) << c.what;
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
  ASSERT_EQ(obdrzani_beri(m.pot.c_str(), &s.k, &b), OBDRZANI_OK);
  EXPECT_EQ(stevilke(s.k), (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(s.k.v[1].cas, 102u);
  EXPECT_EQ(b.manjka, 1u);
  Seznam t;
  Mapa prazna;
  EXPECT_EQ(obdrzani_beri(prazna.pot.c_str(), &t.k, &b), OBDRZANI_NI);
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

TEST(Kosi, CleanUpRemovesTheAttemptsCutShort) {
  Mapa m;
  for (const char *ime : {"7-100.ts", "8-101.ts", "8-150.ts", "9-102.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
                          SEZNAM_IME, NACRT_IME, HLS_IME, "seznam_predvajanja.m3u8.nov",
                          "snemko_nacrt.txt.nov", "posnetek.m3u8.nov", "drugo.txt.nov"})
    m.zapisi(ime, "x");
  Seznam s;
  obdrzani_dodaj(&s.k, 7, 100);
  obdrzani_dodaj(&s.k, 8, 101);
  unsigned odstranjenih = 0;
  // A recording's first run finds no attempts of its own: only the new files.
  ASSERT_EQ(obdrzani_pocisti(m.pot.c_str(), &s.k, false, &odstranjenih), 0);
  EXPECT_EQ(odstranjenih, 3u);
  EXPECT_TRUE(m.ima("9-102.ts"));
  ASSERT_EQ(obdrzani_pocisti(m.pot.c_str(), &s.k, true, &odstranjenih), 0);
  EXPECT_EQ(odstranjenih, 2u);
  EXPECT_EQ(m.imena(), (std::set<std::string>{"7-100.ts", "8-101.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
                                              SEZNAM_IME, NACRT_IME, HLS_IME, "drugo.txt.nov"}));
}

}  // namespace
