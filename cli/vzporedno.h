// The past loop's jobs (--jobs N): up to N past chunks fetched at once, each
// on a thread of its own, and their results handed to the loop one at a
// time, in its order. The chunks are the ones the serial loop would ask for:
// chunk k of the order (k = 0, 1, ... down from the newest) is planned while
// k times the chunk length stays below the past budget and the chunk number
// does not go below 0. A chunk is started only when it lies among the N that
// follow the last chunk whose turn has come.
//
// While a job fetches a chunk it already opens the connection for its next
// one (k + N, when that is planned), so that the handshake is over by the
// time that chunk's turn to be fetched comes. Nothing is sent on it before
// then; one that is never used is closed without a word.
//
// A job writes nothing to standard error: its lines are kept on its thread
// (transport/diag.h) and written at its turn, or dropped with it. Its chunk
// file is marked in the interruption's slot of its own (cli/prekinitev.h).
#pragma once

#include <cstdint>

#include "transport/http.h"

// The most jobs.
constexpr unsigned VZPOREDNO_NAJVEC = 16;

// One attempt at chunk i: its file made at the path buffer pot (FN_SIZE
// bytes) and marked in the interruption's slot mesto, its address built in
// fn (FN_SIZE bytes), its body fetched into it, the file closed; no status
// line. Its first request goes on the connection priprava when one was
// prepared for it (http_get_on; priprava may be null), which is empty
// afterwards. 0 with the HTTP result in *odziv and the file's size in
// *bajtov, or the status of a file that could not be made or written (it is
// then gone).
using vzporedno_poskus = uint16_t (*)(void *kontekst, uint32_t i, unsigned mesto, char *pot, char *fn,
                                      int32_t *odziv, uint64_t *bajtov, http_prepared *priprava);

// The address of chunk i, built in fn (FN_SIZE bytes), for the connection
// prepared for it.
using vzporedno_naslov = void (*)(void *kontekst, uint32_t i, char *fn);

// Which chunks the loop plans: from sedanjost down, while k * dolzina <
// preteklost (64 bits).
struct vzporedno_nacrt {
  int64_t sedanjost;
  uint32_t dolzina;
  uint32_t preteklost;
};

struct vzporedno;

// Starts poslov (2 to VZPOREDNO_NAJVEC) job threads, with both signals held
// back in them, and the interruption's ring of their slots. 0 with the jobs
// in *v, or -1 (no memory or no thread: the loop runs on its own; nothing
// is left behind).
int vzporedno_zacni(vzporedno **v, unsigned poslov, const vzporedno_nacrt *nacrt, vzporedno_poskus poskus,
                    vzporedno_naslov naslov, void *kontekst);

// The turn of chunk i, the next of the order: the jobs ahead of it are
// started, its own is waited for (on a terminal the status line shows the
// loop's progress meanwhile), its lines are written and its slot gets the
// turn (cli/prekinitev.h), so that the spine's mark procedures keep or drop
// it. A job that could not keep its lines is attempted here, on the calling
// thread. Its result as vzporedno_poskus gives it; its path in pot (FN_SIZE
// bytes).
uint16_t vzporedno_kos(vzporedno *v, uint32_t i, char *pot, char *fn, int32_t *odziv);

// The loop is over: the ring ends, every chunk whose turn has not come is
// waited for, removed and its lines dropped, the threads end, the
// connections prepared and not used are closed and *v is freed. Nothing for a null *v.
void vzporedno_koncaj(vzporedno **v);
