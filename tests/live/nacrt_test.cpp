// The saved plan: what it holds for the budgets the loops count, its text,
// and a damaged file read back as a refusal, never a guess.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "live/nacrt.h"
#include "live/imena.h"
#include "mapa.h"

namespace {

// A budget is paid in whole chunks, rounded up, and the past one counts the newest chunk itself:
// 25 s of 10-second chunks are three, 812 to 814, while 5 s ahead of chunk 100 at 2 s each are 101
// to 103. A chunk of length 0 uses up no budget, so such a range runs to the end of the numbers on
// its side, unless that budget is 0.
TEST(NacrtSnemanja, RangeCountsChunksAsTheLoopsDo) {
  const struct {
    const char *what;
    uint32_t sedanjost, dolzina, preteklost, prihodnost;
    // Wider than the 32-bit chunk numbers because an empty plan starts one past its last chunk,
    // and after chunk 4294967295 that start no longer fits in 32 bits.
    int64_t prvi, zadnji;
  } cases[] = {
      {"10-second chunks and 25 s: three chunks back", 814, 10, 25, 0, 812, 814},
      {"2-second chunks, 5 s each way", 100, 2, 5, 5, 98, 103},
      {"nothing lies below chunk 0", 2, 1, 1000000, 0, 0, 2},
      {"both budgets 0: an empty plan", 100, 6, 0, 0, 101, 100},
      {"chunk length 0: the past to chunk 0", 100, 0, 5, 0, 0, 100},
      {"chunk length 0: the future to the last number", 100, 0, 0, 5, 101, 4294967295},
      {"the future stops at the last number", 4294967290u, 1, 0, 100, 4294967291, 4294967295},
      {"chunks of 2^31 s reach 2^32-1 in two", 271828, 2147483648u, 4294967295u, 0, 271827, 271828},
  };
  for (const auto &c : cases) {
    nacrt n;
    nacrt_izracunaj(&n, "hitri", c.dolzina, c.sedanjost, c.preteklost, c.prihodnost);
    EXPECT_EQ(n.prvi, c.prvi) << c.what;
    EXPECT_EQ(n.zadnji, c.zadnji) << c.what;
    EXPECT_EQ(n.sedanjost, c.sedanjost) << c.what;
    EXPECT_STREQ(n.program, "hitri") << c.what;
  }
}

TEST(NacrtSnemanja, WrittenWholeAndReadBack) {
  Mapa m;
  nacrt n;
  // The name has 15 characters and is cut to the 12 a plan holds. With 6-second chunks, 60 s back
  // are ten chunks, 184458 to 184467, and 30 s ahead are five more, up to 184472.
  nacrt_izracunaj(&n, "dvanajstznakXYZ", 6, 184467, 60, 30);
  ASSERT_EQ(nacrt_zapisi(m.pot.c_str(), &n), NACRT_OK);
  EXPECT_EQ(m.beri(NACRT_IME),
            "# snemko nacrt 1\nprogram: dvanajstznak\ndolzina: 6\npreteklost: 60\nprihodnost: 30\n"
            "sedanjost: 184467\n"
            "prvi: 184458\nzadnji: 184472\n");
  EXPECT_EQ(m.imena(), std::set<std::string>{NACRT_IME}) << "no new file left beside it";
  nacrt r;
  unsigned vrstica = 99;
  ASSERT_EQ(nacrt_beri(m.pot.c_str(), &r, &vrstica), NACRT_OK);
  EXPECT_STREQ(r.program, "dvanajstznak");
  EXPECT_EQ(r.dolzina, 6u);
  EXPECT_EQ(r.preteklost, 60u);
  EXPECT_EQ(r.prihodnost, 30u);
  EXPECT_EQ(r.sedanjost, 184467u);
  EXPECT_EQ(r.prvi, 184458);
  EXPECT_EQ(r.zadnji, 184472);
}

TEST(NacrtSnemanja, DamagedTextIsRefusedAtItsLine) {
  const std::string glava = "# snemko nacrt 1\nprogram: hitri\ndolzina: 1\npreteklost: 3\nprihodnost: 2\n";
  const std::string dobro = glava + "sedanjost: 50\nprvi: 48\nzadnji: 52\n";
  const struct {
    const char *what;
    std::string text;
    unsigned vrstica;
  } cases[] = {
      {"empty", "", 1},
      {"another header", "# snemko nacrt 2\n" + dobro.substr(17), 1},
      {"no program line", "# snemko nacrt 1\ndolzina: 1\n", 2},
      {"an empty channel", "# snemko nacrt 1\nprogram: \ndolzina: 1\n", 2},
      {"a channel of 13 characters", "# snemko nacrt 1\nprogram: trinajstznak13\ndolzina: 1\n", 2},
      {"a control byte in the channel", "# snemko nacrt 1\nprogram: hi\ttri\ndolzina: 1\n", 2},
      {"a negative length", "# snemko nacrt 1\nprogram: hitri\ndolzina: -1\n", 3},
      {"a leading zero", "# snemko nacrt 1\nprogram: hitri\ndolzina: 01\n", 3},
      {"a length past 32 bits", "# snemko nacrt 1\nprogram: hitri\ndolzina: 4294967296\n", 3},
      {"a blank after a number", "# snemko nacrt 1\nprogram: hitri\ndolzina: 1 \n", 3},
      {"carriage returns", "# snemko nacrt 1\r\nprogram: hitri\r\n", 1},
      {"lines out of order", "# snemko nacrt 1\nprogram: hitri\nsedanjost: 50\ndolzina: 1\n", 3},
      {"the last line cut short", dobro.substr(0, dobro.size() - 1), 8},
      {"a line more", dobro + "x\n", 9},
      {"the first chunk above the last plus one", glava + "sedanjost: 50\nprvi: 54\nzadnji: 52\n", 8},
      {"a last chunk past 32 bits", glava + "sedanjost: 50\nprvi: 48\nzadnji: 4294967296\n", 8},
  };
  for (const auto &c : cases) {
    nacrt n;
    // Set back for each case, so a number left by the case before cannot pass for this one's.
    unsigned vrstica = 0;
    EXPECT_EQ(nacrt_razcleni(c.text.data(), c.text.size(), &n, &vrstica), NACRT_POSKODOVAN) << c.what;
    EXPECT_EQ(vrstica, c.vrstica) << c.what;
  }
  nacrt n;
  unsigned vrstica = 0;
  EXPECT_EQ(nacrt_razcleni(dobro.data(), dobro.size(), &n, &vrstica), NACRT_OK);
  // A first chunk exactly one above the last is the only form of an empty plan: 51 and 50 pass
  // here, 54 and 52 are refused above.
  const std::string prazen = glava + "sedanjost: 50\nprvi: 51\nzadnji: 50\n";
  EXPECT_EQ(nacrt_razcleni(prazen.data(), prazen.size(), &n, &vrstica), NACRT_OK) << "an empty plan";
  // The first chunk may therefore reach 4294967296, one more than the last chunk may.
  const std::string do_konca = glava + "sedanjost: 50\nprvi: 4294967296\nzadnji: 4294967295\n";
  EXPECT_EQ(nacrt_razcleni(do_konca.data(), do_konca.size(), &n, &vrstica), NACRT_OK)
      << "an empty plan above the last chunk number";
}

TEST(NacrtSnemanja, FilesThatAreNoPlan) {
  Mapa m;
  nacrt n;
  unsigned vrstica = 0;
  EXPECT_EQ(nacrt_beri(m.pot.c_str(), &n, &vrstica), NACRT_NI);
  // The text would be damaged too, but the size is judged first and gives its own result.
  m.zapisi(NACRT_IME, std::string(600, 'x'));
  EXPECT_EQ(nacrt_beri(m.pot.c_str(), &n, &vrstica), NACRT_PREVELIK) << "longer than a plan can be";
  // Each kind of entry takes the plan's own name in turn, so the one before must go first.
  std::filesystem::remove(m.v(NACRT_IME));
  std::filesystem::create_directory(m.v(NACRT_IME));
  EXPECT_EQ(nacrt_beri(m.pot.c_str(), &n, &vrstica), NACRT_NI_DATOTEKA) << "a directory";
  std::filesystem::remove(m.v(NACRT_IME));
  // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(mkfifo(m.v(NACRT_IME).c_str(), 0600), 0);
  EXPECT_EQ(nacrt_beri(m.pot.c_str(), &n, &vrstica), NACRT_NI_DATOTEKA) << "a FIFO, not waited on";
  std::filesystem::remove(m.v(NACRT_IME));
  // The target is a regular file with a good header but no more lines; were the link followed, the
  // result would be NACRT_POSKODOVAN.
  m.zapisi("drugje", "# snemko nacrt 1\n");
  ASSERT_EQ(symlink("drugje", m.v(NACRT_IME).c_str()), 0);
  EXPECT_EQ(nacrt_beri(m.pot.c_str(), &n, &vrstica), NACRT_NI_DATOTEKA) << "a link";
}

TEST(NacrtSnemanja, ChannelWithAControlByteIsNotSaved) {
  Mapa m;
  nacrt n;
  // Written as it is, the line feed would split the program line in two and the plan could not be
  // read back. The refusal must leave the directory empty, without even a partly written new file.
  nacrt_izracunaj(&n, "a\nb", 1, 5, 1, 1);
  EXPECT_EQ(nacrt_zapisi(m.pot.c_str(), &n), NACRT_PROGRAM_NAPAKA);
  EXPECT_TRUE(m.imena().empty());
}

TEST(NacrtSnemanja, TheSameRecordingIsItsChannelAndChunkLengthItsBudgetsAside) {
  // b differs from a in budgets and newest chunk, c only in channel, d only in chunk length, so
  // each comparison below turns on what it names.
  nacrt a, b, c, d;
  nacrt_izracunaj(&a, "hitri", 1, 100, 10, 10);
  nacrt_izracunaj(&b, "hitri", 1, 200, 30, 0);
  nacrt_izracunaj(&c, "dva", 1, 100, 10, 10);
  nacrt_izracunaj(&d, "hitri", 2, 100, 10, 10);
  EXPECT_TRUE(nacrt_isti_posnetek(&a, &b)) << "other budgets and another newest chunk";
  EXPECT_FALSE(nacrt_isti_posnetek(&a, &c));
  EXPECT_FALSE(nacrt_isti_posnetek(&a, &d));
  EXPECT_FALSE(nacrt_isti_proracuni(&a, &b));
  // Equal budgets say nothing of the channel: the two checks are independent, and neither stands
  // in for the other.
  EXPECT_TRUE(nacrt_isti_proracuni(&a, &c));
}

}  // namespace
