// A download's progress on the terminal's status line (transport/diag.h owns
// the line): the bytes so far, the total, the rate and the time. When standard
// error is not a terminal nothing of this is active and not one byte of
// output changes.
#pragma once

#include <cstdint>
#include <cstdio>

// One download's progress: counts the bytes that pass into the file.
struct prenos {
  const char *predpona;  // text drawn before the figures (shortened first), or null
  FILE *cilj;            // the file the bytes go to
  int64_t dolzina;       // the Content-Length, filled in by http_get_sized (HTTP_TELO_NAPAKE: no drawing)
  uint64_t prejeto;      // bytes passed so far
  uint64_t zacetek_ns;   // monotonic time of the start
};

// The stream to hand to http_get_sized (with &p->dolzina): a counting stream
// over cilj when the status line is active, else (and when the counting
// stream cannot be made) cilj itself.
FILE *prenos_odpri(prenos *p, FILE *cilj);

// Ends the counting stream (its bytes are then in cilj) and erases the line.
// tok is what prenos_odpri returned; cilj stays open.
void prenos_zapri(prenos *p, FILE *tok);

// "1.5 MiB" and the like, into buf.
void velikost_besedilo(char *buf, size_t size, uint64_t bytes);
