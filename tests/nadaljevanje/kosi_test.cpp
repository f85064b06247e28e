// The playlist read back into the chunks kept, its whole replace when a
// chunk goes in front of or between listed ones, and the clean-up of what a
// crash left in the directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/hls.h"
#include "cli/kosi.h"
#include "cli/nacrt.h"
#include "mapa.h"

namespace {

// Files that the code writes are compared with this text byte for byte, so it has to match the
// version it writes. Reading is less strict and takes the header of 0.0.3 as well.
const std::string GLAVA = "# generirano z snemko 0.0.4\n";

std::vector<uint32_t> stevilke(const kosi &k) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < k.n; i++) out.push_back(k.v[i].stevilka);
  return out;
}

// The extension given here decides which names the list reads and writes; an empty one stands for
// chunks without any.
struct Seznam {
  kosi k;
  explicit Seznam(const char *koncnica = ".ts") { kosi_zacni(&k, koncnica); }
  ~Seznam() { kosi_koncaj(&k); }
};

TEST(Kosi, PlaylistTextReadBack) {
  using V = std::vector<uint32_t>;
  const struct {
    const char *what;
    std::string text;
    int rezultat;
    V kosi;
    unsigned vrstica;
    // Set when the last line lacks its line feed. "8-10" looks like the start of "8-101.ts", so it
    // is dropped and chunk 7 stays; this is no damage.
    bool odrezana;
  } cases[] = {
      {"header and three lines", GLAVA + "7-100.ts\n8-101.ts\n10-105.ts\n", KOSI_OK, {7, 8, 10}, 0, false},
      {"only the header", GLAVA, KOSI_OK, {}, 0, false},
      {"an older version's header", "# generirano z snemko 0.0.3\n5-1.ts\n", KOSI_OK, {5}, 0, false},
      {"the last line cut in its writing", GLAVA + "7-100.ts\n8-10", KOSI_OK, {7}, 0, true},
      {"no header", "7-100.ts\n", KOSI_POSKODOVAN, {}, 1, false},
      {"a header cut short", "# generirano", KOSI_POSKODOVAN, {}, 1, false},
      {"out of order", GLAVA + "8-100.ts\n7-101.ts\n", KOSI_POSKODOVAN, {}, 3, false},
      {"a chunk twice", GLAVA + "8-100.ts\n8-101.ts\n", KOSI_POSKODOVAN, {}, 3, false},
      {"another extension", GLAVA + "8-100.mp4\n", KOSI_POSKODOVAN, {}, 2, false},
      {"an empty line", GLAVA + "8-100.ts\n\n9-101.ts\n", KOSI_POSKODOVAN, {}, 3, false},
      {"a number past 32 bits", GLAVA + "4294967296-1.ts\n", KOSI_POSKODOVAN, {}, 2, false},
      {"a directory in the name", GLAVA + "x/8-100.ts\n", KOSI_POSKODOVAN, {}, 2, false},
      {"carriage returns", GLAVA + "8-100.ts\r\n", KOSI_POSKODOVAN, {}, 2, false},
  };
  for (const auto &c : cases) {
    Seznam s;
    kosi_branje b;
    EXPECT_EQ(kosi_razcleni(c.text.data(), c.text.size(), &s.k, &b), c.rezultat) << c.what;
    // The list is compared only after a success; a refusal promises nothing here about what it
    // holds.
    if (c.rezultat == KOSI_OK) {
      EXPECT_EQ(stevilke(s.k), c.kosi) << c.what;
    }
    EXPECT_EQ(b.vrstica, c.vrstica) << c.what;
    EXPECT_EQ(b.odrezana, c.odrezana) << c.what;
  }
}

TEST(Kosi, ListedChunksWhoseFileIsGoneAreDropped) {
  Mapa m;
  // Three chunks are listed but only 7 and 9 get a file, so 8 is dropped and manjka becomes 1.
  m.zapisi(KOSI_SEZNAM, GLAVA + "7-100.ts\n8-101.ts\n9-102.ts\n");
  m.zapisi("7-100.ts", "kos");
  m.zapisi("9-102.ts", "kos");
  Seznam s;
  kosi_branje b;
  ASSERT_EQ(kosi_beri(m.pot.c_str(), &s.k, &b), KOSI_OK);
  EXPECT_EQ(stevilke(s.k), (std::vector<uint32_t>{7, 9}));
  // The time must move along with its chunk: 9 now stands at index 1 and still has 102.
  EXPECT_EQ(s.k.v[1].cas, 102u);
  EXPECT_EQ(b.manjka, 1u);
  Seznam t;
  Mapa prazna;
  // No playlist at all is an answer of its own, apart from a damaged one.
  EXPECT_EQ(kosi_beri(prazna.pot.c_str(), &t.k, &b), KOSI_NI);
}

// kosi_vmes tells whether a chunk would go before a listed one, which calls for the whole playlist
// to be replaced. kosi_dodaj gives the index where the chunk went, or -1 for a number already
// listed, even with another time.
TEST(Kosi, ChunksGoInTheirPlaceOnceEach) {
  Seznam s;
  EXPECT_FALSE(kosi_vmes(&s.k, 5));
  EXPECT_EQ(kosi_dodaj(&s.k, 10, 1), 0);
  EXPECT_FALSE(kosi_vmes(&s.k, 11)) << "behind the last: a line added";
  EXPECT_EQ(kosi_dodaj(&s.k, 11, 2), 1);
  EXPECT_TRUE(kosi_vmes(&s.k, 3)) << "in front";
  EXPECT_EQ(kosi_dodaj(&s.k, 3, 3), 0);
  EXPECT_EQ(kosi_dodaj(&s.k, 11, 4), -1) << "listed already";
  // More than the first allocation holds, each in front of the others.
  for (uint32_t i = 2; i-- > 0;) EXPECT_GE(kosi_dodaj(&s.k, i, 5), 0);
  // Counting from 1000 down to 101 puts 900 chunks in, each right behind 11 and in front of those
  // added before it, so entries are moved at every step but the first.
  for (uint32_t i = 1000; i > 100; i--) EXPECT_GE(kosi_dodaj(&s.k, i, 6), 0);
  ASSERT_EQ(s.k.n, 3u + 2u + 900u);
  for (size_t i = 1; i < s.k.n; i++) EXPECT_LT(s.k.v[i - 1].stevilka, s.k.v[i].stevilka);
  // The order starts 0, 1, 3, 10, 11, which puts 11 at index 4.
  EXPECT_EQ(kosi_najdi(&s.k, 11), 4);
  EXPECT_EQ(kosi_najdi(&s.k, 12), -1);
}

TEST(Kosi, PlaylistReplacedWhole) {
  Mapa m;
  m.zapisi(KOSI_SEZNAM, GLAVA + "9-200.ts\n");
  Seznam s;
  kosi_dodaj(&s.k, 9, 200);
  kosi_dodaj(&s.k, 12, 203);
  // Added last but lowest in number, so it must be written first.
  kosi_dodaj(&s.k, 7, 204);
  ASSERT_EQ(kosi_zapisi(m.pot.c_str(), &s.k), KOSI_OK);
  EXPECT_EQ(m.beri(KOSI_SEZNAM), GLAVA + "7-204.ts\n9-200.ts\n12-203.ts\n");
  // The new file has taken the playlist's name and left nothing beside it.
  EXPECT_EQ(m.imena(), std::set<std::string>{KOSI_SEZNAM});
  Seznam brez("");
  kosi_dodaj(&brez.k, 1, 2);
  ASSERT_EQ(kosi_zapisi(m.pot.c_str(), &brez.k), KOSI_OK);
  EXPECT_EQ(m.beri(KOSI_SEZNAM), GLAVA + "1-2\n") << "chunks without extension";
  // A directory under the new file's name keeps that file from being created. The failure comes
  // before the old playlist is touched.
  std::filesystem::create_directory(m.v(std::string(KOSI_SEZNAM) + ".nov"));
  EXPECT_EQ(kosi_zapisi(m.pot.c_str(), &s.k), KOSI_NE_USTVARIM);
  EXPECT_EQ(m.beri(KOSI_SEZNAM), GLAVA + "1-2\n") << "the old playlist stays";
}

TEST(Kosi, CleanUpRemovesTheAttemptsCutShort) {
  Mapa m;
  for (const char *ime : {"7-100.ts", "8-101.ts", "8-150.ts", "9-102.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
                          KOSI_SEZNAM, NACRT_IME, HLS_IME, "seznam_predvajanja.m3u8.nov",
                          "snemko_nacrt.txt.nov", "posnetek.m3u8.nov", "drugo.txt.nov"})
    m.zapisi(ime, "x");
  Seznam s;
  kosi_dodaj(&s.k, 7, 100);
  kosi_dodaj(&s.k, 8, 101);
  unsigned odstranjenih = 0;
  // A recording's first run finds no attempts of its own: only the new files.
  ASSERT_EQ(kosi_pocisti(m.pot.c_str(), &s.k, false, &odstranjenih), 0);
  // The three are the ".nov" files of the playlist, the plan and the HLS playlist. "drugo.txt.nov"
  // belongs to none of them and stays.
  EXPECT_EQ(odstranjenih, 3u);
  EXPECT_TRUE(m.ima("9-102.ts"));
  ASSERT_EQ(kosi_pocisti(m.pot.c_str(), &s.k, true, &odstranjenih), 0);
  // The count starts anew with the call. These two are 8-150.ts, whose number is listed with
  // another time, and 9-102.ts, not listed at all. Names with another extension or a prefix are
  // not taken for chunks.
  EXPECT_EQ(odstranjenih, 2u);
  EXPECT_EQ(m.imena(), (std::set<std::string>{"7-100.ts", "8-101.ts", "12-1.mp4", "drugo.txt", "x7-100.ts",
                                              KOSI_SEZNAM, NACRT_IME, HLS_IME, "drugo.txt.nov"}));
}

}  // namespace
