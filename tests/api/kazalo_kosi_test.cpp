// The chunks a chunk playlist lists, with the duration and the program date
// and time it gives each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/kazalo.h"

namespace {

struct Kos {
  uint32_t stevilka;
  std::string trajanje, ura;
  bool operator==(const Kos &) const = default;
};

std::vector<Kos> kosi_iz(const std::string &text, const char *ime = "media_b1500000_%u.ts") {
  rtv_kazalo_kosi k = {};
  EXPECT_EQ(rtv_kazalo_kosi_v_besedilu(text.data(), text.size(), ime, &k), 0);
  std::vector<Kos> out;
  for (size_t i = 0; i < k.n; i++) out.push_back({k.v[i].stevilka, k.v[i].trajanje, k.v[i].ura});
  rtv_kazalo_kosi_sprosti(&k);
  return out;
}

TEST(KazaloKosi, DurationsAndTimesOfTheChunksListed) {
  using K = std::vector<Kos>;
  const std::string dolga(60, '9');
  const struct {
    const char *what;
    std::string text;
    K kosi;
  } cases[] = {
      {"durations, and a time for the first only",
       "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
       "#EXT-X-PROGRAM-DATE-TIME:2026-12-25T20:00:00.000Z\n#EXTINF:5.960,\nmedia_b1500000_7.ts\n"
       "#EXTINF:6.000,title\nmedia_b1500000_8.ts\n",
       {{7, "5.960", "2026-12-25T20:00:00.000Z"}, {8, "6.000", ""}}},
      {"carriage returns, blanks and whole addresses",
       "#EXTM3U\r\n#EXTINF: 4 ,\r\nhttp://127.0.0.1/zivo/x/media_b1500000_9.ts?a=1\r\n",
       {{9, "4", ""}}},
      {"no tags", "#EXTM3U\nmedia_b1500000_9.ts\n", {{9, "", ""}}},
      {"another tag between #EXTINF and its chunk",
       "#EXTM3U\n#EXTINF:3,\n#EXT-X-BITRATE:100\nmedia_b1500000_9.ts\n",
       {{9, "3", ""}}},
      {"a line of another pattern takes the tags before it with it",
       "#EXTM3U\n#EXTINF:3,\nreklama_1.ts\nmedia_b1500000_9.ts\n",
       {{9, "", ""}}},
      {"a value too long for its field",
       "#EXTM3U\n#EXTINF:" + dolga + ",\n#EXT-X-PROGRAM-DATE-TIME:" + dolga + "\nmedia_b1500000_9.ts",
       {{9, "", ""}}},
      // Values that are empty once their blanks are off: nothing is copied
      // from them (the sanitizers' build once stopped at a copy from null).
      {"an empty duration and a time of blanks",
       "#EXTM3U\n#EXTINF:,\n#EXT-X-PROGRAM-DATE-TIME: \t\nmedia_b1500000_9.ts\n#EXTINF: \t,x\n"
       "#EXT-X-PROGRAM-DATE-TIME:\nmedia_b1500000_10.ts\n",
       {{9, "", ""}, {10, "", ""}}},
  };
  for (const auto &c : cases) EXPECT_EQ(kosi_iz(c.text), c.kosi) << c.what;
}

}  // namespace
