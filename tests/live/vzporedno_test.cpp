// The past loop's plan under --jobs: which places of the order it plans,
// how many (the status line's count), and which it may have started at a
// place's turn.
#include "live/vzporedno.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
