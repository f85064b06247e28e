// What every fuzz target shares: its input as the program's readers get
// their texts, and its lines kept off standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/diag.h"

// One input's messages go into a job's record that is thrown away with
// it: every message is still formatted (with the input's bytes in it), and
// standard error stays free for the sanitizers' and the fuzzer's reports.
inline void fuzz_tiho_zacni(diag_zapisnik *z) { diag_zapisnik_odpri(z); }
inline void fuzz_tiho_koncaj(diag_zapisnik *z) { diag_zapisnik_zavrzi(z); }

// The n bytes at data in a buffer of their own with a zero byte behind
// them, as a response or a file read into memory is handed on: exactly n + 1
// bytes, so that a read past the zero byte is caught. Null without memory.
inline char *fuzz_besedilo(const uint8_t *data, size_t n) {
  char *b = static_cast<char *>(malloc(n + 1));
  if (b == nullptr) return nullptr;
  if (n > 0) memcpy(b, data, n);
  b[n] = '\0';
  return b;
}

// A property of the reader that its input broke: the fuzzer takes the
// abort for a crash and keeps the input.
inline void fuzz_zahtevaj(bool drzi) {
  if (!drzi) abort();
}
