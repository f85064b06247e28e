// A status line on a terminal: one line on standard error that redraws
// itself in place while a download runs, and is erased before any other line
// is written. When standard error is not a terminal nothing of this is active
// and not one byte of output changes.
#pragma once

#include <cstdint>
#include <cstdio>

// The terminal's state, owned by main for the whole run.
struct terminal {
  FILE *izvirni_stderr;     // stderr as it was; null when the line is not active
  bool vrstica;             // a status line is drawn and not yet erased
  uint64_t zadnji_izris_ns; // monotonic time of the last drawing
};

// When standard error is a terminal, stderr is replaced by a stream that
// erases the status line before it passes anything on, so that every other
// line stands exactly as it would without the status line. Returns 1 when
// active, 0 when standard error is no terminal (nothing changed).
int terminal_odpri(terminal *t);

// Erases the line and puts the original stderr back.
void terminal_zapri(terminal *t);

// Draws text as the status line (cut to the terminal's width). Unless
// vedno, at most about four drawings a second. Does nothing when t is null
// or not active.
void terminal_izrisi(terminal *t, const char *text, bool vedno);

// Erases the status line when one is drawn.
void terminal_pobrisi(terminal *t);

// One download's progress: counts the bytes that pass into the file.
struct prenos {
  terminal *t;
  const char *predpona;    // text drawn before the figures, or null
  FILE *cilj;              // the file the bytes go to
  int64_t dolzina;         // the Content-Length, filled in by http_get_sized
  uint64_t prejeto;        // bytes passed so far
  uint64_t zacetek_ns;     // monotonic time of the start
};

// The stream to hand to http_get_sized (with &p->dolzina): a counting stream
// over cilj when the status line is active, else (and when the counting
// stream cannot be made) cilj itself. Erases a drawn line.
FILE *prenos_odpri(prenos *p, terminal *t, FILE *cilj);

// Ends the counting stream (its bytes are then in cilj) and erases the line.
// tok is what prenos_odpri returned; cilj stays open.
void prenos_zapri(prenos *p, FILE *tok);

// "1.5 MiB" and the like, into buf.
void velikost_besedilo(char *buf, size_t size, uint64_t bytes);
