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
#include "transport/http.h"

namespace {

using namespace zivo_notranje;

// The qualifying lines of text, in order; the text must be unchanged after.
std::vector<std::string> lines_of(const std::string &text) {
  // The walk takes a writable, terminated text, so the string is copied into a buffer and given a
  // final zero byte. The length passed on does not count that byte.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  vrstice v;
  // v must be set up before the first step and ended after the last one. Each line is copied
  // inside the loop, while v still stands on it.
  vrstice_zacni(&v, buf.data(), text.size());
  while (vrstice_naslednja(&v)) out.emplace_back(v.vrstica);
  vrstice_koncaj(&v);
  // Ending the walk comes first, since the comparison demands the text as it was before the walk,
  // byte for byte.
  EXPECT_EQ(std::string(buf.data(), text.size()), text) << "the text is unchanged";
  return out;
}

// Covers which lines the walk hands out: those behind the first line feed that do not begin with
// "#". Empty ones are included, so callers have to skip blank lines themselves.
TEST(ZivoLines, QualifyingLines) {
  using L = std::vector<std::string>;
  // Two rows show the limits. In "a.m3u8\n#EXT\n" the first line is passed over and the tag does
  // not qualify, which leaves the empty rest behind the last line feed. In "ab\rcd\nef" the line
  // ends at the carriage return but the next one starts after the line feed, so "cd" is not handed
  // out.
  const struct {
    const char *what;
    std::string text;
    L lines;
  } cases[] = {
      {"variants and the empty rest after the final line feed",
       "#EXTM3U\na.m3u8\nb.m3u8\n",
       {"a.m3u8", "b.m3u8", ""}},
      {"carriage return and line feed give the same lines",
       "#EXTM3U\r\na.m3u8\r\nb.m3u8\r\n",
       {"a.m3u8", "b.m3u8", ""}},
      {"the first line is never a line", "a.m3u8\n#EXT\n", {""}},
      {"no line feed at all", "a.m3u8", {}},
      {"empty lines qualify", "#EXTM3U\n\nx", {"", "x"}},
      {"a bare carriage return ends a line, the next one starts after a line feed",
       "#EXTM3U\nab\rcd\nef",
       {"ab", "ef"}},
      {"tag lines do not qualify", "#EXTM3U\n#EXT-X-VERSION:3\r\n#EXTINF:10,\r\nseg_1.ts", {"seg_1.ts"}},
      {"a line that merely contains # qualifies", "#\nx#y\n#z", {"x#y"}},
      {"empty text", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The vectors are compared whole, so an additional empty line counts as a difference. This is
    // why the rows spell out the "" at the end of a text that closes with a line feed.
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

// A caller that needs just the first variant leaves the loop early, so the end call must put the
// text right from the middle of a walk, not just after its last step.
TEST(ZivoLines, StoppingEarlyRestoresTheLine) {
  std::string text = "#EXTM3U\r\nfirst.m3u8\r\nsecond.m3u8\n";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  vrstice v;
  vrstice_zacni(&v, buf.data(), text.size());
  ASSERT_TRUE(vrstice_naslednja(&v));
  // The line reads as a terminated string although "\r\n" and more text follow it in the buffer.
  EXPECT_STREQ(v.vrstica, "first.m3u8");
  vrstice_koncaj(&v);
  // Compared over the full length: a zero byte left at the end of "first.m3u8" would show here,
  // and would hide the second variant from a later search of the text.
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
  vrstice_koncaj(&v);  // a second end changes nothing
  EXPECT_EQ(std::string(buf.data(), text.size()), text);
}

// The number is read from directly behind a tag. Blanks, tabs and a sign may precede it, and
// reading stops at the first character that is no digit, so "9.6," gives 9. No number at all gives
// 0, which the caller cannot tell from a written 0.
TEST(ZivoTags, NumberAfterATag) {
  const struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"10\n", 10},
      {"9.6,\n", 9},
      {" \t+7", 7},
      {"812\r\n", 812},
      {"\n5", 0},
      {"\r\n5", 0},
      {"", 0},
      {"abc", 0},
      {"-1", 4294967295u},
      {"4294967296", 0},
      {"4294967295", 4294967295u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A line end before the digits gives 0: in "\n5" the 5 belongs to the next line, though
    // strtoul alone would skip the line feed and take it. Values are kept modulo 2 to the 32nd, so
    // "-1" becomes 4294967295 and "4294967296" becomes 0.
    EXPECT_EQ(stevilo_za_oznako(c.text), c.value);
  }
}

// A number counts when no other digit touches it, leading zeros aside. Otherwise 108 would be
// found inside the bitrate 1080000, and the placeholder would replace the wrong digits.
TEST(ZivoPattern, WholeNumberInALine) {
  // The position is counted from 0 and includes padding: in "media_0501.ts" the digits start at 6
  // and are 4 long, although 501 alone would start at 7. Twenty digits are accepted and 21 are
  // not. 4294967797 is 4294967296 + 501, so comparing the low 32 bits alone would wrongly find 501
  // in it.
  const struct {
    const char *line;
    uint32_t n;
    int at;      // -1: none
    size_t len;  // its digits
  } cases[] = {
      {"media_w5_812.ts", 812, 9, 3},
      {"media_5.ts", 5, 6, 1},
      {"seg_77_1080p.ts", 77, 4, 2},
      {"media_b1080000_108.ts", 108, 15, 3},  // inside the bitrate it is no whole number
      {"chunk_720p_720.ts", 720, 11, 3},      // the last whole occurrence
      {"x8120.ts", 812, -1, 0},
      {"5812.ts", 812, -1, 0},
      {"812", 812, 0, 3},
      {"", 812, -1, 0},
      {"media_0.ts", 0, 6, 1},
      {"media_10.ts", 0, -1, 0},
      {"a1234567.ts", 1234567, 1, 7},
      {"a1234567.ts", 12345, -1, 0},
      // Zero-padded, as segment names of a fixed width are written.
      {"media_0501.ts", 501, 6, 4},
      {"media_00000.ts", 0, 6, 5},
      {"m_00000000000000000501.ts", 501, 2, 20},
      {"m_000000000000000000501.ts", 501, -1, 0},  // past the widest placeholder
      // A number past 32 bits is none of the 32-bit numbers, its low bits included.
      {"media_4294967797.ts", 501, -1, 0},
      {"media_4294967295.ts", 4294967295u, 6, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + std::to_string(c.n));
    // Starts at 0 because the rows without a match expect a length of 0.
    size_t len = 0;
    const char *at = celo_stevilo(c.line, c.line + strlen(c.line), c.n, &len);
    // A null pointer is mapped to -1, since subtracting the line's start from it would have no
    // meaning.
    EXPECT_EQ(at == nullptr ? -1 : static_cast<int>(at - c.line), c.at);
    EXPECT_EQ(len, c.len);
  }
}

// capacity is the size the record notes for its buffer, kept so that the test can check it against
// the text's length.
struct derived {
  std::string kos_format;
  uint64_t capacity;
  std::string err;
};

// kos_format holds streamer + "/" as after the separators; the pattern is
// derived from line at its whole number t, t_len digits, with a placeholder
// of width sirina.
derived derive(const std::string &streamer, const std::string &line, uint32_t t, unsigned sirina) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  EXPECT_EQ(besedilo_shrani(&z->kos_format, &z->kos_format_sizeof, streamer.c_str(), streamer.size()), 0);
  // strcat does not enlarge anything, so the stored text needs a spare byte behind it for the
  // separator.
  strcat(z->kos_format, "/");
  size_t t_len = 0;
  const char *at = celo_stevilo(line.c_str(), line.c_str() + line.size(), t, &t_len);
  // An EXPECT and not an ASSERT: Google Test's ASSERT macros return without a value and so cannot
  // stand in a function that returns a derived.
  EXPECT_NE(at, nullptr);
  testing::internal::CaptureStderr();
  // at points into line itself, so line must stay unchanged between the search and this call.
  // t_len says how many characters from there give way to the placeholder.
  EXPECT_EQ(vzorec_izpelji(z, line.c_str(), at, t_len, sirina), 0);
  // Text, capacity and captured output are copied here because the next statement frees the record
  // and its buffers.
  derived d = {z->kos_format, z->kos_format_sizeof, testing::internal::GetCapturedStderr()};
  rtv_zivo_meta_free(z);
  return d;
}

// The digits that give way are those of the chunk line alone; equal digits in the streamer part
// stay. Width 0 asks for a plain "%u", and width 4 for "%04u", so that 501 is written as 0501
// again.
TEST(ZivoPattern, Derivation) {
  const struct {
    const char *streamer, *line;
    uint32_t t;
    size_t t_len;
    unsigned sirina;
    const char *mesto, *kos_format;
  } cases[] = {
      {"http://h:1/live", "media_w5_812.ts", 812, 3, 0, "%u", "http://h:1/live/media_w5_%u.ts"},
      {"http://h:1/live", "media_5.ts", 5, 1, 0, "%u", "http://h:1/live/media_%u.ts"},
      {"http://h:1/live", "seg_77_1080p.ts", 77, 2, 0, "%u", "http://h:1/live/seg_%u_1080p.ts"},
      // The number in the streamer part stays as it is.
      {"http://h:812/ch812", "media_812.ts", 812, 3, 0, "%u", "http://h:812/ch812/media_%u.ts"},
      {"https://h/live", "m_3.ts", 3, 1, 0, "%u", "http://h/live/m_%u.ts"},
      // Server text with "%" in it stays literal.
      {"http://h/a%s", "k%n%u_4.ts", 4, 1, 0, "%u", "http://h/a%s/k%n%u_%u.ts"},
      {"", "m_3.ts", 3, 1, 0, "%u", "/m_%u.ts"},
      // A zero-padded number keeps its width.
      {"http://h/live", "media_0501.ts", 501, 4, 4, "%04u", "http://h/live/media_%04u.ts"},
      {"http://h/live", "m_00000000000000000007.ts", 7, 20, 20, "%020u", "http://h/live/m_%020u.ts"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const derived d = derive(c.streamer, c.line, c.t, c.sirina);
    EXPECT_EQ(d.kos_format, c.kos_format);
    // The pattern with the placeholder put in, by the append rule.
    EXPECT_EQ(d.capacity, strlen(c.streamer) + 1 + strlen(c.line) - c.t_len + strlen(c.mesto) + 1);
    // The entire captured output is compared, so the derivation may print this one line and
    // nothing else.
    EXPECT_EQ(d.err,
              std::string("[HROSC] rtv_zivo_izpolni@snemko:580 m->kos_format => ") + c.kos_format + "\n");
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
      // Stops the test on a null result, so that the text comparison after it runs on a real
      // string.
      ASSERT_NE(ime, nullptr);
      EXPECT_STREQ(ime, c.ime);
    }
  }
}

// The text lines of a playlist, behind its first line.
std::string playlist(const std::vector<std::string> &lines) {
  // The walk passes over the first line whatever it holds, so the header keeps the first entry of
  // lines from being lost. As each entry ends with a line feed, an empty rest follows the last
  // one, and the stages have to cope with it.
  std::string text = "#EXTM3U\n";
  for (const auto &l : lines) text += l + "\n";
  return text;
}

// Gathers what a stage leaves behind, so that a failing stage can be checked for its partial
// results as well: the address it had built and the last number it had accepted.
struct resolved {
  int result;
  std::string address;  // kazalo_url or kos_format
  uint32_t sedanjost;
  std::vector<std::string> errors;  // the [NAPAKA] lines
};

// One of the two walks over a playlist text on a record whose kazalo_url
// holds base; the text must be unchanged after.
resolved walk(int (*stage)(rtv_zivo_meta *, char *), char *rtv_zivo_meta::*field, const std::string &base,
              uint32_t prvi, const std::string &text) {
  // stage picks the walk and field picks the text that this walk writes, so both playlists share
  // one harness. The record is new for each call, so kos_format holds nothing from an earlier row.
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  // kazalo_url is the base in both walks. For the variant walk it is also the text that gets the
  // result.
  EXPECT_EQ(besedilo_shrani(&z->kazalo_url, &z->kazalo_url_sizeof, base.c_str(), base.size()), 0);
  z->prvi = prvi;
  // Marks sedanjost as not found yet. A row that expects NO_VALUE afterwards thereby shows that
  // the stage stopped before it accepted a chunk.
  z->sedanjost = static_cast<uint32_t>(NO_VALUE);
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  testing::internal::CaptureStderr();
  // The members of a braced list are initialised from left to right, so the stage has finished
  // before the address and sedanjost are read. The address must be read afterwards, because the
  // stage may put the text into another buffer.
  resolved r = {stage(z, buf.data()), z->*field, z->sedanjost, {}};
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(buf.data(), text.size()), text) << "the text is unchanged";
  // Goes through the output line by line, from one line feed to the next. A line counts when
  // "[NAPAKA]" stands at its very start, so traces and warnings are left out.
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    if (err.compare(at, sizeof("[NAPAKA]") - 1, "[NAPAKA]") == 0)
      r.errors.push_back(err.substr(at, end - at));
  }
  rtv_zivo_meta_free(z);
  return r;
}

// The first line that is neither blank nor a tag decides; later variants are ignored. How it joins
// the base depends on its form: a whole address replaces the base, one from "/" keeps scheme and
// host, and a plain name goes behind the base as it stands.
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
      {"a whole address stands as it is", s, playlist({"http://x:2/p/c.m3u8"}), "http://x:2/p/c.m3u8"},
      {"a whole https address turns into http", s, playlist({"https://x/p/c.m3u8"}), "http://x/p/c.m3u8"},
      {"from the host's \"/\"", s, playlist({"/drugo/c.m3u8"}), "http://h:1/drugo/c.m3u8"},
      {"blank lines are skipped", s, "#EXTM3U\n\n \t\r\n#EXT-X-STREAM-INF:B=1\n\nc.m3u8\n", s + "c.m3u8"},
      {"blank lines alone leave the streamer value and \"/\"", s, "#EXTM3U\n\n \n", s},
      {"no variant leaves the streamer value and \"/\"", s, "#EXTM3U\n#EXT-X-VERSION:3\n", s},
      // Only the chunk lines go behind a directory: the variant keeps the
      // whole base, a query of the streamer value included.
      {"a query in the streamer value stays", "http://h/k?a=1/", playlist({"c.m3u8"}),
       "http://h/k?a=1/c.m3u8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // prvi is passed as 0 because no row here depends on a chunk number.
    const resolved r = walk(kazalo_iz_seznama, &rtv_zivo_meta::kazalo_url, c.base, 0, c.text);
    // The stage returns 0 even when there is no variant. The base then stays as it was, which is
    // how the "brezdatoteke" kind of streamer value, already naming a playlist's place, comes
    // through unharmed.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.address, c.kazalo);
    EXPECT_TRUE(r.errors.empty());
  }
}

// Covers the whole way from the chunk lines to a pattern and the newest number. The line holding
// prvi gives the pattern, the pattern's addresses are checked, and then the lines are matched
// against it one after another, each match moving sedanjost on.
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
    std::string kos_format;
    uint32_t sedanjost;
    int result;
    std::string error;  // "" for none
  } cases[] = {
      {"a name goes behind the chunk playlist's directory",
       k,
       {"media_5.ts", "media_6.ts"},
       "http://h:1/zivo/k/media_%u.ts",
       6,
       0,
       ""},
      {"the directory of a variant in a subdirectory",
       "http://h:1/zivo/k/v0/chunks.m3u8",
       {"seg_5.ts", "seg_6.ts"},
       "http://h:1/zivo/k/v0/seg_%u.ts",
       6,
       0,
       ""},
      {"a name with directories of its own",
       "http://h:1/zivo/k/v0/chunks.m3u8",
       {"a/b/seg_5.ts", "a/b/seg_6.ts"},
       "http://h:1/zivo/k/v0/a/b/seg_%u.ts",
       6,
       0,
       ""},
      {"whole addresses stand as they are",
       k,
       {"http://x:2/p/seg_5.ts", "http://x:2/p/seg_6.ts"},
       "http://x:2/p/seg_%u.ts",
       6,
       0,
       ""},
      {"whole https addresses turn into http",
       k,
       {"https://x/p/seg_5.ts", "https://x/p/seg_6.ts"},
       "http://x/p/seg_%u.ts",
       6,
       0,
       ""},
      {"from the host's \"/\"", k, {"/p/seg_5.ts", "/p/seg_6.ts"}, "http://h:1/p/seg_%u.ts", 6, 0, ""},
      {"a \"/\" in the chunk playlist's query is no directory's",
       "http://h:1/zivo/k/c.m3u8?t=a/b",
       {"seg_5.ts"},
       "http://h:1/zivo/k/seg_%u.ts",
       5,
       0,
       ""},
      {"a chunk playlist of the host alone",
       "http://h:1?t=a/b",
       {"seg_5.ts"},
       "http://h:1/seg_%u.ts",
       5,
       0,
       ""},
      {"the number in the base stays",
       "http://h:5/5/c.m3u8",
       {"seg_5.ts", "seg_6.ts"},
       "http://h:5/5/seg_%u.ts",
       6,
       0,
       ""},
      {"a \"/\" in a chunk line's query",
       k,
       {"seg_5.ts?t=a/b", "seg_6.ts?t=a/b"},
       "http://h:1/zivo/k/seg_%u.ts?t=a/b",
       6,
       0,
       ""},
      // The newest chunk is matched by each line's last segment.
      {"lines of every form match alike",
       k,
       {"seg_5.ts", "http://x/p/seg_6.ts", "/p/seg_7.ts", "q/seg_8.ts", "seg_9.ts?a=1/2"},
       "http://h:1/zivo/k/seg_%u.ts",
       9,
       0,
       ""},
      {"a whole address whose host holds the number",
       k,
       {"http://h:5/seg_5.ts", "http://h:5/seg_6.ts"},
       "http://h:5/seg_%u.ts",
       6,
       0,
       ""},
      // The pattern's addresses are checked before any chunk is matched.
      {"addresses of 419 characters at most",
       "http://h/c.m3u8",
       {x(419) + "_5.ts"},
       "http://h/" + x(419) + "_%u.ts",
       5,
       0,
       ""},
      {"addresses that could have 420 characters",
       "http://h/c.m3u8",
       {x(420) + "_5.ts"},
       "http://h/" + x(420) + "_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "586 naslovi kosov bi bili predolgi: do 420 znakov, dovoljenih je 419."},
      {"a control byte",
       k,
       {"\x01seg_5.ts", "\x01seg_6.ts"},
       "http://h:1/zivo/k/\x01seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "587 naslovi kosov niso uporabni: kontrolni znak 0x01 na mestu 18."},
      {"a delete byte",
       k,
       {"seg\x7f_5.ts"},
       "http://h:1/zivo/k/seg\x7f_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "587 naslovi kosov niso uporabni: kontrolni znak 0x7f na mestu 21."},
      {"no \"http://\"",
       "ftp://h/k/c.m3u8",
       {"seg_5.ts"},
       "ftp://h/k/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "588 naslovi kosov niso uporabni: ne začnejo se s http://."},
      {"no chunk playlist address at all",
       "",
       {"seg_5.ts"},
       "seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "588 naslovi kosov niso uporabni: ne začnejo se s http://."},
      // Zero-padded numbers: the pattern keeps the width, and every chunk
      // line must be what the pattern gives back for its number.
      {"zero-padded numbers keep their width",
       k,
       {"media_0005.ts", "media_0006.ts"},
       "http://h:1/zivo/k/media_%04u.ts",
       6,
       0,
       ""},
      {"a padded number past its width",
       k,
       {"media_0005.ts", "media_10000.ts"},
       "http://h:1/zivo/k/media_%04u.ts",
       10000,
       0,
       ""},
      {"a padded pattern and a line without the padding",
       k,
       {"media_0005.ts", "media_6.ts"},
       "http://h:1/zivo/k/media_%04u.ts",
       5,
       ZIVO_NEUPORABEN,
       e + "925 vrstica kosa media_6.ts ne ustreza vzorcu media_%04u.ts."},
      {"a pattern without padding and a padded line",
       k,
       {"media_5.ts", "media_06.ts"},
       "http://h:1/zivo/k/media_%u.ts",
       5,
       ZIVO_NEUPORABEN,
       e + "925 vrstica kosa media_06.ts ne ustreza vzorcu media_%u.ts."},
      // The whole last segment is compared, up to its query.
      {"a last line of another kind",
       k,
       {"media_5.ts", "media_6.ts", "media_900.vtt"},
       "http://h:1/zivo/k/media_%u.ts",
       6,
       ZIVO_NEUPORABEN,
       e + "925 vrstica kosa media_900.vtt ne ustreza vzorcu media_%u.ts."},
      {"a line cut after its number",
       k,
       {"media_5.ts", "media_6"},
       "http://h:1/zivo/k/media_%u.ts",
       5,
       ZIVO_NEUPORABEN,
       e + "925 vrstica kosa media_6 ne ustreza vzorcu media_%u.ts."},
      {"a number past 32 bits",
       k,
       {"media_5.ts", "media_4294967797.ts"},
       "http://h:1/zivo/k/media_%u.ts",
       5,
       ZIVO_NEUPORABEN,
       e + "926 vrstica kosa media_4294967797.ts: številka je večja od 4294967295."},
      {"queries that differ are not compared",
       k,
       {"seg_5.ts?start=5", "seg_6.ts?start=6&t=x"},
       "http://h:1/zivo/k/seg_%u.ts?start=5",
       6,
       0,
       ""},
      {"blank lines between the chunks",
       k,
       {"media_5.ts", "", " \t", "media_6.ts"},
       "http://h:1/zivo/k/media_%u.ts",
       6,
       0,
       ""},
      // A number in the query alone is no chunk's number: no pattern.
      {"the number in the query alone", k, {"seg.ts?n=5", "seg.ts?n=6"}, "", none, 0, ""},
      // Addresses that http_get could never ask for.
      {"a port past 16 bits",
       k,
       {"http://x:99999/seg_5.ts"},
       "http://x:99999/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "922 naslovi kosov niso uporabni: port ni število od 1 do 65535."},
      {"a port past 32 bits",
       k,
       {"http://x:4294967377/seg_5.ts"},
       "http://x:4294967377/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "922 naslovi kosov niso uporabni: port ni število od 1 do 65535."},
      {"port 0",
       k,
       {"http://x:0/seg_5.ts"},
       "http://x:0/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "922 naslovi kosov niso uporabni: port ni število od 1 do 65535."},
      {"an IPv6 literal",
       k,
       {"http://[::1]:80/seg_5.ts"},
       "http://[::1]:80/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "923 naslovi kosov niso uporabni: gostitelj je prazen, z uporabnikom ali IPv6."},
      {"user info",
       k,
       {"http://u:p@x/seg_5.ts"},
       "http://u:p@x/seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "923 naslovi kosov niso uporabni: gostitelj je prazen, z uporabnikom ali IPv6."},
      {"an empty host",
       k,
       {"http:///seg_5.ts"},
       "http:///seg_%u.ts",
       none,
       ZIVO_NEUPORABEN,
       e + "923 naslovi kosov niso uporabni: gostitelj je prazen, z uporabnikom ali IPv6."},
      {"a whole address of the host alone",
       k,
       {"http://x:5"},
       "http://x:%u",
       none,
       ZIVO_NEUPORABEN,
       e + "924 naslovi kosov niso uporabni: številka kosa ni v imenu datoteke."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The tag line also holds a whole 5. It stands before the chunks, so a stage that did not skip
    // tags would derive its pattern from the tag.
    std::vector<std::string> lines = {"#EXT-X-MEDIA-SEQUENCE:5"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const resolved r = walk(vrstice_kosov, &rtv_zivo_meta::kos_format, c.kazalo, 5, playlist(lines));
    EXPECT_EQ(r.result, c.result);
    // The pattern is checked for refused rows as well: it stays in the record, so the caller can
    // still show what was refused.
    EXPECT_EQ(r.address, c.kos_format);
    EXPECT_EQ(r.sedanjost, c.sedanjost);
    // Exactly one error is expected for a refused row and none for the others, so the stage must
    // stop at the first fault and not report each following line.
    EXPECT_EQ(r.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

// Shows what is left of a base for each form of reference. With mapa true, a plain name gets the
// base's directory, without query; with mapa false, it gets the base unchanged. For a "/"
// reference or a whole address the flag makes no difference in the results.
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
    // An ASSERT, because the calls below need a valid text to write to.
    ASSERT_EQ(besedilo_novo(&text, &capacity), 0);
    EXPECT_EQ(osnova_nastavi(&text, &capacity, c.base, oblika_naslova(c.line), c.mapa), 0);
    EXPECT_STREQ(text, c.osnova);
    // In place, as the variant line is resolved.
    ASSERT_EQ(besedilo_shrani(&text, &capacity, c.base, strlen(c.base)), 0);
    EXPECT_EQ(osnova_nastavi(&text, &capacity, text, oblika_naslova(c.line), c.mapa), 0);
    EXPECT_STREQ(text, c.osnova);
    // The text belongs to the test and not to a record, so no other call frees it.
    free(text);
  }
}

// Chunk lines may be names, paths or whole addresses, and the last segment brings them to a common
// form for matching. A "/" behind the "?" does not split the line, so "k/seg_5.ts?t=a/b" gives
// "seg_5.ts?t=a/b". A line that ends in "/" gives an empty string, not null.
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

TEST(ZivoPattern, ChecksOfTheAddresses) {
  const std::string h = "http://h/";
  // kje changes its meaning with the result: a position counted from 0 for a control byte, the
  // greatest length for a long pattern, and the HTTP code for a refused address. With 9 characters
  // in h, 400 letters and ten digits make 419, and one letter more makes 420. "%05u" still needs
  // ten digits, while "%012u" needs twelve, so 398 letters are its limit.
  const struct {
    std::string kos_format;
    int result;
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
      // A padded placeholder gives way to its width when that is wider.
      {h + std::string(400, 'a') + "%05u", VZOREC_OK, 0},
      {h + std::string(398, 'a') + "%012u", VZOREC_OK, 0},
      {h + std::string(399, 'a') + "%012u", VZOREC_PREDOLG, 420},
      // The number stands in the file-name part, where chunk lines are matched.
      {"http://h/m.ts?n=%u", VZOREC_MESTO, 0},
      {"http://h:%u", VZOREC_MESTO, 0},
      {"http://h%u/m.ts", VZOREC_MESTO, 0},
      // Addresses that http_get refuses, with its result.
      {"http://h:0/m_%u.ts", VZOREC_NASLOV, HTTP_BAD_PORT},
      {"http://h:65536/m_%u.ts", VZOREC_NASLOV, HTTP_BAD_PORT},
      {"http://h:65535/m_%u.ts", VZOREC_OK, 0},
      {"http://h:+80/m_%u.ts", VZOREC_NASLOV, HTTP_BAD_PORT},
      {"http://u@h/m_%u.ts", VZOREC_NASLOV, HTTP_UNSUPPORTED},
      {"http://[::1]/m_%u.ts", VZOREC_NASLOV, HTTP_UNSUPPORTED},
      {"http:///m_%u.ts", VZOREC_NASLOV, HTTP_UNSUPPORTED},
      {"http://:80/m_%u.ts", VZOREC_NASLOV, HTTP_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    // Cutting the text at 40 characters keeps the long patterns from filling the failure message.
    SCOPED_TRACE(c.kos_format.substr(0, 40));
    size_t kje = 0;
    EXPECT_EQ(vzorec_preveri(c.kos_format.c_str(), &kje), c.result);
    // For the two results left out here the test makes no demand on kje, so callers should not
    // read it then.
    if (c.result != VZOREC_OK && c.result != VZOREC_SHEMA) {
      EXPECT_EQ(kje, c.kje);
    }
  }
}

// A match means that the pattern, given the number, yields the line's segment again.
// "media_0501.ts" fits "media_%04u.ts" but not "media_%u.ts", which would ask for "media_501.ts".
// Queries on either side are set aside, since they may change from chunk to chunk.
TEST(ZivoPattern, ChunkLineMatch) {
  // KOS_PREVELIK is kept apart from KOS_NE: the text fits, but the number needs more than 32 bits.
  // This lets the caller report the size of the number and not a wrong form of the line.
  const struct {
    const char *ime, *line;
    int match;
    uint32_t number;
  } cases[] = {
      {"media_w5_%u.ts", "media_w5_814.ts", KOS_DA, 814},
      {"media_w5_%u.ts", "media_w5_814", KOS_NE, 0},  // the whole segment is compared
      {"media_w5_%u.ts", "media_w5_814.ts.bak", KOS_NE, 0},
      {"media_w5_%u.ts", "media_w5_.ts", KOS_NE, 0},
      {"media_w5_%u.ts", "media_w4_814.ts", KOS_NE, 0},
      {"media_w5_%u.ts", "media_w5_8x4.ts", KOS_NE, 0},
      {"media_w5_%u.ts", "", KOS_NE, 0},
      {"seg_%u_1080p.ts", "seg_78_1080p.ts", KOS_DA, 78},
      {"media_%u.ts", "http://h/media_5.ts", KOS_NE, 0},  // a whole address
      {"media_%u.ts", "media_5.vtt", KOS_NE, 0},
      {"kos%u_%u.ts", "kos%u_9.ts", KOS_DA, 9},  // the last placeholder counts
      {"%u.ts", "12.ts", KOS_DA, 12},
      {"%u", "12", KOS_DA, 12},
      {"x.ts", "x.ts", KOS_NE, 0},  // no placeholder
      {"", "12.ts", KOS_NE, 0},
      // The queries are set aside, the pattern's and the line's.
      {"media_%u.ts", "media_5.ts?t=1", KOS_DA, 5},
      {"media_%u.ts?t=1", "media_5.ts?t=2", KOS_DA, 5},
      {"media_%u.ts?t=1", "media_5.ts", KOS_DA, 5},
      // The placeholder gives the digits back: padded to its width, or
      // without leading zeros.
      {"media_%04u.ts", "media_0501.ts", KOS_DA, 501},
      {"media_%04u.ts", "media_10000.ts", KOS_DA, 10000},
      {"media_%04u.ts", "media_0000.ts", KOS_DA, 0},
      {"media_%04u.ts", "media_501.ts", KOS_NE, 0},
      {"media_%04u.ts", "media_00501.ts", KOS_NE, 0},
      {"media_%u.ts", "media_0501.ts", KOS_NE, 0},
      {"media_%u.ts", "media_0.ts", KOS_DA, 0},
      // 32 bits at most.
      {"media_%u.ts", "media_4294967295.ts", KOS_DA, 4294967295u},
      {"media_%u.ts", "media_4294967296.ts", KOS_PREVELIK, 0},
      {"media_%u.ts", "media_4294967797.ts", KOS_PREVELIK, 0},
      {"media_%u.ts", "media_99999999999999999999999.ts", KOS_PREVELIK, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.ime) + " / " + c.line);
    uint32_t n = 0;
    EXPECT_EQ(kos_ujemanje(c.ime, c.line, &n), c.match);
    // The number is expected to be 0 after KOS_NE and KOS_PREVELIK, so a rejected line must not
    // leave a partly read value behind, such as the 8 of "media_w5_8x4.ts".
    EXPECT_EQ(n, c.match == KOS_DA ? c.number : 0u);
  }
}

// Puts a chunk number into the last placeholder and leaves all other text as it is. "%u" and
// zero-padded widths such as "%04u" or "%020u" are placeholders; "%01u", "%021u", "%5u", "%005u"
// and "%05d" are plain text.
TEST(ZivoChunks, ChunkAddress) {
  // The pattern has 515 characters. With the one-digit number 1 in place of the two characters
  // "%u" the address has 514, well past a buffer of 420.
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
      // A padded placeholder, and the forms that are none.
      {"http://h/media_%04u.ts", 501, 420, "http://h/media_0501.ts", 22},
      {"http://h/media_%04u.ts", 12345, 420, "http://h/media_12345.ts", 23},
      {"http://h/m_%020u", 7, 420, "http://h/m_00000000000000000007", 31},
      {"http://h/m_%05u_%u.ts", 7, 420, "http://h/m_%05u_7.ts", 20},
      {"http://h/m_%u_%05u.ts", 7, 420, "http://h/m_%u_00007.ts", 22},
      {"http://h/m_%01u.ts", 7, 420, "http://h/m_%01u.ts", 18},
      {"http://h/m_%021u.ts", 7, 420, "http://h/m_%021u.ts", 19},
      {"http://h/m_%5u.ts", 7, 420, "http://h/m_%5u.ts", 17},
      {"http://h/m_%005u.ts", 7, 420, "http://h/m_%005u.ts", 19},
      {"http://h/m_%05d.ts", 7, 420, "http://h/m_%05d.ts", 18},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kos_format.substr(0, 40));
    // The buffer has exactly the stated size and holds no zero byte at first, so the terminator
    // that the next comparison relies on has to come from the call, in the cut rows too.
    std::vector<char> fn(c.size, 'X');
    EXPECT_EQ(zivo_naslov_kosa(c.kos_format.c_str(), c.i, fn.data(), c.size), c.len);
    EXPECT_EQ(std::string(fn.data()), c.address);
  }
}

// A chunk file's extension ends where the address's query or fragment
// begins.
TEST(ZivoChunks, ChunkFileExtension) {
  // Dots in a directory, as in "a.b/m_%u", belong to no file extension, and neither do dots in a
  // query or fragment. An extension with a control byte in it counts as none, so that such a byte
  // does not get into a file name.
  const struct {
    const char *kos_format, *koncnica;
  } cases[] = {
      {"http://h/live/m_%u.ts", ".ts"},
      {"http://h/live/m_%u.ts?seq=%u", ".ts"},
      {"http://h/live/m_%u.ts?t=a/../../b", ".ts"},
      {"http://h/live/m_%u.ts#x.y", ".ts"},
      {"http://h/live/m_%u?v=1.5", ""},
      {"http://h/a.b/m_%u?x", ""},
      {"http://h/live/m_%u", ""},
      {"http://h/m_%u.t\x1bs?x", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kos_format);
    const char *od = nullptr;
    const size_t n = zivo_koncnica_kosa(c.kos_format, &od);
    // The extension is given as a start and a length, because in the pattern it may be followed
    // directly by "?" or "#" and not by a terminator. It must not be read as a C string.
    EXPECT_EQ(std::string(od, n), c.koncnica);
  }
}

}  // namespace
