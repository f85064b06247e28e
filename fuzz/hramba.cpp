// Retention's readers of the recording's own files: the due front of a
// playlist (hramba_kosov_rez) and the front of an HLS playlist cut off
// (hramba_kosov_hls_rez). The input's first byte picks which, whether the
// text is the whole file and the bound of a pass, the second the newest
// chunk that may go (255: any), the rest is the file's front. A cut falls
// after a line feed, takes at most the pass's chunks, each named as the
// recording names them, due and not the file's last line; a cut HLS
// playlist made of the new header and what stays loses nothing more when
// cut again, and gets the same header.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "live/hramba_kosov.h"
#include "live/obdrzani.h"

namespace {

// The seeds' times are small: a chunk below 150 is due.
constexpr int64_t MEJA = 150;

void seznam(std::string_view t, bool vse, uint32_t najvec, int64_t do_, const obdrzani *k) {
  hramba_rez r;
  if (!hramba_kosov_rez(t, vse, k, MEJA, najvec, do_, &r)) return;
  fuzz_zahtevaj(r.glava > 0 && r.glava <= r.od && r.od <= t.size() && t[r.od - 1] == '\n' &&
                r.kosov <= najvec);
  std::string_view odrezano = t.substr(r.glava, r.od - r.glava);
  uint32_t vrstic = 0;
  for (size_t lf = odrezano.find('\n'); lf != std::string_view::npos; lf = odrezano.find('\n')) {
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    fuzz_zahtevaj(obdrzani_ime_razcleni(k, odrezano.data(), lf, &stevilka, &cas) && stevilka <= do_ &&
                  static_cast<int64_t>(cas) < MEJA);
    odrezano.remove_prefix(lf + 1);
    vrstic++;
  }
  fuzz_zahtevaj(vrstic == r.kosov && (r.kosov == 0 || static_cast<int64_t>(r.zadnji) <= do_));
  if (vse && r.kosov > 0) fuzz_zahtevaj(r.od < t.size());
}

void hls(std::string_view t, int64_t do_, const obdrzani *k) {
  hramba_hls_rez r;
  if (!hramba_kosov_hls_rez(t, k, do_, &r)) return;
  fuzz_zahtevaj(r.glava_n < sizeof(r.glava) && r.od <= t.size() && r.od > 0 && t[r.od - 1] == '\n');
  const std::string znova = std::string(r.glava, r.glava_n) + std::string(t.substr(r.od));
  hramba_hls_rez r2;
  fuzz_zahtevaj(hramba_kosov_hls_rez(znova, k, do_, &r2) && r2.kosov == 0 && r2.od == r.glava_n &&
                std::string_view(r2.glava, r2.glava_n) == std::string_view(r.glava, r.glava_n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  diag_zapisnik z;
  fuzz_tiho_zacni(&z);
  const std::string_view t(reinterpret_cast<const char *>(data + 2), size - 2);
  const int64_t do_ = data[1] == 255 ? INT64_MAX : data[1];
  obdrzani k;
  obdrzani_zacni(&k, ".ts");
  if (data[0] % 2 == 0) seznam(t, (data[0] / 2) % 2 == 1, data[0] / 4, do_, &k);
  else hls(t, do_, &k);
  obdrzani_koncaj(&k);
  fuzz_tiho_koncaj(&z);
  return 0;
}
