// The text stages of the live stream resolution and the two uses of the
// chunk address pattern.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/records.h"
#include "api/zivo.h"
#include "api/zivo_internal.h"
#include "snemko_config.h"

namespace {

using namespace zivo_notranje;

// The qualifying lines of text, in order; the text must be unchanged after.
std::vector<std::string> lines_of(const std::string &text) {
  // The walk takes a writable buffer, so it gets a copy and the caller's string stays as the
  // reference for the comparison below. The terminating zero added next is not counted in the size
  // handed to vrstice_zacni.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  vrstice v;
  vrstice_zacni(&v, buf.data(), text.size());
  while (vrstice_naslednja(&v)) out.emplace_back(v.vrstica);
  // The comparison below has to come after this call: a walk may be ended with a line still open,
  // and ending it is what gives the text back as it was.
  vrstice_koncaj(&v);
  EXPECT_EQ(std::string(buf.data(), text.size()), text) << "the text is unchanged";
  return out;
}

// A line starts behind a line feed, ends at a carriage return, a line feed or the end of the text,
// and qualifies unless it begins with "#". In "#EXTM3U\nab\rcd\nef" the walk gives "ab", passes
// over "cd" because no line feed stands before it, and then gives "ef". A text that ends in a line
// feed has one more, empty line behind it, hence the "" that closes some of the lists.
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

// The walk is left in the middle, with a line open whose end was "\r\n". Ending it must bring back
// both bytes, or a second walk over the same text would see other lines.
TEST(ZivoLines, StoppingEarlyRestoresTheLine) {
  std::string text = "#EXTM3U\r\nfirst.m3u8\r\nsecond.m3u8\n";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  vrstice v;
  vrstice_zacni(&v, buf.data(), text.size());
  // ASSERT, not EXPECT: without a line found, v.vrstica holds nothing that may be compared.
  ASSERT_TRUE(vrstice_naslednja(&v));
  EXPECT_STREQ(v.vrstica, "first.m3u8");
  vrstice_koncaj(&v);
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
  vrstice_koncaj(&v);  // a second end changes nothing
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
}

// Spaces, a tab and a plus sign before the digits are passed over, but a line end is not: "\n5"
// gives 0, so a tag without a value does not take its number from the next line. Reading stops at
// the first character that is no digit, so "9.6," gives 9. Values outside 32 bits come out modulo
// 2^32: "-1" gives 4294967295 and "4294967296" gives 0.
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

// A hit counts when no digit stands on either side of it, and the last such hit wins. In
// "media_b1080000_108.ts" the "108" at 7 is followed by a digit and is passed over, which leaves
// the one at 15.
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
    // The pointer becomes an offset into the line. None is -1 and not 0, because 0 is a real
    // place: "812" is found at the very start of "812".
    EXPECT_EQ(at == nullptr ? -1 : static_cast<int>(at - c.line), c.at);
  }
}

// What a derivation leaves behind, copied out of the record so that it outlives
// rtv_zivo_meta_free.
struct derived {
  std::string kos_format;
  // The record's kos_format_sizeof: the bytes of the buffer with its terminating zero, not the
  // length of the text.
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
  // The derivation writes a trace line to standard error. The capture works on the file
  // descriptor, so it also gets lines that diag writes past the stream's buffer.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vzorec_izpelji(z, line.c_str(), at, strlen(t)), 0);
  // The members are filled from left to right while z is still alive; the last one also ends the
  // capture.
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
    // For the first row the capacity is 15 + 1 + 15 - 3 + 2 + 1 = 31, the 30 characters of the
    // pattern and the zero. The https row gives 23 for a pattern of 21 characters: the dropped "s"
    // does not shrink the buffer, so one byte is spare.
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
      // A "/" in the query is no directory's.
      {"http://h/live/m_%u.ts?t=a/b", "m_%u.ts?t=a/b"},
      {"http://h?t=a/%u", nullptr},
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

// The text lines of a playlist, behind its first line.
std::string playlist(const std::vector<std::string> &lines) {
  // The walk never gives the first line, so without this header the first entry of lines would be
  // lost.
  std::string text = "#EXTM3U\n";
  for (const auto &l : lines) text += l + "\n";
  return text;
}

struct resolved {
  int result;
  std::string address;  // kazalo_url or kos_format
  // Stays at NO_VALUE until a chunk line has been matched.
  uint32_t sedanjost;
  std::vector<std::string> errors;  // the [NAPAKA] lines
};

// One of the two walks over a playlist text on a record whose kazalo_url
// holds base; the text must be unchanged after.
resolved walk(int (*stage)(rtv_zivo_meta *, char *), char *rtv_zivo_meta::*field,
              const std::string &base, uint32_t prvi, const std::string &text) {
  // The caller picks the stage and, through the member pointer, the address that stage writes. The
  // base is in kazalo_url for both stages.
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  EXPECT_EQ(besedilo_shrani(&z->kazalo_url, &z->kazalo_url_sizeof, base.c_str(), base.size()), 0);
  z->prvi = prvi;
  z->sedanjost = static_cast<uint32_t>(NO_VALUE);
  // The stage gets no length, so the zero pushed behind the text is what tells it where the text
  // ends.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  testing::internal::CaptureStderr();
  // A braced list is evaluated from left to right, so the stage has run before the address and
  // sedanjost are read. As arguments of a function call they could be read too early. The address
  // is copied into a string here and so survives the freeing of the record.
  resolved r = {stage(z, buf.data()), z->*field, z->sedanjost, {}};
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(buf.data(), text.size()), text) << "the text is unchanged";
  // Cuts the captured output at its line feeds and keeps the lines that begin with the error tag;
  // traces are dropped, so a case need not list them.
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    if (err.compare(at, sizeof("[NAPAKA]") - 1, "[NAPAKA]") == 0)
      r.errors.push_back(err.substr(at, end - at));
  }
  rtv_zivo_meta_free(z);
  return r;
}

// The first line that is neither a tag nor blank decides, and its form says how much of the base
// is kept: nothing for a whole address, the scheme and host for a leading "/", all of it for a
// name.
TEST(ZivoAddresses, VariantLine) {
  const std::string s = "http://h:1/zivo/k/";  // the streamer value and "/"
  const struct {
    const char *what;
    std::string base, text, kazalo;
  } cases[] = {
      {"a name goes behind the streamer value and \"/\"", s,
       playlist({"#EXT-X-STREAM-INF:BANDWIDTH=1", "chunklist_b1.m3u8", "chunklist_b2.m3u8"}),
       s + "chunklist_b1.m3u8"},
      {"a variant in a subdirectory", s, playlist({"v0/chunks.m3u8", "v1/chunks.m3u8"}),
       s + "v0/chunks.m3u8"},
      {"a whole address stands as it is", s, playlist({"http://x:2/p/c.m3u8"}),
       "http://x:2/p/c.m3u8"},
      {"a whole https address turns into http", s, playlist({"https://x/p/c.m3u8"}),
       "http://x/p/c.m3u8"},
      {"from the host's \"/\"", s, playlist({"/drugo/c.m3u8"}), "http://h:1/drugo/c.m3u8"},
      {"blank lines are skipped", s, "#EXTM3U\n\n \t\r\n#EXT-X-STREAM-INF:B=1\n\nc.m3u8\n",
       s + "c.m3u8"},
      {"blank lines alone leave the streamer value and \"/\"", s, "#EXTM3U\n\n \n", s},
      {"no variant leaves the streamer value and \"/\"", s, "#EXTM3U\n#EXT-X-VERSION:3\n", s},
      // Only the chunk lines go behind a directory: the variant keeps the
      // whole base, a query of the streamer value included.
      {"a query in the streamer value stays", "http://h/k?a=1/", playlist({"c.m3u8"}),
       "http://h/k?a=1/c.m3u8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // kazalo_url is base and result in one. That is why a playlist without a variant still returns
    // 0 and leaves the base standing.
    const resolved r = walk(kazalo_iz_seznama, &rtv_zivo_meta::kazalo_url, c.base, 0, c.text);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.address, c.kazalo);
    EXPECT_TRUE(r.errors.empty());
  }
}

// The line holding the number prvi gives the pattern, the pattern's addresses are checked, and
// then the chunk lines are matched to find the newest number. From "seg_5.ts" and "seg_6.ts" come
// "seg_%u.ts" and sedanjost 6.
TEST(ZivoAddresses, ChunkLines) {
  const std::string k = "http://h:1/zivo/k/chunklist_b1.m3u8";
  const std::string e = "[NAPAKA] rtv_zivo_izpolni@snemko:";
  const uint32_t none = static_cast<uint32_t>(NO_VALUE);
  // The x of a chunk line behind "http://h/" whose longest address has n
  // characters.
  auto x = [](size_t n) {
    return std::string(n - (sizeof("http://h/") - 1) - (sizeof("_4294967295.ts") - 1), 'x');
  };
  const struct {
    const char *what;
    std::string kazalo;
    std::vector<std::string> lines;  // prvi is 5
    // Expected for the rejected cases too: the pattern is already stored when the check turns it
    // down, while sedanjost is still NO_VALUE.
    std::string kos_format;
    uint32_t sedanjost;
    int result;
    std::string error;  // "" for none
  } cases[] = {
      {"a name goes behind the chunk playlist's directory", k, {"media_5.ts", "media_6.ts"},
       "http://h:1/zivo/k/media_%u.ts", 6, 0, ""},
      {"the directory of a variant in a subdirectory", "http://h:1/zivo/k/v0/chunks.m3u8",
       {"seg_5.ts", "seg_6.ts"}, "http://h:1/zivo/k/v0/seg_%u.ts", 6, 0, ""},
      {"a name with directories of its own", "http://h:1/zivo/k/v0/chunks.m3u8",
       {"a/b/seg_5.ts", "a/b/seg_6.ts"}, "http://h:1/zivo/k/v0/a/b/seg_%u.ts", 6, 0, ""},
      {"whole addresses stand as they are", k, {"http://x:2/p/seg_5.ts", "http://x:2/p/seg_6.ts"},
       "http://x:2/p/seg_%u.ts", 6, 0, ""},
      {"whole https addresses turn into http", k, {"https://x/p/seg_5.ts", "https://x/p/seg_6.ts"},
       "http://x/p/seg_%u.ts", 6, 0, ""},
      {"from the host's \"/\"", k, {"/p/seg_5.ts", "/p/seg_6.ts"}, "http://h:1/p/seg_%u.ts", 6, 0,
       ""},
      {"a \"/\" in the chunk playlist's query is no directory's",
       "http://h:1/zivo/k/c.m3u8?t=a/b", {"seg_5.ts"}, "http://h:1/zivo/k/seg_%u.ts", 5, 0, ""},
      {"a chunk playlist of the host alone", "http://h:1?t=a/b", {"seg_5.ts"},
       "http://h:1/seg_%u.ts", 5, 0, ""},
      {"the number in the base stays", "http://h:5/5/c.m3u8", {"seg_5.ts", "seg_6.ts"},
       "http://h:5/5/seg_%u.ts", 6, 0, ""},
      {"a \"/\" in a chunk line's query", k, {"seg_5.ts?t=a/b", "seg_6.ts?t=a/b"},
       "http://h:1/zivo/k/seg_%u.ts?t=a/b", 6, 0, ""},
      // The newest chunk is matched by each line's last segment.
      {"lines of every form match alike", k,
       {"seg_5.ts", "http://x/p/seg_6.ts", "/p/seg_7.ts", "q/seg_8.ts", "seg_9.ts?a=1/2"},
       "http://h:1/zivo/k/seg_%u.ts", 9, 0, ""},
      {"a whole address whose host holds the number", k, {"http://h:5/seg_5.ts", "http://h:5/seg_6.ts"},
       "http://h:5/seg_%u.ts", 6, 0, ""},
      // The pattern's addresses are checked before any chunk is matched.
      {"addresses of 419 characters at most", "http://h/c.m3u8", {x(419) + "_5.ts"},
       "http://h/" + x(419) + "_%u.ts", 5, 0, ""},
      {"addresses that could have 420 characters", "http://h/c.m3u8", {x(420) + "_5.ts"},
       "http://h/" + x(420) + "_%u.ts", none, ZIVO_NEUPORABEN,
       e + "586 naslovi kosov bi bili predolgi: do 420 znakov, dovoljenih je 419."},
      {"a control byte", k, {"\x01seg_5.ts", "\x01seg_6.ts"}, "http://h:1/zivo/k/\x01seg_%u.ts",
       none, ZIVO_NEUPORABEN, e + "587 naslovi kosov niso uporabni: kontrolni znak 0x01 na mestu 18."},
      {"a delete byte", k, {"seg\x7f_5.ts"}, "http://h:1/zivo/k/seg\x7f_%u.ts", none,
       ZIVO_NEUPORABEN, e + "587 naslovi kosov niso uporabni: kontrolni znak 0x7f na mestu 21."},
      {"no \"http://\"", "ftp://h/k/c.m3u8", {"seg_5.ts"}, "ftp://h/k/seg_%u.ts", none,
       ZIVO_NEUPORABEN, e + "588 naslovi kosov niso uporabni: ne začnejo se s http://."},
      {"no chunk playlist address at all", "", {"seg_5.ts"}, "seg_%u.ts", none, ZIVO_NEUPORABEN,
       e + "588 naslovi kosov niso uporabni: ne začnejo se s http://."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = {"#EXT-X-MEDIA-SEQUENCE:5"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const resolved r = walk(vrstice_kosov, &rtv_zivo_meta::kos_format, c.kazalo, 5, playlist(lines));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.address, c.kos_format);
    EXPECT_EQ(r.sedanjost, c.sedanjost);
    // The whole list is compared, so a rejected pattern must give exactly one error line and an
    // accepted one none.
    EXPECT_EQ(r.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

// The line's form decides first: a whole address needs no base, and a leading "/" keeps the base
// up to the end of its host. Just for a plain name does mapa matter: true cuts the base behind its
// last directory, leaving out the query, and false keeps it whole.
TEST(ZivoAddresses, BaseOfAReference) {
  const struct {
    const char *base, *line;
    bool mapa;
    const char *osnova;
  } cases[] = {
      {"http://h:1/a/b.m3u8", "http://x/c.ts", true, ""},
      {"http://h:1/a/b.m3u8", "https://x/c.ts", false, ""},
      {"http://h:1/a/b.m3u8", "/c.ts", true, "http://h:1"},
      {"http://h:1?x=/y", "/c.ts", true, "http://h:1"},
      {"http://h:1/a/b.m3u8", "c.ts", true, "http://h:1/a/"},
      {"http://h:1/a/b.m3u8", "c.ts", false, "http://h:1/a/b.m3u8"},
      {"http://h:1/a/b.m3u8?x=/y", "c.ts", true, "http://h:1/a/"},
      {"http://h:1", "c.ts", true, "http://h:1/"},
      {"http://h:1?x=/y", "c.ts", true, "http://h:1/"},
      // Without a scheme there is no host: a "/" before any "://" ends it.
      {"a/b.m3u8", "/c.ts", true, ""},
      {"a/b://c", "/c.ts", true, ""},
      {"a/b.m3u8", "c.ts", true, "a/"},
      {"b.m3u8", "c.ts", true, ""},
      {"", "c.ts", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.base) + " / " + c.line);
    char *text = nullptr;
    uint64_t capacity = 0;
    ASSERT_EQ(besedilo_novo(&text, &capacity), 0);
    // The buffer and its capacity go in by address, since the function may have to replace the one
    // and raise the other.
    EXPECT_EQ(osnova_nastavi(&text, &capacity, c.base, oblika_naslova(c.line), c.mapa), 0);
    EXPECT_STREQ(text, c.osnova);
    // In place, as the variant line is resolved.
    ASSERT_EQ(besedilo_shrani(&text, &capacity, c.base, strlen(c.base)), 0);
    // Here the base is the very buffer that takes the result, so osnova_nastavi must not free or
    // overwrite it before it has read what it needs. The line above puts the base back, which the
    // first call had replaced.
    EXPECT_EQ(osnova_nastavi(&text, &capacity, text, oblika_naslova(c.line), c.mapa), 0);
    EXPECT_STREQ(text, c.osnova);
    free(text);
  }
}

// Unlike ime_kosa this passes over no scheme and has no null answer: a line without a "/" is its
// own last segment. The search for "/" ends at the "?", so "seg_5.ts?t=a/b" comes back whole.
TEST(ZivoAddresses, LastSegment) {
  const struct {
    const char *line, *segment;
  } cases[] = {
      {"seg_5.ts", "seg_5.ts"},
      {"a/b/seg_5.ts", "seg_5.ts"},
      {"http://h/k/seg_5.ts", "seg_5.ts"},
      {"/seg_5.ts", "seg_5.ts"},
      {"seg_5.ts?t=a/b", "seg_5.ts?t=a/b"},
      {"k/seg_5.ts?t=a/b", "seg_5.ts?t=a/b"},
      {"k/", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(zadnji_del(c.line), c.segment);
  }
}

// The length that counts is that of the longest address, with ten digits in place of the last
// "%u". With 400 times "a" it is 9 + 400 + 10 = 419 and passes; one more makes 420 and fails.
TEST(ZivoPattern, ChecksOfTheAddresses) {
  const std::string h = "http://h/";
  const struct {
    std::string kos_format;
    int result;
    // Has two meanings: for VZOREC_KONTROLNI the offset of the byte, counted from 0, and for
    // VZOREC_PREDOLG the length of the longest address.
    size_t kje;  // compared when the result sets it
  } cases[] = {
      {"http://h/m_%u.ts", VZOREC_OK, 0},
      {"https://h/m_%u.ts", VZOREC_SHEMA, 0},
      {"HTTP://h/m_%u.ts", VZOREC_SHEMA, 0},
      {"", VZOREC_SHEMA, 0},
      {"http://h/m\t%u.ts", VZOREC_KONTROLNI, 10},
      {"http://h/m_%u.ts\x1f", VZOREC_KONTROLNI, 16},
      {"http://h/m_%u.ts\x80", VZOREC_OK, 0},  // a byte of UTF-8 text is no control byte
      // The placeholder's two characters give way to ten digits.
      {h + std::string(400, 'a') + "%u", VZOREC_OK, 0},
      {h + std::string(401, 'a') + "%u", VZOREC_PREDOLG, 420},
      // Without a placeholder the address is the pattern itself.
      {h + std::string(410, 'a'), VZOREC_OK, 0},
      {h + std::string(411, 'a'), VZOREC_PREDOLG, 420},
      // Only the last "%u" gives way to the number.
      {h + std::string(398, 'a') + "%u%u", VZOREC_OK, 0},
      {h + std::string(399, 'a') + "%u%u", VZOREC_PREDOLG, 420},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kos_format.substr(0, 40));
    size_t kje = 0;
    EXPECT_EQ(vzorec_preveri(c.kos_format.c_str(), &kje), c.result);
    if (c.result != VZOREC_OK && c.result != VZOREC_SHEMA) {
      EXPECT_EQ(kje, c.kje);
    }
  }
}

// The text before the last "%u" must begin the line, and at least one digit must follow it. An
// earlier "%u" is compared as plain text, so "kos%u_%u.ts" matches "kos%u_9.ts" with 9.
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
    // Without a match the number must keep the value it had before the call.
    EXPECT_EQ(n, c.match ? c.number : 0u);
  }
}

// The result follows the rule of snprintf: the length of the whole address, however much of it
// fits, with the text cut to size - 1 characters and a zero. "abcdefgh%u" with 12345 in 11 bytes
// gives "abcdefgh12" and 13, so a result of size or more means a cut address.
TEST(ZivoChunks, ChunkAddress) {
  const std::string long_pattern = "http://h/" + std::string(500, 'a') + "_%u.ts";
  const struct {
    std::string kos_format;
    uint32_t i;
    // 420 bytes hold the 419 characters that vzorec_preveri allows and the terminating zero.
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
    // Filled with "X" and without a zero, so the string read back below ends in the right place
    // only if the function wrote the terminator itself.
    std::vector<char> fn(c.size, 'X');
    EXPECT_EQ(zivo_naslov_kosa(c.kos_format.c_str(), c.i, fn.data(), c.size), c.len);
    EXPECT_EQ(std::string(fn.data()), c.address);
  }
}

}  // namespace
