// The stages of rtv_zivo_izpolni that work on text alone: reading a
// playlist line by line, deriving the chunk address pattern and matching a
// chunk line against it. Only api/zivo.cpp and its unit tests use them.
#pragma once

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
// after its first seven characters ("http://"), or null when there is none.
const char *ime_kosa(const char *kos_format);

// Whether line is a chunk of the pattern whose file-name part is ime: ime
// holds the placeholder, and line begins with ime's text before it followed
// directly by one or more decimal digits, whose value goes to *stevilka.
bool kos_ujemanje(const char *ime, const char *line, uint32_t *stevilka);

}  // namespace zivo_notranje
