// The show's metadata and media requests, and the two key tables walked
// over their answers.
#include "api/meta.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "api/odziv.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "rtv_meta_izpolni";

// The object of the media response that holds the addresses of the streams.
constexpr char PREDVAJANJE[] = "addaptiveMedia";

// What the walker does around a row, besides the extraction itself. The
// steps before and after the row work on the row's text target; a skipped
// row skips its steps as well.
enum korak : unsigned {
  KORAK_IZPRAZNI = 1u << 0,   // before: empty the target
  KORAK_CE_PRAZNO = 1u << 1,  // before: run the row only while the target is empty
  KORAK_V_OBJEKTU = 1u << 2,  // the key counts only inside addaptiveMedia
  KORAK_ZANRI = 1u << 3,      // after: drop the first quote of the genre list
  KORAK_JWT = 1u << 4,        // after: warn when the token is not 44 characters
  KORAK_TIP = 1u << 5,        // after: the recording type from the media type text
  KORAK_HTTP = 1u << 6,       // after: the https-to-http change
};

constexpr unsigned KORAKI_BESEDILA =
    KORAK_IZPRAZNI | KORAK_CE_PRAZNO | KORAK_ZANRI | KORAK_JWT | KORAK_TIP | KORAK_HTTP;

// One row of a key table: the extraction, its target in the show record (a
// text with its capacity, or a number) and the steps around it.
struct meta_vrstica {
  rtv_json_vrstica vrstica;  // the key and how its value is taken
  char *meta_oddaja::*besedilo;
  uint64_t meta_oddaja::*besedilo_sizeof;
  uint32_t meta_oddaja::*stevilo;
  unsigned koraki;
};

// The metadata response, row by row in this order: the series description
// is read only when the recording's own was empty, and the thumbnail
// address replaces the media type text that the row before it has just read
// the type from.
constexpr meta_vrstica metapodatki[] = {
    {{"\"title\"", 9, '"', "m->naslov", 371, "[OPOZORILO] %s@%s:371 RTV_JSON: napaka pri: m->naslov\n",
      "[HROSC] %s@%s:371 RTV_JSON: m->naslov => %s\n"},
     &meta_oddaja::naslov,
     &meta_oddaja::naslov_sizeof,
     nullptr,
     0},
    {{"\"showId\"", 10, '"', "m->tip_oddaje_id", 373,
      "[OPOZORILO] %s@%s:373 RTV_JSON: napaka pri: m->tip_oddaje_id\n",
      "[HROSC] %s@%s:373 RTV_JSON: m->tip_oddaje_id => %u\n"},
     nullptr,
     nullptr,
     &meta_oddaja::tip_oddaje_id,
     0},
    {{"\"genre\"", 9, ']', "m->zanri", 374, "[OPOZORILO] %s@%s:374 RTV_JSON: napaka pri: m->zanri\n",
      "[HROSC] %s@%s:374 RTV_JSON: m->zanri => %s\n"},
     &meta_oddaja::zanri,
     &meta_oddaja::zanri_sizeof,
     nullptr,
     KORAK_ZANRI},
    {{"\"description\"", 15, '"', "m->opis", 376, "[OPOZORILO] %s@%s:376 RTV_JSON: napaka pri: m->opis\n",
      "[HROSC] %s@%s:376 RTV_JSON: m->opis => %s\n"},
     &meta_oddaja::opis,
     &meta_oddaja::opis_sizeof,
     nullptr,
     0},
    {{"\"showDescription\"", 19, '"', "m->opis", 378,
      "[OPOZORILO] %s@%s:378 RTV_JSON: napaka pri: m->opis\n",
      "[HROSC] %s@%s:378 RTV_JSON: m->opis => %s\n"},
     &meta_oddaja::opis,
     &meta_oddaja::opis_sizeof,
     nullptr,
     KORAK_CE_PRAZNO},
    {{"\"duration\"", 12, '"', "m->dolzina", 379, "[OPOZORILO] %s@%s:379 RTV_JSON: napaka pri: m->dolzina\n",
      "[HROSC] %s@%s:379 RTV_JSON: m->dolzina => %u\n"},
     nullptr,
     nullptr,
     &meta_oddaja::dolzina,
     0},
    {{"\"jwt\"", 7, '"', "m->jwt", 380, "[OPOZORILO] %s@%s:380 RTV_JSON: napaka pri: m->jwt\n",
      "[HROSC] %s@%s:380 RTV_JSON: m->jwt => %s\n"},
     &meta_oddaja::jwt,
     &meta_oddaja::jwt_sizeof,
     nullptr,
     KORAK_JWT},
    {{"\"showName\"", 12, '"', "m->tip_oddaje_ime", 383,
      "[OPOZORILO] %s@%s:383 RTV_JSON: napaka pri: m->tip_oddaje_ime\n",
      "[HROSC] %s@%s:383 RTV_JSON: m->tip_oddaje_ime => %s\n"},
     &meta_oddaja::tip_oddaje_ime,
     &meta_oddaja::tip_oddaje_ime_sizeof,
     nullptr,
     0},
    {{"\"source\"", 10, '"', "m->program", 384, "[OPOZORILO] %s@%s:384 RTV_JSON: napaka pri: m->program\n",
      "[HROSC] %s@%s:384 RTV_JSON: m->program => %s\n"},
     &meta_oddaja::program,
     &meta_oddaja::program_sizeof,
     nullptr,
     0},
    {{"\"publishDate\"", 15, '"', "m->objavljeno", 385,
      "[OPOZORILO] %s@%s:385 RTV_JSON: napaka pri: m->objavljeno\n",
      "[HROSC] %s@%s:385 RTV_JSON: m->objavljeno => %s\n"},
     &meta_oddaja::objavljeno,
     &meta_oddaja::objavljeno_sizeof,
     nullptr,
     0},
    {{"\"mediaType\"", 13, '"', "m->slicica", 387,
      "[OPOZORILO] %s@%s:387 RTV_JSON: napaka pri: m->slicica\n",
      "[HROSC] %s@%s:387 RTV_JSON: m->slicica => %s\n"},
     &meta_oddaja::slicica,
     &meta_oddaja::slicica_sizeof,
     nullptr,
     KORAK_TIP},
    {{"\"orig\"", 8, '"', "m->slicica", 400, "[OPOZORILO] %s@%s:400 RTV_JSON: napaka pri: m->slicica\n",
      "[HROSC] %s@%s:400 RTV_JSON: m->slicica => %s\n"},
     &meta_oddaja::slicica,
     &meta_oddaja::slicica_sizeof,
     nullptr,
     KORAK_HTTP},
    {{"\"broadcastDate\"", 17, '"', "m->predvajano", 401,
      "[OPOZORILO] %s@%s:401 RTV_JSON: napaka pri: m->predvajano\n",
      "[HROSC] %s@%s:401 RTV_JSON: m->predvajano => %s\n"},
     &meta_oddaja::predvajano,
     &meta_oddaja::predvajano_sizeof,
     nullptr,
     0},
    {{"\"file\"", 8, '"', "m->podnapisi_url", 403,
      "[OPOZORILO] %s@%s:403 RTV_JSON: napaka pri: m->podnapisi_url\n",
      "[HROSC] %s@%s:403 RTV_JSON: m->podnapisi_url => %s\n"},
     &meta_oddaja::podnapisi_url,
     &meta_oddaja::podnapisi_url_sizeof,
     nullptr,
     KORAK_IZPRAZNI | KORAK_HTTP},
};

// The recording address in the media response: "http", then "https" inside
// addaptiveMedia, then both anywhere; the first row that leaves an address
// ends the search. The restricted "https" search goes on with the depth
// that the restricted "http" search left in the scan state.
constexpr meta_vrstica posnetek[] = {
    {{"\"http\"", 8, '"', "m->posnetek_url", 426,
      "[OPOZORILO] %s@%s:426 RTV_JSON: napaka pri: m->posnetek_url\n",
      "[HROSC] %s@%s:426 RTV_JSON: m->posnetek_url => %s\n"},
     &meta_oddaja::posnetek_url,
     &meta_oddaja::posnetek_url_sizeof,
     nullptr,
     KORAK_IZPRAZNI | KORAK_V_OBJEKTU},
    {{"\"https\"", 9, '"', "m->posnetek_url", 430,
      "[OPOZORILO] %s@%s:430 RTV_JSON: napaka pri: m->posnetek_url\n",
      "[HROSC] %s@%s:430 RTV_JSON: m->posnetek_url => %s\n"},
     &meta_oddaja::posnetek_url,
     &meta_oddaja::posnetek_url_sizeof,
     nullptr,
     KORAK_CE_PRAZNO | KORAK_V_OBJEKTU | KORAK_HTTP},
    {{"\"http\"", 8, '"', "m->posnetek_url", 435,
      "[OPOZORILO] %s@%s:435 RTV_JSON: napaka pri: m->posnetek_url\n",
      "[HROSC] %s@%s:435 RTV_JSON: m->posnetek_url => %s\n"},
     &meta_oddaja::posnetek_url,
     &meta_oddaja::posnetek_url_sizeof,
     nullptr,
     KORAK_CE_PRAZNO},
    {{"\"https\"", 9, '"', "m->posnetek_url", 438,
      "[OPOZORILO] %s@%s:438 RTV_JSON: napaka pri: m->posnetek_url\n",
      "[HROSC] %s@%s:438 RTV_JSON: m->posnetek_url => %s\n"},
     &meta_oddaja::posnetek_url,
     &meta_oddaja::posnetek_url_sizeof,
     nullptr,
     KORAK_CE_PRAZNO | KORAK_HTTP},
};

// A row has exactly one target, its messages fit it, and the steps that work
// on a text belong to a text target.
constexpr bool vrstica_ok(const meta_vrstica &r) {
  const bool stevilo = r.stevilo != nullptr;
  if (stevilo == (r.besedilo != nullptr)) return false;
  if ((r.besedilo != nullptr) != (r.besedilo_sizeof != nullptr)) return false;
  if (stevilo && (r.koraki & KORAKI_BESEDILA) != 0) return false;
  return rtv_json_vrstica_ok(r.vrstica, stevilo);
}

// The index of the first row that is not consistent, or -1.
constexpr int prva_napacna(std::span<const meta_vrstica> t) {
  for (size_t i = 0; i < t.size(); i++) {
    if (!vrstica_ok(t[i])) return static_cast<int>(i);
  }
  return -1;
}
static_assert(prva_napacna(metapodatki) == -1);
static_assert(prva_napacna(posnetek) == -1);

// Recording type from the first character of the media type text; letter
// case counts, and everything else is unknown.
constexpr struct {
  char prvi;
  rtv_tip_posnetka tip;
} tipi[] = {
    {'v', RTV_VIDEO_TIP},
    {'a', RTV_AUDIO_TIP},
};

rtv_tip_posnetka tip_posnetka(const char *media_type) {
  for (const auto &t : tipi) {
    if (media_type[0] == t.prvi) return t.tip;
  }
  return RTV_NEPOZNAN_TIP;
}

void po_vrstici(meta_oddaja *m, unsigned koraki, char *text) {
  if (koraki & KORAK_ZANRI) besedilo_brez_prvega(text);
  if ((koraki & KORAK_JWT) && strlen(text) != JWT_DOLZINA)
    diag(DIAG_OPOZORILO, 382, "[OPOZORILO] %s@%s:382 Shranil nepričakovano dolg JWT! Je vdor?\n", PROC,
         SOURCE_NAME);
  if (koraki & KORAK_TIP) m->tip_posnetka = tip_posnetka(text);
  if (koraki & KORAK_HTTP) https_v_http(text);
}

// Applies the rows in order. 0, or -1 when memory for a value ran out (the
// scanner has said so).
int izvedi(meta_oddaja *m, char *odg, uint64_t n, std::span<const meta_vrstica> rows, rtv_json_stanje *s) {
  for (const meta_vrstica &row : rows) {
    char **text = row.besedilo != nullptr ? &(m->*row.besedilo) : nullptr;
    if ((row.koraki & KORAK_CE_PRAZNO) && (*text)[0] != '\0') continue;
    if (row.koraki & KORAK_IZPRAZNI) (*text)[0] = '\0';
    const rtv_json_cilj cilj = text != nullptr ? rtv_json_cilj{text, &(m->*row.besedilo_sizeof), nullptr}
                                               : rtv_json_cilj{nullptr, nullptr, &(m->*row.stevilo)};
    const int izid = (row.koraki & KORAK_V_OBJEKTU)
                         ? RTV_JSON_v_objektu(PROC, odg, n, row.vrstica, cilj, s, PREDVAJANJE)
                         : RTV_JSON(PROC, odg, n, row.vrstica, cilj, s);
    if (izid == RTV_JSON_POMNILNIK) return -1;
    po_vrstici(m, row.koraki, text != nullptr ? *text : nullptr);
  }
  return 0;
}

// The addresses that depend on the show ID alone.
void naslova_oddaje(meta_oddaja *m) {
  snprintf(m->get_meta_url, sizeof(m->get_meta_url), "http://%s/ava/getRecordingDrm/%u?client_id=%s",
           SNEMKO_API_HOST, m->id, SNEMKO_CLIENT_ID);
  snprintf(m->predvajalnik_url, sizeof(m->predvajalnik_url), "http://%s/arhiv/v/%u", SNEMKO_WEB_HOST, m->id);
}

// Whether the response became a text; when the stream could not get the
// memory for it, false after its message.
bool je_besedilo(const char *odg) {
  if (odg != nullptr) return true;
  diag(DIAG_NAPAKA, 409, "[NAPAKA] %s@%s:409 Ni pomnilnika za odgovor API strežnika.\n", PROC, SOURCE_NAME);
  return false;
}

// The result of a failed request. A status line without a number gives 0,
// which would read as success.
int neuspeh(int32_t result) { return result == 0 ? -1 : result; }

}  // namespace

int rtv_meta_metapodatki(meta_oddaja *m, char *odg, uint64_t n, rtv_json_stanje *s) {
  return izvedi(m, odg, n, metapodatki, s);
}

int rtv_meta_posnetek(meta_oddaja *m, char *odg, uint64_t n, rtv_json_stanje *s) {
  return izvedi(m, odg, n, posnetek, s);
}

int rtv_meta_izpolni(meta_oddaja *m, uint32_t ponovi) {
  int returnstatus = -1;
  odziv o = {};            // one stream for both responses, the second over the first
  char *odg = nullptr;     // the last response as a text
  uint64_t n = 0;          // the length of the response text in odg
  rtv_json_stanje s = {};  // the depth starts at 0
  int32_t http_rezultat = 0;

  naslova_oddaje(m);
  if (odziv_odpri(&o) != 0) {
    diag(DIAG_NAPAKA, 365, "[NAPAKA] %s@%s:365 Ni uspelo odpreti toka za odgovor API strežnika.\n", PROC,
         SOURCE_NAME);
    goto rtv_meta_izpolni_returncleanly;
  }
  o.ponovi = ponovi;

  http_rezultat = odziv_beri(&o, m->get_meta_url, &odg, &n);
  if (!http_uspeh(http_rezultat)) {
    diag(DIAG_NAPAKA, 367, "[NAPAKA] %s@%s:367 API zahteva je spodletela s kodo %d\n", PROC, SOURCE_NAME,
         http_rezultat);
    returnstatus = neuspeh(http_rezultat);
    goto rtv_meta_izpolni_returncleanly;
  }
  if (!je_besedilo(odg)) goto rtv_meta_izpolni_returncleanly;
  if (rtv_meta_metapodatki(m, odg, n, &s) != 0) goto rtv_meta_izpolni_returncleanly;

  snprintf(m->get_media_url, sizeof(m->get_media_url), "http://%s/ava/getMedia/%u/?client_id=%s&jwt=%s",
           SNEMKO_API_HOST, m->id, SNEMKO_CLIENT_ID, m->jwt);
  http_rezultat = odziv_beri(&o, m->get_media_url, &odg, &n);
  if (!http_uspeh(http_rezultat)) {
    diag(DIAG_NAPAKA, 412, "[NAPAKA] %s@%s:412 Zahteva za ključ videa iz API strežnika je spodletela\n",
         PROC, SOURCE_NAME);
    returnstatus = neuspeh(http_rezultat);
    goto rtv_meta_izpolni_returncleanly;
  }
  if (!je_besedilo(odg)) goto rtv_meta_izpolni_returncleanly;
  if (rtv_meta_posnetek(m, odg, n, &s) != 0) goto rtv_meta_izpolni_returncleanly;

  returnstatus = 0;
rtv_meta_izpolni_returncleanly:
  odziv_zapri(&o);
  odg = nullptr;
  return returnstatus;
}
