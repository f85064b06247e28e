// The options before the mode: one table of them, its parser, and the usage
// and version texts.
#include "cli/opcije.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";
constexpr char KONEC_OPCIJ[] = "--";

// One option: its short and long spelling, and where it goes. A flag sets a
// bool; an option with a value takes it as the next argument or after "="
// in the long form: a whole number from najmanj to najvec, a text (a path)
// that is not empty, or a size in bytes (a whole number from 1 with an
// optional K, M or G for KiB, MiB, GiB), or a time (a whole number from 1
// with h or d: hours, days; a piece's time divides a day in whole hours).
// Exactly one of the five is set. An option with a value says what it
// accepts, for its error messages.
struct opcija {
  char kratka;                // 'q' for -q
  std::string_view dolga;     // "quiet" for --quiet
  bool opcije::*zastavica;    // a flag, or null
  uint32_t opcije::*stevilo;  // an option with a number, or null
  uint32_t najmanj, najvec;
  const char *opcije::*besedilo = nullptr;  // an option with a text, or null
  uint64_t opcije::*velikost = nullptr;     // an option with a size, or null
  const char *sprejme = nullptr;            // what its value may be, or null for a flag
  uint32_t opcije::*cas = nullptr;          // an option with a time, in seconds, or null
  bool del_dneva = false;                   // the time divides a day
};

constexpr opcija tabela[] = {
    {'h', "help", &opcije::pomoc, nullptr, 0, 0},
    {'V', "version", &opcije::razlicica, nullptr, 0, 0},
    {'q', "quiet", &opcije::tiho, nullptr, 0, 0},
    {'\0', "retry", nullptr, &opcije::ponovi, 1, 1000, nullptr, nullptr, "celo število od 1 do 1000"},
    {'\0', "jobs", nullptr, &opcije::poslov, 1, 16, nullptr, nullptr, "celo število od 1 do 16"},
    {'\0', "polite", &opcije::vljudno, nullptr, 0, 0},
    {'c', "continue", &opcije::nadaljuj, nullptr, 0, 0},
    {'\0', "hls", &opcije::hls, nullptr, 0, 0},
    {'\0', "metrics", nullptr, nullptr, 0, 0, &opcije::metrike, nullptr, "pot do datoteke (ne prazna)"},
    {'\0', "min-free", nullptr, nullptr, 0, 0, nullptr, &opcije::najmanj_prostora,
     "velikost od 1 bajta, celo število in po želji enota K, M ali G (KiB, MiB, GiB)"},
    {'\0', "split", nullptr, nullptr, 0, 0, nullptr, nullptr,
     "čas, ki deli dan: 1h do 24h (ure) ali 1d (dan)", &opcije::razrez, true},
    {'\0', "keep", nullptr, nullptr, 0, 0, nullptr, nullptr,
     "čas, celo število od 1 in enota h ali d (ure, dnevi)", &opcije::hramba},
};

// The size suffixes, powers of 1024.
struct enota {
  char znak;
  uint64_t bajtov;
};
constexpr enota enote[] = {{'K', 1ull << 10}, {'M', 1ull << 20}, {'G', 1ull << 30}};

// The time suffixes, in seconds.
constexpr enota casovne_enote[] = {{'h', 3600}, {'d', 86400}};
constexpr uint32_t DAN = 86400;
// The longest time an option takes: some 136 years stay within 32 bits;
// ten years is more than any recording keeps.
constexpr uint64_t CAS_NAJVEC = 3650ull * DAN;

constexpr bool tabela_ok() {
  for (const opcija &o : tabela) {
    const int vrst = (o.zastavica != nullptr) + (o.stevilo != nullptr) + (o.besedilo != nullptr) +
                     (o.velikost != nullptr) + (o.cas != nullptr);
    if (vrst != 1) return false;
    if (o.stevilo != nullptr && o.najmanj > o.najvec) return false;
    if (o.dolga.empty()) return false;
    if ((o.zastavica == nullptr) != (o.sprejme != nullptr)) return false;
  }
  return true;
}
static_assert(tabela_ok());

// Where to read how snemko is used, after each error of the command line.
int napotek() {
  diag(DIAG_INFO, 890, "[INFO] %s@%s:890 kako se uporablja: snemko --help, podrobno: man snemko\n", PROC,
       SOURCE_NAME);
  return 2;
}

// An option that does not exist: message 889 for the argument's first byte,
// as for a mode byte that selects no mode.
int ni_opcije(const char *arg) {
  const signed char b = static_cast<signed char>(arg[0]);
  diag(DIAG_NAPAKA, 889, "[NAPAKA] %s@%s:889 opcija (%c/%u) ne obstaja!\n", PROC, SOURCE_NAME,
       static_cast<int>(b), static_cast<unsigned>(static_cast<int>(b)));
  return napotek();
}

// What reading a value found.
enum vrednost_izid {
  VREDNOST_OK,       // the value is taken
  VREDNOST_NAPACNA,  // no number, out of its range, or an empty path
  VREDNOST_ENOTA,    // a size whose digits are followed by no known unit
};

// The errors of an option that exists, each naming it and what it accepts.
int brez_vrednosti(const opcija *o) {
  diag(DIAG_NAPAKA, 891, "[NAPAKA] %s@%s:891 opcija --%.*s potrebuje vrednost: %s.\n", PROC, SOURCE_NAME,
       static_cast<int>(o->dolga.size()), o->dolga.data(), o->sprejme);
  return napotek();
}

int napacna_vrednost(const opcija *o, const char *vrednost, vrednost_izid izid) {
  if (izid == VREDNOST_ENOTA) {
    diag(DIAG_NAPAKA, 893, "[NAPAKA] %s@%s:893 opcija --%.*s: neznana enota v \"%s\"; sprejme %s.\n", PROC,
         SOURCE_NAME, static_cast<int>(o->dolga.size()), o->dolga.data(), vrednost, o->sprejme);
  } else {
    diag(DIAG_NAPAKA, 892, "[NAPAKA] %s@%s:892 opcija --%.*s: vrednost \"%s\" ni %s.\n", PROC, SOURCE_NAME,
         static_cast<int>(o->dolga.size()), o->dolga.data(), vrednost, o->sprejme);
  }
  return napotek();
}

int zastavica_z_vrednostjo(const opcija *o, const char *vrednost) {
  diag(DIAG_NAPAKA, 894, "[NAPAKA] %s@%s:894 opcija --%.*s ne sprejme vrednosti (\"%s\").\n", PROC,
       SOURCE_NAME, static_cast<int>(o->dolga.size()), o->dolga.data(), vrednost);
  return napotek();
}

// A whole decimal number from najmanj to najvec, nothing else.
vrednost_izid stevilo_preberi(const char *text, uint32_t najmanj, uint32_t najvec, uint32_t *v) {
  if (*text < '0' || *text > '9') return VREDNOST_NAPACNA;
  char *konec = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(text, &konec, 10);
  if (errno != 0 || *konec != '\0' || n < najmanj || n > najvec) return VREDNOST_NAPACNA;
  *v = static_cast<uint32_t>(n);
  return VREDNOST_OK;
}

// A size: a whole decimal number from 1, then nothing or one of the
// suffixes, within 64 bits.
vrednost_izid velikost_preberi(const char *text, uint64_t *v) {
  if (*text < '0' || *text > '9') return VREDNOST_NAPACNA;
  char *konec = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(text, &konec, 10);
  if (errno != 0 || n == 0) return VREDNOST_NAPACNA;
  uint64_t krat = 1;
  if (*konec != '\0') {
    krat = 0;
    for (const enota &e : enote) {
      if (e.znak == konec[0] && konec[1] == '\0') krat = e.bajtov;
    }
    if (krat == 0) return VREDNOST_ENOTA;
    if (n > UINT64_MAX / krat) return VREDNOST_NAPACNA;
  }
  *v = static_cast<uint64_t>(n) * krat;
  return VREDNOST_OK;
}

// A time: a whole decimal number from 1 and h or d, at most CAS_NAJVEC
// seconds; with del_dneva one that divides a day.
vrednost_izid cas_preberi(const char *text, bool del_dneva, uint32_t *v) {
  if (*text < '0' || *text > '9') return VREDNOST_NAPACNA;
  char *konec = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(text, &konec, 10);
  if (errno != 0 || n == 0 || n > CAS_NAJVEC) return VREDNOST_NAPACNA;
  uint64_t sekund = 0;
  for (const enota &e : casovne_enote) {
    if (e.znak == konec[0] && konec[1] == '\0') sekund = n * e.bajtov;
  }
  if (sekund == 0) return VREDNOST_ENOTA;
  if (sekund > CAS_NAJVEC || (del_dneva && DAN % sekund != 0)) return VREDNOST_NAPACNA;
  *v = static_cast<uint32_t>(sekund);
  return VREDNOST_OK;
}

const opcija *najdi_dolgo(std::string_view ime) {
  for (const opcija &o : tabela) {
    if (o.dolga == ime) return &o;
  }
  return nullptr;
}

const opcija *najdi_kratko(char c) {
  for (const opcija &o : tabela) {
    if (o.kratka != '\0' && o.kratka == c) return &o;
  }
  return nullptr;
}

// The option in argv[*i], with its value in vrednost (after "=") or in the
// next argument, which it then takes. 0, or 2.
int uporabi(const opcija *o, const char *vrednost, bool ima_enako, int argc, char **argv, int *i,
            opcije *out) {
  const char *arg = argv[*i];
  if (o == nullptr) return ni_opcije(arg);
  if (o->zastavica != nullptr) {
    if (ima_enako) return zastavica_z_vrednostjo(o, vrednost);
    out->*o->zastavica = true;
    return 0;
  }
  if (!ima_enako) {
    if (*i + 1 >= argc) return brez_vrednosti(o);
    vrednost = argv[++*i];
  }
  vrednost_izid izid = VREDNOST_NAPACNA;
  if (o->besedilo != nullptr) {
    if (vrednost[0] != '\0') {
      out->*o->besedilo = vrednost;
      izid = VREDNOST_OK;
    }
  } else if (o->velikost != nullptr) {
    izid = velikost_preberi(vrednost, &(out->*o->velikost));
  } else if (o->cas != nullptr) {
    izid = cas_preberi(vrednost, o->del_dneva, &(out->*o->cas));
  } else {
    izid = stevilo_preberi(vrednost, o->najmanj, o->najvec, &(out->*o->stevilo));
  }
  return izid == VREDNOST_OK ? 0 : napacna_vrednost(o, vrednost, izid);
}

// A group of short flags (-qV) or one short option with its value (-x N).
int kratke(int argc, char **argv, int *i, opcije *out) {
  const char *arg = argv[*i];
  for (const char *c = arg + 1; *c != '\0'; c++) {
    const opcija *o = najdi_kratko(*c);
    // Only the last of a group may take a value, from the next argument.
    if (o != nullptr && o->zastavica == nullptr && c[1] != '\0') return brez_vrednosti(o);
    const int r = uporabi(o, nullptr, false, argc, argv, i, out);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int opcije_preberi(int argc, char **argv, opcije *o, int *prvi) {
  *o = {};
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    // "-" alone, and anything not beginning with "-", is the mode.
    if (arg[0] != '-' || arg[1] == '\0') break;
    if (strcmp(arg, KONEC_OPCIJ) == 0) {
      i++;
      break;
    }
    int r = 0;
    if (arg[1] == '-') {
      const std::string_view dolga(arg + 2);
      const size_t enako = dolga.find('=');
      const opcija *op = najdi_dolgo(dolga.substr(0, enako));
      const bool ima_enako = enako != std::string_view::npos;
      r = uporabi(op, ima_enako ? arg + 2 + enako + 1 : nullptr, ima_enako, argc, argv, &i, o);
    } else {
      r = kratke(argc, argv, &i, o);
    }
    if (r != 0) return r;
  }
  *prvi = i;
  return 0;
}

int opcije_za_nacinom(int *argc, char **argv) {
  for (int i = 2; i < *argc; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, KONEC_OPCIJ) == 0) {
      for (int j = i; j + 1 < *argc; j++) argv[j] = argv[j + 1];
      --*argc;
      argv[*argc] = nullptr;
      return 0;
    }
    const bool kot_opcija = arg[0] == '-' && arg[1] != '\0' && (arg[1] < '0' || arg[1] > '9');
    if (kot_opcija) {
      diag(DIAG_NAPAKA, 895,
           "[NAPAKA] %s@%s:895 %s za načinom: opcija sodi pred način, pot z \"-\" za \"--\".\n", PROC,
           SOURCE_NAME, arg);
      return napotek();
    }
  }
  return 0;
}

void opcije_pomoc() {
  fputs(
      "Uporaba: snemko [OPCIJA]... NACIN [ARGUMENT]...\n"
      "\n"
      "Načini (šteje le prvi bajt, velike in male črke enako):\n"
      "  m [ODDAJA [POT]]   metapodatki oddaje v datoteko (privzeto ID.txt)\n"
      "  o [ODDAJA [POT]]   posnetek oddaje (privzeto ID in končnica naslova)\n"
      "  p [ODDAJA [POT]]   podnapisi oddaje\n"
      "  s [ODDAJA [POT]]   sličica oddaje\n"
      "  t [ODDAJA]         samotestiranje (še ni izdelano)\n"
      "  z [PROGRAM [DIREKTORIJ [PRETEKLOST [PRIHODNOST]]]]\n"
      "                     snemanje programa v živo v direktorij\n"
      "\n"
      "ODDAJA je ID oddaje ali naslov njene strani v arhivu (privzeto 89614963).\n"
      "PROGRAM je ime programa (privzeto slo1), DIREKTORIJ privzeto ime programa,\n"
      "PRETEKLOST in PRIHODNOST sta sekundi snemanja nazaj in naprej (privzeto 9999999).\n"
      "\n"
      "Opcije (pred načinom):\n"
      "  -h, --help         ta pomoč\n"
      "  -V, --version      različica in nastavitve gradnje\n"
      "  -q, --quiet        brez sledi ([HROSC]) in opomb plasti TCP; v živo namesto\n"
      "                     vrstice za vsak kos ena vrstica napredka na minuto\n"
      "      --retry N      neuspelo zahtevo poskusi znova do N-krat (1 do 1000);\n"
      "                     v živo N poskusov kosa do nove razrešitve pretoka, nato\n"
      "                     snemanje čaka in poskuša naprej do konca proračuna;\n"
      "                     po izpadu zahteva vsak zamujeni kos po številki, konec\n"
      "                     pretoka (#EXT-X-ENDLIST) opazi v eni dolžini kosa\n"
      "      --jobs N       snemanje v živo: do N kosov preteklosti hkrati (1 do 16)\n"
      "      --polite       snemanje v živo: kos prihodnosti zahtevaj, ko je na vrsti;\n"
      "                     konec pretoka opazi v eni dolžini kosa (brez --retry\n"
      "                     in --polite snemanje teče do konca proračuna)\n"
      "  -c, --continue     snemanje v živo: nadaljuj snemanje v istem direktoriju po\n"
      "                     prekinitvi (shrani načrt snemanja, dopolni manjkajoče kose)\n"
      "      --hls          snemanje v živo: tudi seznam HLS posnetek.m3u8 za predvajalnike\n"
      "      --metrics DATOTEKA  snemanje v živo: stanje snemanja v DATOTEKO\n"
      "                     (oblika besedila za Prometheus) po vsakem kosu, med\n"
      "                     čakanjem vsaj na minuto in na koncu\n"
      "      --min-free VELIKOST  snemanje v živo: konec pred kosom, ko ima datotečni\n"
      "                     sistem direktorija manj prostora (K, M, G: KiB, MiB, GiB);\n"
      "                     s --keep najprej odstrani najstarejše odseke (brez\n"
      "                     --split najstarejše kose)\n"
      "      --split CAS    snemanje v živo: vsaka ura (1h do 24h, delitelj dneva) ali\n"
      "                     dan (1d) po UTC v svoj odsek, poddirektorij z imenom\n"
      "                     začetka; PRIHODNOST - pomeni snemanje brez konca\n"
      "      --keep CAS     snemanje v živo: odstrani odseke (brez --split najstarejše\n"
      "                     kose s seznama), starejše od CAS (h, d: ure, dnevi)\n"
      "  --                 konec opcij; za načinom: argumenti za njim so argumenti\n"
      "                     načina, tudi ko se začnejo z \"-\" (z hitri -- -imenik)\n"
      "\n"
      "Izhodni status: 0 uspeh, 1 brez argumentov ali napaka kosa v prihodnosti,\n"
      "2 neznan način ali opcija, 3 brez ID-ja oddaje, 4 metapodatki ali pretok niso\n"
      "dosegljivi, 5 datoteke ali direktorija ni mogoče odpreti ali pisati,\n"
      "6 prenos ni uspel; Ctrl-C ali SIGTERM med snemanjem: 130 ali 143.\n"
      "\n"
      "Podrobnosti: man snemko (ali man ./snemko.1 v izvorni kodi).\n",
      stdout);
}

void opcije_razlicica() {
  printf("%s\nAPI: %s\nspletni arhiv: %s\n", SNEMKO_VERSION, SNEMKO_API_HOST, SNEMKO_WEB_HOST);
}
