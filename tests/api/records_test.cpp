#include "api/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Records, ShowRecordAfterCreation) {
  meta_oddaja *m = meta_oddaja_alloc();
  ASSERT_NE(m, nullptr);
  for (auto [text, capacity] : {std::pair{m->naslov, m->naslov_sizeof},
                                {m->zanri, m->zanri_sizeof},
                                {m->opis, m->opis_sizeof},
                                {m->jwt, m->jwt_sizeof},
                                {m->tip_oddaje_ime, m->tip_oddaje_ime_sizeof},
                                {m->program, m->program_sizeof},
                                {m->objavljeno, m->objavljeno_sizeof},
                                {m->slicica, m->slicica_sizeof},
                                {m->predvajano, m->predvajano_sizeof},
                                {m->posnetek_url, m->posnetek_url_sizeof},
                                {m->podnapisi_url, m->podnapisi_url_sizeof}}) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(capacity, 128u);
  }
  EXPECT_EQ(m->id, 0u);
  EXPECT_EQ(m->tip_oddaje_id, 0u);
  EXPECT_EQ(m->dolzina, 0u);
  EXPECT_EQ(m->tip_posnetka, RTV_NEPOZNAN_TIP);
  EXPECT_STREQ(m->get_meta_url, "");
  EXPECT_STREQ(m->get_media_url, "");
  EXPECT_STREQ(m->predvajalnik_url, "");
  EXPECT_EQ(meta_oddaja_free(m), 0);
}

TEST(Records, LiveRecordAfterCreation) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  ASSERT_NE(z, nullptr);
  for (auto [text, capacity] : {std::pair{z->seznam_predvajanja_url, z->seznam_predvajanja_url_sizeof},
                                {z->kazalo_url, z->kazalo_url_sizeof},
                                {z->kos_format, z->kos_format_sizeof},
                                {z->api_url, z->api_url_sizeof}}) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(capacity, 128u);
  }
  for (char c : z->program) EXPECT_EQ(c, '\0');
  for (uint32_t v : {z->sedanjost, z->prvi, z->dolzina, z->diskrepanca, z->prenesenih_kosov_preteklost,
                     z->prenesenih_kosov_prihodnost, z->preteklost, z->prihodnost})
    EXPECT_EQ(v, 0u);
  EXPECT_EQ(rtv_zivo_meta_free(z), 0);
}

TEST(Records, StoreRuleSetsCapacityFromLength) {
  meta_oddaja *m = meta_oddaja_alloc();
  ASSERT_NE(m, nullptr);
  const std::string long_value(300, 'x');
  const struct {
    std::string value;
    uint64_t capacity;
  } steps[] = {{long_value, 429}, {"abcde", 134}, {"", 129}};
  for (const auto &s : steps) {
    ASSERT_EQ(besedilo_shrani(&m->naslov, &m->naslov_sizeof, s.value.data(), s.value.size()), 0);
    EXPECT_EQ(m->naslov_sizeof, s.capacity);
    EXPECT_EQ(std::string(m->naslov), s.value);
  }
  meta_oddaja_free(m);
}

TEST(Records, StoreRuleTakesValueFromOwnText) {
  char *text = nullptr;
  uint64_t capacity = 0;
  ASSERT_EQ(besedilo_novo(&text, &capacity), 0);
  ASSERT_EQ(besedilo_shrani(&text, &capacity, "\"value\"", 7), 0);
  ASSERT_EQ(besedilo_shrani(&text, &capacity, text + 1, 5), 0);
  EXPECT_STREQ(text, "value");
  EXPECT_EQ(capacity, 134u);
  free(text);
}

TEST(Records, AppendRuleSetsJoinedLengthPlusOne) {
  char *text = nullptr;
  uint64_t capacity = 0;
  ASSERT_EQ(besedilo_novo(&text, &capacity), 0);
  const std::string thirty(30, 'a'), twenty(20, 'b');
  ASSERT_EQ(besedilo_shrani(&text, &capacity, thirty.data(), thirty.size()), 0);
  ASSERT_EQ(besedilo_pripni(&text, &capacity, twenty.data(), twenty.size()), 0);
  EXPECT_EQ(capacity, 51u);
  EXPECT_EQ(std::string(text), thirty + twenty);
  free(text);
}

TEST(Records, HttpsToHttpChange) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"https://a/b", "http://a/b"},
      {"http://a/b", "http://a/b"},
      {"https", "http"},
      {"http", "http"},
      {"", ""},
      {"audio", "audio"},
      {"videos", "videos"},
      {"abcdsx", "abcdx"},
  };
  for (const auto &c : cases) {
    char buf[32];
    strcpy(buf, c.in);
    https_v_http(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Records, ChannelNameKeepsTwelveCharacters) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  ASSERT_NE(z, nullptr);
  zivo_program_nastavi(z, "abcdefghijklmnop");
  EXPECT_EQ(std::string(z->program, sizeof(z->program)), "abcdefghijkl");
  EXPECT_EQ(z->sedanjost, 0u);  // nothing written past the array
  zivo_program_nastavi(z, "slo1");
  EXPECT_EQ(std::string(z->program, sizeof(z->program)), std::string("slo1\0\0\0\0\0\0\0\0", 12));
  rtv_zivo_meta_free(z);
}

TEST(Records, AddressExtension) {
  const struct {
    const char *address, *extension;
  } cases[] = {
      {"http://h/live/m_%u.ts", ".ts"},
      {"http://h/live/m_%u.ts?t=x", ".ts?t=x"},
      {"http://h/vod/posnetek.mp4?v=1.5", ".5"},  // the last "." may stand in the query
      {"http://h/live/m_%u", ""},
      {"http://127.0.0.1/live/m_%u", ""},  // the last "." is in the host
      {"http://h/a.b/m_%u", ""},
      {"http://h/m_%u.ts?t=a/../../b", ""},  // would leave the directory
      {"http://h/m_%u.%s", ".%s"},
      {"http://h/slicica.jp\x1bg", ""},  // a control byte would land in the name
      {"http://h/slicica.jpg\x7f", ""},
      {"http://h/slicica.jpg\t", ""},
      {"http://h/slicica.jpg\xc5\xbe", ".jpg\xc5\xbe"},  // UTF-8 is no control byte
      {"video", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_STREQ(koncnica_naslova(c.address), c.extension);
  }
}
