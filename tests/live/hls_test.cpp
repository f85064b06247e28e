// The recording's HLS playlist: its lines for a recording with a gap, with
// durations and times from the stream and without, read as a player reads
// them; and what a later run reads back of it.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "live/hls.h"
#include "live/imena.h"
#include "live/obdrzani.h"
#include "mapa.h"

namespace {

// A media playlist as a player sees it.
struct Segment {
  std::string uri, trajanje, ura;
  bool prekinitev = false;
};
struct Predvajalnik {
  std::vector<std::string> glava;  // the tags before the first segment's
  std::vector<Segment> segmenti;
  bool konec = false;
  std::string napaka;
};

std::string vrednost(const std::string &v, const std::string &oznaka) {
  return v.compare(0, oznaka.size(), oznaka) == 0 ? v.substr(oznaka.size()) : std::string();
}

Predvajalnik preberi(const std::string &text) {
  Predvajalnik p;
  std::istringstream in(text);
  std::string v;
  Segment s;
  bool v_segmentu = false;
  if (!std::getline(in, v) || v != "#EXTM3U") p.napaka = "no #EXTM3U first";
  while (std::getline(in, v)) {
    if (p.konec) p.napaka = "a line after #EXT-X-ENDLIST";
    if (v == "#EXT-X-ENDLIST") {
      p.konec = true;
    } else if (v == "#EXT-X-DISCONTINUITY") {
      s.prekinitev = v_segmentu = true;
    } else if (!vrednost(v, "#EXT-X-PROGRAM-DATE-TIME:").empty()) {
      s.ura = vrednost(v, "#EXT-X-PROGRAM-DATE-TIME:");
      v_segmentu = true;
    } else if (!vrednost(v, "#EXTINF:").empty()) {
      const std::string t = vrednost(v, "#EXTINF:");
      if (t.back() != ',') p.napaka = "#EXTINF without its comma";
      s.trajanje = t.substr(0, t.size() - 1);
      v_segmentu = true;
    } else if (!v.empty() && v[0] == '#') {
      if (v_segmentu || !p.segmenti.empty()) p.napaka = "a playlist tag among the segments: " + v;
      p.glava.push_back(v);
    } else {
      if (s.trajanje.empty()) p.napaka = "a segment without #EXTINF: " + v;
      s.uri = v;
      p.segmenti.push_back(s);
      s = Segment();
      v_segmentu = false;
    }
  }
  if (v_segmentu) p.napaka = "tags without their segment";
  return p;
}

struct Seznam {
  obdrzani k;
  Seznam() { obdrzani_zacni(&k, ".ts"); }
  ~Seznam() { obdrzani_koncaj(&k); }
  kos_zapis &dodaj(uint32_t stevilka, uint64_t cas) {
    const long i = obdrzani_dodaj(&k, stevilka, cas);  // before k.v, which it may move
    return k.v[i];
  }
};

std::string sestavi(const obdrzani &k, uint32_t dolzina, bool konec) {
  hls_besedilo h = {};
  EXPECT_EQ(hls_sestavi(&k, dolzina, konec, &h), 0);
  std::string out(h.b, h.n);
  hls_sprosti(&h);
  return out;
}

TEST(Hls, RecordingWithAGap) {
  Seznam s;
  kos_zapis &a = s.dodaj(40, 1000);
  strcpy(a.trajanje, "5.960");
  strcpy(a.ura, "2026-12-25T20:00:00.000Z");
  s.dodaj(41, 1006);
  kos_zapis &c = s.dodaj(44, 1030);
  strcpy(c.trajanje, "6.006");
  for (const bool konec : {false, true}) {
    const Predvajalnik p = preberi(sestavi(s.k, 6, konec));
    ASSERT_EQ(p.napaka, "");
    EXPECT_EQ(p.glava, (std::vector<std::string>{"#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:7",
                                                 "#EXT-X-MEDIA-SEQUENCE:40", "#EXT-X-PLAYLIST-TYPE:EVENT"}))
        << "the target reaches the longest chunk, 6.006 s";
    ASSERT_EQ(p.segmenti.size(), 3u);
    EXPECT_EQ(p.segmenti[0].uri, "40-1000.ts");
    EXPECT_EQ(p.segmenti[0].trajanje, "5.960");
    EXPECT_EQ(p.segmenti[0].ura, "2026-12-25T20:00:00.000Z");
    EXPECT_FALSE(p.segmenti[0].prekinitev);
    EXPECT_EQ(p.segmenti[1].uri, "41-1006.ts");
    EXPECT_EQ(p.segmenti[1].trajanje, "6") << "no duration from the stream: the chunk length";
    EXPECT_EQ(p.segmenti[1].ura, "");
    EXPECT_FALSE(p.segmenti[1].prekinitev);
    EXPECT_EQ(p.segmenti[2].uri, "44-1030.ts");
    EXPECT_TRUE(p.segmenti[2].prekinitev) << "chunks 42 and 43 are missing";
    EXPECT_EQ(p.konec, konec);
  }
}

TEST(Hls, EmptyAndZeroLengthRecordings) {
  Seznam s;
  const Predvajalnik p = preberi(sestavi(s.k, 0, true));
  ASSERT_EQ(p.napaka, "");
  EXPECT_EQ(p.glava[1], "#EXT-X-TARGETDURATION:1") << "a target of at least a second";
  EXPECT_TRUE(p.segmenti.empty());
  EXPECT_TRUE(p.konec);
}

TEST(Hls, ValuesFromTheStream) {
  const struct {
    const char *text;
    bool trajanje, ura;
  } cases[] = {
      {"6", true, true},
      {"9.600", true, true},
      {"2026-12-25T20:00:00.000+01:00", false, true},
      {"", false, false},
      {".5", false, false},
      {"5.", false, true},
      {"1.2.3", false, true},
      {"-1", false, false},
      {"6 ", false, false},
      {"123456789012345", true, true},
      {"1234567890123456", false, true},
      {"2026-12-25T20:00:00Z\n#EXT-X-ENDLIST", false, false},
      {"2026-12-25 20:00:00", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(hls_trajanje_ok(c.text), c.trajanje) << c.text;
    EXPECT_EQ(hls_ura_ok(c.text), c.ura) << c.text;
  }
}

TEST(Hls, ALaterRunReadsBackWhatTheStreamSaid) {
  Mapa m;
  {
    Seznam s;
    kos_zapis &a = s.dodaj(40, 1000);
    strcpy(a.trajanje, "5.960");
    strcpy(a.ura, "2026-12-25T20:00:00.000Z");
    s.dodaj(41, 1006);
    char pot[FN_SIZE];
    hls_besedilo h = {};
    hls_pot(m.pot.c_str(), pot);
    ASSERT_EQ(hls_zapisi(pot, &s.k, 6, false, &h), 0);
    hls_sprosti(&h);
    EXPECT_EQ(m.imena(), std::set<std::string>{HLS_IME});
  }
  Seznam s;
  s.dodaj(39, 990);
  s.dodaj(40, 1000);
  s.dodaj(41, 1006);
  hls_beri(m.pot.c_str(), &s.k);
  EXPECT_STREQ(s.k.v[0].trajanje, "");
  EXPECT_STREQ(s.k.v[1].trajanje, "5.960");
  EXPECT_STREQ(s.k.v[1].ura, "2026-12-25T20:00:00.000Z");
  EXPECT_STREQ(s.k.v[2].trajanje, "6") << "the chunk length it was given stands";
  EXPECT_STREQ(s.k.v[2].ura, "");
}

TEST(Hls, WhatIsReadBackMustBeValidAndNameAListedChunk) {
  Seznam s;
  s.dodaj(40, 1000);
  s.dodaj(41, 1006);
  const std::string text =
      "#EXTM3U\n#EXTINF:7.5,\n39-990.ts\n"          // not listed
      "#EXTINF:abc,\n#EXT-X-PROGRAM-DATE-TIME:x\n40-1000.ts\n"  // invalid values
      "#EXTINF:8,\n41-999.ts\n"                     // listed with another time
      "#EXTINF:9.1,\n41-1006.ts";                   // no final line feed
  hls_razcleni(text.data(), text.size(), &s.k);
  EXPECT_STREQ(s.k.v[0].trajanje, "");
  EXPECT_STREQ(s.k.v[0].ura, "");
  EXPECT_STREQ(s.k.v[1].trajanje, "9.1");
}

}  // namespace
