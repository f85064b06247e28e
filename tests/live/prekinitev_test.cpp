// The interruption ring: which chunk files the handler's work keeps and
// which it removes, slot by slot, and the playlist it writes.
#include "live/prekinitev.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imenik.h"

namespace {

// Where a slot's chunk stands when the signal comes. ZNOVA: the slot's
// chunk was kept, and the slot's next chunk ("kM-znova.ts") is being created.
enum faza { NIC, OBDRZAN, USTVARJA, OZNACEN, CEL, ZNOVA };

std::string kos(const std::string &e, unsigned m, const char *pripona = "") {
  return e + "/k" + std::to_string(m) + pripona + ".ts";
}

// The slot's chunk file made at pot and the slot brought to its stage, as
// the attempt and the loop bring it.
void na_fazo(const std::string &e, unsigned m, faza f, const std::string &pot) {
  if (f == NIC) return;
  ASSERT_EQ(prekinitev_mesto_oznaci(m, pot.c_str(), e.size() + 1), 0);
  datoteka_napisi(pot, "kos");
  if (f == USTVARJA) return;
  prekinitev_mesto_ustvarjen(m);
  if (f == CEL) prekinitev_mesto_cel(m);
  if (f == OBDRZAN || f == ZNOVA) prekinitev_mesto_obdrzi(m);
  if (f == ZNOVA) na_fazo(e, m, USTVARJA, kos(e, m, "-znova"));
}

TEST(Prekinitev, WhichChunksASignalKeeps) {
  constexpr char GLAVA[] = "# glava\n";
  constexpr char VRSTICE[] = "p1.ts\np2.ts\n";
  const struct {
    const char *what;
    unsigned vrsta;                // the jobs' slots in the ring, 0: none
    unsigned spredaj;              // the ring's front
    bool predan;                   // the playlist is still handed over
    faza mesta[5];                 // slots 0 to 4
    std::vector<unsigned> ostane;  // the slots whose files stay
    std::string seznam;            // the playlist's lines before the handed-over ones; "-": none written
  } cases[] = {
      {"the main thread's chunk under way goes", 0, 0, true, {OZNACEN}, {}, ""},
      {"a chunk kept since stays though its path is still in the slot", 0, 0, true, {OBDRZAN}, {0}, ""},
      {"whole chunks from the front on, up to the first that is not",
       4,
       1,
       true,
       {NIC, CEL, CEL, OZNACEN, CEL},
       {1, 2},
       "k2.ts\nk1.ts\n"},
      {"the ring wraps round from its front",
       4,
       3,
       true,
       {NIC, CEL, OZNACEN, CEL, CEL},
       {3, 4, 1},
       "k1.ts\nk4.ts\nk3.ts\n"},
      {"a front that is not whole keeps none", 4, 1, true, {NIC, OZNACEN, CEL, CEL, CEL}, {}, ""},
      {"a job's file being created goes", 2, 1, true, {NIC, CEL, USTVARJA}, {1}, "k1.ts\n"},
      {"a slot taken again: its chunk kept before stays, the new one goes",
       2,
       2,
       true,
       {NIC, NIC, ZNOVA},
       {2},
       ""},
      {"a kept job's chunk stays, the slot free again",
       4,
       2,
       true,
       {NIC, OBDRZAN, CEL, NIC, NIC},
       {1, 2},
       "k2.ts\n"},
      {"once the playlist is written no whole chunk is kept", 4, 1, false, {OZNACEN, CEL, CEL}, {}, "-"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = imenik_nov();
    const std::string pot = e + "/seznam.m3u8";
    const std::string nova = pot + ".nov";
    auto stanje = std::make_unique<prekinitev_stanje>();
    prekinitev_prestrezi(stanje.get());
    const prekinitev_seznam seznam = {pot.c_str(),       nova.c_str(), GLAVA,
                                      sizeof(GLAVA) - 1, VRSTICE,      sizeof(VRSTICE) - 1};
    prekinitev_seznam_predaj(&seznam);
    prekinitev_vrsta(c.vrsta);
    for (unsigned m = 0; m < 5; m++) na_fazo(e, m, c.mesta[m], kos(e, m));
    if (c.vrsta > 0) prekinitev_na_vrsti(c.spredaj);
    if (!c.predan) prekinitev_seznam_preklici();

    prekinitev_pospravi();
    prekinitev_povrni(stanje.get());

    for (unsigned m = 0; m < 5; m++) {
      if (c.mesta[m] == NIC) continue;
      bool ostane = false;
      for (unsigned o : c.ostane) ostane = ostane || o == m;
      EXPECT_EQ(datoteka_je(kos(e, m)), ostane) << "slot " << m;
      if (c.mesta[m] == ZNOVA) {
        EXPECT_FALSE(datoteka_je(kos(e, m, "-znova"))) << "slot " << m;
      }
    }
    if (c.seznam == "-") {
      EXPECT_FALSE(datoteka_je(pot));
    } else {
      EXPECT_EQ(datoteka_beri(pot), GLAVA + c.seznam + VRSTICE);
    }
  }
}

// Once an interruption has begun, a job's slot takes no new chunk, so no
// file is made after the handler has looked; the main thread's still may.
TEST(Prekinitev, NoJobsChunkAfterTheInterruptionBegan) {
  const std::string e = imenik_nov();
  auto stanje = std::make_unique<prekinitev_stanje>();
  prekinitev_prestrezi(stanje.get());
  prekinitev_pospravi();
  const std::string pot = e + "/k.ts";
  EXPECT_EQ(prekinitev_mesto_oznaci(1, pot.c_str(), e.size() + 1), -1);
  EXPECT_EQ(prekinitev_mesto_oznaci(0, pot.c_str(), e.size() + 1), 0);
  prekinitev_povrni(stanje.get());
}

}  // namespace
