// Pieces by the clock: the stream's dates read, the pieces' names made and
// read back, and what retention may remove.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "live/hramba.h"
#include "live/odseki.h"
#include "live/odseki_hls.h"
#include "mapa.h"

namespace {

constexpr uint32_t URA = 3600;
constexpr uint32_t DAN = 86400;

TEST(Odseki, UraRazcleni) {
  struct primer {
    const char *ura;
    bool ok;
    int64_t cas;
  };
  const primer primeri[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2026-12-25T23:00:00.000Z", true, 1798239600},
      {"2026-12-25T23:00:00.999Z", true, 1798239600},  // the fraction is dropped
      {"2026-12-25T23:00:00", true, 1798239600},       // no zone: UTC
      {"2026-12-26T00:00:00+01:00", true, 1798239600},
      {"2026-12-26T00:00:00+0100", true, 1798239600},
      {"2026-12-25T22:00:00-01", true, 1798239600},
      {"2024-02-29T12:00:00Z", true, 1709208000},  // a leap day
      {"2023-02-29T12:00:00Z", false, 0},          // not one
      {"2026-04-31T00:00:00Z", false, 0},
      {"2026-13-01T00:00:00Z", false, 0},
      {"2026-12-25 23:00:00Z", false, 0},
      {"2026-12-25T24:00:00Z", false, 0},
      {"2026-12-25T23:00:00.Z", false, 0},
      {"2026-12-25T23:00:00+1:00", false, 0},
      {"2026-12-25T23:00:00ZZ", false, 0},
      {"", false, 0},
  };
  for (const primer &p : primeri) {
    int64_t cas = -1;
    EXPECT_EQ(odseki_ura_razcleni(p.ura, &cas), p.ok) << p.ura;
    if (p.ok) {
      EXPECT_EQ(cas, p.cas) << p.ura;
    }
  }
}

TEST(Odseki, ImenaPoUri) {
  struct primer {
    uint32_t razrez;
    int64_t cas;
    unsigned pripona;
    const char *ime;
    int64_t zacetek;
  };
  const primer primeri[] = {
      {URA, 1798239600, 0, "2026-12-25T23", 1798239600},
      {URA, 1798239600 + 3599, 0, "2026-12-25T23", 1798239600},  // the hour's last second
      {URA, 1798239600 + 3600, 0, "2026-12-26T00", 1798243200},  // the next day's first
      {6 * URA, 1798239600, 0, "2026-12-25T18", 1798239600 - 5 * URA},
      {DAN, 1798239600, 0, "2026-12-25", 1798156800},
      {DAN, 1798239600, 2, "2026-12-25.002", 1798156800},
      {URA, 0, 0, "1970-01-01T00", 0},
      {DAN, 4102444799, 0, "2099-12-31", 4102358400},
  };
  for (const primer &p : primeri) {
    char ime[ODSEK_IME];
    int64_t zacetek = -1;
    odseki_ime(p.razrez, p.cas, p.pripona, ime, &zacetek);
    EXPECT_STREQ(ime, p.ime);
    EXPECT_EQ(zacetek, p.zacetek) << p.ime;
    // Read back as a piece of the same length: the same start.
    int64_t nazaj = -1;
    EXPECT_TRUE(odseki_ime_razcleni(p.razrez, ime, &nazaj)) << ime;
    EXPECT_EQ(nazaj, p.zacetek) << ime;
  }
}

TEST(Odseki, TujaImenaNisoOdseki) {
  struct primer {
    uint32_t razrez;
    const char *ime;
  };
  const primer primeri[] = {
      {DAN, "2026-12-25T23"},      // an hour's name is no day's
      {URA, "2026-12-25"},         // and a day's no hour's
      {6 * URA, "2026-12-25T23"},  // not a start of a 6-hour period
      {URA, "2026-12-25T24"},
      {DAN, "2026-12-25.000"},  // suffixes begin at 1
      {DAN, "2026-12-25.01"},
      {DAN, "2026-12-25.001x"},
      {DAN, "2026-02-30"},
      {DAN, "seznam_predvajanja.m3u8"},
      {DAN, ".."},
  };
  for (const primer &p : primeri) {
    int64_t zacetek = 0;
    EXPECT_FALSE(odseki_ime_razcleni(p.razrez, p.ime, &zacetek)) << p.ime;
  }
}

// A chunk not above the open piece's last: a hole filled when a hole is
// followed at or below it, else a stream renumbered backwards.
TEST(Odseki, LuknjaAliPrestevilcenje) {
  constexpr int64_t TA = 1798239600;   // the open piece's period
  constexpr int64_t PREJ = TA - URA;   // the one before
  constexpr int64_t POTEM = TA + URA;  // the one after
  struct primer {
    const char *kaj;
    odseki_odprti o;
    uint32_t stevilka;
    int64_t zacetek;
    odseki_mesto kam;
  };
  const primer primeri[] = {
      {"none open", {false, false, 0, 0, -1}, 100, TA, ODSEKI_NOV},
      {"an empty piece", {true, false, 0, TA, -1}, 100, TA, ODSEKI_ZA},
      {"the next chunk", {true, true, 99, TA, -1}, 100, TA, ODSEKI_ZA},
      {"after a gap", {true, true, 90, TA, 95}, 100, TA, ODSEKI_ZA},
      {"dated an earlier period, numbered on", {true, true, 99, TA, -1}, 100, PREJ, ODSEKI_ZA},
      {"a later period", {true, true, 99, TA, -1}, 100, POTEM, ODSEKI_NOV},
      {"the hole followed", {true, true, 105, TA, 100}, 100, TA, ODSEKI_VRINI},
      {"above the lowest hole", {true, true, 105, TA, 100}, 103, TA, ODSEKI_VRINI},
      {"a hole of the period before", {true, true, 105, TA, 100}, 100, PREJ, ODSEKI_PREJ},
      {"a hole dated later stays in the open piece", {true, true, 105, TA, 100}, 100, POTEM, ODSEKI_VRINI},
      {"no hole followed", {true, true, 105, TA, -1}, 100, TA, ODSEKI_NOV},
      {"below the lowest hole", {true, true, 105, TA, 101}, 100, TA, ODSEKI_NOV},
      {"the last chunk again", {true, true, 105, TA, 100}, 105, TA, ODSEKI_NOV},
      {"renumbered far back, dated earlier", {true, true, 105, TA, 100}, 5, PREJ, ODSEKI_NOV},
  };
  for (const primer &p : primeri) EXPECT_EQ(odseki_kam(&p.o, p.stevilka, p.zacetek), p.kam) << p.kaj;
}

// The segments of an HLS text as "10 11 |13": each chunk's number, "|"
// before one that follows a discontinuity.
std::string segmenti(const std::string &t) {
  std::istringstream in(t);
  std::string v, out;
  for (bool vrzel = false; std::getline(in, v);) {
    if (v == "#EXT-X-DISCONTINUITY") vrzel = true;
    if (v.empty() || v[0] == '#') continue;
    out += (out.empty() ? "" : " ") + std::string(vrzel ? "|" : "") + v.substr(0, v.find('-'));
    vrzel = false;
  }
  return out;
}

// The whole text of stream f.
std::string besedilo(FILE *f) {
  std::string t;
  rewind(f);
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) t += static_cast<char>(c);
  return t;
}

// The open piece's HLS lines: a chunk after a hole still followed waits
// until the lowest hole is settled, a late hole takes its place, and what
// is appended stays in order. Steps: a number is a chunk kept, "Lx" the
// lowest hole followed becoming x (-1: none), as before each chunk.
TEST(OdsekiHls, CakajoZaLuknjo) {
  struct primer {
    const char *koraki;
    const char *prikaz;  // the segments appended
  };
  const primer primeri[] = {
      {"10 11 13", "10 11 |13"},
      {"10 11 L12 13 14", "10 11"},                  // waiting
      {"10 11 L12 13 14 12 L-1", "10 11 12 13 14"},  // the hole came
      {"10 11 L12 13 14 L-1", "10 11 |13 14"},       // lost
      {"10 L11 12 13 15 L-1", "10 |12 13 |15"},      // a second hole, then both lost
      {"10 L11 12 13 15 14 11 L-1", "10 11 12 13 14 15"},
      {"10 L11 12 13 15 11 L14", "10 11 12 13"},  // the first came, the second still followed
      {"L5 10 11 L-1", "10 11"},                  // a hole below the piece
      {"10 11 L12 13 L-1 L12 12", "10 11 |13"},   // too late for its place: out
  };
  for (const primer &p : primeri) {
    odsek_hls d = {};
    d.koncnica = ".ts";
    d.dolzina = 6;
    d.zadnji = -1;
    int64_t luknja_od = -1;
    d.datoteka = tmpfile();
    ASSERT_NE(d.datoteka, nullptr);
    std::istringstream in(p.koraki);
    for (std::string k; in >> k;) {
      if (k[0] == 'L') {
        luknja_od = std::stoll(k.substr(1));
        EXPECT_EQ(odseki_hls_spusti(&d, luknja_od), 0) << p.koraki;
        continue;
      }
      const kos_zapis z = {static_cast<uint32_t>(std::stoul(k)), 1798239600, "", "", false};
      ASSERT_TRUE(kos_vrsta_rezerviraj(&d.zadrzani));
      EXPECT_EQ(odseki_hls_kos(&d, &z, luknja_od), 0) << p.koraki;
    }
    EXPECT_EQ(segmenti(besedilo(d.datoteka)), p.prikaz) << p.koraki;
    fclose(d.datoteka);
    odseki_hls_sprosti(&d);
  }
}

// A piece taken up again after a crash while chunks waited: those its
// playlist lists behind the HLS playlist's last are appended, in order.
TEST(OdsekiHls, DopolniPoSesutju) {
  const Mapa m;
  m.zapisi("seznam_predvajanja.m3u8", "# generirano z snemko\n10-1.ts\n11-1.ts\n13-1.ts\n14-1.ts\n");
  const std::string hls = "#EXTM3U\n#EXTINF:6,\n10-1.ts\n#EXTINF:6,\n11-1.ts\n";
  odsek_hls d = {};
  d.koncnica = ".ts";
  d.dolzina = 6;
  d.zadnji = odseki_hls_zadnji(&d, hls);
  EXPECT_EQ(d.zadnji, 11);
  d.datoteka = tmpfile();
  ASSERT_NE(d.datoteka, nullptr);
  fputs(hls.c_str(), d.datoteka);
  EXPECT_EQ(odseki_hls_dopolni(&d, m.v("seznam_predvajanja.m3u8").c_str()), 0);
  EXPECT_EQ(segmenti(besedilo(d.datoteka)), "10 11 |13 14");
  EXPECT_EQ(d.zadnji, 14);
  fclose(d.datoteka);
  // The last chunk of a text whose end is tags, or that lists none.
  EXPECT_EQ(odseki_hls_zadnji(&d, hls + "#EXT-X-ENDLIST\n"), 11);
  EXPECT_EQ(odseki_hls_zadnji(&d, "#EXTM3U\n#EXT-X-VERSION:3\n"), -1);
}

// Retention removes a piece only when all in it is the recording's own.
TEST(Hramba, OdstraniLeLastnoVsebino) {
  struct primer {
    const char *datoteka;  // what the piece holds besides a chunk and its playlist
    bool mapa;             // a directory of that name instead of a file
    bool odstranjen;
  };
  const primer primeri[] = {
      {nullptr, false, true},
      {"posnetek.m3u8", false, true},
      {"opombe.txt", false, false},
      {"100-5.mp4", false, false},                   // a chunk of another extension
      {"101-6.ts", true, false},                     // a chunk's name, but a directory
      {"seznam_predvajanja.m3u8.nov", false, true},  // a replace a crash cut short
      {"seznam_predvajanja.m3u8.nov", true, false},
      {"posnetek.m3u8.nov", false, false},
  };
  for (const primer &p : primeri) {
    Mapa m;
    const std::string odsek = m.v("2026-12-25");
    std::filesystem::create_directory(odsek);
    m.zapisi("2026-12-25/100-5.ts", std::string(1000, 'x'));
    m.zapisi("2026-12-25/seznam_predvajanja.m3u8", "# generirano z snemko 0.0.4\n100-5.ts\n");
    if (p.datoteka != nullptr && p.mapa) std::filesystem::create_directory(odsek + "/" + p.datoteka);
    else if (p.datoteka != nullptr) m.zapisi(std::string("2026-12-25/") + p.datoteka, "a");
    uint64_t bajtov = 0;
    EXPECT_EQ(hramba_odstrani(m.pot.c_str(), "2026-12-25", ".ts", &bajtov), p.odstranjen ? 0 : -1)
        << (p.datoteka != nullptr ? p.datoteka : "");
    EXPECT_EQ(std::filesystem::exists(odsek), !p.odstranjen);
    if (p.odstranjen) {
      EXPECT_GE(bajtov, 1000u);
    } else {
      // Nothing of a piece that stays goes.
      EXPECT_TRUE(std::filesystem::exists(odsek + "/100-5.ts"));
    }
  }
}

// A link in a piece's place is not followed.
TEST(Hramba, PovezaNiOdsek) {
  Mapa m;
  std::filesystem::create_directory(m.v("drugje"));
  m.zapisi("drugje/100-5.ts", "x");
  std::filesystem::create_directory_symlink(m.v("drugje"), m.v("2026-12-25"));
  uint64_t bajtov = 0;
  EXPECT_EQ(hramba_odstrani(m.pot.c_str(), "2026-12-25", ".ts", &bajtov), -1);
  EXPECT_TRUE(std::filesystem::exists(m.v("drugje/100-5.ts")));
}

}  // namespace
