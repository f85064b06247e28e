// The text stages of the live stream resolution and the two uses of the
// chunk address pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/records.h"
#include "api/zivo.h"
#include "api/zivo_internal.h"

namespace {

using namespace zivo_notranje;

// The qualifying lines of text, in order; the text must be unchanged after.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  vrstice v;
  vrstice_zacni(&v, buf.data(), text.size());
  while (vrstice_naslednja(&v)) out.emplace_back(v.vrstica);
  vrstice_koncaj(&v);
  EXPECT_EQ(std::string(buf.data(), text.size()), text) << "the text is unchanged";
  return out;
}

TEST(ZivoLines, QualifyingLines) {
  using L = std::vector<std::string>;
  const struct {
    const char *what;
    std::string text;
    L lines;
  } cases[] = {
      {"variants and the empty rest after the final line feed", "#EXTM3U\na.m3u8\nb.m3u8\n",
       {"a.m3u8", "b.m3u8", ""}},
      {"carriage return and line feed give the same lines", "#EXTM3U\r\na.m3u8\r\nb.m3u8\r\n",
       {"a.m3u8", "b.m3u8", ""}},
      {"the first line is never a line", "a.m3u8\n#EXT\n", {""}},
      {"no line feed at all", "a.m3u8", {}},
      {"empty lines qualify", "#EXTM3U\n\nx", {"", "x"}},
      {"a bare carriage return ends a line, the next one starts after a line feed",
       "#EXTM3U\nab\rcd\nef", {"ab", "ef"}},
      {"tag lines do not qualify", "#EXTM3U\n#EXT-X-VERSION:3\r\n#EXTINF:10,\r\nseg_1.ts",
       {"seg_1.ts"}},
      {"a line that merely contains # qualifies", "#\nx#y\n#z", {"x#y"}},
      {"empty text", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

TEST(ZivoLines, StoppingEarlyRestoresTheLine) {
  std::string text = "#EXTM3U\r\nfirst.m3u8\r\nsecond.m3u8\n";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  vrstice v;
  vrstice_zacni(&v, buf.data(), text.size());
  ASSERT_TRUE(vrstice_naslednja(&v));
  EXPECT_STREQ(v.vrstica, "first.m3u8");
  vrstice_koncaj(&v);
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
  vrstice_koncaj(&v);  // a second end changes nothing
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
}

TEST(ZivoTags, NumberAfterATag) {
  const struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"10\n", 10},        {"9.6,\n", 9},       {" \t+7", 7},
      {"812\r\n", 812},    {"\n5", 0},          {"\r\n5", 0},
      {"", 0},             {"abc", 0},          {"-1", 4294967295u},
      {"4294967296", 0},   {"4294967295", 4294967295u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stevilo_za_oznako(c.text), c.value);
  }
}

TEST(ZivoPattern, WholeNumberInALine) {
  const struct {
    const char *line, *t;
    int at;  // -1: none
  } cases[] = {
      {"media_w5_812.ts", "812", 9},
      {"media_5.ts", "5", 6},
      {"seg_77_1080p.ts", "77", 4},
      {"media_b1080000_108.ts", "108", 15},  // inside the bitrate it is no whole number
      {"chunk_720p_720.ts", "720", 11},      // the last whole occurrence
      {"x8120.ts", "812", -1},
      {"5812.ts", "812", -1},
      {"812", "812", 0},
      {"", "812", -1},
      {"media_0.ts", "0", 6},
      {"media_10.ts", "0", -1},
      {"a1234567.ts", "1234567", 1},  // seven digits are looked for whole
      {"a1234567.ts", "12345", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.t);
    const char *at = celo_stevilo(c.line, c.t);
    EXPECT_EQ(at == nullptr ? -1 : static_cast<int>(at - c.line), c.at);
  }
}

struct derived {
  std::string kos_format;
  uint64_t capacity;
  std::string err;
};

// kos_format holds streamer + "/" as after the separators; the pattern is
// derived from line at its whole number t.
derived derive(const std::string &streamer, const std::string &line, const char *t) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  EXPECT_EQ(besedilo_shrani(&z->kos_format, &z->kos_format_sizeof, streamer.c_str(), streamer.size()), 0);
  strcat(z->kos_format, "/");
  const char *at = celo_stevilo(line.c_str(), t);
  EXPECT_NE(at, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vzorec_izpelji(z, line.c_str(), at, strlen(t)), 0);
  derived d = {z->kos_format, z->kos_format_sizeof, testing::internal::GetCapturedStderr()};
  rtv_zivo_meta_free(z);
  return d;
}

TEST(ZivoPattern, Derivation) {
  const struct {
    const char *streamer, *line, *t, *kos_format;
  } cases[] = {
      {"http://h:1/live", "media_w5_812.ts", "812", "http://h:1/live/media_w5_%u.ts"},
      {"http://h:1/live", "media_5.ts", "5", "http://h:1/live/media_%u.ts"},
      {"http://h:1/live", "seg_77_1080p.ts", "77", "http://h:1/live/seg_%u_1080p.ts"},
      // The number in the streamer part stays as it is.
      {"http://h:812/ch812", "media_812.ts", "812", "http://h:812/ch812/media_%u.ts"},
      {"https://h/live", "m_3.ts", "3", "http://h/live/m_%u.ts"},
      // Server text with "%" in it stays literal.
      {"http://h/a%s", "k%n%u_4.ts", "4", "http://h/a%s/k%n%u_%u.ts"},
      {"", "m_3.ts", "3", "/m_%u.ts"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const derived d = derive(c.streamer, c.line, c.t);
    EXPECT_EQ(d.kos_format, c.kos_format);
    // The pattern with the placeholder put in, by the append rule.
    EXPECT_EQ(d.capacity, strlen(c.streamer) + 1 + strlen(c.line) - strlen(c.t) + 2 + 1);
    EXPECT_EQ(d.err, std::string("[HROSC] rtv_zivo_izpolni@snemko:580 m->kos_format => ") +
                         c.kos_format + "\n");
  }
}

TEST(ZivoPattern, FileNamePart) {
  const struct {
    const char *kos_format, *ime;  // null: none
  } cases[] = {
      {"http://h/live/media_%u.ts", "media_%u.ts"},
      {"http://h/media_%u.ts", "media_%u.ts"},
      {"http://h/live/", ""},
      {"http://h", nullptr},
      {"http:/", nullptr},
      {"/m_%u.ts", nullptr},  // the only "/" stands in the first seven characters
      {"http:///%u", "%u"},
      {"http://h/live/http://x/m_%u.ts", "m_%u.ts"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kos_format);
    const char *ime = ime_kosa(c.kos_format);
    if (c.ime == nullptr) {
      EXPECT_EQ(ime, nullptr);
    } else {
      ASSERT_NE(ime, nullptr);
      EXPECT_STREQ(ime, c.ime);
    }
  }
}

TEST(ZivoPattern, ChunkLineMatch) {
  const struct {
    const char *ime, *line;
    bool match;
    uint32_t number;
  } cases[] = {
      {"media_w5_%u.ts", "media_w5_814.ts", true, 814},
      {"media_w5_%u.ts", "media_w5_814", true, 814},  // the rest is not compared
      {"media_w5_%u.ts", "media_w5_.ts", false, 0},
      {"media_w5_%u.ts", "media_w4_814.ts", false, 0},
      {"media_w5_%u.ts", "", false, 0},
      {"seg_%u_1080p.ts", "seg_78_1080p.ts", true, 78},
      {"media_%u.ts", "http://h/media_5.ts", false, 0},  // a whole address
      {"kos%u_%u.ts", "kos%u_9.ts", true, 9},           // the last placeholder counts
      {"%u.ts", "12.ts", true, 12},
      {"x.ts", "x.ts", false, 0},  // no placeholder
      {"", "12.ts", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.ime) + " / " + c.line);
    uint32_t n = 0;
    EXPECT_EQ(kos_ujemanje(c.ime, c.line, &n), c.match);
    EXPECT_EQ(n, c.match ? c.number : 0u);
  }
}

TEST(ZivoChunks, ChunkAddress) {
  const std::string long_pattern = "http://h/" + std::string(500, 'a') + "_%u.ts";
  const struct {
    std::string kos_format;
    uint32_t i;
    size_t size;
    std::string address;
    size_t len;
  } cases[] = {
      {"http://h/media_%u.ts", 813, 420, "http://h/media_813.ts", 21},
      // Server text is never a format: "%s" and "%n" stay as they are.
      {"http://h/a%s%n_%u.ts", 7, 420, "http://h/a%s%n_7.ts", 19},
      {"http://h/kos%u_%u.ts", 9, 420, "http://h/kos%u_9.ts", 19},
      {"http://h/media.ts", 9, 420, "http://h/media.ts", 17},
      {"%u", 4294967295u, 420, "4294967295", 10},
      {"%u", 0, 420, "0", 1},
      {"http://h/media_%u.ts", 813, 10, "http://h/", 21},
      {"abcdefgh%u", 12345, 11, "abcdefgh12", 13},
      {long_pattern, 1, 420, long_pattern.substr(0, 419), long_pattern.size() - 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kos_format.substr(0, 40));
    std::vector<char> fn(c.size, 'X');
    EXPECT_EQ(zivo_naslov_kosa(c.kos_format.c_str(), c.i, fn.data(), c.size), c.len);
    EXPECT_EQ(std::string(fn.data()), c.address);
  }
}

}  // namespace
