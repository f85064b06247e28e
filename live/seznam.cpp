// The playlist alone: the past chunks' lines gathered newest first, then the
// file written and each future chunk's line appended.
#include "live/seznam.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "live/imena.h"
#include "live/prekinitev.h"
#include "live/zamenjava.h"
#include "snemko_config.h"

namespace {

constexpr char GLAVA[] = "# generirano z " SNEMKO_VERSION "\n";

// The longest line: a chunk file's name (shorter than the name buffer, since
// a cut name is refused) and its line feed.
constexpr size_t VRSTICA_NAJVEC = FN_SIZE;

// Hands the header and the past lines to the interruption, which writes them
// while the file is not written.
void predaj(const seznam_predvajanja *l) {
  prekinitev_seznam p = {l->pot, l->nova, GLAVA, sizeof(GLAVA) - 1, nullptr, 0};
  if (l->vrstice != nullptr) {
    p.vrstice = l->vrstice + l->zacetek;
    p.vrstice_n = l->vrstice_sizeof - l->zacetek;
  }
  prekinitev_seznam_predaj(&p);
}

// One line into the open file, flushed. SEZNAM_OK or SEZNAM_NE_ZAPISEM.
int vrstica_zapisi(FILE *f, const char *ime) {
  if (fprintf(f, "%s\n", ime) < 0 || fflush(f) != 0) return SEZNAM_NE_ZAPISEM;
  return SEZNAM_OK;
}

// One line in front of the past lines, which have room for it.
void vrstica_spredaj(seznam_predvajanja *l, const char *ime) {
  const size_t len = strlen(ime);
  l->zacetek -= len + 1;
  memcpy(l->vrstice + l->zacetek, ime, len);
  l->vrstice[l->zacetek + len] = '\n';
}

// The header and the past lines into the open file, flushed.
int glava_in_vrstice(const seznam_predvajanja *l) {
  const size_t n = l->vrstice_sizeof - l->zacetek;
  if (fputs(GLAVA, l->datoteka) < 0 || (n > 0 && fwrite(l->vrstice + l->zacetek, 1, n, l->datoteka) != n) ||
      fflush(l->datoteka) != 0)
    return SEZNAM_NE_ZAPISEM;
  return SEZNAM_OK;
}

}  // namespace

void seznam_zacni(seznam_predvajanja *l, const char *e) {
  snprintf(l->pot, sizeof(l->pot), "%s/seznam_predvajanja.m3u8", e);
  snprintf(l->nova, sizeof(l->nova), "%s%s", l->pot, ZAMENJAVA_PRIPONA);
  predaj(l);
}

// The lines move to the end of a buffer twice as large (at least one line
// more), so the fronts that follow cost nothing.
int seznam_rezerviraj(seznam_predvajanja *l) {
  if (l->zacetek >= VRSTICA_NAJVEC) return SEZNAM_OK;
  const size_t n = l->vrstice_sizeof - l->zacetek;
  const size_t vec = 2 * l->vrstice_sizeof + VRSTICA_NAJVEC;
  char *nove = static_cast<char *>(malloc(vec));
  if (nove == nullptr) return SEZNAM_NI_POMNILNIKA;
  if (n > 0) memcpy(nove + vec - n, l->vrstice + l->zacetek, n);
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  free(l->vrstice);
  l->vrstice = nove;
  l->vrstice_sizeof = vec;
  l->zacetek = vec - n;
  predaj(l);
  prekinitev_spusti(&prej);
  return SEZNAM_OK;
}

int seznam_obdrzi(seznam_predvajanja *l, const char *ime) {
  int result = SEZNAM_OK;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  if (l->datoteka != nullptr) {
    result = vrstica_zapisi(l->datoteka, ime);
  } else {
    vrstica_spredaj(l, ime);
    predaj(l);
  }
  if (result == SEZNAM_OK) prekinitev_kos_obdrzi();
  prekinitev_spusti(&prej);
  return result;
}

bool seznam_ima_vrstice(const seznam_predvajanja *l) { return l->zacetek < l->vrstice_sizeof; }

// The new file beside the playlist, made afresh (never written through a
// link), open for writing; null with errno when it could not be made.
FILE *nova_odpri(const seznam_predvajanja *l) {
  const int fd = zamenjava_ustvari_znova(l->nova, 0666);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    const int napaka = errno;
    close(fd);
    unlink(l->nova);
    errno = napaka;
  }
  return f;
}

// Held back, so that an interruption finds either no file (and writes it
// from the lines) or this one whole. The header and the past lines go into
// a new file, which then takes the playlist's name and stays open for the
// future lines.
int seznam_zapisi(seznam_predvajanja *l) {
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  l->datoteka = nova_odpri(l);
  int result = l->datoteka == nullptr ? SEZNAM_NE_USTVARIM : glava_in_vrstice(l);
  if (result == SEZNAM_OK && rename(l->nova, l->pot) != 0) result = SEZNAM_NE_USTVARIM;
  if (result != SEZNAM_OK && l->datoteka != nullptr) {
    const int napaka = errno;
    fclose(l->datoteka);
    l->datoteka = nullptr;
    unlink(l->nova);
    errno = napaka;
  }
  if (result == SEZNAM_OK) prekinitev_seznam_preklici();
  prekinitev_spusti(&prej);
  return result;
}

int seznam_znova_odpri(seznam_predvajanja *l) {
  int result = seznam_zapri(l);
  // Not through a link: the name is the recording's own file, replaced.
  const int fd = open(l->pot, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  l->datoteka = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (l->datoteka == nullptr) {
    const int napaka = errno;
    if (fd >= 0) close(fd);
    errno = napaka;
    result = SEZNAM_NE_ZAPISEM;
  }
  return result;
}

int seznam_zapri(seznam_predvajanja *l) {
  if (l->datoteka == nullptr) return SEZNAM_OK;
  const bool napaka = ferror(l->datoteka) != 0;
  const int zaprto = fclose(l->datoteka);
  l->datoteka = nullptr;
  return napaka || zaprto != 0 ? SEZNAM_NE_ZAPISEM : SEZNAM_OK;
}

void seznam_koncaj(seznam_predvajanja *l) {
  prekinitev_seznam_preklici();
  seznam_zapri(l);
  free(l->vrstice);
  l->vrstice = nullptr;
}
