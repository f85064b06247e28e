// The chunks kept as ranges of numbers, the playlist read back once as a
// stream, appended to, cut back and replaced with waiting chunks in their
// places, and the clean-up of what a crash left in the directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "live/hls.h"
#include "live/imena.h"
#include "live/obdrzani.h"
#include "live/ostanki.h"
#include "live/nacrt.h"
#include "mapa.h"
#include "snemko_config.h"

namespace {

const std::string GLAVA = "# generirano z " SNEMKO_VERSION "\n";

std::vector<uint32_t> stevilke(const obdrzani &k) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < k.nr; i++) {
    for (uint64_t j = k.r[i].od; j <= k.r[i].do_; j++) out.push_back(static_cast<uint32_t>(j));
  }
  return out;
}

struct Seznam {
  obdrzani k;
  explicit Seznam(const char *koncnica = ".ts") { obdrzani_zacni(&k, koncnica); }
  ~Seznam() { obdrzani_koncaj(&k); }
};

struct Vrsta {
  kos_vrsta q = {};
  ~Vrsta() { kos_vrsta_koncaj(&q); }
  void dodaj(uint32_t stevilka, uint64_t cas, bool v_seznamu = false, const char *trajanje = "") {
    kos_zapis z = {stevilka, cas, "", "", v_seznamu};
    strcpy(z.trajanje, trajanje);
    ASSERT_TRUE(kos_vrsta_rezerviraj(&q));
    kos_vrsta_dodaj(&q, &z);
  }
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
    // The plan: chunks 5 to 1000 (the older version's header case lists 5).
    EXPECT_EQ(obdrzani_razcleni(c.text.data(), c.text.size(), &s.k, &b, 5, 1000), c.rezultat) << c.what;
    if (c.rezultat == OBDRZANI_OK) {
      EXPECT_EQ(stevilke(s.k), c.kosi) << c.what;
    }
    EXPECT_EQ(b.vrstica, c.vrstica) << c.what;
    EXPECT_EQ(b.odrezana, c.odrezana) << c.what;
  }
}

TEST(Kosi, RangesHoldEachChunkOnce) {
  Seznam s;
  // Out of order, joining and splitting runs, and past the first allocation.
  for (uint32_t i : {10u, 12u, 11u, 3u, 5u, 4u, 0u, 4294967295u}) EXPECT_EQ(obdrzani_dodaj(&s.k, i), 0) << i;
  EXPECT_EQ(obdrzani_dodaj(&s.k, 11), 1) << "kept already";
  EXPECT_EQ(s.k.nr, 4u) << "0, 3-5, 10-12, 4294967295";
  EXPECT_EQ(s.k.n, 8u);
  for (uint32_t i = 1000; i < 1200; i += 2) ASSERT_EQ(obdrzani_dodaj(&s.k, i), 0);
  for (uint32_t i = 1001; i < 1200; i += 2) ASSERT_EQ(obdrzani_dodaj(&s.k, i), 0);
  EXPECT_EQ(s.k.nr, 5u) << "the 200 chunks 1000 to 1199 one run again";
  EXPECT_TRUE(obdrzani_ima(&s.k, 1100));
  EXPECT_FALSE(obdrzani_ima(&s.k, 13));
  EXPECT_EQ(obdrzani_zadnji(&s.k), 4294967295);
  // The chunk below i not kept, as the past loop walks down.
  const struct {
    int64_t i, pod;
  } pod[] = {{12, 9}, {9, 9}, {5, 2}, {0, -1}, {-1, -1}, {1199, 999}, {4294967295, 4294967294}};
  for (const auto &c : pod) EXPECT_EQ(obdrzani_pod(&s.k, c.i), c.pod) << c.i;
  // From i up, as a back-fill walks: the first chunk not kept and the first
  // kept, run by run.
  const struct {
    int64_t i, nad, obdrzan;
  } nad[] = {{-1, 1, 0},
             {0, 1, 0},
             {1, 1, 3},
             {4, 6, 4},
             {6, 6, 10},
             {12, 13, 12},
             {13, 13, 1000},
             {1000, 1200, 1000},
             {1200, 1200, 4294967295},
             {4294967294, 4294967294, 4294967295},
             {4294967295, -1, 4294967295},
             {4294967296, -1, -1}};
  for (const auto &c : nad) {
    EXPECT_EQ(obdrzani_nad(&s.k, c.i), c.nad) << c.i;
    EXPECT_EQ(obdrzani_obdrzan_nad(&s.k, c.i), c.obdrzan) << c.i;
  }
  EXPECT_EQ(obdrzani_do(&s.k, 11), 6u) << "0, 3, 4, 5, 10, 11";
  EXPECT_EQ(obdrzani_do(&s.k, -1), 0u);
  Seznam prazen;
  EXPECT_EQ(obdrzani_zadnji(&prazen.k), -1);
  EXPECT_EQ(obdrzani_pod(&prazen.k, 7), 7);
  EXPECT_EQ(obdrzani_nad(&prazen.k, 7), 7);
  EXPECT_EQ(obdrzani_obdrzan_nad(&prazen.k, 7), -1);
}

TEST(Kosi, ReadBackAsAStream) {
  Mapa m;
  m.zapisi(SEZNAM_IME, GLAVA + "7-100.ts\n8-101.ts\n9-102.ts\n10-1");
  m.zapisi("7-100.ts", "kos");
  m.zapisi("9-102.ts", "kos");
  Seznam s;
  Vrsta zbrani;
  obdrzani_branje b;
  ASSERT_EQ(obdrzani_beri(m.pot.c_str(), &s.k, &b, true, 7, &zbrani.q), OBDRZANI_OK);
  EXPECT_EQ(stevilke(s.k), (std::vector<uint32_t>{7, 9})) << "chunk 8's file is gone";
  EXPECT_EQ(b.manjka, 1u);
  EXPECT_TRUE(b.odrezana);
  EXPECT_EQ(b.celo, GLAVA.size() + 27) << "up to the last whole line";
  EXPECT_EQ(b.zadnji, 9);
  ASSERT_EQ(zbrani.q.n, 1u) << "above 7 and there";
  EXPECT_EQ(zbrani.q.v[0].stevilka, 9u);
  EXPECT_EQ(zbrani.q.v[0].cas, 102u);
  EXPECT_TRUE(zbrani.q.v[0].v_seznamu);
  Seznam t;
  Mapa prazna;
  EXPECT_EQ(obdrzani_beri(prazna.pot.c_str(), &t.k, &b, true, -1, nullptr), OBDRZANI_NI);
  // Longer than a block of the stream, with a line across its border.
  std::string dolg = GLAVA;
  for (uint32_t i = 0; i < 5000; i++) {
    const std::string ime = std::to_string(100000 + i) + "-1766692800.ts";
    dolg += ime + "\n";
    m.zapisi(ime, "");
  }
  m.zapisi(SEZNAM_IME, dolg);
  Seznam u;
  ASSERT_EQ(obdrzani_beri(m.pot.c_str(), &u.k, &b, false, -1, nullptr), OBDRZANI_OK);
  EXPECT_EQ(u.k.n, 5000u);
  EXPECT_EQ(u.k.nr, 1u);
  EXPECT_EQ(b.celo, dolg.size());
  uint64_t cas = 0;
  for (uint32_t i : {100000u, 102345u, 104999u}) {
    ASSERT_EQ(obdrzani_cas(m.pot.c_str(), &u.k, i, &cas), 0) << i;
    EXPECT_EQ(cas, 1766692800u);
  }
  EXPECT_EQ(obdrzani_cas(m.pot.c_str(), &u.k, 99999, &cas), -1);
  EXPECT_EQ(obdrzani_cas(m.pot.c_str(), &u.k, 105000, &cas), -1);
}

TEST(Kosi, OnePassOverTheDirectoryTellsAFileGoneOrTwinned) {
  Mapa m;
  Seznam s;
  for (uint32_t i : {7u, 8u, 9u, 12u}) {
    obdrzani_dodaj(&s.k, i);
    m.zapisi(std::to_string(i) + "-100.ts", "");
  }
  m.zapisi("13-100.ts", "");  // not kept: no concern of this check
  m.zapisi(SEZNAM_IME, GLAVA);
  EXPECT_TRUE(obdrzani_na_disku(m.pot.c_str(), &s.k));
  std::filesystem::remove(m.v("8-100.ts"));
  EXPECT_FALSE(obdrzani_na_disku(m.pot.c_str(), &s.k)) << "one gone";
  m.zapisi("9-101.ts", "");
  EXPECT_FALSE(obdrzani_na_disku(m.pot.c_str(), &s.k)) << "one gone, another twinned: the count agrees";
  m.zapisi("8-100.ts", "");
  EXPECT_FALSE(obdrzani_na_disku(m.pot.c_str(), &s.k)) << "a twin";
}

TEST(Kosi, AppendedCutBackAndReplacedWithWaitingChunks) {
  Mapa m;
  Seznam s;
  ASSERT_EQ(obdrzani_zapisi(m.pot.c_str(), &s.k), OBDRZANI_OK);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA);
  const std::string vrstice = "7-204.ts\n9-200.ts\n12-203.ts\n";
  ASSERT_EQ(obdrzani_pripni(m.pot.c_str(), vrstice.data(), vrstice.size(), true), OBDRZANI_OK);
  ASSERT_EQ(obdrzani_pripni(m.pot.c_str(), "13-2", 4, false), OBDRZANI_OK);
  ASSERT_EQ(obdrzani_odrezi(m.pot.c_str(), GLAVA.size() + vrstice.size()), OBDRZANI_OK);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + vrstice) << "the line written in part is cut off";
  // 9 is gone, 8 and 10 fill gaps, 12 waits though it is listed, 14 comes last.
  for (uint32_t i : {7u, 12u, 8u, 10u, 14u}) obdrzani_dodaj(&s.k, i);
  Vrsta q;
  q.dodaj(14, 300);
  q.dodaj(10, 301);
  q.dodaj(12, 203, true);
  q.dodaj(8, 302);
  kos_vrsta_uredi(&q.q);
  ASSERT_EQ(obdrzani_prepisi(m.pot.c_str(), &s.k, &q.q), OBDRZANI_OK);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + "7-204.ts\n8-302.ts\n10-301.ts\n12-203.ts\n14-300.ts\n");
  EXPECT_EQ(m.imena(), std::set<std::string>{SEZNAM_IME});
  std::filesystem::create_directory(m.v(std::string(SEZNAM_IME) + ".nov"));
  EXPECT_EQ(obdrzani_prepisi(m.pot.c_str(), &s.k, &q.q), OBDRZANI_NE_USTVARIM);
  EXPECT_EQ(m.beri(SEZNAM_IME), GLAVA + "7-204.ts\n8-302.ts\n10-301.ts\n12-203.ts\n14-300.ts\n")
      << "the old playlist stays";
}

TEST(Kosi, WaitingChunksSortedOnceEach) {
  Vrsta q;
  q.dodaj(9, 1, false, "0.960");
  q.dodaj(7, 2);
  q.dodaj(9, 1, true);
  q.dodaj(8, 3);
  kos_vrsta_uredi(&q.q);
  ASSERT_EQ(q.q.n, 3u);
  EXPECT_EQ(q.q.v[2].stevilka, 9u);
  EXPECT_TRUE(q.q.v[2].v_seznamu) << "listed by either";
  EXPECT_STREQ(q.q.v[2].trajanje, "0.960") << "what the stream said of either";
  EXPECT_EQ(kos_vrsta_najdi(&q.q, 8)->cas, 3u);
  EXPECT_EQ(kos_vrsta_najdi(&q.q, 10), nullptr);
}

// What a crash left: the whole replaces' new files go, and a twin of a
// chunk kept whole; a file of a chunk not kept stays (it waits for a whole
// new download of its chunk, live/ostanki.h), as does every name that is no
// chunk of this plan's.
TEST(Kosi, CleanUpRemovesOnlyTwinsOfChunksKept) {
  Mapa m;
  for (const char *ime :
       {"7-100.ts", "8-101.ts", "8-150.ts", "9-102.ts", "12-1.mp4", "drugo.txt", "x7-100.ts", "07-1.ts",
        "2024-12.ts", SEZNAM_IME, NACRT_IME, HLS_IME, CAKAJOCI_IME, "seznam_predvajanja.m3u8.nov",
        "snemko_nacrt.txt.nov", "posnetek.m3u8.nov", "drugo.txt.nov"})
    m.zapisi(ime, "x");
  m.zapisi(SEZNAM_IME, GLAVA + "7-100.ts\n");
  std::filesystem::create_directory(m.v("8-160.ts"));
  Seznam s;
  obdrzani_dodaj(&s.k, 7);
  obdrzani_dodaj(&s.k, 8);
  Vrsta znani;  // chunk 8 waits: its time is known in memory, chunk 7's from the playlist
  znani.dodaj(8, 101);
  unsigned odstranjenih = 0;
  // A recording's first run finds no attempts of its own: only the new files.
  ASSERT_EQ(obdrzani_pocisti(m.pot.c_str(), &s.k, &znani.q, false, &odstranjenih, 5, 20), 0);
  EXPECT_EQ(odstranjenih, 3u);
  EXPECT_TRUE(m.ima("9-102.ts"));
  ASSERT_EQ(obdrzani_pocisti(m.pot.c_str(), &s.k, &znani.q, true, &odstranjenih, 5, 20), 0);
  EXPECT_EQ(odstranjenih, 1u) << "8-150 is not kept 8's file; 9 is not kept: its file waits";
  EXPECT_EQ(m.imena(), (std::set<std::string>{"7-100.ts", "8-101.ts", "8-160.ts", "9-102.ts", "12-1.mp4",
                                              "drugo.txt", "x7-100.ts", "07-1.ts", "2024-12.ts", SEZNAM_IME,
                                              NACRT_IME, HLS_IME, CAKAJOCI_IME, "drugo.txt.nov"}));
  m.zapisi("7-99.ts", "x");
  ASSERT_EQ(obdrzani_pocisti(m.pot.c_str(), &s.k, nullptr, true, &odstranjenih, 5, 20), 0);
  EXPECT_EQ(odstranjenih, 1u) << "7's time from the playlist";
  EXPECT_FALSE(m.ima("7-99.ts"));
  EXPECT_TRUE(m.ima("7-100.ts"));
}

// The unlisted files of chunks not kept: found once (reading only), each
// removed once its chunk is listed whole (but the listed file itself),
// named when its chunk is gone; regular files of this plan's names only.
TEST(Kosi, LeftoversGoOnlyOnceTheirChunkIsWhole) {
  Mapa m;
  for (const char *ime : {"7-100.ts", "9-102.ts", "9-500.ts", "11-103.ts", "12-1.mp4", "1-2.ts", "09-1.ts",
                          "9-01.ts", "30-1.ts"})
    m.zapisi(ime, "x");
  std::filesystem::create_directory(m.v("10-5.ts"));
  ASSERT_EQ(symlink("7-100.ts", m.v("13-1.ts").c_str()), 0);
  Seznam s;
  obdrzani_dodaj(&s.k, 7);
  ostanki o = {};
  // The plan: chunks 5 to 20.
  ASSERT_EQ(ostanki_najdi(m.pot.c_str(), &s.k, 5, 20, &o), 0);
  EXPECT_EQ(o.n, 3u) << "9-102, 9-500 and 11-103";
  ostanki_obdrzan(m.pot.c_str(), &o, 9, 500);
  EXPECT_FALSE(m.ima("9-102.ts")) << "chunk 9 listed whole now";
  EXPECT_TRUE(m.ima("9-500.ts")) << "the listed file itself";
  EXPECT_EQ(o.odprtih, 1u);
  ostanki_manjkajo(m.pot.c_str(), &o, 5, 15);
  EXPECT_EQ(o.odprtih, 0u);
  EXPECT_TRUE(m.ima("11-103.ts")) << "its chunk is gone: the file stays";
  ostanki_sprosti(&o);
  EXPECT_EQ(m.imena().size(), 10u);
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
    EXPECT_EQ(obdrzani_datoteka_beri(m.v(c.ime).c_str(), &besedilo, &n, c.najvec), c.rezultat) << c.ime;
    free(besedilo);
  }
  Seznam s;
  // The bound grows with the plan, and does not wrap for the largest.
  EXPECT_LT(obdrzani_najvec(&s.k, 10, 19, 0), obdrzani_najvec(&s.k, 10, 20, 0));
  EXPECT_GE(obdrzani_najvec(&s.k, 0, 4294967295, 0), size_t{4294967296});
}

}  // namespace
