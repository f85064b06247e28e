// The chunks a recording lost: kept as ranges in the order they were lost, a
// range that goes on from the last one joining it, through the growth of
// their room, and told before the summary as one line a range and their
// number. The holes asked for again at each read of the chunk playlist, lost
// only once the server cannot have them, and the bound of the waits in an
// outage.
#include "live/luknje.h"
#include "live/snemanje.h"

#include "api/odziv.h"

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

// The holes one round of a read asks for, in order, each answered as given
// (200, or 404), and the holes left for the next round.
TEST(Luknje, EachHoleOnceARoundAndDroppedBelowTheWindow) {
  snemanje s{};
  snemanje_izpad_zacni(&s);
  for (uint32_t i : {10u, 11u, 12u, 20u}) luknje_dodaj(&s, i);
  ASSERT_EQ(s.izpad.lukenj, 2u);       // 10 to 12 joined, 20 apart
  EXPECT_EQ(luknje_na_vrsti(&s), -1);  // no read yet: no round
  // A read whose oldest chunk listed is 11: 10 is dropped when it answers
  // 404 again, 11 stays, 12 came, 20 stays.
  s.izpad.luknje_krog = true;
  s.izpad.luknja_zadnja = -1;
  s.izpad.luknje_pod = 11;
  const struct {
    int64_t kos;
    int32_t odziv;
  } round[] = {{10, 404}, {11, 404}, {12, 200}, {20, 404}};
  CaptureStderr();
  for (const auto &r : round) {
    ASSERT_EQ(luknje_na_vrsti(&s), r.kos);
    luknje_odgovor(&s, static_cast<uint32_t>(r.kos), r.odziv);
  }
  EXPECT_EQ(GetCapturedStderr(), "[INFO] main@snemko:980 kos 12 je prišel pozneje: obdržan.\n");
  EXPECT_EQ(luknje_na_vrsti(&s), -1);
  EXPECT_FALSE(s.izpad.luknje_krog);
  ASSERT_EQ(s.izpad.lukenj, 2u);
  EXPECT_EQ(s.izpad.luknje[0].od, 11u);
  EXPECT_EQ(s.izpad.luknje[0].do_, 11u);
  EXPECT_EQ(s.izpad.luknje[1].od, 20u);
  EXPECT_EQ(s.izpad.izgubljenih, 1u);  // 10, below the window
  // An answer that may pass (the server away) ends the round at once.
  s.izpad.luknje_krog = true;
  s.izpad.luknja_zadnja = -1;
  ASSERT_EQ(luknje_na_vrsti(&s), 11);
  luknje_odgovor(&s, 11, 503);
  EXPECT_EQ(luknje_na_vrsti(&s), -1);
  EXPECT_EQ(s.izpad.lukenj, 2u);
  // At the end the holes still missing are lost.
  luknje_koncaj(&s);
  EXPECT_EQ(s.izpad.lukenj, 0u);
  EXPECT_EQ(s.izpad.izgubljenih, 3u);
  snemanje_izpad_koncaj(&s);
}

TEST(Luknje, HolesBeyondTheirRoomAreNotFollowed) {
  snemanje s{};
  snemanje_izpad_zacni(&s);
  for (uint32_t k = 0; k < IZPAD_LUKENJ + 3; k++) EXPECT_EQ(luknje_dodaj(&s, 100 + 2 * k), k < IZPAD_LUKENJ);
  EXPECT_EQ(s.izpad.lukenj, IZPAD_LUKENJ);
  EXPECT_EQ(s.izpad.luknje[IZPAD_LUKENJ - 1].od, 100 + 2 * (IZPAD_LUKENJ - 1));
  snemanje_izpad_koncaj(&s);
}

TEST(Izpad, WaitsWithinAQuarterOfTheListedSpan) {
  const struct {
    uint32_t okno;  // seconds the chunk playlist lists
    uint32_t najvec;
  } cases[] = {
      {0, 1},
      {3, 1},
      {7, 1},
      {8, 2 < ODZIV_CAKAJ_NAJVEC ? 2 : ODZIV_CAKAJ_NAJVEC},
      {12, 3 < ODZIV_CAKAJ_NAJVEC ? 3 : ODZIV_CAKAJ_NAJVEC},
      {3600, ODZIV_CAKAJ_NAJVEC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.okno);
    snemanje s{};
    snemanje_izpad_zacni(&s);
    s.izpad.okno = c.okno;
    EXPECT_EQ(snemanje_cakaj_najvec(&s), c.najvec);
  }
}

}  // namespace
