// Retention without pieces: which chunks of a playlist's front are due, the
// HLS playlist without its first segments (its sequences carried on), and
// a pass on a directory: both playlists replaced, only the recording's own
// files removed, the first chunk that stays saved.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "imenik.h"
#include "live/hls.h"
#include "live/hramba_kosov.h"
#include "live/imena.h"
#include "live/obdrzani.h"

namespace {

constexpr char GLAVA[] = "# generirano z snemko 0.0.4\n";

struct Kosi {
  obdrzani k;
  Kosi() { obdrzani_zacni(&k, ".ts"); }
  ~Kosi() { obdrzani_koncaj(&k); }
};

TEST(HrambaKosov, WhichChunksAreDue) {
  const std::string narascajoci = std::string(GLAVA) + "1-100.ts\n2-105.ts\n3-110.ts\n4-120.ts\n";
  // The past loop's block: fetched newest first, so its lowest chunk bears
  // the latest time.
  const std::string preteklost = std::string(GLAVA) + "1-130.ts\n2-120.ts\n3-110.ts\n4-140.ts\n";
  const struct {
    const char *what;
    std::string t;
    bool vse;
    int64_t meja;
    uint32_t najvec;
    int64_t do_;
    uint32_t kosov;  // due
    int64_t ostane;  // the first that stays, -1: beyond the text
  } primeri[] = {
      {"the chunks older than the bound", narascajoci, true, 111, 1000, INT64_MAX, 3, 4},
      {"a time on the bound stays", narascajoci, true, 110, 1000, INT64_MAX, 2, 3},
      {"never the last line, whatever its age", narascajoci, true, INT64_MAX, 1000, INT64_MAX, 3, 4},
      {"at most the pass's bound", narascajoci, true, INT64_MAX, 2, INT64_MAX, 2, 3},
      {"none above the HLS playlist's last", narascajoci, true, INT64_MAX, 1000, 1, 1, 2},
      {"nothing due", narascajoci, true, 100, 1000, INT64_MAX, 0, 1},
      {"oldest first: a younger front stops the pass", preteklost, true, 125, 1000, INT64_MAX, 0, 1},
      {"a front read in part: its last whole line is not the file's",
       std::string(GLAVA) + "1-100.ts\n2-101.ts\n", false, 200, 1000, INT64_MAX, 2, -1},
      {"a line cut at the front's end is not read", std::string(GLAVA) + "1-100.ts\n2-101.ts\n3-1", false,
       200, 1000, INT64_MAX, 2, -1},
      {"only the header", GLAVA, true, 200, 1000, INT64_MAX, 0, -1},
  };
  Kosi k;
  for (const auto &p : primeri) {
    hramba_rez r;
    ASSERT_TRUE(hramba_kosov_rez(p.t, p.vse, &k.k, p.meja, p.najvec, p.do_, &r)) << p.what;
    EXPECT_EQ(r.kosov, p.kosov) << p.what;
    EXPECT_EQ(r.ostane, p.ostane) << p.what;
    EXPECT_EQ(r.glava, strlen(GLAVA)) << p.what;
    EXPECT_EQ(r.zadnji, p.kosov == 0 ? -1 : static_cast<int64_t>(p.kosov)) << p.what;
    // What stays begins with the first chunk that stays.
    if (p.ostane > 0) {
      EXPECT_EQ(p.t.substr(r.od, 2), std::to_string(p.ostane) + "-") << p.what;
    }
  }
}

TEST(HrambaKosov, APlaylistNotOfTheRecordingIsLeftAlone) {
  Kosi k;
  hramba_rez r;
  for (const std::string &t :
       {std::string("1-100.ts\n2-105.ts\n"), std::string(GLAVA) + "1-100.ts\nopombe.txt\n",
        std::string(GLAVA) + "1-100.mp4\n2-105.mp4\n", std::string("# generirano z")}) {
    EXPECT_FALSE(hramba_kosov_rez(t, true, &k.k, INT64_MAX, 1000, INT64_MAX, &r)) << t;
  }
}

// An HLS playlist of the chunks v as the recording writes it with --keep,
// or as an event without it.
std::string hls(const std::vector<kos_zapis> &v, bool dogodek, bool konec) {
  Kosi k;
  hls_besedilo h = {};
  EXPECT_EQ(hls_glava(&h, v[0].stevilka, 6, dogodek), 0);
  int64_t zadnji = -1;
  for (const kos_zapis &z : v) {
    EXPECT_EQ(hls_kos(&h, &k.k, &z, 6, &zadnji), 0);
  }
  if (konec) {
    EXPECT_EQ(hls_besedilo_pripni(&h, HLS_KONEC, strlen(HLS_KONEC)), 0);
  }
  std::string out(h.b, h.n);
  hls_sprosti(&h);
  return out;
}

kos_zapis kos(uint32_t stevilka, uint64_t cas, const char *ura = "") {
  kos_zapis z = {stevilka, cas, "6.000", "", false};
  strcpy(z.ura, ura);
  return z;
}

// Chunks 40 and 41, a gap, 44 and 45, a gap, 50.
const std::vector<kos_zapis> Z_VRZELMI = {kos(40, 1000, "2026-12-25T20:00:00.000Z"), kos(41, 1006),
                                          kos(44, 1030), kos(45, 1036), kos(50, 1066)};

TEST(HrambaKosov, TheHlsPlaylistLosesItsFirstSegments) {
  constexpr char ZACETEK[] = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n";
  const struct {
    const char *what;
    int64_t do_;
    bool dogodek;
    uint32_t kosov, prekinitev;
    std::string glava;  // the new header's sequences
    std::string prvi;   // what stays begins with
  } primeri[] = {
      {"two segments without a discontinuity", 41, false, 2, 0, "#EXT-X-MEDIA-SEQUENCE:42\n",
       "#EXT-X-DISCONTINUITY\n#EXTINF:6.000,\n44-1030.ts\n"},
      {"with the discontinuity before 44", 44, false, 3, 1,
       "#EXT-X-MEDIA-SEQUENCE:43\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n", "#EXTINF:6.000,\n45-1036.ts\n"},
      {"a chunk between segments takes those below it", 43, false, 2, 0, "#EXT-X-MEDIA-SEQUENCE:42\n",
       "#EXT-X-DISCONTINUITY\n"},
      {"none: the header stays but for the sequences' place", 39, false, 0, 0, "#EXT-X-MEDIA-SEQUENCE:40\n",
       "#EXT-X-PROGRAM-DATE-TIME:"},
      {"an event's type goes: it loses its front now", 40, true, 1, 0, "#EXT-X-MEDIA-SEQUENCE:41\n",
       "#EXTINF:6.000,\n41-1006.ts\n"},
      {"every segment, up to the end line", 60, false, 5, 2,
       "#EXT-X-MEDIA-SEQUENCE:45\n#EXT-X-DISCONTINUITY-SEQUENCE:2\n", "#EXT-X-ENDLIST\n"},
  };
  Kosi k;
  for (const auto &p : primeri) {
    const std::string t = hls(Z_VRZELMI, p.dogodek, true);
    hramba_hls_rez r;
    ASSERT_TRUE(hramba_kosov_hls_rez(t, &k.k, p.do_, &r)) << p.what;
    EXPECT_EQ(r.kosov, p.kosov) << p.what;
    EXPECT_EQ(r.prekinitev, p.prekinitev) << p.what;
    EXPECT_EQ(std::string(r.glava, r.glava_n), ZACETEK + p.glava) << p.what;
    EXPECT_EQ(t.substr(r.od, p.prvi.size()), p.prvi) << p.what;
  }
}

TEST(HrambaKosov, DiscontinuitiesRemovedAddToThoseBefore) {
  Kosi k;
  const std::string t =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-DISCONTINUITY-SEQUENCE:2\n#EXTINF:6,\n44-1030.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:6,\n50-1066.ts\n"
      "#EXT-X-DISCONTINUITY\n#EXTINF:6,\n";  // the last segment cut short at the front's end
  hramba_hls_rez r;
  ASSERT_TRUE(hramba_kosov_hls_rez(t, &k.k, 60, &r));
  EXPECT_EQ(r.kosov, 2u) << "a segment cut short in the front read stays";
  EXPECT_EQ(std::string(r.glava, r.glava_n),
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:9\n"
            "#EXT-X-DISCONTINUITY-SEQUENCE:3\n");
  EXPECT_EQ(t.substr(r.od), "#EXT-X-DISCONTINUITY\n#EXTINF:6,\n");
}

TEST(HrambaKosov, AnHlsPlaylistNotOfTheRecordingIsLeftAlone) {
  Kosi k;
  hramba_hls_rez r;
  for (const std::string &t :
       {std::string("#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n"),
        std::string("#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:6,\n1-100.ts\n"),
        std::string("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\n"),
        std::string("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:6,\nhttp://drugje/1.ts\n"),
        // A header's tag among the segments would join the header once the
        // segments before it went.
        std::string(
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:6,\n1-100.ts\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\n"
            "2-106.ts\n")}) {
    EXPECT_FALSE(hramba_kosov_hls_rez(t, &k.k, 60, &r)) << t;
  }
}

TEST(HrambaKosov, ALivePlaylistWithoutChunksIsTakenUpAgain) {
  // A recording with --keep that kept no chunk ended its playlist so; a
  // continued run appends behind its header.
  Kosi k;
  hls_besedilo h = {};
  ASSERT_EQ(hls_glava(&h, 0, 6, false), 0);
  const std::string glava(h.b, h.n);
  hls_sprosti(&h);
  EXPECT_EQ(glava.find("PLAYLIST-TYPE"), std::string::npos);
  const std::string t = glava + HLS_KONEC;
  uint64_t rez = 0;
  int64_t zadnji = 7;
  ASSERT_TRUE(hls_rez_najdi(t, 0, &k.k, &rez, &zadnji));
  EXPECT_EQ(rez, glava.size());
  EXPECT_EQ(zadnji, -1);
}

// A recording's directory: its playlist and HLS playlist of chunks 1 to 6
// (times 100 to 150), their files, and what is not the recording's.
struct Posnetek {
  std::string e = imenik_nov();
  std::string pot(const std::string &ime) const { return e + "/" + ime; }
  Posnetek() {
    std::string seznam = GLAVA;
    std::vector<kos_zapis> v;
    for (uint32_t i = 1; i <= 6; i++) {
      const std::string ime = std::to_string(i) + "-" + std::to_string(90 + 10 * i) + ".ts";
      seznam += ime + "\n";
      v.push_back(kos(i, 90 + 10 * i));
      if (i != 2) datoteka_napisi(pot(ime), std::string(100 * i, 'x'));
    }
    // Chunk 2's name is a link to a file of another's, which stays.
    datoteka_napisi(pot("tuja.ts"), "ne brisati");
    EXPECT_EQ(symlink("tuja.ts", pot("2-110.ts").c_str()), 0);
    datoteka_napisi(pot(SEZNAM_IME), seznam);
    datoteka_napisi(pot(HLS_IME), hls(v, false, false));
  }
};

TEST(HrambaKosov, APassReplacesBothPlaylistsAndRemovesOnlyTheRecordingsFiles) {
  Posnetek d;
  hramba_kosov h;
  hramba_kosov_zacni(&h, d.e.c_str(), ".ts", 3600, 6, true, true);
  ASSERT_EQ(hramba_kosov_prehod(&h, 125, 1000, INT64_MAX), 3);
  EXPECT_EQ(datoteka_beri(d.pot(SEZNAM_IME)), std::string(GLAVA) + "4-130.ts\n5-140.ts\n6-150.ts\n");
  const std::string t = datoteka_beri(d.pot(HLS_IME));
  EXPECT_EQ(t.substr(0, t.find("#EXTINF")),
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:4\n");
  EXPECT_NE(t.find("\n4-130.ts\n"), std::string::npos);
  EXPECT_EQ(t.find("3-120.ts"), std::string::npos);
  for (const char *ime : {"1-100.ts", "3-120.ts"}) EXPECT_FALSE(datoteka_je(d.pot(ime))) << ime;
  struct stat st;
  EXPECT_EQ(lstat(d.pot("2-110.ts").c_str(), &st), 0) << "a link is not the recording's file";
  EXPECT_EQ(datoteka_beri(d.pot("tuja.ts")), "ne brisati");
  for (const char *ime : {"4-130.ts", "5-140.ts", "6-150.ts"}) EXPECT_TRUE(datoteka_je(d.pot(ime))) << ime;
  EXPECT_EQ(h.odstranjenih_bajtov, 100u + 300u);
  EXPECT_EQ(h.prvi_cas, 130);
  EXPECT_EQ(datoteka_beri(d.pot(HRAMBA_IME)), "4\n");
  EXPECT_EQ(hramba_kosov_meja_beri(d.e.c_str()), 4);
  EXPECT_FALSE(datoteka_je(d.pot(std::string(SEZNAM_IME) + ZAMENJAVA_PRIPONA)));
  EXPECT_FALSE(datoteka_je(d.pot(std::string(HLS_IME) + ZAMENJAVA_PRIPONA)));
}

TEST(HrambaKosov, PassesComeInBatchesAfterTheSlack) {
  Posnetek d;
  hramba_kosov h;
  // An hour of this build's clock; a slack of four chunks of 1 s at least.
  hramba_kosov_zacni(&h, d.e.c_str(), ".ts", 3600, 1, false, false);
  const int64_t ura = HRAMBA_KOSOV_URA;
  ASSERT_EQ(h.hramba, ura);
  // The first chunk (100) is due once the newest is past 100 + D + slack.
  h.najnovejsi = 100 + ura + h.rezerva;
  EXPECT_EQ(hramba_kosov_po_kosu(&h, INT64_MAX), 0u) << "due, but not by the slack yet";
  EXPECT_EQ(h.prvi_cas, 100) << "read from the playlist's front";
  h.najnovejsi++;
  const uint32_t odstranjeni = hramba_kosov_po_kosu(&h, INT64_MAX);
  EXPECT_GE(odstranjeni, 1u);
  EXPECT_FALSE(datoteka_je(d.pot("1-100.ts")));
  EXPECT_FALSE(datoteka_je(d.pot(HRAMBA_IME))) << "saved only with --continue";
  EXPECT_EQ(hramba_kosov_po_kosu(&h, INT64_MAX), 0u) << "the next pass waits for the slack again";
}

TEST(HrambaKosov, ARoomPassNeverTakesTheNewestChunk) {
  Posnetek d;
  hramba_kosov h;
  hramba_kosov_zacni(&h, d.e.c_str(), ".ts", 3600, 6, false, false);
  while (hramba_kosov_prehod(&h, INT64_MAX, HRAMBA_KOSOV_ZA_PROSTOR, INT64_MAX) > 0) {
  }
  EXPECT_EQ(datoteka_beri(d.pot(SEZNAM_IME)), std::string(GLAVA) + "6-150.ts\n");
  EXPECT_TRUE(datoteka_je(d.pot("6-150.ts")));
}

TEST(HrambaKosov, ASavedBoundIsReadOnlyAsTheProgramWritesIt) {
  const struct {
    std::string besedilo;
    int64_t meja;
  } primeri[] = {{"272053\n", 272053}, {"272053", 0}, {"27x\n", 0}, {"\n", 0}, {"1\n2\n", 0}, {"-5\n", 0}};
  for (const auto &p : primeri) {
    const std::string e = imenik_nov();
    datoteka_napisi(e + "/" + HRAMBA_IME, p.besedilo);
    EXPECT_EQ(hramba_kosov_meja_beri(e.c_str()), p.meja) << p.besedilo;
  }
  EXPECT_EQ(hramba_kosov_meja_beri(imenik_nov().c_str()), 0) << "none saved";
}

}  // namespace
