#include "cli/obnova.h"

#include "api/kazalo.h"
#include "api/odziv.h"
#include "cli/kos.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// The numbers of the record that stay those of the first resolution when
// the stream is resolved again: the summary tells the recording from its
// start, and the counts go on.
struct prva_razresitev {
  uint32_t sedanjost, prvi, dolzina, diskrepanca, preteklost, prihodnost;
  uint32_t prenesenih_kosov_preteklost, prenesenih_kosov_prihodnost;
};

void prva_shrani(const rtv_zivo_meta *z, prva_razresitev *r) {
  *r = {z->sedanjost, z->prvi, z->dolzina, z->diskrepanca, z->preteklost, z->prihodnost,
        z->prenesenih_kosov_preteklost, z->prenesenih_kosov_prihodnost};
}

void prva_povrni(const prva_razresitev *r, rtv_zivo_meta *z) {
  z->sedanjost = r->sedanjost;
  z->prvi = r->prvi;
  z->dolzina = r->dolzina;
  z->diskrepanca = r->diskrepanca;
  z->preteklost = r->preteklost;
  z->prihodnost = r->prihodnost;
  z->prenesenih_kosov_preteklost = r->prenesenih_kosov_preteklost;
  z->prenesenih_kosov_prihodnost = r->prenesenih_kosov_prihodnost;
}

// Whether an answer to a future chunk calls for resolving the stream again:
// 403 or 410 (its address no longer works), or a passing failure that its
// tries in a row did not get past.
bool razresi_znova_ob(int32_t odziv) { return odziv == 403 || odziv == 410 || odziv_minljiv(odziv); }

// The three addresses start empty, as in a new record, so that the
// resolution fills them as it did the first time. 0, or -1 (no memory).
int naslovi_izprazni(rtv_zivo_meta *z) {
  if (besedilo_shrani(&z->seznam_predvajanja_url, &z->seznam_predvajanja_url_sizeof, "", 0) != 0 ||
      besedilo_shrani(&z->kazalo_url, &z->kazalo_url_sizeof, "", 0) != 0 ||
      besedilo_shrani(&z->kos_format, &z->kos_format_sizeof, "", 0) != 0)
    return -1;
  return 0;
}

// The stream resolved again with the same requests as at the start, keeping
// the first resolution's numbers and taking the new addresses; the chunk
// gets its tries afresh. 0, or 1 when the resolution failed.
int razresi_znova(snemanje *s, int32_t odziv) {
  prva_razresitev prva;
  diag(DIAG_INFO, 847, "[INFO] %s@%s:847 kos %u: odziv %d, pretok razrešujem znova.\n", PROC,
       SOURCE_NAME, s->prihodnji, odziv);
  prva_shrani(s->z, &prva);
  const uint16_t status = naslovi_izprazni(s->z) == 0 ? snemanje_razresi(s) : snemanje_ni_toka();
  prva_povrni(&prva, s->z);
  ponavljanje_zacni(&s->p, s->prihodnji, true);
  return status != 0 ? snemanje_kos_neuspel(odziv) : 0;
}

// The chunk answered 404 again: once it has been missing for longer than
// three chunk lengths the chunk playlist is read again (at most once per
// three chunk lengths). When the stream has ended without it, the loop ends
// as at its budget; when it is older than every chunk listed (it expired
// while the chunks could not be had), the chunks lost are named and the
// loop goes on from the oldest listed. Whether either happened; otherwise
// the wait for the chunk goes on.
bool manjka(snemanje *s) {
  ponavljanje *p = &s->p;
  // A 404 breaks a run of failed tries.
  p->zapored = 0;
  p->cakaj = 1;
  // The monotonic clock: a wall clock set back or forward mid-recording does
  // not make a chunk look missing for longer or shorter.
  const int64_t zdaj = static_cast<int64_t>(monotonic_now().tv_sec);
  const int64_t tri = 3 * static_cast<int64_t>(snemanje_dolzina(s));
  if (p->manjka_od < 0) p->manjka_od = zdaj;
  if (zdaj - p->manjka_od <= tri || (p->kazalo_ob >= 0 && zdaj - p->kazalo_ob < tri)) return false;
  p->kazalo_ob = zdaj;
  const uint32_t i = s->prihodnji;
  rtv_kazalo k;
  if (rtv_kazalo_beri(s->z, i, &k) != KAZALO_OK) return false;
  if (k.konec && !k.navede_kos) {
    diag(DIAG_INFO, 848, "[INFO] %s@%s:848 pretok je končan: kazalo ne navaja kosa %u.\n", PROC,
         SOURCE_NAME, i);
    s->koncan = true;
    return true;
  }
  if (k.kosov == 0 || i >= k.najstarejsi) return false;
  diag(DIAG_OPOZORILO, 845, "[OPOZORILO] %s@%s:845 kosi %u do %u so potekli, nadaljujem s kosom %u.\n",
       PROC, SOURCE_NAME, i, k.najstarejsi - 1, k.najstarejsi);
  // The next attempt is for another chunk, so its tries begin afresh.
  s->prihodnji = k.najstarejsi;
  return true;
}

}  // namespace

int obnova(snemanje *s, int32_t odziv) {
  if (s->ponovi == 0) return OBNOVA_NIC;
  // The result is judged as a 16-bit number, as the status it becomes.
  if (static_cast<uint16_t>(odziv) == 404) return manjka(s) ? 0 : OBNOVA_NIC;
  if (!s->p.razresen && razresi_znova_ob(odziv)) return razresi_znova(s, odziv);
  return OBNOVA_NIC;
}
