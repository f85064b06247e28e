// The stages of rtv_zivo_izpolni that work on text alone: reading a
// playlist line by line, resolving its address references, deriving the
// chunk address pattern, checking it and matching a chunk line against it. Only api/zivo.cpp and its unit tests use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

namespace zivo_notranje {

// A walk over the lines of a playlist text. A line is the text that follows
// a line feed (the text before the first line feed is never a line), up to
// its first carriage return or line feed or the end of the text. While a
// line is current its end character is replaced by a terminator; it is put
// back when the walk moves on or is ended, so the text is unchanged after a
// finished walk.
struct vrstice {
  char *besedilo;  // the text; besedilo[n] is a zero byte
  uint64_t n;
  uint64_t naprej;   // where the search for the next line feed goes on
  char *vrstica;     // the current line, terminated; null before the first
  char *konec;       // where the current line's end character stood
  int32_t shranjen;  // that character, or NO_VALUE when none is saved
};

void vrstice_zacni(vrstice *v, char *besedilo, uint64_t n);

// Moves to the next qualifying line (one whose first character is not "#";
// an empty line qualifies). false at the end of the text, with nothing cut.
bool vrstice_naslednja(vrstice *v);

// Puts the current line's end character back.
void vrstice_koncaj(vrstice *v);

// The number after a playlist tag: blanks (space, tab) skipped, an optional
// sign, decimal digits up to the first other character, the low 32 bits of
// the value; no digits give 0. A line end is not skipped, so a tag without
// number never takes one from the next line.
uint32_t stevilo_za_oznako(const char *p);

// The last place in the text from od up to do_ where the number n stands
// whole (no decimal digit directly before or after it), written in decimal
// or zero-padded to at most ZIVO_SIRINA_NAJVEC digits, or null; *dolzina
// receives its digits' count.
const char *celo_stevilo(const char *od, const char *do_, uint32_t n, size_t *dolzina);

// A placeholder of the chunk address pattern (zivo.h): where it stands, how
// long it is, and the width it pads to (0: none).
struct mesto {
  const char *kje;  // null when there is none
  size_t dolzina;
  unsigned sirina;
};

// The placeholder that begins at p, if one does: "%u" or "%0Nu".
mesto mesto_pri(const char *p);

// The last placeholder in the text from od up to do_ (null: its end).
mesto zadnje_mesto(const char *od, const char *do_ = nullptr);

// Completes the chunk address pattern: appends line to m->kos_format with
// the t_len digits at kje (inside line) replaced by the placeholder of
// width sirina ("%u" for 0), applies the https-to-http change and traces
// the result. 0, or -1 when memory ran out (kos_format is then whole but
// incomplete).
int vzorec_izpelji(rtv_zivo_meta *m, const char *line, const char *kje, size_t t_len, unsigned sirina);

// The file-name part of a pattern: the text after the last "/" that stands
// after its first seven characters ("http://") and before its first "?", or
// null when there is none.
const char *ime_kosa(const char *kos_format);

// The last path segment of a playlist line: the text after its last "/"
// before its first "?", or the whole line when there is none. A chunk line
// is matched against the pattern's file-name part by this segment, so a
// whole address, one from the host and a bare name match alike.
const char *zadnji_del(const char *line);

// Whether a line of the master playlist is blank: empty, or spaces and tabs.
bool prazna_vrstica(const char *line);

// How a playlist line's address reference reads.
enum naslov_oblika : int {
  OBLIKA_CEL = 0,       /* 0: "http://" or "https://": a whole address */
  OBLIKA_GOSTITELJ = 1, /* 1: begins with "/": from the host of the base */
  OBLIKA_RELATIVEN = 2, /* 2: any other: from the directory of the base */
};
int oblika_naslova(const char *line);

// The length of an address's scheme and host[:port]: the text up to the
// first "/" or "?" behind its "://", or 0 when no "://" stands before them.
size_t gostitelj_dolzina(const char *naslov);

// The length of an address's directory: the text up to and including its
// last "/" before its first "?", or 0 when that "/" stands inside the
// scheme and host (an address of the host alone) or there is none.
size_t mapa_dolzina(const char *naslov);

// Stores in *text the part of base that a reference of form oblika goes
// behind: nothing for a whole address, base's scheme and host for one from
// the host, and for any other base's directory when mapa (its host and a
// "/" when base names its host alone), else the whole base. base may be
// *text itself. 0, or -1 when memory ran out (the text is then unchanged).
int osnova_nastavi(char **text, uint64_t *text_sizeof, const char *base, int oblika, bool mapa);

// Results of vzorec_preveri.
enum vzorec_napaka : int {
  VZOREC_OK = 0,        /* 0: its addresses can be asked for */
  VZOREC_SHEMA = 1,     /* 1: it does not begin with "http://" */
  VZOREC_KONTROLNI = 2, /* 2: it holds a control byte, at index *kje */
  VZOREC_PREDOLG = 3,   /* 3: an address could have *kje characters, past the limit */
  VZOREC_MESTO = 4,     /* 4: its placeholder is not in its file-name part */
  VZOREC_NASLOV = 5,    /* 5: http_get would refuse its addresses, with the result *kje */
};

// Whether the addresses of a chunk address pattern can be asked for as
// they are built: http_get takes only "http://" addresses without control
// bytes, with a host it can reach and a port from 1 to 65535, and
// zivo_naslov_kosa cuts an address to ZIVO_NASLOV_MEJA - 1 characters (its
// placeholder replaced by up to ten digits, or its width); the chunk's
// number must stand in the file-name part, where the chunk lines are
// matched. A vzorec_napaka; *kje as it says.
int vzorec_preveri(const char *kos_format, size_t *kje);

// Results of kos_ujemanje.
enum kos_izid : int {
  KOS_NE = 0,       /* 0: the line is no chunk of the pattern */
  KOS_DA = 1,       /* 1: it is, with its number in *stevilka */
  KOS_PREVELIK = 2, /* 2: it would be, but its number is past 32 bits */
};

// Whether the last segment del of a chunk line (zadnji_del) is a chunk of
// the pattern whose file-name part is ime: up to their queries (which are
// not compared), del is ime's text before the placeholder, one decimal
// number and ime's text after it, and the number written by the
// placeholder gives back del's digits (zero-padded to its width, or without
// leading zeros). A kos_izid.
int kos_ujemanje(const char *ime, const char *del, uint32_t *stevilka);

// The first qualifying line of the master playlist in besedilo that is not
// blank (its first variant), resolved against kazalo_url (the streamer
// value and "/"), becomes kazalo_url; without one it stays. Traces the
// result. 0, or -1 when memory ran out.
int kazalo_iz_seznama(rtv_zivo_meta *m, char *besedilo);

// Every qualifying line of the chunk playlist in besedilo, in order. The
// pattern comes from the first line whose last segment holds m->prvi as a
// whole number (zero-padded or not: the placeholder keeps its width),
// resolved against kazalo_url, and its addresses are checked at once; from
// that line on every line that is not blank must be a chunk of the pattern
// (kos_ujemanje) and sets sedanjost, so the last one (the newest chunk)
// stays. 0, ZIVO_NEUPORABEN (reported: a pattern whose addresses cannot be
// asked for, a line that is no chunk of it, or a number past 32 bits; the
// walk ends there), or -1 when memory ran out.
int vrstice_kosov(rtv_zivo_meta *m, char *besedilo);

}  // namespace zivo_notranje
