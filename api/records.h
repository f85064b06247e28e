// The show record and the live record, and the three ways a growable text
// field is written (store, append, in place).
//
// A growable text field is a pair: a heap buffer holding a zero-terminated
// text, and its capacity in bytes (terminator included) in the field named
// after it with the suffix _sizeof. While a record exists the pointer is never
// null and the text with its terminator lies within the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

// Recording type values of meta_oddaja::tip_posnetka.
enum rtv_tip_posnetka : uint16_t {
  RTV_NEPOZNAN_TIP = 0, /* not recognised or not given */
  RTV_VIDEO_TIP = 1,    /* a video recording */
  RTV_AUDIO_TIP = 2,    /* a sound recording */
};

// The size of main's name buffer fn, in which the mode steps build output
// file names, chunk addresses and the recording's paths: at most FN_SIZE - 1
// characters.
constexpr size_t FN_SIZE = 420;

// Capacity of a field right after creation.
constexpr uint64_t BESEDILO_ZACETNA = 128;

// Show record. Every capacity but podnapisi_url's stands before its text.
struct meta_oddaja {
  uint64_t naslov_sizeof;
  char *naslov;            // title
  uint32_t tip_oddaje_id;  // the series the recording belongs to
  uint64_t zanri_sizeof;
  char *zanri;  // genres: the genre list less its first character
  uint64_t opis_sizeof;
  char *opis;        // description
  uint32_t id;       // show ID, from the command line
  uint32_t dolzina;  // duration, as the API gives it
  uint64_t jwt_sizeof;
  char *jwt;  // playback token
  uint64_t tip_oddaje_ime_sizeof;
  char *tip_oddaje_ime;  // series name
  uint64_t program_sizeof;
  char *program;  // channel or source
  uint64_t objavljeno_sizeof;
  char *objavljeno;       // publication date
  uint16_t tip_posnetka;  // enum rtv_tip_posnetka
  uint64_t slicica_sizeof;
  char *slicica;  // thumbnail address (for a moment, the media type text)
  uint64_t predvajano_sizeof;
  char *predvajano;           // broadcast date
  char get_meta_url[128];     // at most 127 characters
  char get_media_url[141];    // at most 140 characters
  char predvajalnik_url[45];  // at most 44 characters
  uint64_t posnetek_url_sizeof;
  char *posnetek_url;   // the recording itself
  char *podnapisi_url;  // subtitles
  uint64_t podnapisi_url_sizeof;
};

// Live record. Every text pointer stands before its capacity.
struct rtv_zivo_meta {
  char program[12];      // channel name; no terminator when it has 12 characters
  uint32_t sedanjost;    // number of the newest chunk
  uint32_t prvi;         // number of the first chunk the chunk playlist lists
  uint32_t dolzina;      // chunk length in seconds
  uint32_t diskrepanca;  // never set; stays 0
  uint32_t prenesenih_kosov_preteklost;
  uint32_t prenesenih_kosov_prihodnost;
  uint32_t preteklost;           // seconds to record before the present
  uint32_t prihodnost;           // seconds to record after the present
  char *seznam_predvajanja_url;  // master playlist address
  uint64_t seznam_predvajanja_url_sizeof;
  char *kazalo_url;  // chunk playlist address
  uint64_t kazalo_url_sizeof;
  char *kos_format;  // chunk address pattern, one "%u"
  uint64_t kos_format_sizeof;
  char *api_url;  // live stream request address
  uint64_t api_url_sizeof;
};

// A new record in its state after creation, or null when memory ran out
// (nothing is then left allocated).
meta_oddaja *meta_oddaja_alloc();
rtv_zivo_meta *rtv_zivo_meta_alloc();

// Free every text (pointer set to null after each) and then the record.
// Always 0. The caller clears its own pointer.
int meta_oddaja_free(meta_oddaja *m);
int rtv_zivo_meta_free(rtv_zivo_meta *m);

// A fresh growable text: empty, with capacity bytes (128 unless given). 0,
// or -1 when memory ran out (then *text is null).
int besedilo_novo(char **text, uint64_t *text_sizeof, uint64_t capacity = BESEDILO_ZACETNA);

// Store: replace the text with the n bytes at value. Capacity becomes
// n + 129, and the buffer is reallocated to exactly that (it may shrink).
// value may point into the text itself. 0, or -1 when memory ran out; the
// field then keeps its old text and capacity.
int besedilo_shrani(char **text, uint64_t *text_sizeof, const char *value, size_t n);

// Append: append the k bytes at add to the text of n characters.
// Capacity becomes n + k + 1, the buffer is reallocated to that. 0, or -1
// when memory ran out; the field is then unchanged.
int besedilo_pripni(char **text, uint64_t *text_sizeof, const char *add, size_t k);

// The https-to-http change, in place: when the text has a fifth character and
// it is 's', that character goes and the rest (terminator included) moves one
// place left. Any other text stays as it is; the capacity does not change.
void https_v_http(char *text);

// The extension of a file named after an address: the address from its last
// "." to its end, or "" when it has no "." or when that text holds a "/"
// (then the "." stood in the host or a directory, and a file named with it
// could land outside its directory) or a control byte (which would land in
// the file's name).
const char *koncnica_naslova(const char *naslov);

// The same rule over the first n characters of naslov alone: the length of
// their extension, which begins at *od (at naslov + n when it is empty).
size_t koncnica_dela(const char *naslov, size_t n, const char **od);

// Delete the first character of a non-empty text, in place.
void besedilo_brez_prvega(char *text);

// The live record's channel name: the first 12 characters of name, zero
// filled, with no terminator when name has 12 or more.
void zivo_program_nastavi(rtv_zivo_meta *z, const char *name);

// Room for one more element in the heap array *v of *prostor elements, n of
// them in use: full, it doubles (zacetni elements the first time), so that n
// elements added one at a time cost O(n) copies in all. false when memory ran
// out or the size would pass size_t; the array then stays as it was.
template <typename T>
bool tabela_rezerviraj(T **v, size_t *prostor, size_t n, size_t zacetni) {
  static_assert(std::is_trivially_copyable_v<T>, "realloc moves the elements bytewise");
  if (n < *prostor) return true;
  if (*prostor > SIZE_MAX / 2 / sizeof(T)) return false;
  const size_t vec = *prostor == 0 ? zacetni : 2 * *prostor;
  T *nov = static_cast<T *>(realloc(*v, vec * sizeof(T)));
  if (nov == nullptr) return false;
  *v = nov;
  *prostor = vec;
  return true;
}
