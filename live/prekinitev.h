// Interruption of a live recording by SIGINT or SIGTERM. The handler removes
// the chunk files under way and, while the playlist file does not exist yet,
// writes the playlist handed over to it; with --metrics it leaves the metrics
// file in the state "ended"; then it ends the process as the signal would
// have ended it.
//
// A chunk under way is marked in a slot: slot 0 is the main thread's own
// attempt, slots 1 to PREKINITEV_POSLOV those of the past loop's jobs, which
// run on threads of their own with both signals held back, so that only the
// main thread takes them. The jobs' slots form a ring in the loop's order;
// its front is the chunk whose turn comes next. An interruption keeps, of the
// jobs' chunks, the whole ones from the front on up to the first that is not
// whole, and lists them before the handed-over lines.
//
// The slots and the hand-over belong to the recording (prekinitev_stanje,
// held in its record); the one thing at file scope is the pointer to them
// that the handler follows, set while the signals are caught.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>

#include "api/records.h"

// The most jobs of the past loop at once, and so the jobs' slots.
constexpr unsigned PREKINITEV_POSLOV = 16;

// The two signals' dispositions as the process had them before the
// recording caught them, so that they can be put back.
struct prekinitev_prej {
  struct sigaction na_int;   // SIGINT's
  struct sigaction na_term;  // SIGTERM's
};

// What an interruption writes as the playlist file while none exists: the
// header, then the lines. The pointers stay valid until the hand-over is
// replaced or withdrawn.
struct prekinitev_seznam {
  const char *pot;      // the playlist file's path
  const char *nova;     // the new file's path beside it, renamed to pot once written
  const char *glava;    // its header line
  size_t glava_n;       // the header's length in bytes
  const char *vrstice;  // the chunks' lines, in the order of the file
  size_t vrstice_n;     // their length in bytes
};

// What an interruption does to the recording's HLS playlist (--hls): the
// line that ends it is appended to the file at pot, which is synced; or,
// while there is no file yet (glava not null), the file is made at nova
// from the header, the chunks' lines and the end line, synced, and renamed
// to pot. The pointers stay valid until the hand-over is replaced or
// withdrawn.
struct prekinitev_hls {
  const char *pot;      // the HLS playlist's path
  const char *nova;     // with glava: the new file's path beside it
  const char *glava;    // its header, or null: the file is there
  size_t glava_n;       // the header's length in bytes
  const char *vrstice;  // with glava: the chunks' lines
  size_t vrstice_n;     // their length in bytes
  const char *konec;    // the line that ends it
  size_t konec_n;       // its length in bytes
};

// One chunk under way. The path is valid while the state is marked (not
// free); it is written while the slot is free, before the slot is marked,
// so that a mark never goes with the path of a chunk before it. The state
// is a lock-free atomic, which a handler may read; a job's thread writes its
// own slot while the main thread may be in the handler.
struct prekinitev_mesto {
  char kos[FN_SIZE];        // the chunk file's path
  size_t ime;               // where its playlist line begins in kos
  std::atomic<int> stanje;  // free, being created, marked or whole (prekinitev.cpp)
};
static_assert(std::atomic<int>::is_always_lock_free);

// The metrics file (--metrics) as an interruption leaves it: its text with
// the state "ended", prepared with each replacement (live/metrike.h), and
// written as the replacements are (the new file beside it, synced, renamed),
// with the time of its writing put in at cas.
struct prekinitev_metrike {
  const char *pot;       // the metrics file
  const char *novo;      // the new file beside it
  const char *besedilo;  // the text
  size_t n;              // its length in bytes
  size_t cas;            // where the ten digits of the time of writing begin in it; 0: nowhere
};

// What the handler reaches of one recording. The hand-over is valid while
// predan is 1; each flag is cleared before its data is rewritten, so the
// handler never sees them half done. The ring and the turn are written by
// the main thread alone, with the signals held back.
struct prekinitev_stanje {
  prekinitev_mesto mesta[1 + PREKINITEV_POSLOV];  // 0: the main thread's own; then the jobs'
  volatile sig_atomic_t tekoce;                   // the slot of the chunk whose turn it is
  volatile sig_atomic_t vrsta_n;                  // the jobs' slots in the ring, 0 without one
  std::atomic<int> konec;                         // 1 once an interruption has begun
  prekinitev_seznam seznam;                       // the playlist to write
  volatile sig_atomic_t predan;                   // 1 while seznam is to be written
  prekinitev_hls hls;                             // the HLS playlist to end
  volatile sig_atomic_t hls_predan;               // 1 while hls is to be written
  prekinitev_metrike metrike;                     // the metrics file to write
  volatile sig_atomic_t metrike_predane;          // 1 while metrike is to be written
  prekinitev_prej prej;                           // the dispositions to put back
};

// Catches both signals for the recording whose state is *s (zeroed), keeping
// their dispositions in it; every procedure below acts on *s until
// prekinitev_povrni (and does nothing while no recording has caught them).
// A signal that the process was started to ignore (a
// background job of a shell ignores SIGINT) stays ignored.
void prekinitev_prestrezi(prekinitev_stanje *s);

// Puts back the dispositions that prekinitev_prestrezi found; the handler no
// longer reaches *s.
void prekinitev_povrni(prekinitev_stanje *s);

// What the handler does before it ends the process: the marked chunks'
// files removed, but for the jobs' whole ones from the ring's front on, and
// the handed-over playlist written with those in front of its lines, and
// the handed-over HLS playlist ended. Async-signal-safe.
void prekinitev_pospravi();

// Holds both signals back until prekinitev_spusti with the same *prej, so
// that an interruption finds the steps in between either all done or none.
void prekinitev_zadrzi(sigset_t *prej);

// Lets the held signals through again; errno stays as it was, so a failure
// in between can still be reported.
void prekinitev_spusti(const sigset_t *prej);

// The two below act on the slot of the chunk whose turn it is: slot 0,
// unless prekinitev_na_vrsti named a job's slot.

// The marked chunk failed: its file goes, and the mark with it.
void prekinitev_kos_zavrzi();

// The mark goes and the file stays: the chunk is kept (listed, with the
// signals held back), or its file was never made. A job's chunk kept moves
// the ring's front on to the next slot.
void prekinitev_kos_obdrzi();

// The chunk file at pot, whose playlist line begins at pot + ime, is about
// to be created in slot mesto: its path is put in place, then the slot is
// marked, and from then on an interruption removes it. A job's slot stays
// "being created" until prekinitev_mesto_ustvarjen, and an interruption
// waits for that (at most a second). 0, or -1 when an interruption has
// begun: then nothing may be created.
int prekinitev_mesto_oznaci(unsigned mesto, const char *pot, size_t ime);

// The file of slot mesto was created (or its creation failed).
void prekinitev_mesto_ustvarjen(unsigned mesto);

// The chunk of slot mesto is whole: an interruption keeps it when every
// chunk from the ring's front up to it is whole too.
void prekinitev_mesto_cel(unsigned mesto);

// The chunk of slot mesto goes: its file is removed and the slot freed.
void prekinitev_mesto_zavrzi(unsigned mesto);

// The slot is freed and the file stays (it was never made).
void prekinitev_mesto_obdrzi(unsigned mesto);

// The ring of the jobs' slots 1 to n begins, its front at slot 1; n 0 ends
// it (an interruption then keeps no job's chunk). Slot 0 has the turn again.
// With the signals held back.
void prekinitev_vrsta(unsigned n);

// The chunk in slot mesto (a job's, at the ring's front) has its turn: the
// two procedures above act on it. With the signals held back.
void prekinitev_na_vrsti(unsigned mesto);

// The slot whose turn it is: 0 (the main thread's) or a job's.
unsigned prekinitev_na_vrsti_je();

// From now on an interruption writes *p (copied) as the playlist file. Called
// with the signals held back while another hand-over is in force, so that an
// interruption finds the old one or the new one whole.
void prekinitev_seznam_predaj(const prekinitev_seznam *p);

// The playlist file exists (or the recording ends): an interruption writes
// none.
void prekinitev_seznam_preklici();

// From now on an interruption ends the HLS playlist *p (copied); a null p
// withdraws it. With the signals held back.
void prekinitev_hls_predaj(const prekinitev_hls *p);

// From now on an interruption writes *p (copied) as the metrics file; null:
// none. The text stays valid until the next call.
void prekinitev_metrike_predaj(const prekinitev_metrike *p);
