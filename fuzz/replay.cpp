// A fuzz target's inputs run once each, without libFuzzer: every file named
// on the command line, and every file in a directory named there, in the
// order of their names. The seed corpus is run so in every build of the
// tests, and a crash input found by a longer run can be replayed with any
// compiler. Exit status 0 when every input ran; a fault aborts.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The file's bytes, or false when it cannot be read.
bool preberi(const std::string &pot, std::vector<uint8_t> *bajti) {
  FILE *f = fopen(pot.c_str(), "rb");
  if (f == nullptr) return false;
  bajti->clear();
  uint8_t buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;) bajti->insert(bajti->end(), buf, buf + n);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// The files to run for one argument: the directory's entries, sorted, or
// the argument itself.
std::vector<std::string> vhodi(const char *arg) {
  std::vector<std::string> poti;
  DIR *d = opendir(arg);
  if (d == nullptr) return {arg};
  for (const dirent *e; (e = readdir(d)) != nullptr;) {
    if (e->d_name[0] != '.') poti.push_back(std::string(arg) + "/" + e->d_name);
  }
  closedir(d);
  std::sort(poti.begin(), poti.end());
  return poti;
}

}  // namespace

int main(int argc, char **argv) {
  size_t pognanih = 0;
  for (int i = 1; i < argc; i++) {
    for (const std::string &pot : vhodi(argv[i])) {
      std::vector<uint8_t> bajti;
      if (!preberi(pot, &bajti)) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], pot.c_str());
        return 1;
      }
      // An empty vector's data may be null; the fuzzer never hands a null.
      const uint8_t prazno = 0;
      LLVMFuzzerTestOneInput(bajti.empty() ? &prazno : bajti.data(), bajti.size());
      pognanih++;
    }
  }
  printf("%zu inputs ran\n", pognanih);
  return pognanih > 0 ? 0 : 1;
}
