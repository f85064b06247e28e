// The chunks a recording lost: kept as ranges in the order they were lost, a
// range that goes on from the last one joining it, through the growth of
// their room, and told before the summary as one line a range and their
// number.
#include "live/snemanje.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using razpon = std::pair<uint32_t, uint32_t>;

std::string vrstice(const std::vector<razpon> &razponi, unsigned long long kosov) {
  if (kosov == 0) return "";
  std::string text;
  for (const razpon &r : razponi)
    text += "[OPOZORILO] main@snemko:975 izgubljeni kosi " + std::to_string(r.first) + " do " +
            std::to_string(r.second) + "\n";
  return text + "[OPOZORILO] main@snemko:977 izgubljenih kosov: " + std::to_string(kosov) + "\n";
}

TEST(Izgube, RangesJoinedAndTold) {
  std::vector<razpon> narazen;  // more ranges apart than the first room holds
  for (uint32_t k = 0; k < 40; k++) narazen.push_back({1000 + 3 * k, 1000 + 3 * k});
  const struct {
    const char *what;
    std::vector<razpon> izgubljeni;  // as they are lost
    std::vector<razpon> razponi;     // as they are told
    unsigned long long kosov;
  } cases[] = {
      {"nothing lost: nothing told", {}, {}, 0},
      {"one chunk", {{7, 7}}, {{7, 7}}, 1},
      {"expired, then the chunk after them a hole: one range", {{9, 12}, {13, 13}}, {{9, 13}}, 5},
      {"two outages apart", {{9, 12}, {20, 29}}, {{9, 12}, {20, 29}}, 14},
      {"ranges apart past the first room", narazen, narazen, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    snemanje s{};
    snemanje_izpad_zacni(&s);
    for (const razpon &r : c.izgubljeni) ASSERT_EQ(snemanje_izgube_dodaj(&s, r.first, r.second), 0);
    EXPECT_EQ(s.izpad.izgubljenih, c.kosov);
    CaptureStderr();
    snemanje_izgube_izpisi(&s);
    EXPECT_EQ(GetCapturedStderr(), vrstice(c.razponi, c.kosov));
    snemanje_izpad_koncaj(&s);
    EXPECT_EQ(s.izpad.izgube, nullptr);
  }
}

}  // namespace
