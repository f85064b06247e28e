// The show record and the live record: their creation and release, the
// store and append rules of a growable text, the https-to-http change.
#include "api/records.h"

#include <cstdlib>
#include <cstring>

#include "transport/diag.h"

int besedilo_novo(char **text, uint64_t *text_sizeof, uint64_t capacity) {
  *text = static_cast<char *>(calloc(1, capacity));
  if (*text == nullptr) {
    *text_sizeof = 0;
    return -1;
  }
  *text_sizeof = capacity;
  return 0;
}

int besedilo_shrani(char **text, uint64_t *text_sizeof, const char *value, size_t n) {
  // n characters, the terminator, and 128 bytes to spare: n + 129. The value
  // is copied out first, since it may lie inside the buffer being resized.
  const uint64_t capacity = static_cast<uint64_t>(n) + 129;
  char *fresh = static_cast<char *>(malloc(capacity));
  if (fresh == nullptr) return -1;
  memcpy(fresh, value, n);
  fresh[n] = '\0';
  free(*text);
  *text = fresh;
  *text_sizeof = capacity;
  return 0;
}

int besedilo_pripni(char **text, uint64_t *text_sizeof, const char *add, size_t k) {
  // The joined text and its terminator: n + k + 1. add may not lie inside
  // the text.
  const size_t n = strlen(*text);
  const uint64_t capacity = static_cast<uint64_t>(n) + k + 1;
  char *grown = static_cast<char *>(realloc(*text, capacity));
  if (grown == nullptr) return -1;
  memcpy(grown + n, add, k);
  grown[n + k] = '\0';
  *text = grown;
  *text_sizeof = capacity;
  return 0;
}

void https_v_http(char *text) {
  if (strnlen(text, 5) == 5 && text[4] == 's') memmove(text + 4, text + 5, strlen(text + 5) + 1);
}

size_t koncnica_dela(const char *naslov, size_t n, const char **od) {
  const char *konec = naslov + n;
  const char *pika = nullptr;
  for (const char *b = naslov; b < konec; b++) {
    if (*b == '.') pika = b;
  }
  *od = konec;
  if (pika == nullptr || memchr(pika, '/', static_cast<size_t>(konec - pika)) != nullptr) return 0;
  // A control byte from the server would land in a file name.
  for (const char *b = pika; b < konec; b++) {
    if (diag_kontrolni(static_cast<unsigned char>(*b))) return 0;
  }
  *od = pika;
  return static_cast<size_t>(konec - pika);
}

const char *koncnica_naslova(const char *naslov) {
  const char *od = nullptr;
  koncnica_dela(naslov, strlen(naslov), &od);
  return od;
}

void besedilo_brez_prvega(char *text) {
  if (text[0] != '\0') memmove(text, text + 1, strlen(text + 1) + 1);
}

void zivo_program_nastavi(rtv_zivo_meta *z, const char *name) {
  // Zero-filled, and no terminator when the name has 12 characters or more:
  // every reader takes at most sizeof(program) characters.
  size_t i = 0;
  for (; i < sizeof(z->program) && name[i] != '\0'; i++) z->program[i] = name[i];
  for (; i < sizeof(z->program); i++) z->program[i] = '\0';
}

// The growable texts of each record, in the order of creation (and release).
static constexpr struct {
  char *meta_oddaja::*text;
  uint64_t meta_oddaja::*capacity;
} meta_oddaja_besedila[] = {
    {&meta_oddaja::naslov, &meta_oddaja::naslov_sizeof},
    {&meta_oddaja::zanri, &meta_oddaja::zanri_sizeof},
    {&meta_oddaja::opis, &meta_oddaja::opis_sizeof},
    {&meta_oddaja::tip_oddaje_ime, &meta_oddaja::tip_oddaje_ime_sizeof},
    {&meta_oddaja::program, &meta_oddaja::program_sizeof},
    {&meta_oddaja::slicica, &meta_oddaja::slicica_sizeof},
    {&meta_oddaja::jwt, &meta_oddaja::jwt_sizeof},
    {&meta_oddaja::objavljeno, &meta_oddaja::objavljeno_sizeof},
    {&meta_oddaja::predvajano, &meta_oddaja::predvajano_sizeof},
    {&meta_oddaja::posnetek_url, &meta_oddaja::posnetek_url_sizeof},
    {&meta_oddaja::podnapisi_url, &meta_oddaja::podnapisi_url_sizeof},
};

static constexpr struct {
  char *rtv_zivo_meta::*text;
  uint64_t rtv_zivo_meta::*capacity;
} rtv_zivo_meta_besedila[] = {
    {&rtv_zivo_meta::seznam_predvajanja_url, &rtv_zivo_meta::seznam_predvajanja_url_sizeof},
    {&rtv_zivo_meta::kazalo_url, &rtv_zivo_meta::kazalo_url_sizeof},
    {&rtv_zivo_meta::kos_format, &rtv_zivo_meta::kos_format_sizeof},
    {&rtv_zivo_meta::api_url, &rtv_zivo_meta::api_url_sizeof},
};

meta_oddaja *meta_oddaja_alloc() {
  // calloc: every number 0, every fixed array empty, every pointer null, so
  // that a record left half made releases like any other.
  auto *m = static_cast<meta_oddaja *>(calloc(1, sizeof(meta_oddaja)));
  if (m == nullptr) return nullptr;
  for (const auto &b : meta_oddaja_besedila) {
    if (besedilo_novo(&(m->*b.text), &(m->*b.capacity)) != 0) {
      meta_oddaja_free(m);
      return nullptr;
    }
  }
  m->tip_posnetka = RTV_NEPOZNAN_TIP;
  return m;
}

int meta_oddaja_free(meta_oddaja *m) {
  if (m == nullptr) return 0;
  for (const auto &b : meta_oddaja_besedila) {
    free(m->*b.text);
    m->*b.text = nullptr;
  }
  free(m);
  return 0;
}

rtv_zivo_meta *rtv_zivo_meta_alloc() {
  auto *z = static_cast<rtv_zivo_meta *>(calloc(1, sizeof(rtv_zivo_meta)));
  if (z == nullptr) return nullptr;
  for (const auto &b : rtv_zivo_meta_besedila) {
    if (besedilo_novo(&(z->*b.text), &(z->*b.capacity)) != 0) {
      rtv_zivo_meta_free(z);
      return nullptr;
    }
  }
  return z;
}

int rtv_zivo_meta_free(rtv_zivo_meta *z) {
  if (z == nullptr) return 0;
  for (const auto &b : rtv_zivo_meta_besedila) {
    free(z->*b.text);
    z->*b.text = nullptr;
  }
  free(z);
  return 0;
}
