// The command line's options (opcije_preberi): the input cut at its zero
// bytes into the arguments after the program's name. Whatever it reads is
// within the options' bounds, and the mode's index within the arguments.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/opcije.h"
#include "fuzz.h"

namespace {
constexpr size_t NAJVEC_ARGUMENTOV = 64;
char IME[] = "snemko";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  char *besedilo = fuzz_besedilo(data, size);
  if (besedilo != nullptr) {
    std::vector<char *> argv = {IME};
    for (size_t at = 0; at < size && argv.size() <= NAJVEC_ARGUMENTOV;) {
      argv.push_back(besedilo + at);
      at += strlen(besedilo + at) + 1;
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    opcije o = {};
    int prvi = -1;
    const int r = opcije_preberi(argc, argv.data(), &o, &prvi);
    fuzz_zahtevaj(r == 0 || r == 2);
    if (r == 0) {
      fuzz_zahtevaj(prvi >= 1 && prvi <= argc);
      fuzz_zahtevaj(o.ponovi <= 1000 && o.poslov <= 16);
      fuzz_zahtevaj(o.metrike == nullptr || o.metrike[0] != '\0');
    }
  }
  free(besedilo);
  fuzz_tiho_koncaj(&z);
  return 0;
}
