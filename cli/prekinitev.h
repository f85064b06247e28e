// Interruption of a live recording by SIGINT or SIGTERM. The handler removes
// the chunk file under way and, while the playlist file does not exist yet,
// writes the playlist handed over to it; then it ends the process as the
// signal would have ended it.
#pragma once

#include <csignal>
#include <cstddef>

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
  const char *glava;    // its header line
  size_t glava_n;       // the header's length in bytes
  const char *vrstice;  // the chunks' lines, in the order of the file
  size_t vrstice_n;     // their length in bytes
};

// Catches both signals, keeping their dispositions in *prej. A signal that
// the process was started to ignore (a background job of a shell ignores
// SIGINT) stays ignored.
void prekinitev_prestrezi(prekinitev_prej *prej);

// Puts back the dispositions that prekinitev_prestrezi found.
void prekinitev_povrni(const prekinitev_prej *prej);

// Holds both signals back until prekinitev_spusti with the same *prej, so
// that an interruption finds the steps in between either all done or none.
void prekinitev_zadrzi(sigset_t *prej);

// Lets the held signals through again; errno stays as it was, so a failure
// in between can still be reported.
void prekinitev_spusti(const sigset_t *prej);

// The chunk file at pot is under way: an interruption removes it.
void prekinitev_kos_oznaci(const char *pot);

// The marked chunk failed: its file goes, and the mark with it.
void prekinitev_kos_zavrzi();

// The mark goes and the file stays: the chunk is kept (listed, with the
// signals held back), or its file was never made.
void prekinitev_kos_obdrzi();

// From now on an interruption writes *p (copied) as the playlist file. Called
// with the signals held back while another hand-over is in force, so that an
// interruption finds the old one or the new one whole.
void prekinitev_seznam_predaj(const prekinitev_seznam *p);

// The playlist file exists (or the recording ends): an interruption writes
// none.
void prekinitev_seznam_preklici();
