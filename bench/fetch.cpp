// Fetches one address into one file with http_get, the way a show output
// does: a file opened for writing, one call, the file closed. Exit status 0
// when the result lies from 200 to 299 and the file was written out.
#include <cstdint>
#include <cstdio>

#include "transport/http.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: snemko_fetch http://host:port/path FILE\n");
    return 2;
  }
  FILE *out = fopen(argv[2], "wb");
  if (out == nullptr) {
    perror(argv[2]);
    return 1;
  }
  const int32_t result = http_get(argv[1], out);
  const bool written = fclose(out) == 0;
  out = nullptr;
  return http_uspeh(result) && written ? 0 : 1;
}
