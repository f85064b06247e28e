// Diagnostics: the one writer of diagnostic lines on standard error, and the
// owner of the terminal's status line that progress displays draw.
//
// Every call site passes the whole literal format of its line, so that a line
// of output greps to its source. Levelled lines read
//   "[LEVEL] %s@%s:NNN text\n"
// and take the procedure's name and SOURCE_NAME as their first two arguments;
// the TCP layer's lines and main's bare texts keep their own forms.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// A control byte: one that would break a line, move a terminal's cursor or
// land unseen in a name or an address. Bytes from 0x80 on (UTF-8) are none.
constexpr bool diag_kontrolni(unsigned char b) { return b < 0x20 || b == 0x7F; }

// What a line is. The order never changes.
enum diag_raven : unsigned {
  DIAG_NAPAKA = 0,     /* 0: "[NAPAKA]", an error */
  DIAG_OPOZORILO = 1,  /* 1: "[OPOZORILO]", a warning */
  DIAG_INFO = 2,       /* 2: "[INFO]", the progress of a download or recording */
  DIAG_HROSC = 3,      /* 3: "[HROSC]", a trace of a step or a value */
  DIAG_TCP = 4,        /* 4: a progress remark of the TCP layer */
  DIAG_TCP_NAPAKA = 5, /* 5: an error of the TCP layer or of a system call */
  DIAG_GOLO = 6,       /* 6: a bare text without prefix (main's hint, the show-ID message) */
  DIAG_KOS = 7,        /* 7: "[INFO]", a recording's line for one chunk, dropped in quiet mode */
};

// Writes one diagnostic line. stevilka is the fixed number that a levelled
// line carries after "@%s:" (checked against the format in debug builds); 0
// for lines without one. Traces, TCP remarks and a recording's lines for
// one chunk are dropped in quiet mode.
// A drawn status line is erased first. On a terminal, control bytes other
// than line feed and tab are written escaped ("\x1b"), so that text from a
// server cannot drive the terminal.
void diag(diag_raven raven, unsigned stevilka, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Quiet mode on or off: no traces, no TCP remarks and no lines for one
// chunk (a recording says how it goes in a periodic line instead).
void diag_tiho(bool tiho);

// Whether quiet mode is on.
bool diag_je_tiho();

// Turns the terminal mode on when standard error is a terminal: the status
// line can be drawn and control bytes are escaped. Returns whether it is on.
// Without it, every byte of every line is written as it stands.
bool diag_terminal_odpri();

// Whether the terminal mode is on.
bool diag_terminal();

// Turns the journal mode on when standard error is the journal's stream:
// JOURNAL_STREAM, as the service manager sets it, names the device and inode
// of standard error ("DEV:INODE" in decimal). Every line then begins with its
// level's priority ("<3>" errors and bare texts, "<4>" warnings, "<6>"
// progress, "<7>" traces and TCP remarks), and the terminal mode stays off.
// Returns whether it is on; without it every byte is written as before.
bool diag_dnevnik_odpri();

// Erases the status line and ends the terminal mode.
void diag_terminal_zapri();

// Draws text, figures in pieces separated by ", ", as the status line within
// the terminal's width: a text that is wider keeps those of its pieces from
// the first that fit, each whole, so that no count is ever cut. Unless
// vedno, at most about four drawings a second. Nothing without the terminal
// mode.
void diag_vrstica(const char *text, bool vedno);

// Draws ime (a chunk's or a file's account) and then stevilke (a download's
// figures) as the status line: on a terminal narrower than both, ime gives
// way so that stevilke stay whole. An ime of pieces separated by ", " (the
// counts of a recording) loses its first pieces whole, "…" in their place;
// an ime of one piece (a file's name) is shortened from its middle. When
// not even stevilke fit, ime goes and stevilke keep those of their pieces
// that fit, each whole ("…" alone when not even the first does).
void diag_vrstica_deli(const char *ime, const char *stevilke, bool vedno);

// How a status line of ime and stevilke is drawn within sirina columns, into
// buf of size bytes (not terminated). The bytes written.
size_t diag_vrstica_sestavi(const char *ime, const char *stevilke, size_t sirina, char *buf, size_t size);

// The columns the n bytes of UTF-8 text take: one for each character.
size_t diag_stolpci(const char *text, size_t n);

// Erases the status line when one is drawn.
void diag_vrstica_pobrisi();

// Ends a drawn status line with a line feed, so that it stays as it was
// and what follows (the shell's prompt after an interruption) stands on a
// line of its own. Async-signal-safe (one write), for a signal's handler.
void diag_vrstica_koncaj();

// A job's lines, kept until its turn comes: while a thread has one open,
// every line that thread writes goes into it instead of to standard error
// (traces are still dropped in quiet mode), and nothing of it touches the
// status line. The lines are a memory stream, so they grow as they come.
struct diag_zapisnik {
  FILE *tok;       // the memory stream, null when it could not be had
  char *besedilo;  // its text
  size_t n;        // the text's length at the last flush
};

// Opens z and makes it the calling thread's: from now on its lines go there.
// Without memory for it the lines go to standard error as before. 0, or -1.
int diag_zapisnik_odpri(diag_zapisnik *z);

// The calling thread writes to standard error again; z keeps its lines.
void diag_zapisnik_odlozi();

// Writes z's lines to standard error as one would have written them (on the
// calling thread, which must have none open), closes it and frees them.
void diag_zapisnik_izpisi(diag_zapisnik *z);

// Closes z and frees its lines unwritten (a job whose result is dropped).
void diag_zapisnik_zavrzi(diag_zapisnik *z);

// The n bytes of text with their control bytes escaped ("\x1b"), line feeds
// and tabs as well when vse, else kept as a line's own: into buf of size
// bytes (cut to whole escapes; size 0 writes nothing), returning the length
// of the whole escaped text.
size_t diag_ubezi(const char *text, size_t n, char *buf, size_t size, bool vse = false);
