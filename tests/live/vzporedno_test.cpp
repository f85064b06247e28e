// The past loop's plan under --jobs: which places of the order it plans,
// how many (the status line's count), and which it may have started at a
// place's turn; the explicit order of a continued recording as runs.
#include "live/vzporedno.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Nacrt, PlacesWindowAndCount) {
  const struct {
    const char *what;
    vzporedno_razpored nacrt;
    uint64_t nacrtovanih;
    unsigned poslov;
    uint64_t k;     // a place whose turn comes
    uint64_t okno;  // the places below it may have been started by then
  } cases[] = {
      {"a budget of three 10-second chunks", {814, 10, 25}, 3, 4, 0, 3},
      {"a budget that ends on a chunk's end", {814, 10, 30}, 3, 4, 1, 3},
      {"the window, well within the plan", {271828, 1, 100}, 100, 4, 10, 14},
      {"the window at the plan's end", {271828, 1, 100}, 100, 16, 90, 100},
      {"chunk 0: nothing lies below it", {2, 1, 1000000}, 3, 16, 0, 3},
      {"chunk 0 is the newest", {0, 6, 1000000}, 1, 4, 0, 1},
      {"a past budget of 0", {271828, 1, 0}, 0, 4, 0, 0},
      {"a chunk length of 0: every chunk down to 0", {5, 0, 10}, 6, 2, 3, 5},
      {"a chunk as long as 2^31 seconds", {271828, 2147483648u, 100}, 1, 4, 0, 1},
      {"a budget below one chunk's length", {271828, 6, 1}, 1, 4, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vzporedno_razporejenih(&c.nacrt), c.nacrtovanih);
    EXPECT_EQ(vzporedno_okno(&c.nacrt, c.poslov, c.k), c.okno);
    // The count and the places agree: the places below it are planned, none
    // from it on, which is what the window relies on.
    for (uint64_t k = 0; k < c.nacrtovanih + 3; k++)
      EXPECT_EQ(vzporedno_razporejen(&c.nacrt, k), k < c.nacrtovanih) << "k " << k;
  }
}

// The order built from its chunks one at a time: as few runs as its gaps
// allow, each place's chunk and each chunk's place as a plain array of the
// chunks would give them, and the first place beyond a chunk it skips.
TEST(Red, RunsGiveTheChunksAndPlacesOfTheOrder) {
  const struct {
    const char *what;
    std::vector<uint32_t> kosi;  // in the loop's order
    size_t obsegov;
    bool narasca;
    std::vector<uint32_t> vmes;  // chunks the order skips, between or beyond its own
  } cases[] = {
      {"an empty order", {}, 0, false, {7}},
      {"one chunk", {41}, 1, false, {40, 42}},
      {"descending with a gap", {20, 19, 18, 15, 14}, 2, false, {21, 17, 16, 13}},
      {"ascending back-fill with gaps", {3, 4, 5, 9, 11, 12}, 3, true, {0, 2, 6, 8, 10, 13}},
      {"every other chunk, down", {10, 8, 6, 4}, 4, false, {11, 9, 7, 5, 3}},
      {"two chunks ascending apart", {100, 200}, 2, true, {99, 150, 201}},
      {"down to chunk 0", {2, 1, 0}, 1, false, {3}},
      {"up to the last number", {4294967293u, 4294967294u, 4294967295u}, 1, true, {4294967292u}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vzporedno_red r = {};
    for (uint32_t kos : c.kosi) ASSERT_TRUE(vzporedno_red_dodaj(&r, kos)) << kos;
    EXPECT_EQ(r.kosov, c.kosi.size());
    EXPECT_EQ(r.obsegov, c.obsegov);
    if (c.kosi.size() > 1) {
      EXPECT_EQ(r.narasca, c.narasca);
    }
    for (uint64_t k = 0; k < c.kosi.size(); k++) {
      EXPECT_EQ(vzporedno_red_kos(&r, k), c.kosi[k]) << "place " << k;
      EXPECT_EQ(vzporedno_red_mesto(&r, c.kosi[k]), k) << "chunk " << c.kosi[k];
    }
    // A chunk not held: the first place beyond it in the order's direction.
    for (uint32_t i : c.vmes) {
      uint64_t beyond = 0;
      while (beyond < c.kosi.size() && (r.narasca ? c.kosi[beyond] < i : c.kosi[beyond] > i)) beyond++;
      EXPECT_EQ(vzporedno_red_mesto(&r, i), beyond) << "chunk " << i;
    }
    vzporedno_red_sprosti(&r);
    EXPECT_EQ(r.obsegi, nullptr);
  }
}

// A chunk that does not go on in the order's direction is refused, and
// the order stays as it was.
TEST(Red, AChunkAgainstTheDirectionIsRefused) {
  const struct {
    const char *what;
    std::vector<uint32_t> kosi;
    uint32_t nov;
  } cases[] = {
      {"the same chunk again", {5}, 5},
      {"back up in a descending order", {9, 8, 6}, 7},
      {"back down in an ascending order", {1, 2, 5}, 4},
      {"the last one again", {1, 2}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vzporedno_red r = {};
    for (uint32_t kos : c.kosi) ASSERT_TRUE(vzporedno_red_dodaj(&r, kos));
    const size_t obsegov = r.obsegov;
    EXPECT_FALSE(vzporedno_red_dodaj(&r, c.nov));
    EXPECT_EQ(r.kosov, c.kosi.size());
    EXPECT_EQ(r.obsegov, obsegov);
    EXPECT_EQ(vzporedno_red_kos(&r, r.kosov - 1), c.kosi.back());
    vzporedno_red_sprosti(&r);
  }
}

// A long outage's back-fill is one run however many chunks it holds.
TEST(Red, ALongGapIsOneRun) {
  vzporedno_red r = {};
  for (uint32_t kos = 1000; kos < 301000; kos++) ASSERT_TRUE(vzporedno_red_dodaj(&r, kos));
  EXPECT_EQ(r.obsegov, 1u);
  EXPECT_LE(r.prostor, 16u);
  EXPECT_EQ(vzporedno_red_kos(&r, 299999), 300999u);
  EXPECT_EQ(vzporedno_red_mesto(&r, 150000), 149000u);
  vzporedno_red_sprosti(&r);
}

}  // namespace
