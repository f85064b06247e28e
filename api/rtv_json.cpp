// The key scanner: one value out of a JSON text by one key-table row.
#include "api/rtv_json.h"

#include <cstdlib>
#include <cstring>

#include "api/records.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

bool key_at(const char *odg, uint64_t n, uint64_t i, std::string_view key) {
  return n - i >= key.size() && memcmp(odg + i, key.data(), key.size()) == 0;
}

// Takes the value behind the key matched at s->RTV_JSON_i: up to the row's
// end character, stored as a text or read as a number into cilj, and
// traced. A missing end character is warned about.
int take_value(const char *proc, char *odg, uint64_t n, const rtv_json_vrstica &row, rtv_json_cilj cilj,
               rtv_json_stanje *s) {
  const uint64_t start = s->RTV_JSON_i + row.zamik;
  // The search for the end character stops at the first zero byte, so it
  // never passes the one that ends the text.
  s->RTV_JSON_cp = start <= n ? strchr(odg + start, row.konec) : nullptr;
  if (s->RTV_JSON_cp == nullptr) {
    diag(DIAG_OPOZORILO, row.vrstica, row.opozorilo, proc, SOURCE_NAME);
    return RTV_JSON_NI_KONCA;
  }

  if (cilj.besedilo == nullptr) {
    // A number the API left unquoted ("duration":3600) starts right after
    // the colon, one character before the usual value start.
    const uint64_t colon = s->RTV_JSON_i + row.kljuc.size();
    const char *from = odg + start;
    if (colon + 1 < n && odg[colon] == ':') {
      const char za = odg[colon + 1];
      if ((za >= '0' && za <= '9') || za == '+' || za == '-') from = odg + colon + 1;
    }
    *cilj.stevilo = static_cast<uint32_t>(strtoul(from, nullptr, 10));
    diag(DIAG_HROSC, row.vrstica, row.sled, proc, SOURCE_NAME, *cilj.stevilo);
    return RTV_JSON_SHRANJENO;
  }

  s->RTV_JSON_c = *s->RTV_JSON_cp;
  *s->RTV_JSON_cp = '\0';
  const int stored = besedilo_shrani(cilj.besedilo, cilj.besedilo_sizeof, odg + start,
                                     static_cast<size_t>(s->RTV_JSON_cp - (odg + start)));
  *s->RTV_JSON_cp = s->RTV_JSON_c;
  if (stored != 0) {
    diag(DIAG_NAPAKA, 948, "[NAPAKA] %s@%s:948 RTV_JSON: ni pomnilnika za vrednost\n", proc, SOURCE_NAME);
    return RTV_JSON_POMNILNIK;
  }
  diag(DIAG_HROSC, row.vrstica, row.sled, proc, SOURCE_NAME, *cilj.besedilo);
  return RTV_JSON_SHRANJENO;
}

}  // namespace

int RTV_JSON(const char *proc, char *odg, uint64_t n, const rtv_json_vrstica &row, rtv_json_cilj cilj,
             rtv_json_stanje *s) {
  for (s->RTV_JSON_i = 0; s->RTV_JSON_i < n; s->RTV_JSON_i++) {
    if (key_at(odg, n, s->RTV_JSON_i, row.kljuc)) return take_value(proc, odg, n, row, cilj, s);
  }
  return RTV_JSON_NI_KLJUCA;
}

int RTV_JSON_v_objektu(const char *proc, char *odg, uint64_t n, const rtv_json_vrstica &row,
                       rtv_json_cilj cilj, rtv_json_stanje *s, std::string_view objekt) {
  // The name stands objekt.size() + 2 characters before its "{": the
  // closing quote and the colon lie between them.
  const uint64_t before = objekt.size() + 2;
  for (s->RTV_JSON_i = 0; s->RTV_JSON_i < n; s->RTV_JSON_i++) {
    const uint64_t i = s->RTV_JSON_i;
    if (odg[i] == '}' && s->RTV_JSON_globina > 0) s->RTV_JSON_globina--;
    if (odg[i] == '{' && i >= before && memcmp(odg + i - before, objekt.data(), objekt.size()) == 0)
      s->RTV_JSON_globina++;
    if (s->RTV_JSON_globina > 0 && key_at(odg, n, i, row.kljuc))
      return take_value(proc, odg, n, row, cilj, s);
  }
  return RTV_JSON_NI_KLJUCA;
}
