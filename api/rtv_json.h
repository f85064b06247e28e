// RTV_JSON: the key scanner that takes values out of API responses. There
// is no JSON parser: a row names a quoted key, and the value is taken
// from a fixed distance behind the key's first occurrence up to an end
// character. The API writes compact JSON ("key":"value"), so the value starts
// two characters behind the quoted key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Scan state, held by the calling procedure.
struct rtv_json_stanje {
  uint64_t RTV_JSON_i;        // current position in the text
  char *RTV_JSON_cp;          // where the end character was found
  char RTV_JSON_c;            // the end character, saved while the text is cut there
  uint64_t RTV_JSON_globina;  // depth inside the enclosing object (restricted form)
};

// Where a row's value goes: a growable text (besedilo and its capacity) or,
// when besedilo is null, an unsigned 32-bit number.
struct rtv_json_cilj {
  char **besedilo;
  uint64_t *besedilo_sizeof;
  uint32_t *stevilo;
};

// One key to take a value for. The two messages are kept as whole literal format
// strings (the procedure's name and "snemko" go into their two "%s");
// rtv_json_vrstica_ok checks at compile time that they carry the row's name
// and line number.
struct rtv_json_vrstica {
  std::string_view kljuc;  // the key with both its quotes, compared byte for byte
  uint64_t zamik;          // value offset from the start of the match
  char konec;              // end character: '"' for texts and numbers, ']' for a list
  std::string_view ime;    // the target as the messages spell it
  unsigned vrstica;        // the fixed line number of both messages
  const char *opozorilo;   // "[OPOZORILO] %s@%s:LINE RTV_JSON: napaka pri: NAME\n"
  const char *sled;        // "[HROSC] %s@%s:LINE RTV_JSON: NAME => %s\n" (%u for numbers)
};

// Results of RTV_JSON.
enum rtv_json_izid : int {
  RTV_JSON_SHRANJENO = 0, /* 0: the value was stored (and traced) */
  RTV_JSON_NI_KLJUCA = 1, /* 1: the key does not occur (where it may) */
  RTV_JSON_NI_KONCA = 2,  /* 2: no end character behind the key; warned */
  RTV_JSON_POMNILNIK = 3, /* 3: no memory for the value; error printed */
};

// The plain form: the first occurrence of the row's key anywhere in the n
// bytes of odg (which end in a zero byte). proc is the calling procedure's
// name for the messages. odg is cut for a moment and is unchanged afterwards.
int RTV_JSON(const char *proc, char *odg, uint64_t n, const rtv_json_vrstica &row, rtv_json_cilj cilj,
             rtv_json_stanje *s);

// The restricted form: the key counts only while s->RTV_JSON_globina is above
// 0. The depth rises at a "{" whose object name (objekt) begins objekt.size()
// + 2 characters before it, and falls at every "}" while above 0. The depth
// is the caller's and carries over from one call to the next.
int RTV_JSON_v_objektu(const char *proc, char *odg, uint64_t n, const rtv_json_vrstica &row,
                       rtv_json_cilj cilj, rtv_json_stanje *s, std::string_view objekt);

namespace rtv_json_detail {
constexpr bool skip(std::string_view &s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}
constexpr bool skip_number(std::string_view &s, unsigned n) {
  char digits[10] = {};
  int len = 0;
  do digits[len++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  for (int i = len - 1; i >= 0; i--) {
    if (s.empty() || s.front() != digits[i]) return false;
    s.remove_prefix(1);
  }
  return true;
}
}  // namespace rtv_json_detail

// A row is consistent: the key is quoted, the offset is its length plus 2,
// and both messages carry the row's line number and name.
constexpr bool rtv_json_vrstica_ok(const rtv_json_vrstica &r, bool number) {
  using namespace rtv_json_detail;
  if (r.kljuc.size() < 3 || r.kljuc.front() != '"' || r.kljuc.back() != '"') return false;
  if (r.zamik != r.kljuc.size() + 2) return false;
  std::string_view w = r.opozorilo, t = r.sled;
  return skip(w, "[OPOZORILO] %s@%s:") && skip_number(w, r.vrstica) && skip(w, " RTV_JSON: napaka pri: ") &&
         skip(w, r.ime) && w == "\n" && skip(t, "[HROSC] %s@%s:") && skip_number(t, r.vrstica) &&
         skip(t, " RTV_JSON: ") && skip(t, r.ime) && t == (number ? " => %u\n" : " => %s\n");
}
