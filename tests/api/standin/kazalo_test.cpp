// rtv_kazalo_beri against the stand-in's live channels: the chunk playlist
// read again after a resolution, in each form its chunk lines take.
#include <gtest/gtest.h>

#include <string>

#include "api/kazalo.h"
#include "api/records.h"
#include "api/zivo.h"
#include "snemko_config.h"

namespace {

std::string standin() {
  const std::string api = SNEMKO_API_HOST;
  const size_t colon = api.rfind(':');
  return "http://127.0.0.1:" + (colon == std::string::npos ? "80" : api.substr(colon + 1));
}

// A record resolved for the channel (null when that failed).
rtv_zivo_meta *razresen(const char *channel) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  zivo_program_nastavi(z, channel);
  testing::internal::CaptureStderr();
  const int r = rtv_zivo_izpolni(z);
  testing::internal::GetCapturedStderr();
  if (r == ZIVO_OK) return z;
  rtv_zivo_meta_free(z);
  return nullptr;
}

int beri(const rtv_zivo_meta *z, uint32_t i, rtv_kazalo *k) {
  testing::internal::CaptureStderr();
  const int r = rtv_kazalo_beri(z, i, k);
  testing::internal::GetCapturedStderr();
  return r;
}

TEST(Kazalo, ChannelsThatDoNotAdvance) {
  // channel, chunk asked about, whether it is listed, oldest, newest, ended
  struct primer {
    const char *kanal;
    uint32_t kos;
    bool navede;
    uint32_t najstarejsi, najnovejsi;
    bool konec;
  };
  const primer primeri[] = {
      {"konec", 271829, false, 271824, 271828, true},
      {"konec", 271824, true, 271824, 271828, true},
      {"primer", 814, true, 812, 814, false},
      {"primer", 811, false, 812, 814, false},
      // the sequence number stands inside the bitrate of every chunk name
      {"bitrate", 15002, true, 15000, 15004, false},
      {"brezpike", 271828, true, 271824, 271828, false},
  };
  for (const primer &p : primeri) {
    SCOPED_TRACE(std::string(p.kanal) + " " + std::to_string(p.kos));
    rtv_zivo_meta *z = razresen(p.kanal);
    ASSERT_NE(z, nullptr);
    rtv_kazalo k;
    EXPECT_EQ(beri(z, p.kos, &k), KAZALO_OK);
    EXPECT_EQ(k.navede_kos, p.navede);
    EXPECT_EQ(k.najstarejsi, p.najstarejsi);
    EXPECT_EQ(k.najnovejsi, p.najnovejsi);
    EXPECT_EQ(k.kosov, p.najnovejsi - p.najstarejsi + 1);
    EXPECT_EQ(k.konec, p.konec);
    rtv_zivo_meta_free(z);
  }
}

// A record that holds only the chunk playlist's address and the chunk
// address pattern, both below the channel's streamer path.
rtv_zivo_meta *rocni(const char *kanal, const char *kazalo, const char *vzorec) {
  rtv_zivo_meta *z = rtv_zivo_meta_alloc();
  const std::string pot = standin() + "/zivo/" + kanal + "/";
  const std::string k = pot + kazalo, v = pot + vzorec;
  besedilo_shrani(&z->kazalo_url, &z->kazalo_url_sizeof, k.c_str(), k.size());
  besedilo_shrani(&z->kos_format, &z->kos_format_sizeof, v.c_str(), v.size());
  return z;
}

TEST(Kazalo, EveryFormOfChunkLine) {
  // Names beside the playlist, whole addresses, addresses from the host's
  // "/", and chunks in a variant's subdirectory: five chunks in a row each.
  struct primer {
    const char *kanal, *kazalo, *vzorec;
  };
  const primer primeri[] = {
      {"hitri", "chunklist_b1500000.m3u8", "media_b1500000_%u.ts"},
      {"naslovi", "chunklist_b1500000.m3u8", "media_b1500000_%u.ts"},
      {"abskos", "chunklist_b1500000.m3u8", "seg_%u.ts"},
      {"gostkos", "chunklist_b1500000.m3u8", "seg_%u.ts"},
      {"podmapa", "v0/chunks.m3u8", "v0/seg_%u.ts"},
  };
  for (const primer &p : primeri) {
    SCOPED_TRACE(p.kanal);
    rtv_zivo_meta *z = rocni(p.kanal, p.kazalo, p.vzorec);
    rtv_kazalo k;
    EXPECT_EQ(beri(z, 0, &k), KAZALO_OK);
    EXPECT_EQ(k.kosov, 5u);
    EXPECT_EQ(k.najnovejsi - k.najstarejsi, 4u);
    EXPECT_FALSE(k.navede_kos);
    EXPECT_FALSE(k.konec);
    rtv_zivo_meta_free(z);
  }
}

TEST(Kazalo, FailedRequestIsReported) {
  rtv_zivo_meta *z = razresen("primer");
  ASSERT_NE(z, nullptr);
  const std::string drug = standin() + "/zivo/ni_ga/chunklist.m3u8";
  ASSERT_EQ(besedilo_shrani(&z->kazalo_url, &z->kazalo_url_sizeof, drug.c_str(), drug.size()), 0);
  rtv_kazalo k;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtv_kazalo_beri(z, 814, &k), KAZALO_ZAHTEVA);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[OPOZORILO] rtv_kazalo_beri@snemko:448 kazala kosov ni uspelo prebrati: HTTP 404.\n"),
            std::string::npos)
      << err;
  rtv_zivo_meta_free(z);
}

}  // namespace
