// The playlist's past-line buffer: the past loop keeps its chunks from the
// newest down, and both the file and what an interruption would write list
// them ascending, also after the buffer has grown.
#include "live/seznam.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live/prekinitev.h"
#include "imenik.h"
#include "snemko_config.h"

namespace {

TEST(Seznam, PastLinesAscendingThroughGrowth) {
  const std::string glava = "# generirano z " SNEMKO_VERSION "\n";
  // A name of the longest a chunk file may have: its path fills the name
  // buffer but for the terminator.
  const std::string dolgo(FN_SIZE - 1 - sizeof("/") - 16, 'k');
  const struct {
    const char *what;
    unsigned kosov;   // chunks kept, the newest first
    std::string ime;  // their names' stem
  } cases[] = {
      {"no past chunk: the header alone", 0, "k"},
      {"one chunk", 1, "k"},
      {"short names, the buffer grows a few times", 40, "k"},
      {"the longest names, the buffer grows with almost every line", 12, dolgo},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = imenik_nov();
    auto stanje = std::make_unique<prekinitev_stanje>();
    prekinitev_prestrezi(stanje.get());
    seznam_predvajanja l = {};
    seznam_zacni(&l, e.c_str());
    std::string pricakovano;
    for (unsigned k = 0; k < c.kosov; k++) {
      const std::string ime = c.ime + "_" + std::to_string(1000 + c.kosov - 1 - k) + ".ts";
      ASSERT_EQ(seznam_rezerviraj(&l), SEZNAM_OK);
      // An interruption between the room made and the chunk kept writes the
      // lines so far, from wherever the room moved them.
      prekinitev_pospravi();
      EXPECT_EQ(datoteka_beri(e + "/seznam_predvajanja.m3u8"), glava + pricakovano);
      ASSERT_EQ(seznam_obdrzi(&l, ime.c_str()), SEZNAM_OK);
      pricakovano = ime + "\n" + pricakovano;
    }
    EXPECT_EQ(seznam_ima_vrstice(&l), c.kosov > 0);
    const std::string pot = e + "/seznam_predvajanja.m3u8";
    // What an interruption would write now.
    prekinitev_pospravi();
    EXPECT_EQ(datoteka_beri(pot), glava + pricakovano);
    ASSERT_EQ(seznam_zapisi(&l), SEZNAM_OK);
    EXPECT_EQ(datoteka_beri(pot), glava + pricakovano);
    seznam_koncaj(&l);
    prekinitev_povrni(stanje.get());
  }
}

}  // namespace
