// The key tables of the show record on response texts, without a server:
// every row, the steps around the rows and the four stages of the recording
// search.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/meta.h"
#include "api/records.h"

namespace {

// Feeds short response texts to the two walks of the show record and compares both the stored
// fields and the exact diagnostics with what is expected. The tests go through walk(), which
// captures standard error, so a row that was skipped, searched or failed can be told apart by its
// trace number even when the field ends up the same. Records come from nov_zapis() and are
// separate for each case, since a walk leaves its results in the record. JWT44 is the token of the
// one length that draws no warning, used where the other rows' output should stand alone.
const std::string JWT44(44, 'j');

// What one walk gave: its return value and all it wrote to standard error, which the tests compare
// with the expected traces.
struct izid {
  int result;
  std::string err;
};

// Runs one of the two walks on json and checks that the text is unchanged.
izid walk(meta_oddaja *m, const std::string &json, bool media, rtv_json_stanje *s = nullptr) {
  // The walk gets a writable copy, so json stays as the reference for the comparison after it. The
  // terminator lies outside the length passed, which is json.size().
  std::vector<char> buf(json.begin(), json.end());
  buf.push_back('\0');
  rtv_json_stanje own = {};
  // Without a state from the caller the walk starts from a zeroed one, so nothing carries over
  // from one call to the next.
  if (s == nullptr) s = &own;
  // GoogleTest allows one capture of standard error at a time: it must be ended by
  // GetCapturedStderr before another walk begins.
  testing::internal::CaptureStderr();
  const int r = media ? rtv_meta_posnetek(m, buf.data(), json.size(), s)
                      : rtv_meta_metapodatki(m, buf.data(), json.size(), s);
  izid out = {r, testing::internal::GetCapturedStderr()};
  EXPECT_EQ(std::string(buf.data(), json.size()), json) << "the response text is unchanged";
  // The byte just past the length passed is checked too, so a walk that put something over the
  // terminator and left it there would fail here.
  EXPECT_EQ(buf[json.size()], '\0');
  return out;
}

// A fresh record, released at the end of the test.
using zapis = std::unique_ptr<meta_oddaja, int (*)(meta_oddaja *)>;
// The deleter is part of the type, so the record is freed also when an ASSERT leaves the test
// early.
zapis nov_zapis() { return zapis(meta_oddaja_alloc(), meta_oddaja_free); }

TEST(MetaRows, EveryKeyOfTheMetadataResponse) {
  const std::string json =
      R"({"response":{"id":"89614963","title":"Dnevnik","showId":"173250","genre":["news","sport"],)"
      R"("description":"Osrednja \"oddaja\"","showDescription":"Serija","duration":"1800",)"
      R"("jwt":")" +
      JWT44 +
      R"(","showName":"Dnevnik RTV","source":"SLO1",)"
      R"("publishDate":"2025-01-02 19:00:00","mediaType":"video",)"
      R"("images":{"orig":"https://127.0.0.1/slike/89614963.jpg"},)"
      R"("broadcastDate":"2025-01-02 19:00:00",)"
      R"("subtitles":[{"file":"https://127.0.0.1/sub/89614963.vtt"}]}})";
  const zapis z = nov_zapis();
  const izid r = walk(z.get(), json, false);
  EXPECT_EQ(r.result, 0);
  EXPECT_STREQ(z->naslov, "Dnevnik");
  // The size of the buffer, not of the text: 7 characters of "Dnevnik" and 129 more, 136 in all.
  EXPECT_EQ(z->naslov_sizeof, 7u + 129);
  // The response gives the number in quotes here; NumbersAndMissingEnds has the same number
  // without them.
  EXPECT_EQ(z->tip_oddaje_id, 173250u);
  // The list is kept as raw text between its brackets, less the first quote: ["news","sport"]
  // gives news","sport". The trace below still shows the opening quote, so it is taken off after
  // the trace.
  EXPECT_STREQ(z->zanri, "news\",\"sport\"");
  // A value ends at the first quote, an escaped one too: of Osrednja \"oddaja\" the part up to and
  // including the backslash is kept.
  EXPECT_STREQ(z->opis, "Osrednja \\");
  EXPECT_EQ(z->dolzina, 1800u);
  EXPECT_EQ(z->jwt, JWT44);
  EXPECT_STREQ(z->tip_oddaje_ime, "Dnevnik RTV");
  EXPECT_STREQ(z->program, "SLO1");
  EXPECT_STREQ(z->objavljeno, "2025-01-02 19:00:00");
  // The media type has no text field of its own: its word goes through slicica first, which is why
  // trace 387 names that field with "video" and trace 400 then puts the thumbnail's address over
  // it.
  EXPECT_EQ(z->tip_posnetka, RTV_VIDEO_TIP);
  EXPECT_STREQ(z->slicica, "http://127.0.0.1/slike/89614963.jpg");
  EXPECT_STREQ(z->predvajano, "2025-01-02 19:00:00");
  EXPECT_STREQ(z->podnapisi_url, "http://127.0.0.1/sub/89614963.vtt");
  // The traces carry each row's own line number and name; row 5 is not
  // searched, since row 4 stored a description. The https-to-http change
  // comes after the trace.
  EXPECT_EQ(r.err,
            "[HROSC] rtv_meta_izpolni@snemko:371 RTV_JSON: m->naslov => Dnevnik\n"
            "[HROSC] rtv_meta_izpolni@snemko:373 RTV_JSON: m->tip_oddaje_id => 173250\n"
            "[HROSC] rtv_meta_izpolni@snemko:374 RTV_JSON: m->zanri => \"news\",\"sport\"\n"
            "[HROSC] rtv_meta_izpolni@snemko:376 RTV_JSON: m->opis => Osrednja \\\n"
            "[HROSC] rtv_meta_izpolni@snemko:379 RTV_JSON: m->dolzina => 1800\n"
            "[HROSC] rtv_meta_izpolni@snemko:380 RTV_JSON: m->jwt => " +
                JWT44 +
                "\n"
                "[HROSC] rtv_meta_izpolni@snemko:383 RTV_JSON: m->tip_oddaje_ime => Dnevnik RTV\n"
                "[HROSC] rtv_meta_izpolni@snemko:384 RTV_JSON: m->program => SLO1\n"
                "[HROSC] rtv_meta_izpolni@snemko:385 RTV_JSON: m->objavljeno => 2025-01-02 19:00:00\n"
                "[HROSC] rtv_meta_izpolni@snemko:387 RTV_JSON: m->slicica => video\n"
                "[HROSC] rtv_meta_izpolni@snemko:400 RTV_JSON: m->slicica => "
                "https://127.0.0.1/slike/89614963.jpg\n"
                "[HROSC] rtv_meta_izpolni@snemko:401 RTV_JSON: m->predvajano => 2025-01-02 19:00:00\n"
                "[HROSC] rtv_meta_izpolni@snemko:403 RTV_JSON: m->podnapisi_url => "
                "https://127.0.0.1/sub/89614963.vtt\n");
}

TEST(MetaRows, NoKeyAtAll) {
  // Only the token check speaks; podnapisi_url is emptied all the same.
  const zapis z = nov_zapis();
  // An old value is put in first, so that the empty string expected below shows that the walk
  // cleared it, not that it was empty from the start.
  ASSERT_EQ(besedilo_shrani(&z->podnapisi_url, &z->podnapisi_url_sizeof, "old", 3), 0);
  const izid r = walk(z.get(), R"({"response":{"other":"x"}})", false);
  EXPECT_EQ(r.result, 0);
  // The whole output is compared: a key that is not found leaves no trace, and a missing token
  // counts as one of the wrong length.
  EXPECT_EQ(r.err, "[OPOZORILO] rtv_meta_izpolni@snemko:382 Shranil nepričakovano dolg JWT! Je vdor?\n");
  // EXPECT_STREQ tells null from "", so this also holds the fields to being empty strings, not
  // null pointers.
  for (const char *text : {z->naslov, z->zanri, z->opis, z->jwt, z->tip_oddaje_ime, z->program,
                           z->objavljeno, z->slicica, z->predvajano, z->podnapisi_url})
    EXPECT_STREQ(text, "");
  // With no title stored, the buffer keeps the size it was first given.
  EXPECT_EQ(z->naslov_sizeof, BESEDILO_ZACETNA);
  EXPECT_EQ(z->tip_oddaje_id, 0u);
  EXPECT_EQ(z->dolzina, 0u);
  EXPECT_EQ(z->tip_posnetka, RTV_NEPOZNAN_TIP);
}

// One metadata response per case, the token always of the right length so
// that only the case's own rows speak; the field under test afterwards.
TEST(MetaRows, StepsAroundTheRows) {
  const std::string jwt = R"("jwt":")" + JWT44 + R"(",)";
  const struct {
    const char *what;
    std::string json;
    // A pointer to member, so that one table can check a different text field in each case.
    char *meta_oddaja::*field;
    const char *value;
  } cases[] = {
      {"two genres", jwt + R"("genre":["news","sport"])", &meta_oddaja::zanri, "news\",\"sport\""},
      {"one genre keeps its closing quote", jwt + R"("genre":["news"])", &meta_oddaja::zanri, "news\""},
      {"empty genre list", jwt + R"("genre":[])", &meta_oddaja::zanri, ""},
      {"empty description, series description taken", jwt + R"("description":"","showDescription":"Serija")",
       &meta_oddaja::opis, "Serija"},
      {"no description, series description taken", jwt + R"("showDescription":"Serija")", &meta_oddaja::opis,
       "Serija"},
      {"own description wins", jwt + R"("description":"Lastni","showDescription":"Serija")",
       &meta_oddaja::opis, "Lastni"},
      {"no thumbnail leaves the media type", jwt + R"("mediaType":"video")", &meta_oddaja::slicica, "video"},
      {"https thumbnail", jwt + R"("mediaType":"audio","orig":"https://h/s.png")", &meta_oddaja::slicica,
       "http://h/s.png"},
      {"http thumbnail unchanged", jwt + R"("orig":"http://h/s.png")", &meta_oddaja::slicica,
       "http://h/s.png"},
      {"https subtitles", jwt + R"("file":"https://h/p.srt")", &meta_oddaja::podnapisi_url,
       "http://h/p.srt"},
      {"http subtitles unchanged", jwt + R"("file":"http://h/p.srt")", &meta_oddaja::podnapisi_url,
       "http://h/p.srt"},
      {"only the fifth character counts", jwt + R"("file":"ftp:s//h")", &meta_oddaja::podnapisi_url,
       "ftp://h"},
      {"no subtitles", jwt + R"("x":"y")", &meta_oddaja::podnapisi_url, ""},
      {"first of two titles", jwt + R"("title":"A","title":"B")", &meta_oddaja::naslov, "A"},
  };
  for (const auto &c : cases) {
    const zapis z = nov_zapis();
    ASSERT_EQ(besedilo_shrani(&z->podnapisi_url, &z->podnapisi_url_sizeof, "old", 3), 0);
    const izid r = walk(z.get(), "{" + c.json + "}", false);
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_STREQ(z.get()->*c.field, c.value) << c.what;
    // No token warning means that the token before the case's own keys was read whole.
    EXPECT_EQ(r.err.find(":382 "), std::string::npos) << c.what;
  }
}

TEST(MetaRows, SeriesDescriptionSearchedOnlyWhenNeeded) {
  const zapis z = nov_zapis();
  const izid own = walk(z.get(), R"({"description":"Lastni","showDescription":"Serija"})", false);
  // The description alone would not show whether row 378 was searched and then ignored; the
  // missing trace does.
  EXPECT_EQ(own.err.find(":378 "), std::string::npos);
  const zapis e = nov_zapis();
  const izid empty = walk(e.get(), R"({"description":"","showDescription":"Serija"})", false);
  // Both lines are sought as one string, so row 378 must speak directly after row 376 stored its
  // empty value. The output is not compared whole, because these texts have no token and the
  // warning is in it as well.
  EXPECT_NE(empty.err.find("[HROSC] rtv_meta_izpolni@snemko:376 RTV_JSON: m->opis => \n"
                           "[HROSC] rtv_meta_izpolni@snemko:378 RTV_JSON: m->opis => Serija\n"),
            std::string::npos);
}

TEST(MetaRows, RecordingType) {
  const struct {
    const char *json;
    // The word is matched with its case, so "Video" is unknown, just as an empty or a missing type
    // is.
    uint16_t tip;
  } cases[] = {
      {R"({"mediaType":"video"})", RTV_VIDEO_TIP},    {R"({"mediaType":"audio"})", RTV_AUDIO_TIP},
      {R"({"mediaType":"Video"})", RTV_NEPOZNAN_TIP}, {R"({"mediaType":"podcast"})", RTV_NEPOZNAN_TIP},
      {R"({"mediaType":""})", RTV_NEPOZNAN_TIP},      {R"({"x":"y"})", RTV_NEPOZNAN_TIP},
  };
  for (const auto &c : cases) {
    const zapis z = nov_zapis();
    walk(z.get(), c.json, false);
    EXPECT_EQ(z->tip_posnetka, c.tip) << c.json;
  }
}

TEST(MetaRows, TokenLength) {
  const std::string warning =
      "[OPOZORILO] rtv_meta_izpolni@snemko:382 Shranil nepričakovano dolg JWT! Je vdor?\n";
  // One character to either side of 44 draws the warning, so it is about any other length,
  // although its text speaks of a long token.
  const struct {
    std::string json;
    bool warned;
  } cases[] = {
      {R"({"jwt":")" + JWT44 + R"("})", false},
      {R"({"jwt":")" + std::string(43, 'j') + R"("})", true},
      {R"({"jwt":")" + std::string(45, 'j') + R"("})", true},
      {R"({"jwt":""})", true},
      {R"({"x":"y"})", true},
  };
  for (const auto &c : cases) {
    const zapis z = nov_zapis();
    const izid r = walk(z.get(), c.json, false);
    // Compared with the flag in both directions: a warning that should not be there fails as well
    // as one that is missing.
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << c.json;
  }
}

TEST(MetaRows, NumbersAndMissingEnds) {
  const zapis z = nov_zapis();
  // The text breaks off right after the title's colon, with no value and no closing brace. The
  // title's row comes first and fails, yet the rows after it still find their keys, which stand
  // earlier in the text.
  const izid r =
      walk(z.get(), R"({"showId":173250,"duration":3600,"jwt":")" + JWT44 + R"(","title":)", false);
  EXPECT_EQ(z->tip_oddaje_id, 173250u);
  EXPECT_EQ(z->dolzina, 3600u);
  EXPECT_STREQ(z->naslov, "");
  EXPECT_NE(r.err.find("[OPOZORILO] rtv_meta_izpolni@snemko:371 RTV_JSON: napaka pri: m->naslov\n"),
            std::string::npos);
}

TEST(MetaRows, RecordingAddressSearch) {
  const struct {
    // The trace number names the stage: 426 is http inside addaptiveMedia, 430 https inside it,
    // 435 http anywhere, 438 https anywhere. The https stages change the address to http; the http
    // stages keep it as found, even one that begins with https. The object is taken to end at its
    // first }, so a key after a nested object is left to the later stages.
    const char *what, *json, *value, *trace;
  } cases[] = {
      {"http and https inside: http as found",
       R"({"addaptiveMedia":{"https":"https://in/s.mp4","http":"https://in/h.mp4"},"http":"http://out/h.mp4"})",
       "https://in/h.mp4", ":426 "},
      {"https inside, http outside: https from inside, changed",
       R"({"http":"http://out/h.mp4","addaptiveMedia":{"https":"https://in/s.mp4"}})", "http://in/s.mp4",
       ":430 "},
      {"no object, http elsewhere", R"({"mediaFiles":[{"http":"https://x/h.mp4"}]})", "https://x/h.mp4",
       ":435 "},
      {"no object, https elsewhere", R"({"mediaFiles":[{"https":"https://x/s.mp4"}]})", "http://x/s.mp4",
       ":438 "},
      {"http only after the object's first }",
       R"({"addaptiveMedia":{"hls":{"a":"b"},"http":"http://late/h.mp4"}})", "http://late/h.mp4", ":435 "},
      {"empty http inside: the depth carries into stage 2, which takes an https before the first }",
       R"({"https":"https://before/s.mp4","addaptiveMedia":{"http":""}})", "http://before/s.mp4", ":430 "},
      {"no address at all", R"({"mediaFiles":[]})", "", nullptr},
  };
  for (const auto &c : cases) {
    const zapis z = nov_zapis();
    // The old address must go even when no stage finds another: the last case expects an empty
    // string.
    ASSERT_EQ(besedilo_shrani(&z->posnetek_url, &z->posnetek_url_sizeof, "old", 3), 0);
    const izid r = walk(z.get(), c.json, true);
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_STREQ(z->posnetek_url, c.value) << c.what;
    if (c.trace == nullptr) {
      // Stages that find no key are silent, and this walk gives no token warning.
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      // The stage that found the address is the last that spoke.
      const size_t last = r.err.rfind("[HROSC]");
      // Without this stop a missing trace would make the sum below wrap round to a small index and
      // compare unrelated text.
      ASSERT_NE(last, std::string::npos) << c.what;
      // Skips the fixed start of the trace and compares just the number with its colon and blank,
      // for instance ":430 ".
      EXPECT_EQ(r.err.substr(last + strlen("[HROSC] rtv_meta_izpolni@snemko"), strlen(c.trace)), c.trace)
          << c.what;
    }
  }
}

TEST(MetaRows, StageOneWarningStillSearchesOn) {
  // A stage whose key has no end character leaves the address empty, and
  // the next stage looks.
  const zapis z = nov_zapis();
  // The http key is the last thing in the text, with no value after it. Stage 2 still finds the
  // https key that stands before it, so it does not go on from where stage 1 gave up.
  const izid r = walk(z.get(), R"({"addaptiveMedia":{"https":"https://in/s.mp4","http":)", true);
  EXPECT_STREQ(z->posnetek_url, "http://in/s.mp4");
  // Exact output: one warning from the failed stage, then the trace of the one that succeeded,
  // with the address as it was before https became http.
  EXPECT_EQ(r.err,
            "[OPOZORILO] rtv_meta_izpolni@snemko:426 RTV_JSON: napaka pri: m->posnetek_url\n"
            "[HROSC] rtv_meta_izpolni@snemko:430 RTV_JSON: m->posnetek_url => https://in/s.mp4\n");
}

}  // namespace
