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
// file is marked in the interruption's slot of its own (live/prekinitev.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct snemanje;

// The most jobs.
constexpr unsigned VZPOREDNO_NAJVEC = 16;

// Which chunks the loop plans: from sedanjost down, while k * dolzina <
// preteklost (64 bits).
struct vzporedno_razpored {
  int64_t sedanjost;
  uint32_t dolzina;
  uint32_t preteklost;
};

// Whether place k of the order (chunk sedanjost - k) is planned.
bool vzporedno_razporejen(const vzporedno_razpored *n, uint64_t k);

// How many places are planned: the places below it are, none from it on.
uint64_t vzporedno_razporejenih(const vzporedno_razpored *n);

// The window at the turn of place k: the places below the result may have
// been started by then (those planned among the poslov from k on), none
// from it on.
uint64_t vzporedno_okno(const vzporedno_razpored *n, unsigned poslov, uint64_t k);

// The chunks of a recording taken up again (--continue), in the order the
// loop takes them, descending, or ascending for a continued run's
// back-fill, in place of the budget's: the places of the order skip the
// chunks kept already. Held as runs of consecutive chunks, not an entry a
// chunk, so that after a long outage the order is as small as its gaps.
struct vzporedno_obseg {
  uint64_t mesto;  // the place of its first chunk in the order
  uint32_t prvi;   // its first chunk; the others follow it down, or up when ascending
  uint32_t kosov;  // how many chunks it holds (at least 1)
};

struct vzporedno_red {
  vzporedno_obseg *obsegi;  // the runs in the order's order (null while there is none)
  size_t obsegov;           // how many runs
  size_t prostor;           // room for how many
  uint64_t kosov;           // how many chunks in all: the places of the order
  bool narasca;             // ascending (told by its second chunk), else descending
};

// Chunk kos goes at the order's end: it joins the last run when it follows
// it. It must lie beyond the last chunk in the order's direction. false
// when it does not or memory ran out (the order is then unchanged).
bool vzporedno_red_dodaj(vzporedno_red *r, uint32_t kos);

// The chunk at place k of the order (k below r->kosov).
uint32_t vzporedno_red_kos(const vzporedno_red *r, uint64_t k);

// The place of chunk i in the order: its own when the order holds it, else
// the first place beyond it (not above it when descending, not below it
// when ascending), r->kosov when there is none.
uint64_t vzporedno_red_mesto(const vzporedno_red *r, uint32_t i);

// Frees the runs and empties the order; also one only zeroed.
void vzporedno_red_sprosti(vzporedno_red *r);

struct vzporedno;

// Starts poslov (2 to VZPOREDNO_NAJVEC) job threads for the recording *s,
// with both signals held back in them, and the interruption's ring of their
// slots. A job fetches its chunk with kos_dobi (live/poskus.h), its tries within
// the job, in a context of its own: its slot, its buffers, the connection it
// prepared, no status line and the jobs' stop. 0 with the jobs in *v, or -1
// (no memory or no thread: the loop runs on its own; nothing is left
// behind). With red, its chunks are the order (it stays valid until
// vzporedno_koncaj).
int vzporedno_zacni(vzporedno **v, unsigned poslov, const vzporedno_razpored *razpored, const snemanje *s,
                    const vzporedno_red *red = nullptr);

// The turn of chunk i, the next of the order: the jobs ahead of it are
// started, its own is waited for (on a terminal the status line shows the
// loop's progress meanwhile), its lines are written and its slot gets the
// turn (live/prekinitev.h), so that the spine's mark procedures keep or drop
// it. A job that could not keep its lines is attempted here, on the calling
// thread. Its result as kos_dobi gives it; its path in pot (FN_SIZE bytes).
uint16_t vzporedno_kos(vzporedno *v, uint32_t i, char *pot, char *fn, int32_t *odziv);

// The loop is over: the ring ends, the jobs' stop is raised (a job under
// way sends no further request and ends its wait between tries at once),
// every chunk whose turn has not come is waited for, removed and its lines
// dropped, the threads end, the connections prepared and not used are
// closed and *v is freed. Nothing for a null *v.
void vzporedno_koncaj(vzporedno **v);
