// The stages of rtv_zivo_izpolni that work on text alone: reading a
// playlist line by line, resolving its address references, deriving the
// chunk address pattern, checking it and matching a chunk line against it. Only api/zivo.cpp and its unit tests use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/records.h"

namespace zivo_notranje {

// A walk over the lines of a playlist text. A line is the text that follows
// a line feed (the text before the first line feed is never a line), up to
// its first carriage return or line feed or the end of the text. While a
// line is current its end character is replaced by a terminator; it is put
// back when the walk moves on or is ended, so the text is unchanged after a
// finished walk.
struct vrstice {
  char *besedilo;     // the text; besedilo[n] is a zero byte
  uint64_t n;
  uint64_t naprej;    // where the search for the next line feed goes on
  char *vrstica;      // the current line, terminated; null before the first
  char *konec;        // where the current line's end character stood
  int32_t shranjen;   // that character, or NO_VALUE when none is saved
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

// The last place in line where t stands as a whole number (no decimal digit
// directly before or after it), or null.
const char *celo_stevilo(const char *line, std::string_view t);

// Completes the chunk address pattern: appends line to m->kos_format with
// the t.size() characters at mesto (inside line) replaced by the
// placeholder, applies the https-to-http change and traces the result. 0,
// or -1 when memory ran out (kos_format is then whole but incomplete).
int vzorec_izpelji(rtv_zivo_meta *m, const char *line, const char *mesto, size_t t_len);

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
  OBLIKA_CEL = 0,        /* 0: "http://" or "https://": a whole address */
  OBLIKA_GOSTITELJ = 1,  /* 1: begins with "/": from the host of the base */
  OBLIKA_RELATIVEN = 2,  /* 2: any other: from the directory of the base */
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
  VZOREC_OK = 0,         /* 0: its addresses can be asked for */
  VZOREC_SHEMA = 1,      /* 1: it does not begin with "http://" */
  VZOREC_KONTROLNI = 2,  /* 2: it holds a control byte, at index *kje */
  VZOREC_PREDOLG = 3,    /* 3: an address could have *kje characters, past the limit */
};

// Whether the addresses of a chunk address pattern can be asked for as
// they are built: http_get takes only "http://" addresses without control
// bytes, and zivo_naslov_kosa cuts an address to ZIVO_NASLOV_MEJA - 1
// characters (its placeholder replaced by up to ten digits). A
// vzorec_napaka; *kje as it says.
int vzorec_preveri(const char *kos_format, size_t *kje);

// Whether line is a chunk of the pattern whose file-name part is ime: ime
// holds the placeholder, and line begins with ime's text before it followed
// directly by one or more decimal digits, whose value goes to *stevilka.
bool kos_ujemanje(const char *ime, const char *line, uint32_t *stevilka);

// The first qualifying line of the master playlist in besedilo that is not
// blank (its first variant), resolved against kazalo_url (the streamer
// value and "/"), becomes kazalo_url; without one it stays. Traces the
// result. 0, or -1 when memory ran out.
int kazalo_iz_seznama(rtv_zivo_meta *m, char *besedilo);

// Every qualifying line of the chunk playlist in besedilo, in order. The
// pattern comes from the first line that holds m->prvi as a whole number,
// resolved against kazalo_url, and its addresses are checked at once; from
// that line on every line whose last segment matches the pattern's
// file-name part sets sedanjost, so the last match (the newest chunk)
// stays. 0, ZIVO_NEUPORABEN (reported; the walk ends there), or -1 when
// memory ran out.
int vrstice_kosov(rtv_zivo_meta *m, char *besedilo);

}  // namespace zivo_notranje
