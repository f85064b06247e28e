// The recording's HLS playlist: its header and a chunk's lines for a
// recording with a gap, with durations and times from the stream and
// without, read as a player reads them; and a continued run's cut back to
// its last chunk's line before it appends.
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

// What follows the tag oznaka in v. A line without the tag and a tag with nothing after it both
// give an empty string, so preberi takes a bare "#EXTINF:" for a playlist tag, not a segment's.
std::string vrednost(const std::string &v, const std::string &oznaka) {
  return v.compare(0, oznaka.size(), oznaka) == 0 ? v.substr(oznaka.size()) : std::string();
}

// Tags gather in s until a line that is no tag closes the segment with its URI. Reading goes on
// after a fault, so napaka names the last one found; empty means none.
Predvajalnik preberi(const std::string &text) {
  Predvajalnik p;
  std::istringstream in(text);
  std::string v;
  Segment s;
  bool v_segmentu = false;
  if (!std::getline(in, v) || v != "#EXTM3U") p.napaka = "no #EXTM3U first";
  while (std::getline(in, v)) {
    // Checked before the line is sorted, so a second end line is a fault too.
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
      // The branch is entered only for a value that is not empty, so back() has a character to
      // read: "5.960," leaves "5.960".
      if (t.back() != ',') p.napaka = "#EXTINF without its comma";
      s.trajanje = t.substr(0, t.size() - 1);
      v_segmentu = true;
    } else if (!v.empty() && v[0] == '#') {
      if (v_segmentu || !p.segmenti.empty()) p.napaka = "a playlist tag among the segments: " + v;
      p.glava.push_back(v);
    } else {
      // An empty line lands here as well, as a segment with an empty URI.
      if (s.trajanje.empty()) p.napaka = "a segment without #EXTINF: " + v;
      s.uri = v;
      p.segmenti.push_back(s);
      // Without a fresh s, a discontinuity or time would pass on to the next segment, which may
      // have none of its own.
      s = Segment();
      v_segmentu = false;
    }
  }
  if (v_segmentu) p.napaka = "tags without their segment";
  return p;
}

// The destructor ends k even when a failed ASSERT leaves the test early.
struct Seznam {
  obdrzani k;
  Seznam() { obdrzani_zacni(&k, ".ts"); }
  ~Seznam() { obdrzani_koncaj(&k); }
};

// An empty trajanje or ura stands for a stream that gave none.
kos_zapis kos(uint32_t stevilka, uint64_t cas, const char *trajanje = "", const char *ura = "") {
  kos_zapis z = {stevilka, cas, "", "", false};
  strcpy(z.trajanje, trajanje);
  strcpy(z.ura, ura);
  return z;
}

// The header for the chunks v (target from them and dolzina), their lines,
// and the end line when konec.
std::string sestavi(const std::vector<kos_zapis> &v, uint32_t dolzina, bool konec) {
  Seznam s;
  std::vector<kos_zapis> kopija = v;
  const kos_vrsta q = {kopija.data(), kopija.size(), kopija.size()};
  hls_besedilo h = {};
  EXPECT_EQ(hls_glava(&h, v.empty() ? 0 : v[0].stevilka, hls_ciljno(&q, dolzina)), 0);
  // -1 means no chunk came before, so the first one gets no discontinuity whatever its number. The
  // same variable goes through each call, which is how 44 after 41 shows as a gap.
  int64_t zadnji = -1;
  for (const kos_zapis &z : v) {
    EXPECT_EQ(hls_kos(&h, &s.k, &z, dolzina, &zadnji), 0);
  }
  if (konec) {
    EXPECT_EQ(hls_besedilo_pripni(&h, HLS_KONEC, strlen(HLS_KONEC)), 0);
  }
  // The text is copied out before hls_sprosti gives up the buffer; a null b must not reach the
  // string's constructor.
  std::string out(h.b == nullptr ? "" : std::string(h.b, h.n));
  hls_sprosti(&h);
  return out;
}

// Chunk 41 has neither duration nor time, and 44 is longer than the 6 s chunk length, so the
// target must come from it: 6.006 rounds up to 7.
const std::vector<kos_zapis> Z_VRZELJO = {kos(40, 1000, "5.960", "2026-12-25T20:00:00.000Z"), kos(41, 1006),
                                          kos(44, 1030, "6.006")};

TEST(Hls, RecordingWithAGap) {
  for (const bool konec : {false, true}) {
    const Predvajalnik p = preberi(sestavi(Z_VRZELJO, 6, konec));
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
  const Predvajalnik p = preberi(sestavi({}, 0, true));
  ASSERT_EQ(p.napaka, "");
  // preberi takes #EXTM3U off first, so glava[0] is the version and glava[1] the target.
  EXPECT_EQ(p.glava[1], "#EXT-X-TARGETDURATION:1") << "a target of at least a second";
  EXPECT_TRUE(p.segmenti.empty());
  EXPECT_TRUE(p.konec);
}

TEST(Hls, ValuesFromTheStream) {
  // The time's check is the looser one: "5." and "1.2.3" pass it but are no durations. A duration
  // may have 15 digits, not 16. Both refuse a line break, which would let a value put a line of
  // its own, here an end line, into the playlist.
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

TEST(Hls, TakenUpAgainCutBackToItsLastChunk) {
  // The part that must survive the cut: header and chunks 40 and 41, with no end line.
  const std::string dva = sestavi({Z_VRZELJO[0], Z_VRZELJO[1]}, 6, false);
  const std::string glava = sestavi({}, 6, false);
  const struct {
    const char *what;
    std::string text;  // the file; "-" for none
    // False also for a file that is there but can't be continued; such a file must stay byte for
    // byte.
    bool obstaja;
    int64_t zadnji;
    std::string ostane;  // what stays of it
  } cases[] = {
      {"ended", dva + HLS_KONEC, true, 41, dva},
      {"not ended", dva, true, 41, dva},
      {"a chunk's lines written in part", dva + "#EXT-X-DISCONTINUITY\n#EXTINF:6,\n44-10", true, 41, dva},
      {"only the header, ended", glava + HLS_KONEC, true, -1, glava},
      {"no playlist", "-", false, -1, "-"},
      {"not a playlist", "abc\n", false, -1, "abc\n"},
      {"a chunk of another extension last", dva + "#EXTINF:6,\n44-1030.mp4\n", false, -1,
       dva + "#EXTINF:6,\n44-1030.mp4\n"},
  };
  for (const auto &c : cases) {
    Mapa m;
    Seznam s;
    if (c.text != "-") m.zapisi(HLS_IME, c.text);
    hls_datoteka d;
    // Opening only finds where to cut; the file changes first in hls_odrezi, which must also
    // return 0 when there is nothing to cut.
    hls_odpri(m.pot.c_str(), &s.k, &d);
    EXPECT_EQ(d.obstaja, c.obstaja) << c.what;
    EXPECT_EQ(d.zadnji, c.zadnji) << c.what;
    EXPECT_EQ(m.ima(HLS_IME) ? m.beri(HLS_IME) : "-", c.text) << c.what << ": nothing changed yet";
    ASSERT_EQ(hls_odrezi(&d), 0) << c.what;
    EXPECT_EQ(m.ima(HLS_IME) ? m.beri(HLS_IME) : "-", c.ostane) << c.what;
    if (!d.obstaja) continue;
    // Appending goes on where it was cut.
    hls_besedilo h = {};
    // The number found in the file carries the gap over into the new run: after 41, chunk 44 gets
    // a discontinuity; after a bare header (-1) it gets none.
    int64_t zadnji = d.zadnji;
    const kos_zapis z = kos(44, 1030, "6.006");
    ASSERT_EQ(hls_kos(&h, &s.k, &z, 6, &zadnji), 0);
    ASSERT_EQ(hls_pripni(&d, h.b, h.n, true), 0);
    hls_sprosti(&h);
    // Reading the whole file again shows the seam: an end line left in place would now have lines
    // after it, which preberi reports.
    const Predvajalnik p = preberi(m.beri(HLS_IME));
    EXPECT_EQ(p.napaka, "") << c.what;
    EXPECT_EQ(p.segmenti.back().uri, "44-1030.ts") << c.what;
    EXPECT_EQ(p.segmenti.back().prekinitev, c.zadnji >= 0) << c.what;
  }
}

TEST(Hls, ALongPlaylistIsReadOnlyAtItsEnd) {
  Mapa m;
  Seznam s;
  std::vector<kos_zapis> v;
  // Each chunk takes 28 bytes, 15 for its #EXTINF line and 13 for its name, so 3000 make 84000,
  // beyond the 65536 asked for below. The numbers run from 1000 to 3999 without a gap.
  for (uint32_t i = 0; i < 3000; i++) v.push_back(kos(1000 + i, 5000 + i, "0.960"));
  const std::string text = sestavi(v, 1, true);
  ASSERT_GT(text.size(), 64u * 1024u);
  m.zapisi(HLS_IME, text);
  hls_datoteka d;
  hls_odpri(m.pot.c_str(), &s.k, &d);
  EXPECT_TRUE(d.obstaja);
  EXPECT_EQ(d.zadnji, 3999);
  // The cut counts from the file's start, not from the part read at its end, and falls just before
  // the end line.
  EXPECT_EQ(d.rez, text.size() - strlen(HLS_KONEC));
}

}  // namespace
