// The live stream's resolution: the API request, the master and chunk
// playlists, the chunk length, the media sequence, the chunk address
// pattern and the newest chunk.
#include "api/zivo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/odziv.h"
#include "api/rtv_json.h"
#include "api/zivo_internal.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "rtv_zivo_izpolni";

// The live stream request address is written with this bound, so it keeps
// at most 108 characters.
constexpr size_t API_URL_MEJA = 109;
static_assert(API_URL_MEJA <= BESEDILO_ZACETNA, "api_url is written in place");

// The scratch text for the file value starts smaller than a record's texts.
constexpr uint64_t TEMP_ZACETNA = 6;

constexpr char OZNAKA_TRAJANJE[] = "#EXT-X-TARGETDURATION:";
constexpr char OZNAKA_EXTINF[] = "#EXTINF:";
constexpr char OZNAKA_SEKVENCA[] = "#EXT-X-MEDIA-SEQUENCE:";
constexpr uint32_t PRIVZETA_DOLZINA = 10;
constexpr char SHEMA[] = "http://";
constexpr char SHEMA_VARNA[] = "https://";
constexpr char LOCILO_SHEME[] = "://";
// Where a host part ends, and where the path of an address ends.
constexpr char KONEC_GOSTITELJA[] = "/?";
constexpr char ZACETEK_POIZVEDBE[] = "?";
// The longest chunk number in decimal.
constexpr char NAJDALJSA_STEVILKA[] = "4294967295";
constexpr size_t NAJDALJSA = sizeof(NAJDALJSA_STEVILKA) - 1;
// Where a chunk file's name ends in its address: at a query or a fragment.
constexpr char KONEC_IMENA[] = "?#";
// The padded placeholder as it is written: "%05u" for the width 5.
constexpr char OBLIKA_MESTA[] = "%%0%uu";
// A chunk number as a placeholder of width sirina writes it ("%0*u").
constexpr char OBLIKA_STEVILKE[] = "%0*u";
constexpr unsigned DESETISKO = 10;

// The API response's rows that store the streamer value, each into one of
// the three addresses that begin with it.
struct ulica_vrstica {
  rtv_json_vrstica vrstica;
  char *rtv_zivo_meta::*besedilo;
  uint64_t rtv_zivo_meta::*besedilo_sizeof;
};

constexpr ulica_vrstica ulica_vrstice[] = {
    {{"\"streamer\"", 12, '"', "m->seznam_predvajanja_url", 477,
      "[OPOZORILO] %s@%s:477 RTV_JSON: napaka pri: m->seznam_predvajanja_url\n",
      "[HROSC] %s@%s:477 RTV_JSON: m->seznam_predvajanja_url => %s\n"},
     &rtv_zivo_meta::seznam_predvajanja_url,
     &rtv_zivo_meta::seznam_predvajanja_url_sizeof},
    {{"\"streamer\"", 12, '"', "m->kazalo_url", 479,
      "[OPOZORILO] %s@%s:479 RTV_JSON: napaka pri: m->kazalo_url\n",
      "[HROSC] %s@%s:479 RTV_JSON: m->kazalo_url => %s\n"},
     &rtv_zivo_meta::kazalo_url,
     &rtv_zivo_meta::kazalo_url_sizeof},
    {{"\"streamer\"", 12, '"', "m->kos_format", 480,
      "[OPOZORILO] %s@%s:480 RTV_JSON: napaka pri: m->kos_format\n",
      "[HROSC] %s@%s:480 RTV_JSON: m->kos_format => %s\n"},
     &rtv_zivo_meta::kos_format,
     &rtv_zivo_meta::kos_format_sizeof},
};

// The file value, into the scratch text temp.
constexpr rtv_json_vrstica datoteka_vrstica = {"\"file\"",
                                               8,
                                               '"',
                                               "temp",
                                               484,
                                               "[OPOZORILO] %s@%s:484 RTV_JSON: napaka pri: temp\n",
                                               "[HROSC] %s@%s:484 RTV_JSON: temp => %s\n"};

constexpr bool ulica_vrstice_ok() {
  for (const auto &r : ulica_vrstice) {
    if (!rtv_json_vrstica_ok(r.vrstica, false)) return false;
  }
  return true;
}
static_assert(ulica_vrstice_ok());
static_assert(rtv_json_vrstica_ok(datoteka_vrstica, false));

constexpr bool je_stevka(char c) { return c >= '0' && c <= '9'; }

void ni_pomnilnika() {
  diag(DIAG_NAPAKA, 466, "[NAPAKA] %s@%s:466 ni dovolj pomnilnika.\n", PROC, SOURCE_NAME);
}

// The last "/" in the text from od up to (not including) do_, or null.
const char *zadnja_posevnica(const char *od, const char *do_) {
  for (const char *p = do_; p > od; p--) {
    if (p[-1] == '/') return p - 1;
  }
  return nullptr;
}

// The first "?" of a text, or its end.
const char *poizvedba_ali_konec(const char *besedilo) {
  return besedilo + strcspn(besedilo, ZACETEK_POIZVEDBE);
}

// Chunk number i as the placeholder of width sirina writes it, into buf
// (at least ZIVO_SIRINA_NAJVEC + 1 bytes). Its length.
size_t stevilka_zapisi(char *buf, size_t size, uint32_t i, unsigned sirina) {
  const int n = snprintf(buf, size, OBLIKA_STEVILKE, static_cast<int>(sirina), i);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The width of the placeholder for prvi written with t_len digits: 0 when
// they hold no leading zero, else t_len.
unsigned sirina_stevilke(uint32_t prvi, size_t t_len) {
  char t[sizeof(NAJDALJSA_STEVILKA)];
  return stevilka_zapisi(t, sizeof(t), prvi, 0) < t_len ? static_cast<unsigned>(t_len) : 0;
}

// Adds a "/" to the end of a text, in place.
void locilo_dodaj(char *besedilo, uint64_t besedilo_sizeof) {
  const size_t len = strlen(besedilo);
  if (len + 2 > besedilo_sizeof) return;
  besedilo[len] = '/';
  besedilo[len + 1] = '\0';
}

// From the API response: the streamer value into the three addresses, the
// separators behind two of them, and the master playlist address (the
// streamer value and the file value joined as they are, cut at the query).
// 0, or -1 when memory ran out.
int naslovi_iz_api(rtv_zivo_meta *m, char *odg, uint64_t n, char **temp, uint64_t *temp_sizeof) {
  rtv_json_stanje s = {};
  for (const auto &r : ulica_vrstice)
    RTV_JSON(PROC, odg, n, r.vrstica, {&(m->*r.besedilo), &(m->*r.besedilo_sizeof), nullptr}, &s);
  https_v_http(m->seznam_predvajanja_url);
  locilo_dodaj(m->kazalo_url, m->kazalo_url_sizeof);
  locilo_dodaj(m->kos_format, m->kos_format_sizeof);
  https_v_http(m->kazalo_url);

  RTV_JSON(PROC, odg, n, datoteka_vrstica, {temp, temp_sizeof, nullptr}, &s);
  if (besedilo_pripni(&m->seznam_predvajanja_url, &m->seznam_predvajanja_url_sizeof, *temp, strlen(*temp)) !=
      0)
    return -1;
  char *poizvedba = strchr(m->seznam_predvajanja_url, '?');
  if (poizvedba != nullptr) *poizvedba = '\0';
  https_v_http(m->seznam_predvajanja_url);
  return 0;
}

// The variant line resolved against kazalo_url, which holds the streamer
// value and "/". 0, or -1 when memory ran out.
int varianta_razresi(rtv_zivo_meta *m, const char *line) {
  const int oblika = zivo_notranje::oblika_naslova(line);
  if (zivo_notranje::osnova_nastavi(&m->kazalo_url, &m->kazalo_url_sizeof, m->kazalo_url, oblika, false) !=
          0 ||
      besedilo_pripni(&m->kazalo_url, &m->kazalo_url_sizeof, line, strlen(line)) != 0)
    return -1;
  // The base had the change already; a whole address gets it here.
  if (oblika == zivo_notranje::OBLIKA_CEL) https_v_http(m->kazalo_url);
  return 0;
}

// The chunk length: the target duration, else the first chunk's duration
// (whole seconds), else 10.
void dolzina_kosa(rtv_zivo_meta *m, const char *besedilo) {
  const char *p = strstr(besedilo, OZNAKA_TRAJANJE);
  if (p != nullptr) {
    m->dolzina = zivo_notranje::stevilo_za_oznako(p + sizeof(OZNAKA_TRAJANJE) - 1);
    diag(DIAG_HROSC, 529, "[HROSC] %s@%s:529 (v prvo) dolžina kosa je %u sekund\n", PROC, SOURCE_NAME,
         m->dolzina);
  } else if ((p = strstr(besedilo, OZNAKA_EXTINF)) != nullptr) {
    m->dolzina = zivo_notranje::stevilo_za_oznako(p + sizeof(OZNAKA_EXTINF) - 1);
    diag(DIAG_HROSC, 534, "[HROSC] %s@%s:534 (v drugo) dolžina kosa je %u sekund\n", PROC, SOURCE_NAME,
         m->dolzina);
  } else {
    m->dolzina = PRIVZETA_DOLZINA;
    diag(DIAG_OPOZORILO, 537, "[OPOZORILO] %s@%s:537 nisem našel dolžine kosa-uporabim %u\n", PROC,
         SOURCE_NAME, m->dolzina);
  }
}

// The media sequence number into prvi. false when the tag is missing.
bool sekvenca(rtv_zivo_meta *m, const char *besedilo) {
  const char *p = strstr(besedilo, OZNAKA_SEKVENCA);
  if (p == nullptr) {
    diag(
        DIAG_NAPAKA, 546,
        "[NAPAKA] %s@%s:546 pri iskanju MEDIA-SEQUENCE: ne morem narediti formata. poskusite znova nekajkrat. je RTV strežnik spet GZIPpal? :shrug:\n",
        PROC, SOURCE_NAME);
    return false;
  }
  m->prvi = zivo_notranje::stevilo_za_oznako(p + sizeof(OZNAKA_SEKVENCA) - 1);
  diag(DIAG_HROSC, 543, "[HROSC] %s@%s:543 našel sekvenčno številko %u\n", PROC, SOURCE_NAME, m->prvi);
  return true;
}

// Whether the addresses of the derived pattern can be asked for; when not,
// the message that says why.
bool vzorec_uporaben(const char *kos_format) {
  size_t kje = 0;
  switch (zivo_notranje::vzorec_preveri(kos_format, &kje)) {
    case zivo_notranje::VZOREC_OK:
      return true;
    case zivo_notranje::VZOREC_SHEMA:
      diag(DIAG_NAPAKA, 588, "[NAPAKA] %s@%s:588 naslovi kosov niso uporabni: ne začnejo se s http://.\n",
           PROC, SOURCE_NAME);
      return false;
    case zivo_notranje::VZOREC_KONTROLNI:
      diag(DIAG_NAPAKA, 587,
           "[NAPAKA] %s@%s:587 naslovi kosov niso uporabni: kontrolni znak 0x%02x na mestu %zu.\n", PROC,
           SOURCE_NAME, static_cast<unsigned>(static_cast<unsigned char>(kos_format[kje])), kje);
      return false;
    case zivo_notranje::VZOREC_MESTO:
      diag(DIAG_NAPAKA, 924,
           "[NAPAKA] %s@%s:924 naslovi kosov niso uporabni: številka kosa ni v imenu datoteke.\n", PROC,
           SOURCE_NAME);
      return false;
    case zivo_notranje::VZOREC_NASLOV:
      if (kje == HTTP_BAD_PORT)
        diag(DIAG_NAPAKA, 922,
             "[NAPAKA] %s@%s:922 naslovi kosov niso uporabni: port ni število od 1 do 65535.\n", PROC,
             SOURCE_NAME);
      else
        diag(
            DIAG_NAPAKA, 923,
            "[NAPAKA] %s@%s:923 naslovi kosov niso uporabni: gostitelj je prazen, z uporabnikom ali IPv6.\n",
            PROC, SOURCE_NAME);
      return false;
    default:
      diag(DIAG_NAPAKA, 586,
           "[NAPAKA] %s@%s:586 naslovi kosov bi bili predolgi: do %zu znakov, dovoljenih je %zu.\n", PROC,
           SOURCE_NAME, kje, ZIVO_NASLOV_MEJA - 1);
      return false;
  }
}

// The pattern from the chunk line that holds prvi in t_len digits at kje:
// the line resolved against kazalo_url, the number replaced by the
// placeholder of its width, and its addresses checked. 0, ZIVO_NEUPORABEN
// (reported), or -1 when memory ran out.
int vzorec_iz_vrstice(rtv_zivo_meta *m, const char *line, const char *kje, size_t t_len) {
  if (zivo_notranje::osnova_nastavi(&m->kos_format, &m->kos_format_sizeof, m->kazalo_url,
                                    zivo_notranje::oblika_naslova(line), true) != 0 ||
      zivo_notranje::vzorec_izpelji(m, line, kje, t_len, sirina_stevilke(m->prvi, t_len)) != 0)
    return -1;
  return vzorec_uporaben(m->kos_format) ? 0 : ZIVO_NEUPORABEN;
}

// A chunk line from the pattern's line on: it must be a chunk of the
// pattern whose file-name part is ime, and it is the newest so far. 0, or
// ZIVO_NEUPORABEN (reported): its addresses would name other files, or
// none.
int kos_vrstica(rtv_zivo_meta *m, const char *ime, const char *line) {
  uint32_t stevilka = 0;
  switch (zivo_notranje::kos_ujemanje(ime, zivo_notranje::zadnji_del(line), &stevilka)) {
    case zivo_notranje::KOS_DA:
      m->sedanjost = stevilka;
      return 0;
    case zivo_notranje::KOS_PREVELIK:
      diag(DIAG_NAPAKA, 926, "[NAPAKA] %s@%s:926 vrstica kosa %s: številka je večja od 4294967295.\n", PROC,
           SOURCE_NAME, line);
      return ZIVO_NEUPORABEN;
    default:
      diag(DIAG_NAPAKA, 925, "[NAPAKA] %s@%s:925 vrstica kosa %s ne ustreza vzorcu %s.\n", PROC, SOURCE_NAME,
           line, ime);
      return ZIVO_NEUPORABEN;
  }
}

// Appends k bytes of add to the text of *len characters in fn, cut so that
// fn keeps at most size - 1 characters and its terminator. *len counts the
// whole text, cut or not.
void omejeno_pripisi(char *fn, size_t size, size_t *len, const char *add, size_t k) {
  if (*len + 1 < size) {
    const size_t prostor = size - 1 - *len;
    const size_t kopirano = k < prostor ? k : prostor;
    memcpy(fn + *len, add, kopirano);
    fn[*len + kopirano] = '\0';
  }
  *len += k;
}

}  // namespace

namespace zivo_notranje {

void vrstice_zacni(vrstice *v, char *besedilo, uint64_t n) {
  *v = {besedilo, n, 0, nullptr, nullptr, NO_VALUE};
}

void vrstice_koncaj(vrstice *v) {
  if (v->shranjen != NO_VALUE) *v->konec = static_cast<char>(v->shranjen);
  v->shranjen = NO_VALUE;
  v->vrstica = nullptr;
}

bool vrstice_naslednja(vrstice *v) {
  vrstice_koncaj(v);
  while (v->naprej < v->n) {
    const void *lf = memchr(v->besedilo + v->naprej, '\n', v->n - v->naprej);
    if (lf == nullptr) break;
    const uint64_t zacetek = static_cast<uint64_t>(static_cast<const char *>(lf) - v->besedilo) + 1;
    uint64_t konec = zacetek;
    while (konec < v->n && v->besedilo[konec] != '\r' && v->besedilo[konec] != '\n') konec++;
    // The line's own end character is where the next line feed is looked for.
    v->naprej = konec;
    if (v->besedilo[zacetek] == '#') continue;
    v->konec = v->besedilo + konec;
    v->shranjen = static_cast<unsigned char>(*v->konec);
    *v->konec = '\0';
    v->vrstica = v->besedilo + zacetek;
    return true;
  }
  v->naprej = v->n;
  return false;
}

uint32_t stevilo_za_oznako(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '+' && *p != '-' && !je_stevka(*p)) return 0;
  return static_cast<uint32_t>(strtoul(p, nullptr, 10));
}

const char *celo_stevilo(const char *od, const char *do_, uint32_t n, size_t *dolzina) {
  const char *zadnje = nullptr;
  for (const char *p = od; p < do_;) {
    if (!je_stevka(*p)) {
      p++;
      continue;
    }
    // One whole run of digits; its value is kept only while it can still
    // be a 32-bit number.
    const char *zacetek = p;
    uint64_t vrednost = 0;
    for (; p < do_ && je_stevka(*p); p++) {
      if (vrednost <= UINT32_MAX) vrednost = vrednost * DESETISKO + static_cast<unsigned>(*p - '0');
    }
    const size_t len = static_cast<size_t>(p - zacetek);
    if (vrednost == n && len <= ZIVO_SIRINA_NAJVEC) {
      zadnje = zacetek;
      *dolzina = len;
    }
  }
  return zadnje;
}

mesto mesto_pri(const char *p) {
  constexpr mesto NOBENO = {nullptr, 0, 0};
  if (p[0] != '%') return NOBENO;
  if (p[1] == 'u') return {p, sizeof(ZIVO_MESTO) - 1, 0};
  // "%0Nu": N has one or two digits, the first not 0.
  if (p[1] != '0' || p[2] < '1' || p[2] > '9') return NOBENO;
  unsigned sirina = 0;
  size_t i = 2;
  for (; i < sizeof("%0NN") - 1 && je_stevka(p[i]); i++)
    sirina = sirina * DESETISKO + static_cast<unsigned>(p[i] - '0');
  if (p[i] != 'u' || sirina < 2 || sirina > ZIVO_SIRINA_NAJVEC) return NOBENO;
  return {p, i + 1, sirina};
}

mesto zadnje_mesto(const char *od, const char *do_) {
  if (do_ == nullptr) do_ = od + strlen(od);
  for (const char *p = do_; p > od; p--) {
    if (p[-1] != '%') continue;
    const mesto najdeno = mesto_pri(p - 1);
    if (najdeno.kje != nullptr && najdeno.kje + najdeno.dolzina <= do_) return najdeno;
  }
  return {nullptr, 0, 0};
}

int vzorec_izpelji(rtv_zivo_meta *m, const char *line, const char *kje, size_t t_len, unsigned sirina) {
  const char *za = kje + t_len;
  char oblika[sizeof("%0NNu")];
  const int oblika_len = sirina > 0 ? snprintf(oblika, sizeof(oblika), OBLIKA_MESTA, sirina)
                                    : snprintf(oblika, sizeof(oblika), "%s", ZIVO_MESTO);
  if (oblika_len <= 0 || static_cast<size_t>(oblika_len) >= sizeof(oblika) ||
      besedilo_pripni(&m->kos_format, &m->kos_format_sizeof, line, static_cast<size_t>(kje - line)) != 0 ||
      besedilo_pripni(&m->kos_format, &m->kos_format_sizeof, oblika, static_cast<size_t>(oblika_len)) != 0 ||
      besedilo_pripni(&m->kos_format, &m->kos_format_sizeof, za, strlen(za)) != 0)
    return -1;
  https_v_http(m->kos_format);
  diag(DIAG_HROSC, 580, "[HROSC] %s@%s:580 m->kos_format => %s\n", PROC, SOURCE_NAME, m->kos_format);
  return 0;
}

const char *ime_kosa(const char *kos_format) {
  constexpr size_t shema = sizeof(SHEMA) - 1;
  if (strnlen(kos_format, shema) < shema) return nullptr;
  const char *konec = poizvedba_ali_konec(kos_format);
  if (konec < kos_format + shema) return nullptr;
  const char *slash = zadnja_posevnica(kos_format + shema, konec);
  return slash != nullptr ? slash + 1 : nullptr;
}

const char *zadnji_del(const char *line) {
  const char *slash = zadnja_posevnica(line, poizvedba_ali_konec(line));
  return slash != nullptr ? slash + 1 : line;
}

bool prazna_vrstica(const char *line) { return line[strspn(line, " \t")] == '\0'; }

int oblika_naslova(const char *line) {
  if (strncmp(line, SHEMA, sizeof(SHEMA) - 1) == 0 ||
      strncmp(line, SHEMA_VARNA, sizeof(SHEMA_VARNA) - 1) == 0)
    return OBLIKA_CEL;
  return line[0] == '/' ? OBLIKA_GOSTITELJ : OBLIKA_RELATIVEN;
}

size_t gostitelj_dolzina(const char *naslov) {
  const char *locilo = strstr(naslov, LOCILO_SHEME);
  // A "://" counts only as the scheme's end: no "/" or "?" before it.
  if (locilo == nullptr || naslov + strcspn(naslov, KONEC_GOSTITELJA) < locilo) return 0;
  const char *gostitelj = locilo + sizeof(LOCILO_SHEME) - 1;
  return static_cast<size_t>(gostitelj - naslov) + strcspn(gostitelj, KONEC_GOSTITELJA);
}

size_t mapa_dolzina(const char *naslov) {
  const char *slash = zadnja_posevnica(naslov, poizvedba_ali_konec(naslov));
  if (slash == nullptr) return 0;
  const size_t dolzina = static_cast<size_t>(slash - naslov) + 1;
  return dolzina > gostitelj_dolzina(naslov) ? dolzina : 0;
}

int osnova_nastavi(char **text, uint64_t *text_sizeof, const char *base, int oblika, bool mapa) {
  if (oblika == OBLIKA_RELATIVEN && !mapa) {
    if (*text == base) return 0;
    return besedilo_shrani(text, text_sizeof, base, strlen(base));
  }
  size_t dolzina = 0;
  bool locilo = false;  // a "/" behind the host, which has none of its own
  if (oblika == OBLIKA_GOSTITELJ) {
    dolzina = gostitelj_dolzina(base);
  } else if (oblika == OBLIKA_RELATIVEN) {
    dolzina = mapa_dolzina(base);
    if (dolzina == 0) {
      dolzina = gostitelj_dolzina(base);
      locilo = dolzina > 0;
    }
  }
  if (besedilo_shrani(text, text_sizeof, base, dolzina) != 0) return -1;
  return locilo ? besedilo_pripni(text, text_sizeof, "/", sizeof("/") - 1) : 0;
}

int vzorec_preveri(const char *kos_format, size_t *kje) {
  if (strncmp(kos_format, SHEMA, sizeof(SHEMA) - 1) != 0) return VZOREC_SHEMA;
  size_t n = 0;
  for (; kos_format[n] != '\0'; n++) {
    // The bytes http_get refuses in an address.
    if (diag_kontrolni(static_cast<unsigned char>(kos_format[n]))) {
      *kje = n;
      return VZOREC_KONTROLNI;
    }
  }
  // The placeholder gives way to the longest number, or its width.
  const mesto najdeno = zadnje_mesto(kos_format);
  if (najdeno.kje != nullptr)
    n = n - najdeno.dolzina + (najdeno.sirina > NAJDALJSA ? najdeno.sirina : NAJDALJSA);
  if (n > ZIVO_NASLOV_MEJA - 1) {
    *kje = n;
    return VZOREC_PREDOLG;
  }
  // The chunk lines are matched by their file-name part.
  const char *ime = ime_kosa(kos_format);
  if (najdeno.kje != nullptr &&
      (ime == nullptr || najdeno.kje < ime || najdeno.kje >= poizvedba_ali_konec(kos_format)))
    return VZOREC_MESTO;
  // An address of it as http_get will have it: within the bound, as checked.
  char naslov[ZIVO_NASLOV_MEJA];
  zivo_naslov_kosa(kos_format, 0, naslov, sizeof(naslov));
  const int32_t http = http_naslov_preveri(naslov);
  if (http != 0) {
    *kje = static_cast<size_t>(http);
    return VZOREC_NASLOV;
  }
  return VZOREC_OK;
}

int kos_ujemanje(const char *ime, const char *del, uint32_t *stevilka) {
  const char *ime_konec = poizvedba_ali_konec(ime);
  const mesto najdeno = zadnje_mesto(ime, ime_konec);
  if (najdeno.kje == nullptr) return KOS_NE;
  const size_t pred = static_cast<size_t>(najdeno.kje - ime);
  const char *za = najdeno.kje + najdeno.dolzina;
  const size_t za_len = static_cast<size_t>(ime_konec - za);
  const size_t del_len = static_cast<size_t>(poizvedba_ali_konec(del) - del);
  // The text around the number, and at least one digit between.
  if (del_len <= pred + za_len || memcmp(del, ime, pred) != 0 ||
      memcmp(del + del_len - za_len, za, za_len) != 0)
    return KOS_NE;
  const char *stevke = del + pred;
  const size_t n = del_len - pred - za_len;
  uint64_t vrednost = 0;
  for (size_t i = 0; i < n; i++) {
    if (!je_stevka(stevke[i])) return KOS_NE;
    if (vrednost <= UINT32_MAX) vrednost = vrednost * DESETISKO + static_cast<unsigned>(stevke[i] - '0');
  }
  if (vrednost > UINT32_MAX) return KOS_PREVELIK;
  // The placeholder must give these very digits back.
  char zapis[ZIVO_SIRINA_NAJVEC + 1];
  if (stevilka_zapisi(zapis, sizeof(zapis), static_cast<uint32_t>(vrednost), najdeno.sirina) != n ||
      memcmp(zapis, stevke, n) != 0)
    return KOS_NE;
  *stevilka = static_cast<uint32_t>(vrednost);
  return KOS_DA;
}

int kazalo_iz_seznama(rtv_zivo_meta *m, char *besedilo) {
  int izid = 0;
  zivo_notranje::vrstice v;
  zivo_notranje::vrstice_zacni(&v, besedilo, strlen(besedilo));
  while (zivo_notranje::vrstice_naslednja(&v) && zivo_notranje::prazna_vrstica(v.vrstica)) {
  }
  if (v.vrstica != nullptr) izid = varianta_razresi(m, v.vrstica);
  zivo_notranje::vrstice_koncaj(&v);
  diag(DIAG_HROSC, 518, "[HROSC] %s@%s:518 kazalo_url => %s\n", PROC, SOURCE_NAME, m->kazalo_url);
  return izid;
}

int vrstice_kosov(rtv_zivo_meta *m, char *besedilo) {
  const char *ime = nullptr;  // the pattern's file-name part, once derived
  bool izpeljan = false;
  int izid = 0;
  zivo_notranje::vrstice v;
  zivo_notranje::vrstice_zacni(&v, besedilo, strlen(besedilo));
  while (zivo_notranje::vrstice_naslednja(&v)) {
    if (zivo_notranje::prazna_vrstica(v.vrstica)) continue;
    if (!izpeljan) {
      const char *del = zivo_notranje::zadnji_del(v.vrstica);
      size_t t_len = 0;
      const char *kje = zivo_notranje::celo_stevilo(del, poizvedba_ali_konec(del), m->prvi, &t_len);
      // A placeholder of the server's behind the number would pass for
      // ours, which must be the pattern's last.
      if (kje == nullptr || zivo_notranje::zadnje_mesto(kje + t_len).kje != nullptr) continue;
      izpeljan = true;
      izid = vzorec_iz_vrstice(m, v.vrstica, kje, t_len);
      if (izid != 0) break;
      ime = zivo_notranje::ime_kosa(m->kos_format);
    }
    // The checked pattern holds its placeholder in its file-name part.
    izid = ime != nullptr ? kos_vrstica(m, ime, v.vrstica) : 0;
    if (izid != 0) break;
  }
  zivo_notranje::vrstice_koncaj(&v);
  return izid;
}

}  // namespace zivo_notranje

size_t zivo_naslov_kosa(const char *kos_format, uint32_t i, char *fn, size_t size) {
  const zivo_notranje::mesto najdeno = zivo_notranje::zadnje_mesto(kos_format);
  size_t len = 0;
  if (size > 0) fn[0] = '\0';
  if (najdeno.kje == nullptr) {
    omejeno_pripisi(fn, size, &len, kos_format, strlen(kos_format));
    return len;
  }
  char stevilka[ZIVO_SIRINA_NAJVEC + 1];
  const size_t stevilka_len = stevilka_zapisi(stevilka, sizeof(stevilka), i, najdeno.sirina);
  const char *za = najdeno.kje + najdeno.dolzina;
  omejeno_pripisi(fn, size, &len, kos_format, static_cast<size_t>(najdeno.kje - kos_format));
  omejeno_pripisi(fn, size, &len, stevilka, stevilka_len);
  omejeno_pripisi(fn, size, &len, za, strlen(za));
  return len;
}

size_t zivo_koncnica_kosa(const char *kos_format, const char **od) {
  return koncnica_dela(kos_format, strcspn(kos_format, KONEC_IMENA), od);
}

int rtv_zivo_izpolni(rtv_zivo_meta *m, uint32_t ponovi, bool znova) {
  int rezultat = ZIVO_ZAHTEVA;
  odziv o = {};          // one stream for the three responses, each over the one before
  char *odg = nullptr;   // the last response as a text
  uint64_t n = 0;        // the length of the response text in odg
  char *temp = nullptr;  // the file value of the API response
  uint64_t temp_sizeof = 0;
  int32_t http_rezultat = 0;
  int kosi = 0;  // the result of the walk over the chunk lines

  snprintf(m->api_url, API_URL_MEJA < m->api_url_sizeof ? API_URL_MEJA : m->api_url_sizeof,
           "http://%s/ava/getLiveStream/tv.%.12s?client_id=%s", SNEMKO_API_HOST, m->program,
           SNEMKO_CLIENT_ID);

  if (odziv_odpri(&o) != 0 || besedilo_novo(&temp, &temp_sizeof, TEMP_ZACETNA) != 0) {
    ni_pomnilnika();
    goto rtv_zivo_izpolni_returncleanly;
  }
  o.ponovi = ponovi;

  http_rezultat = odziv_beri(&o, m->api_url, &odg, &n);
  if (!http_uspeh(http_rezultat)) {
    diag(DIAG_NAPAKA, 471, "[NAPAKA] %s@%s:471 Napaka %d pri zahtevi na API strežnik.\n", PROC, SOURCE_NAME,
         http_rezultat);
    goto rtv_zivo_izpolni_returncleanly;
  }
  if (odg == nullptr || naslovi_iz_api(m, odg, n, &temp, &temp_sizeof) != 0) {
    ni_pomnilnika();
    goto rtv_zivo_izpolni_returncleanly;
  }

  // The master playlist's result is not examined: whatever body came is
  // scanned, and without one kazalo_url stays the streamer value and "/".
  odziv_beri(&o, m->seznam_predvajanja_url, &odg, &n);
  if (odg == nullptr || zivo_notranje::kazalo_iz_seznama(m, odg) != 0) {
    ni_pomnilnika();
    goto rtv_zivo_izpolni_returncleanly;
  }

  http_rezultat = odziv_beri(&o, m->kazalo_url, &odg, &n);
  if (!http_uspeh(http_rezultat) && znova) {
    http_opis opis;
    diag(DIAG_OPOZORILO, 523,
         "[OPOZORILO] %s@%s:523 strežnik pretoka ne da kazala kosov (%s): snemanje se nadaljuje.\n", PROC,
         SOURCE_NAME, http_opisi(http_rezultat, &opis));
    goto rtv_zivo_izpolni_returncleanly;
  }
  if (!http_uspeh(http_rezultat)) {
    diag(DIAG_NAPAKA, 522, "[NAPAKA] %s@%s:522 Napaka %d pri zahtevi na API strežnik.\n", PROC, SOURCE_NAME,
         http_rezultat);
    goto rtv_zivo_izpolni_returncleanly;
  }
  if (odg == nullptr) {
    ni_pomnilnika();
    goto rtv_zivo_izpolni_returncleanly;
  }

  dolzina_kosa(m, odg);
  if (!sekvenca(m, odg)) {
    rezultat = ZIVO_BREZ_SEKVENCE;
    goto rtv_zivo_izpolni_returncleanly;
  }
  m->sedanjost = static_cast<uint32_t>(NO_VALUE);
  m->prenesenih_kosov_preteklost = 0;
  m->prenesenih_kosov_prihodnost = 0;
  kosi = zivo_notranje::vrstice_kosov(m, odg);
  if (kosi == ZIVO_NEUPORABEN) {
    rezultat = ZIVO_NEUPORABEN;
    goto rtv_zivo_izpolni_returncleanly;
  }
  if (kosi != 0) {
    ni_pomnilnika();
    goto rtv_zivo_izpolni_returncleanly;
  }
  if (m->sedanjost == static_cast<uint32_t>(NO_VALUE)) {
    diag(DIAG_NAPAKA, 591, "[NAPAKA] %s@%s:591 ni uspelo pridobiti sedanjosti.\n", PROC, SOURCE_NAME);
    rezultat = ZIVO_BREZ_SEDANJOSTI;
    goto rtv_zivo_izpolni_returncleanly;
  }
  diag(DIAG_HROSC, 595, "[HROSC] %s@%s:595 sedanjost je %u\n", PROC, SOURCE_NAME, m->sedanjost);
  rezultat = ZIVO_OK;

rtv_zivo_izpolni_returncleanly:
  free(temp);
  temp = nullptr;
  odziv_zapri(&o);
  odg = nullptr;
  return rezultat;
}
