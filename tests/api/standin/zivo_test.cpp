// rtv_zivo_izpolni against the stand-in broadcaster's live channels (their
// table is tools/standin_scenarios.py).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/records.h"
#include "api/zivo.h"
#include "snemko_config.h"
#include "transport/http.h"

namespace {

// Where the stand-in's addresses point: 127.0.0.1 and the port it listens
// on, which is the API host's.
std::string standin() {
  const std::string api = SNEMKO_API_HOST;
  const size_t colon = api.rfind(':');
  return "http://127.0.0.1:" + (colon == std::string::npos ? "80" : api.substr(colon + 1));
}

// Holds copies, because fill frees the record before an expectation looks at the values.
struct filled {
  int result;
  std::string program, api_url, seznam_predvajanja_url, kazalo_url, kos_format;
  uint32_t dolzina, prvi, sedanjost, preteklost_kosov, prihodnost_kosov;
  std::vector<std::string> lines;  // this procedure's diagnostics, tokens masked
};

// The record is prefilled with numbers that the procedure must reset (or,
// where it stops early, leave alone).
constexpr uint32_t PREJ = 77;

// Runs the procedure once on a record of its own, so nothing left by one channel can reach the
// next. The order matters: name and numbers go in before the call, stderr is captured around the
// call, and the texts are copied out before rtv_zivo_meta_free.
filled fill(const char *channel) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  zivo_program_nastavi(z, channel);
  // 77 differs from the 0 that a reset gives the counters, so a field left alone can be told from
  // one that was reset.
  z->sedanjost = z->prvi = z->dolzina = PREJ;
  z->prenesenih_kosov_preteklost = z->prenesenih_kosov_prihodnost = PREJ;
  // Google Test allows one stderr capture at a time. GetCapturedStderr ends this one, so the two
  // calls must stay paired around the procedure.
  testing::internal::CaptureStderr();
  filled f = {};
  f.result = rtv_zivo_izpolni(z);
  std::istringstream err(testing::internal::GetCapturedStderr());
  // strnlen stops at the size of the array, so a name that fills program without a terminator is
  // not read past its end.
  f.program.assign(z->program, strnlen(z->program, sizeof(z->program)));
  f.api_url = z->api_url;
  f.seznam_predvajanja_url = z->seznam_predvajanja_url;
  f.kazalo_url = z->kazalo_url;
  f.kos_format = z->kos_format;
  f.dolzina = z->dolzina;
  f.prvi = z->prvi;
  f.sedanjost = z->sedanjost;
  f.preteklost_kosov = z->prenesenih_kosov_preteklost;
  f.prihodnost_kosov = z->prenesenih_kosov_prihodnost;
  rtv_zivo_meta_free(z);
  // The mask covers lower-case hexadecimal digits: "token=3fa9" becomes "token=T". Expected lines
  // can then be fixed texts although the token's value is not known to the test.
  const std::regex token("token=[0-9a-f]+");
  for (std::string line; std::getline(err, line);) {
    // The space before the name and "@snemko:" behind it keep out diagnostics that carry another
    // procedure's name. The level in brackets stays in the line, so a warning and an error with
    // the same text remain different.
    if (line.find(" rtv_zivo_izpolni@snemko:") != std::string::npos)
      f.lines.push_back(std::regex_replace(line, token, "token=T"));
  }
  return f;
}

// Compares whole lines, so a message with more text behind it does not count. Neither order nor
// repetition is checked here; the worked example compares the complete vector for that.
bool has_line(const filled &f, const std::string &line) {
  for (const auto &l : f.lines) {
    if (l == line) return true;
  }
  return false;
}

// The worked example: a channel that does not advance, whose playlist lists
// media_w5_812.ts to media_w5_814.ts. Every line of the procedure, in order.
TEST(ZivoIzpolni, WorkedExampleWithEveryTrace) {
  // This address has no "/" at its end. The first three traces show it bare for all three texts,
  // and the file names are put behind it later, as the values checked below show.
  const std::string s = standin() + "/zivo/primer";
  const filled f = fill("primer");
  EXPECT_EQ(f.result, ZIVO_OK);
  const std::string p = "[HROSC] rtv_zivo_izpolni@snemko:";
  // Comparing the vectors checks number and order too: a missing, repeated or additional line of
  // the procedure fails the test, not just a changed one.
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         p + "477 RTV_JSON: m->seznam_predvajanja_url => " + s,
                         p + "479 RTV_JSON: m->kazalo_url => " + s,
                         p + "480 RTV_JSON: m->kos_format => " + s,
                         p + "484 RTV_JSON: temp => /playlist.m3u8?token=T",
                         p + "518 kazalo_url => " + s + "/chunklist_b1500000.m3u8",
                         p + "529 (v prvo) dolžina kosa je 10 sekund",
                         p + "543 našel sekvenčno številko 812",
                         p + "580 m->kos_format => " + s + "/media_w5_%u.ts",
                         p + "595 sedanjost je 814",
                     }));
  EXPECT_EQ(f.api_url, "http://" SNEMKO_API_HOST "/ava/getLiveStream/tv.primer?client_id=" SNEMKO_CLIENT_ID);
  EXPECT_EQ(f.seznam_predvajanja_url, s + "/playlist.m3u8");
  EXPECT_EQ(f.kazalo_url, s + "/chunklist_b1500000.m3u8");
  EXPECT_EQ(f.kos_format, s + "/media_w5_%u.ts");
  EXPECT_EQ(f.dolzina, 10u);
  // 812 is the media sequence number, the first listed chunk; 814 is the last chunk listed. The
  // two numbers come from different places in the playlist, so both are checked.
  EXPECT_EQ(f.prvi, 812u);
  EXPECT_EQ(f.sedanjost, 814u);
  // Both counters started at 77, so 0 proves that the procedure reset them.
  EXPECT_EQ(f.preteklost_kosov, 0u);
  EXPECT_EQ(f.prihodnost_kosov, 0u);
}

// Channels that resolve. Addresses are given after the channel's streamer
// address; a window of 0 means sedanjost and prvi are fixed numbers.
TEST(ZivoIzpolni, ChannelsThatResolve) {
  // In a row with window 5, prvi and sedanjost are written as 0 and not compared. In a row with
  // window 0 they are the expected numbers, such as 15000 and 15004 for "bitrate". A new row must
  // therefore fill either the window or the two numbers.
  const struct {
    const char *channel, *what;
    const char *streamer;  // after the stand-in's address; null: /zivo/CHANNEL
    const char *seznam, *kazalo, *kos;
    uint32_t dolzina, prvi, sedanjost, window;
    const char *line;  // a line this channel must show, or null
  } cases[] = {
      {"hitri", "plain, several variants: the first is taken", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"crlf", "carriage return and line feed: the same as line feeds alone", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"prvavrst", "a first line without # is never a line", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"praznavrst", "an empty line before the first variant is skipped", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"extinf", "#EXTINF:9.600 alone gives 9", nullptr, "/playlist.m3u8", "/chunklist_b1500000.m3u8",
       "/media_b1500000_%u.ts", 9, 0, 0, 5,
       "[HROSC] rtv_zivo_izpolni@snemko:534 (v drugo) dolžina kosa je 9 sekund"},
      {"brezdolzine", "neither tag gives 10 with a warning", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 10, 0, 0, 5,
       "[OPOZORILO] rtv_zivo_izpolni@snemko:537 nisem našel dolžine kosa-uporabim 10"},
      {"seg", "digits after the number stay behind the placeholder", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/seg_%u_1080p.ts", 1, 0, 0, 5, nullptr},
      {"bitrate", "the sequence number 15000 also stands inside the bitrate 1500000", nullptr,
       "/playlist.m3u8", "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 15000, 15004, 0, nullptr},
      {"okno", "the streamer address holds the sequence number", "/zivo/okno/od502118", "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 502118, 502122, 0, nullptr},
      {"brezdatoteke", "no file value and a seven-digit sequence number", nullptr, "",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 1234567, 1234571, 0, nullptr},
      {"varni", "an https streamer address turns into http everywhere", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"odstotek", "\"%\" in the chunk names stays literal", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_%s%n%%_%u.ts", 1, 0, 0, 5, nullptr},
      // Address references in the playlists.
      {"podmapa", "a variant in a subdirectory: its chunk names lie in that directory", nullptr,
       "/playlist.m3u8", "/v0/chunks.m3u8", "/v0/seg_%u.ts", 1, 0, 0, 5, nullptr},
      {"absvar", "a whole address as the variant line stands as it is", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"abskos", "whole addresses as chunk lines stand as they are", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/seg_%u.ts", 1, 0, 0, 5, nullptr},
      {"naslovi", "whole addresses as chunk lines, plain chunk names", nullptr, "/playlist.m3u8",
       "/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts", 1, 0, 0, 5, nullptr},
      {"gostkos", "chunk lines from the host's \"/\" go behind the scheme and host", nullptr,
       "/playlist.m3u8", "/chunklist_b1500000.m3u8", "/seg_%u.ts", 1, 0, 0, 5, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.channel) + ": " + c.what);
    // Both arms of the choice become std::string. The "okno" row names its own path because its
    // streamer address goes on behind the channel name; the digits 502118 there must survive while
    // those in the chunk name give way to "%u".
    const std::string s = standin() + (c.streamer ? c.streamer : std::string("/zivo/") + c.channel);
    const filled f = fill(c.channel);
    EXPECT_EQ(f.result, ZIVO_OK);
    EXPECT_EQ(f.seznam_predvajanja_url, s + c.seznam);
    EXPECT_EQ(f.kazalo_url, s + c.kazalo);
    EXPECT_EQ(f.kos_format, s + c.kos);
    EXPECT_EQ(f.dolzina, c.dolzina);
    if (c.window == 0) {
      EXPECT_EQ(f.prvi, c.prvi);
      EXPECT_EQ(f.sedanjost, c.sedanjost);
    } else {
      // The numbers themselves are not known in advance here, but their distance is: five listed
      // chunks reach from prvi to prvi + 4. The subtraction is unsigned, so a sedanjost below prvi
      // wraps to a huge value and fails.
      EXPECT_EQ(f.sedanjost - f.prvi, c.window - 1);
    }
    EXPECT_EQ(f.preteklost_kosov, 0u);
    EXPECT_EQ(f.prihodnost_kosov, 0u);
    // The expected text is built from the record's own number, so trace and record must agree even
    // where the number is not fixed.
    EXPECT_TRUE(
        has_line(f, "[HROSC] rtv_zivo_izpolni@snemko:595 sedanjost je " + std::to_string(f.sedanjost)));
    if (c.line != nullptr) {
      EXPECT_TRUE(has_line(f, c.line));
    }
    // With CRLF playlists, a line cut at the line feed alone would carry its carriage return into
    // the address, and from there into a request.
    for (const auto *text : {&f.seznam_predvajanja_url, &f.kazalo_url, &f.kos_format})
      EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << *text;
  }
}

// Channels that do not resolve: the result, the message that says why, and
// what the numbers hold afterwards.
TEST(ZivoIzpolni, ChannelsThatDoNotResolve) {
  const std::string e = "[NAPAKA] rtv_zivo_izpolni@snemko:";
  // The expected messages hold computed numbers. For "dolgavrst" with a four-digit port, the
  // address before the path has 21 characters, the path 16, the name 390 and "_4294967295.ts" 14:
  // together 441, above the 419 allowed. For "kontrolni" the position counts from 0, so it equals
  // the length of everything before the control byte: 21 + 16 = 37.
  const struct {
    const char *channel, *what;
    int result;
    std::string line;
    bool reset;  // sedanjost and the counters were reset before the end
  } cases[] = {
      {"neobstojec", "unknown channel: the API answers 404", ZIVO_ZAHTEVA,
       e + "471 Napaka 404 pri zahtevi na API strežnik.", false},
      {"kazalo404", "the chunk playlist answers 404", ZIVO_ZAHTEVA,
       e + "522 Napaka 404 pri zahtevi na API strežnik.", false},
      {"brezsekv", "no media sequence tag", ZIVO_BREZ_SEKVENCE,
       e + "546 pri iskanju MEDIA-SEQUENCE: ne morem narediti formata. poskusite znova "
           "nekajkrat. je RTV strežnik spet GZIPpal? :shrug:",
       false},
      {"gzip", "a gzip-compressed chunk playlist shows no tag", ZIVO_BREZ_SEKVENCE,
       e + "546 pri iskanju MEDIA-SEQUENCE: ne morem narediti formata. poskusite znova "
           "nekajkrat. je RTV strežnik spet GZIPpal? :shrug:",
       false},
      {"praznasekv", "a media sequence without number: 0, in no chunk name", ZIVO_BREZ_SEDANJOSTI,
       e + "591 ni uspelo pridobiti sedanjosti.", true},
      // The pattern is checked before any chunk is asked for.
      {"dolgavrst", "chunk addresses longer than the name buffer", ZIVO_NEUPORABEN,
       e + "586 naslovi kosov bi bili predolgi: do " +
           std::to_string(standin().size() + sizeof("/zivo/dolgavrst/") - 1 + 390 +
                          sizeof("_4294967295.ts") - 1) +
           " znakov, dovoljenih je 419.",
       true},
      {"kontrolni", "a control byte in the chunk lines", ZIVO_NEUPORABEN,
       e + "587 naslovi kosov niso uporabni: kontrolni znak 0x0b na mestu " +
           std::to_string(standin().size() + sizeof("/zivo/kontrolni/") - 1) + ".",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.channel) + ": " + c.what);
    const filled f = fill(c.channel);
    EXPECT_EQ(f.result, c.result);
    // The result alone does not tell where the procedure stopped: both 404 rows give ZIVO_ZAHTEVA.
    // The trace number in the message, 471 or 522, separates the first request from the chunk
    // playlist's.
    EXPECT_TRUE(has_line(f, c.line));
    // Where the procedure stops before the reset, the counters still hold 77. From the rows, a
    // missing sequence tag ends it before the reset, a tag without a number after it.
    EXPECT_EQ(f.preteklost_kosov, c.reset ? 0u : PREJ);
    EXPECT_EQ(f.prihodnost_kosov, c.reset ? 0u : PREJ);
    // A reset sets sedanjost to NO_VALUE and not to 0, because 0 is a possible chunk number. The
    // cast gives the constant the field's unsigned type for the comparison.
    EXPECT_EQ(f.sedanjost, c.reset ? static_cast<uint32_t>(NO_VALUE) : PREJ);
  }
}

// These checks concern values that the tables above do not compare: prvi after a failure, a
// refused pattern that stays readable in the record, and the shortened channel name.
TEST(ZivoIzpolni, DetailsOfSomeChannels) {
  // A media sequence without number gives prvi 0.
  EXPECT_EQ(fill("praznasekv").prvi, 0u);
  // A control byte in the pattern is refused, not cut off or dropped.
  EXPECT_EQ(fill("kontrolni").kos_format, standin() + "/zivo/kontrolni/\x0bmedia_b1500000_%u.ts");
  // The API address takes the first 12 characters of the channel name.
  const filled f = fill("dvanajstznakXYZ");
  // The name has 15 characters. Its last three, "XYZ", are dropped without an error, and the
  // channel resolves under the shortened name.
  EXPECT_EQ(f.result, ZIVO_OK);
  EXPECT_EQ(f.program, "dvanajstznak");
  EXPECT_EQ(f.api_url,
            "http://" SNEMKO_API_HOST "/ava/getLiveStream/tv.dvanajstznak?client_id=" SNEMKO_CLIENT_ID);
}

}  // namespace
