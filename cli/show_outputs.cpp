// The four show modes from one table: the metadata file, the recording, the
// subtitles and the thumbnail.
#include "cli/show_outputs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <iterator>
#include <span>

#include <unistd.h>

#include "api/meta.h"
#include "api/odziv.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"
#include "transport/progress.h"

namespace {

constexpr char PROC[] = "main";

// A message of a mode: its level, its number and its literal format.
struct sporocilo {
  diag_raven raven;
  unsigned stevilka;
  const char *oblika;
};

// The four show modes. The metadata mode writes the record itself and has no
// address; the others download the address field into the output file. The
// default name is the show ID followed by the extension (".txt" for the
// metadata mode), formatted by ime and cut to ime_dolzina bytes.
struct izhod {
  char nacin;                  // the mode byte in lower case
  char *meta_oddaja::*naslov;  // the address downloaded, or null
  const char *ime;             // "%u%s", or "%u%.4s" for the first 4 bytes
  size_t ime_dolzina;          // the default name is cut to this many bytes
  sporocilo ni_metapodatkov;   // status 4
  sporocilo ni_datoteke;       // status 5
  sporocilo shranjeno;         // status 0 after a download
  sporocilo ni_prenosa;        // status 6
};

constexpr izhod izhodi[] = {
    {'m',
     nullptr,
     "%u%s",
     67,
     {DIAG_NAPAKA, 685, "[NAPAKA] %s@%s:685 Ni uspelo pridobiti metapodatkov oddaje.\n"},
     {DIAG_NAPAKA, 697, "[NAPAKA] %s@%s:697 Ni uspelo odpreti datoteke za pisanje vanjo.\n"},
     {},
     {}},
    {'o',
     &meta_oddaja::posnetek_url,
     "%u%.4s",
     67,
     {DIAG_NAPAKA, 657, "[NAPAKA] %s@%s:657 Ni uspelo pridobiti metapodatkov oddaje.\n"},
     {DIAG_NAPAKA, 669, "[NAPAKA] %s@%s:669 Ni uspelo odpreti datoteke za pisanje vanjo.\n"},
     {DIAG_INFO, 675, "[INFO] %s@%s:675 uspešno shranjeno.\n"},
     {DIAG_NAPAKA, 678, "[NAPAKA] %s@%s:678 Nekaj je spodletelo pri http_get()\n"}},
    {'p',
     &meta_oddaja::podnapisi_url,
     "%u%s",
     419,
     {DIAG_NAPAKA, 746, "[NAPAKA] %s@%s:746 Ni uspelo pridobiti metapodatkov oddaje.\n"},
     {DIAG_NAPAKA, 758, "[NAPAKA] %s@%s:758 Ni uspelo odpreti datoteke za pisanje vanjo.\n"},
     {DIAG_INFO, 764, "[INFO] %s@%s:764 uspešno shranjeno.\n"},
     {DIAG_NAPAKA, 767, "[NAPAKA] %s@%s:767 Nekaj je spodletelo pri http_get()\n"}},
    {'s',
     &meta_oddaja::slicica,
     "%u%.4s",
     67,
     {DIAG_NAPAKA, 718, "[NAPAKA] %s@%s:718 Ni uspelo pridobiti metapodatkov oddaje.\n"},
     {DIAG_NAPAKA, 730, "[NAPAKA] %s@%s:730 Ni uspelo odpreti datoteke za pisanje vanjo.\n"},
     {DIAG_INFO, 736, "[INFO] %s@%s:736 uspešno shranjeno.\n"},
     {DIAG_NAPAKA, 739, "[NAPAKA] %s@%s:739 Nekaj je spodletelo pri http_get()\n"}},
};

constexpr bool izhodi_ok() {
  for (const izhod &iz : izhodi) {
    if (iz.ime_dolzina + 1 > FN_SIZE) return false;
    if ((iz.naslov == nullptr) != (iz.shranjeno.oblika == nullptr || iz.ni_prenosa.oblika == nullptr))
      return false;
  }
  return true;
}
static_assert(izhodi_ok());

constexpr struct {
  uint16_t tip;
  const char *ime;
} tipi[] = {
    {RTV_VIDEO_TIP, "RTV_VIDEO_TIP"},
    {RTV_AUDIO_TIP, "RTV_AUDIO_TIP"},
};

const char *ime_tipa(uint16_t tip) {
  for (const auto &t : tipi) {
    if (t.tip == tip) return t.ime;
  }
  return "RTV_NEPOZNAN_TIP";
}

// The row of a mode byte, in either case. The metadata mode's row is the
// one left when no other matches, so every byte has a row.
const izhod &izhod_nacina(char mode) {
  const int nacin = tolower(static_cast<unsigned char>(mode));
  for (const izhod &row : std::span(izhodi).subspan(1)) {
    if (row.nacin == nacin) return row;
  }
  return izhodi[0];
}
static_assert(izhodi[0].nacin == 'm');

// Argument 3 as given, or the default name built in fn.
const char *pot(const izhod &iz, int argc, char **argv, const meta_oddaja *m, char *fn) {
  if (argc > 3) return argv[3];
  const char *ext = iz.naslov != nullptr ? koncnica_naslova(m->*iz.naslov) : ".txt";
  snprintf(fn, iz.ime_dolzina + 1, iz.ime, m->id, ext);
  return fn;
}

void zapisi_metapodatke(FILE *f, const meta_oddaja *m) {
  fprintf(f,
          "id: %u\n"
          "naslov: %s\n"
          "tip_oddaje_id: %u\n"
          "zanri: %s\n"
          "opis: %s\n"
          "dolzina: %u\n"
          "jwt: %s\n"
          "tip_oddaje_ime: %s\n"
          "program: %s\n"
          "objavljeno: %s\n"
          "tip_posnetka: %s\n"
          "slicica: %s\n"
          "predvajano: %s\n"
          "get_meta_url: %s\n"
          "get_media_url: %s\n"
          "predvajalnik_url: %s\n"
          "posnetek_url: %s\n"
          "podnapisi_url: %s\n",
          m->id, m->naslov, m->tip_oddaje_id, m->zanri, m->opis, m->dolzina, m->jwt, m->tip_oddaje_ime,
          m->program, m->objavljeno, ime_tipa(m->tip_posnetka), m->slicica, m->predvajano, m->get_meta_url,
          m->get_media_url, m->predvajalnik_url, m->posnetek_url, m->podnapisi_url);
}

// The two signals that end a download from the terminal or the system.
constexpr int koncni_signali[] = {SIGINT, SIGTERM};

// A download ended by one of them: its status line stays, ended by a line
// feed, so that what follows stands on a line of its own, and the signal then
// ends the process as it would have. Async-signal-safe.
void prekinjen_prenos(int sig) {
  diag_vrstica_koncaj();
  signal(sig, SIG_DFL);
  raise(sig);
}

// While a download draws its status line: each signal whose disposition is
// the default one gets the handler above (an ignored one stays ignored), its
// disposition kept in prej to be put back.
void prenos_signali(bool ujemi, struct sigaction (&prej)[std::size(koncni_signali)]) {
  for (size_t i = 0; i < std::size(koncni_signali); i++) {
    if (!ujemi) {
      sigaction(koncni_signali[i], &prej[i], nullptr);
      continue;
    }
    sigaction(koncni_signali[i], nullptr, &prej[i]);
    if (prej[i].sa_handler != SIG_DFL) continue;
    struct sigaction na = {};
    na.sa_handler = prekinjen_prenos;
    sigemptyset(&na.sa_mask);
    sigaction(koncni_signali[i], &na, nullptr);
  }
}

// Writes the record or downloads the mode's address into the open file at
// path. On a terminal the download shows its progress after the file's
// name. The HTTP result, or 200 for the record.
int32_t zapisi(const izhod &iz, FILE *f, const char *path, meta_oddaja *m) {
  if (iz.naslov == nullptr) {
    zapisi_metapodatke(f, m);
    return 200;
  }
  char predpona[FN_SIZE + sizeof(": ")];
  snprintf(predpona, sizeof(predpona), "%s: ", path);
  prenos p;
  struct sigaction prej[std::size(koncni_signali)];
  const bool terminal = diag_terminal();
  if (terminal) prenos_signali(true, prej);
  FILE *tok = prenos_odpri(&p, f);
  p.predpona = predpona;
  const int32_t r = http_get_sized(m->*iz.naslov, tok, &p.dolzina);
  prenos_zapri(&p, tok);
  if (terminal) prenos_signali(false, prej);
  return r;
}

// The file emptied for another try of the download: what a failed try left
// in it goes. Whether it could be emptied.
bool izprazni(FILE *f) {
  rewind(f);
  return fflush(f) == 0 && ftruncate(fileno(f), 0) == 0;
}

// zapisi, and with --retry a download that fails for a passing reason again
// up to ponovi times, each into the emptied file after a warning and a wait
// of 1, 2, 4 ... seconds (up to ODZIV_CAKAJ_NAJVEC), or what the server asked
// for (odziv_cakanje). The last HTTP result.
int32_t zapisi_ponovi(const izhod &iz, FILE *f, const char *path, meta_oddaja *m, uint32_t ponovi) {
  uint32_t cakaj = 1;
  int32_t r = zapisi(iz, f, path, m);
  for (uint32_t poskus = 1; poskus <= ponovi && odziv_minljiv(r) && izprazni(f); poskus++) {
    const uint32_t cakanje = odziv_cakanje(r, cakaj);
    http_opis opis;
    diag(DIAG_OPOZORILO, 682, "[OPOZORILO] %s@%s:682 prenos: %s, poskusim znova čez %u s (%u/%u).\n", PROC,
         SOURCE_NAME, http_opisi(r, &opis), cakanje, poskus, ponovi);
    sleep(cakanje);
    cakaj = odziv_naslednje_cakanje(cakaj, ODZIV_CAKAJ_NAJVEC);
    r = zapisi(iz, f, path, m);
  }
  return r;
}

}  // namespace

uint16_t izhod_oddaje(char mode, int argc, char **argv, meta_oddaja *m, char *fn, const opcije *o) {
  const izhod *iz = &izhod_nacina(mode);

  if (rtv_meta_izpolni(m, o->ponovi) != 0) {
    diag(iz->ni_metapodatkov.raven, iz->ni_metapodatkov.stevilka, iz->ni_metapodatkov.oblika, PROC,
         SOURCE_NAME);
    return 4;
  }
  const char *path = pot(*iz, argc, argv, m, fn);
  FILE *f = fopen(path, "w");
  if (f == nullptr) {
    const int napaka = errno;  // before the lines below can change it
    diag(iz->ni_datoteke.raven, iz->ni_datoteke.stevilka, iz->ni_datoteke.oblika, PROC, SOURCE_NAME);
    // Which file, and why.
    diag(DIAG_NAPAKA, 681, "[NAPAKA] %s@%s:681 datoteka %s: %s\n", PROC, SOURCE_NAME, path,
         strerror(napaka));
    return 5;
  }
  const int32_t r = zapisi_ponovi(*iz, f, path, m, o->ponovi);
  const bool napaka = ferror(f) != 0;
  const int zaprto = fclose(f);
  if (napaka || zaprto != 0) {
    // The record or what arrived did not all reach the disk (a full disk,
    // say): no file that only looks written.
    diag(DIAG_NAPAKA, 680, "[NAPAKA] %s@%s:680 ne morem zapisati datoteke %s: %s\n", PROC, SOURCE_NAME, path,
         strerror(errno));
    return 6;
  }
  if (iz->naslov == nullptr) return 0;  // the record is written; no message follows
  if (!http_uspeh(r)) {
    diag(iz->ni_prenosa.raven, iz->ni_prenosa.stevilka, iz->ni_prenosa.oblika, PROC, SOURCE_NAME);
    return 6;
  }
  diag(iz->shranjeno.raven, iz->shranjeno.stevilka, iz->shranjeno.oblika, PROC, SOURCE_NAME);
  return 0;
}
