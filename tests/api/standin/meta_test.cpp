// rtv_meta_izpolni against the stand-in broadcaster: every row and step on
// its shows, and the failures of either request. The show IDs are those of
// tools/standin_scenarios.py, named there by the key in each comment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "api/meta.h"
#include "api/records.h"
#include "snemko_config.h"

namespace {

using zapis = std::unique_ptr<meta_oddaja, int (*)(meta_oddaja *)>;

// The stand-in listens on the API host's port and hands out addresses on
// 127.0.0.1 and that port.
std::string vod(uint32_t id, const char *name) {
  const std::string_view api = SNEMKO_API_HOST;
  return std::string("http://127.0.0.1:") + std::string(api.substr(api.rfind(':') + 1)) + "/vod/" +
         std::to_string(id) + "/" + name;
}

std::string meta_url(uint32_t id) {
  return std::string("http://" SNEMKO_API_HOST "/ava/getRecordingDrm/") + std::to_string(id) +
         "?client_id=" SNEMKO_CLIENT_ID;
}

std::string media_url(uint32_t id, const std::string &jwt) {
  return std::string("http://" SNEMKO_API_HOST "/ava/getMedia/") + std::to_string(id) +
         "/?client_id=" SNEMKO_CLIENT_ID "&jwt=" + jwt;
}

std::string player_url(uint32_t id) {
  return std::string("http://" SNEMKO_WEB_HOST "/arhiv/v/") + std::to_string(id);
}

struct izid {
  zapis m;
  int result;
  std::string own;  // the lines of rtv_meta_izpolni alone, in order
};

// A fresh record for the show, "old" in posnetek_url and podnapisi_url so
// that emptying shows, then one call.
izid fill(uint32_t id) {
  izid out = {zapis(meta_oddaja_alloc(), meta_oddaja_free), 0, ""};
  meta_oddaja *m = out.m.get();
  m->id = id;
  EXPECT_EQ(besedilo_shrani(&m->posnetek_url, &m->posnetek_url_sizeof, "old", 3), 0);
  EXPECT_EQ(besedilo_shrani(&m->podnapisi_url, &m->podnapisi_url_sizeof, "old", 3), 0);
  testing::internal::CaptureStderr();
  out.result = rtv_meta_izpolni(m);
  std::istringstream err(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(err, line);) {
    if (line.find(" rtv_meta_izpolni@snemko:") != std::string::npos) out.own += line + "\n";
  }
  return out;
}

constexpr char TOKEN_WARNING[] =
    "[OPOZORILO] rtv_meta_izpolni@snemko:382 Shranil nepričakovano dolg JWT! Je vdor?\n";

TEST(MetaStandin, DefaultShowFillsEveryField) {
  const uint32_t id = 89614963;  // default
  const izid r = fill(id);
  const meta_oddaja *m = r.m.get();
  ASSERT_EQ(r.result, 0) << r.own;
  EXPECT_STREQ(m->naslov, "Dnevnik");
  EXPECT_EQ(m->tip_oddaje_id, 173250u);
  EXPECT_STREQ(m->zanri, "informativni\",\"novice\"");
  EXPECT_STREQ(m->opis, "Pregled dogodkov dneva doma in po svetu.");
  EXPECT_EQ(m->dolzina, 1800u);
  EXPECT_EQ(strlen(m->jwt), JWT_DOLZINA);
  EXPECT_STREQ(m->tip_oddaje_ime, "Dnevnik");
  EXPECT_STREQ(m->program, "SLO1");
  EXPECT_STREQ(m->objavljeno, "2024-03-05 19:30:00");
  EXPECT_EQ(m->tip_posnetka, RTV_VIDEO_TIP);
  EXPECT_EQ(m->slicica, vod(id, "slicica.jpg"));
  EXPECT_STREQ(m->predvajano, "2024-03-05 19:00:00");
  EXPECT_EQ(m->get_meta_url, meta_url(id));
  EXPECT_EQ(m->get_media_url, media_url(id, m->jwt));
  EXPECT_EQ(m->predvajalnik_url, player_url(id));
  EXPECT_EQ(m->posnetek_url, vod(id, "posnetek.mp4"));
  EXPECT_EQ(m->podnapisi_url, vod(id, "podnapisi.vtt"));
  const std::string p = "[HROSC] rtv_meta_izpolni@snemko:";
  EXPECT_EQ(r.own,
            p + "371 RTV_JSON: m->naslov => Dnevnik\n" + p + "373 RTV_JSON: m->tip_oddaje_id => 173250\n" +
                p + "374 RTV_JSON: m->zanri => \"informativni\",\"novice\"\n" + p +
                "376 RTV_JSON: m->opis => Pregled dogodkov dneva doma in po svetu.\n" + p +
                "379 RTV_JSON: m->dolzina => 1800\n" + p + "380 RTV_JSON: m->jwt => " + m->jwt + "\n" + p +
                "383 RTV_JSON: m->tip_oddaje_ime => Dnevnik\n" + p + "384 RTV_JSON: m->program => SLO1\n" +
                p + "385 RTV_JSON: m->objavljeno => 2024-03-05 19:30:00\n" + p +
                "387 RTV_JSON: m->slicica => video\n" + p + "400 RTV_JSON: m->slicica => " +
                vod(id, "slicica.jpg") + "\n" + p + "401 RTV_JSON: m->predvajano => 2024-03-05 19:00:00\n" +
                p + "403 RTV_JSON: m->podnapisi_url => " + vod(id, "podnapisi.vtt") + "\n" + p +
                "426 RTV_JSON: m->posnetek_url => " + vod(id, "posnetek.mp4") + "\n");
}

// One field per show, the one the show is about.
TEST(MetaStandin, ShowsOfEachRowAndStep) {
  const struct {
    const char *what;
    uint32_t id;
    char *meta_oddaja::*field;
    std::string value;
  } cases[] = {
      {"audio: one-item genre list", 17420001, &meta_oddaja::zanri, "kronika\""},
      {"audio: recording", 17420001, &meta_oddaja::posnetek_url, vod(17420001, "posnetek.mp3")},
      {"empty_description: the series description", 17420002, &meta_oddaja::opis,
       "Osrednja informativna oddaja."},
      {"empty_description: empty genre list", 17420002, &meta_oddaja::zanri, ""},
      {"no_orig: the media type stays", 17420003, &meta_oddaja::slicica, "video"},
      {"no_file: no subtitles", 17420004, &meta_oddaja::podnapisi_url, ""},
      {"https: thumbnail", 17420005, &meta_oddaja::slicica, vod(17420005, "slicica.jpg")},
      {"https: subtitles", 17420005, &meta_oddaja::podnapisi_url, vod(17420005, "podnapisi.vtt")},
      {"https: recording from inside the object", 17420005, &meta_oddaja::posnetek_url,
       vod(17420005, "posnetek.mp4")},
      {"unknown_type: thumbnail still read", 17420006, &meta_oddaja::slicica, vod(17420006, "slicica.jpg")},
      {"escapes: the escaped quote ends the title", 17420010, &meta_oddaja::naslov, "Rekel je \\"},
      {"escapes: backslash-u kept", 17420010, &meta_oddaja::opis,
       "Oddaja o \\u010d\\u0161\\u017e in \\\\ poti"},
      {"outside_http", 17420101, &meta_oddaja::posnetek_url, vod(17420101, "posnetek.mp4")},
      {"outside_https", 17420102, &meta_oddaja::posnetek_url, vod(17420102, "posnetek.mp4")},
      {"no_recording", 17420103, &meta_oddaja::posnetek_url, ""},
      {"depth_carry: the https before the object", 17420104, &meta_oddaja::posnetek_url,
       vod(17420104, "posnetek.mp4")},
  };
  for (const auto &c : cases) {
    const izid r = fill(c.id);
    EXPECT_EQ(r.result, 0) << c.what << "\n" << r.own;
    EXPECT_EQ(r.m.get()->*c.field, c.value) << c.what;
  }
}

TEST(MetaStandin, NumbersTypesAndTokens) {
  const struct {
    const char *what;
    uint32_t id;
    uint16_t tip;
    uint32_t dolzina, tip_oddaje_id;
    size_t jwt;
    bool warned;
  } cases[] = {
      {"default", 89614963, RTV_VIDEO_TIP, 1800, 173250, 44, false},
      {"audio", 17420001, RTV_AUDIO_TIP, 900, 173250, 44, false},
      {"unknown_type", 17420006, RTV_NEPOZNAN_TIP, 1800, 173250, 44, false},
      {"token43", 17420007, RTV_VIDEO_TIP, 1800, 173250, 43, true},
      {"token45", 17420008, RTV_VIDEO_TIP, 1800, 173250, 45, true},
      {"bare_numbers: read whole", 17420011, RTV_VIDEO_TIP, 3600, 173250, 44, false},
  };
  for (const auto &c : cases) {
    const izid r = fill(c.id);
    const meta_oddaja *m = r.m.get();
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(m->tip_posnetka, c.tip) << c.what;
    EXPECT_EQ(m->dolzina, c.dolzina) << c.what;
    EXPECT_EQ(m->tip_oddaje_id, c.tip_oddaje_id) << c.what;
    EXPECT_EQ(strlen(m->jwt), c.jwt) << c.what;
    EXPECT_EQ(r.own.find(TOKEN_WARNING) != std::string::npos, c.warned) << c.what;
    // The token goes into the media address as it was stored, and the
    // stand-in accepted it.
    EXPECT_EQ(m->get_media_url, media_url(c.id, m->jwt)) << c.what;
    EXPECT_EQ(strncmp(m->posnetek_url, "http://", strlen("http://")), 0) << c.what;
  }
}

TEST(MetaStandin, NoKeyInEitherResponse) {
  const uint32_t id = 17420009;  // no_keys
  const izid r = fill(id);
  const meta_oddaja *m = r.m.get();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.own, TOKEN_WARNING);
  for (const char *text : {m->naslov, m->zanri, m->opis, m->jwt, m->tip_oddaje_ime, m->program,
                           m->objavljeno, m->slicica, m->predvajano, m->posnetek_url, m->podnapisi_url})
    EXPECT_STREQ(text, "");
  EXPECT_EQ(m->tip_oddaje_id, 0u);
  EXPECT_EQ(m->dolzina, 0u);
  EXPECT_EQ(m->tip_posnetka, RTV_NEPOZNAN_TIP);
  EXPECT_EQ(m->get_meta_url, meta_url(id));
  EXPECT_EQ(m->get_media_url, media_url(id, ""));
  EXPECT_EQ(m->predvajalnik_url, player_url(id));
}

TEST(MetaStandin, FirstRequestFails) {
  const struct {
    const char *what;
    uint32_t id;
    int result;
    const char *message;
  } cases[] = {
      {"unknown show: 404", 17429999, 404,
       "[NAPAKA] rtv_meta_izpolni@snemko:367 API zahteva je spodletela s kodo 404\n"},
      {"meta_status_nan: a code that is no number reads as 0, never as success", 17420401, -1,
       "[NAPAKA] rtv_meta_izpolni@snemko:367 API zahteva je spodletela s kodo 0\n"},
  };
  for (const auto &c : cases) {
    const izid r = fill(c.id);
    const meta_oddaja *m = r.m.get();
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.own, c.message) << c.what;
    // Only the two addresses of the show ID are written.
    EXPECT_EQ(m->get_meta_url, meta_url(c.id)) << c.what;
    EXPECT_EQ(m->predvajalnik_url, player_url(c.id)) << c.what;
    EXPECT_STREQ(m->get_media_url, "") << c.what;
    EXPECT_STREQ(m->naslov, "") << c.what;
    EXPECT_EQ(m->naslov_sizeof, BESEDILO_ZACETNA) << c.what;
    EXPECT_STREQ(m->jwt, "") << c.what;
    EXPECT_EQ(m->dolzina, 0u) << c.what;
    EXPECT_STREQ(m->posnetek_url, "old") << c.what;
    EXPECT_STREQ(m->podnapisi_url, "old") << c.what;
  }
}

TEST(MetaStandin, SecondRequestAnswered) {
  const std::string failed =
      "[NAPAKA] rtv_meta_izpolni@snemko:412 Zahteva za ključ videa iz API strežnika je spodletela\n";
  {
    // A status code that is no number reads as 0, which must not pass for
    // success here either.
    const izid r = fill(17420403);  // media_status_nan
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.own.ends_with(failed)) << r.own;
    EXPECT_STREQ(r.m->posnetek_url, "old");
  }
  {
    // A token of 100 characters pushes the media address past its 140: the
    // address is cut inside the token, and the server refuses what is left.
    const izid r = fill(17420012);  // token_long
    const meta_oddaja *m = r.m.get();
    EXPECT_EQ(strlen(m->jwt), 100u);
    EXPECT_EQ(std::string(m->get_media_url), media_url(17420012, m->jwt).substr(0, 140));
    EXPECT_EQ(r.result, 403);
    EXPECT_NE(r.own.find(TOKEN_WARNING), std::string::npos) << r.own;
    EXPECT_TRUE(r.own.ends_with(failed)) << r.own;
  }
}

TEST(MetaStandin, SecondRequestFailsOnThisSide) {
  const uint32_t id = 17420402;  // media_header_cut
  const izid r = fill(id);
  const meta_oddaja *m = r.m.get();
  EXPECT_EQ(r.result, 6);
  const std::string failed =
      "[NAPAKA] rtv_meta_izpolni@snemko:412 Zahteva za ključ videa iz API strežnika je spodletela\n";
  EXPECT_TRUE(r.own.ends_with(failed)) << r.own;
  // The first response's values stay; the recording address is not touched.
  EXPECT_STREQ(m->naslov, "Dnevnik");
  EXPECT_EQ(m->podnapisi_url, vod(id, "podnapisi.vtt"));
  EXPECT_EQ(m->get_media_url, media_url(id, m->jwt));
  EXPECT_STREQ(m->posnetek_url, "old");
}

}  // namespace
