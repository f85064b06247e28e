// Recovery of the future loop under --retry: a new resolution, an outage
// outlasted step by step, the chunk playlist read again for a chunk out of
// reach (the stream's end, chunks expired, a hole).
#include "live/obnova.h"

#include <cstring>
#include <utility>

#include "api/kazalo.h"
#include "api/odziv.h"
#include "api/zivo.h"
#include "live/poskus.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// The record's three addresses, each a text and its capacity: what a new
// resolution changes of a recording.
struct naslov {
  char *rtv_zivo_meta::*besedilo;
  uint64_t rtv_zivo_meta::*besedilo_sizeof;
};

constexpr naslov naslovi[] = {
    {&rtv_zivo_meta::seznam_predvajanja_url, &rtv_zivo_meta::seznam_predvajanja_url_sizeof},
    {&rtv_zivo_meta::kazalo_url, &rtv_zivo_meta::kazalo_url_sizeof},
    {&rtv_zivo_meta::kos_format, &rtv_zivo_meta::kos_format_sizeof},
};

// The stream resolved into a fresh live record of the same channel, with
// the same requests and tries as at the start; on success its addresses
// change places with the recording's, whose numbers stay those of the first
// resolution (the summary tells the recording from its start, and the
// counts go on). A resolution that fails leaves the recording's record as
// it was. Whether it succeeded (a failure is reported).
bool razresi_v_nov(snemanje *s) {
  bool uspel = false;
  rtv_zivo_meta *nov = rtv_zivo_meta_alloc();
  if (nov == nullptr) goto razresi_v_nov_konec;
  memcpy(nov->program, s->z->program, sizeof(nov->program));
  if (rtv_zivo_izpolni(nov, s->ponovi) != ZIVO_OK) goto razresi_v_nov_konec;
  for (const naslov &n : naslovi) {
    std::swap(s->z->*n.besedilo, nov->*n.besedilo);
    std::swap(s->z->*n.besedilo_sizeof, nov->*n.besedilo_sizeof);
  }
  s->metrike.razresitev++;
  snemanje_koncnica(s);
  uspel = true;

razresi_v_nov_konec:
  if (!uspel) porocilo_ni_toka();
  rtv_zivo_meta_free(nov);
  return uspel;
}

int64_t sekunda_zdaj() { return static_cast<int64_t>(monotonic_now().tv_sec); }

// Three chunk lengths, in seconds.
int64_t tri_dolzine(const snemanje *s) { return 3 * static_cast<int64_t>(snemanje_dolzina(s)); }

// The stream resolved again (razresi_v_nov). Whether it succeeded; the chunk's tries note it (sveze: a 403 or 410 now ends the
// recording), and so does the record (the time of the last one).
bool razresi_znova(snemanje *s, int32_t odziv) {
  diag(DIAG_INFO, 847, "[INFO] %s@%s:847 kos %u: odziv %d, pretok razrešujem znova.\n", PROC,
       SOURCE_NAME, s->prihodnji, odziv);
  const bool uspel = razresi_v_nov(s);
  s->izpad.razresen_ob = sekunda_zdaj();
  s->p.razresen = true;
  s->p.sveze = uspel;
  return uspel;
}

// Chunks od to do_ lost: named by the caller's warning, counted for the
// lines before the summary.
void izgubljeni(snemanje *s, uint32_t od, uint32_t do_) {
  if (snemanje_izgube_dodaj(s, od, do_) != 0)
    diag(DIAG_NAPAKA, 978, "[NAPAKA] %s@%s:978 ni dovolj pomnilnika za seznam izgubljenih kosov.\n", PROC,
         SOURCE_NAME);
}

// What the chunk playlist k, just read, says of the chunk under way, whose
// tries have run for longer than three chunk lengths: the stream has ended
// without it (the loop ends as at its budget), the chunk has expired (the
// chunks lost are named and the loop goes on from the oldest listed), or,
// when it answered 404 (luknja), it is a hole: the playlist lists newer
// chunks but not it, so it is named and skipped. Whether any of them
// holds; otherwise the chunk is waited for as before.
bool kazalo_presodi(snemanje *s, const rtv_kazalo &k, bool luknja) {
  const uint32_t i = s->prihodnji;
  if (k.konec && !k.navede_kos) {
    diag(DIAG_INFO, 848, "[INFO] %s@%s:848 pretok je končan: kazalo ne navaja kosa %u.\n", PROC,
         SOURCE_NAME, i);
    s->koncan = true;
    return true;
  }
  if (k.kosov == 0) return false;
  if (i < k.najstarejsi) {
    diag(DIAG_OPOZORILO, 845, "[OPOZORILO] %s@%s:845 kosi %u do %u so potekli, nadaljujem s kosom %u.\n",
         PROC, SOURCE_NAME, i, k.najstarejsi - 1, k.najstarejsi);
    izgubljeni(s, i, k.najstarejsi - 1);
    // The next attempt is for another chunk, so its tries begin afresh.
    s->prihodnji = k.najstarejsi;
    return true;
  }
  if (!luknja || k.navede_kos || k.najnovejsi <= i) return false;
  diag(DIAG_OPOZORILO, 971, "[OPOZORILO] %s@%s:971 kos %u manjka, kazalo pa navaja novejše kose do %u: preskočim ga.\n",
       PROC, SOURCE_NAME, i, k.najnovejsi);
  izgubljeni(s, i, i);
  s->prihodnji = i + 1;
  return true;
}

// The chunk playlist read again when the chunk under way has been out of
// reach for longer than three chunk lengths, at most once every three
// chunk lengths (a read that failed does not count), and judged
// (kazalo_presodi). 1 when that moved the loop on or ended it; 0 when it
// was read and changed nothing; -1 when it was not read (not due) or could
// not be read.
int kazalo_znova(snemanje *s, bool luknja) {
  ponavljanje *p = &s->p;
  // The monotonic clock: a wall clock set back or forward mid-recording does
  // not make a chunk look missing for longer or shorter.
  const int64_t zdaj = sekunda_zdaj();
  const int64_t tri = tri_dolzine(s);
  if (p->manjka_od < 0) p->manjka_od = zdaj;
  if (zdaj - p->manjka_od <= tri || (s->izpad.kazalo_ob >= 0 && zdaj - s->izpad.kazalo_ob < tri)) return -1;
  rtv_kazalo k;
  if (rtv_kazalo_beri(s->z, s->prihodnji, &k) != KAZALO_OK) return -1;
  s->izpad.kazalo_ob = zdaj;
  return kazalo_presodi(s, k, luknja) ? 1 : 0;
}

// The chunk answered 404 again: a 404 breaks a run of failed tries. Once it
// has been out of reach for long the chunk playlist is read again
// (kazalo_znova). Whether the loop moved on or ended; otherwise the wait
// for the chunk goes on.
bool manjka(snemanje *s) {
  s->p.zapored = 0;
  s->p.cakaj = 1;
  return kazalo_znova(s, true) == 1;
}

// One step of an outage: the chunk could not be had for a reason that may
// pass, past its tries and the new resolution that they led to. The wait
// goes on doubling up to ODZIV_CAKAJ_NAJVEC (or the chunk length, when
// longer; what a Retry-After asks for, when it does), said in one warning;
// then the chunk playlist is read again when it is due, and while it
// cannot be read the stream is resolved again, at most every
// ZIVO_RAZRESI_NAJPOGOSTEJE seconds. 0: the loop goes on (the chunk is
// tried again, unless the playlist moved the loop on or ended it).
int izpad_korak(snemanje *s, int32_t odziv) {
  ponavljanje *p = &s->p;
  const uint32_t dolzina = snemanje_dolzina(s);
  p->cakaj = odziv_naslednje_cakanje(p->cakaj, dolzina > ODZIV_CAKAJ_NAJVEC ? dolzina : ODZIV_CAKAJ_NAJVEC);
  const uint32_t cakaj = odziv_cakanje(odziv, p->cakaj);
  if (p->manjka_od < 0) p->manjka_od = sekunda_zdaj();
  diag(DIAG_OPOZORILO, 970, "[OPOZORILO] %s@%s:970 kos %u: odziv %d, čakam %u s, nato ga poskusim znova.\n",
       PROC, SOURCE_NAME, s->prihodnji, odziv, cakaj);
  const kos_okolje o = kos_glavni(s);
  kos_cakaj(s, &o, s->prihodnji, cakaj);
  if (kazalo_znova(s, false) != -1) return 0;
  const int64_t zdaj = sekunda_zdaj();
  if (s->izpad.razresen_ob < 0 || zdaj - s->izpad.razresen_ob >= ZIVO_RAZRESI_NAJPOGOSTEJE)
    razresi_znova(s, odziv);
  return 0;
}

// A passing failure that outlasted the chunk's tries: the first time the
// stream is resolved again at once (and the chunk tried at the new
// address); after that, and when that resolution failed, the outage goes on
// step by step (izpad_korak). 0.
int minljiv(snemanje *s, int32_t odziv) {
  s->p.sveze = false;
  if (!s->p.razresen && razresi_znova(s, odziv)) return 0;
  return izpad_korak(s, odziv);
}

// The chunk's address stopped working (403, 410): the stream is resolved
// again and the chunk tried at the new address. Answered again right after
// a successful new resolution, the refusal lasts: the recording ends
// (OBNOVA_NIC). While new resolutions fail, one is made at most every
// ZIVO_RAZRESI_NAJPOGOSTEJE seconds, the waits in between as in an outage.
int zavrnjen(snemanje *s, int32_t odziv) {
  if (s->p.sveze) return OBNOVA_NIC;
  const int64_t zdaj = sekunda_zdaj();
  if (s->p.razresen && s->izpad.razresen_ob >= 0 && zdaj - s->izpad.razresen_ob < ZIVO_RAZRESI_NAJPOGOSTEJE)
    return izpad_korak(s, odziv);
  razresi_znova(s, odziv);
  return 0;
}

}  // namespace

int obnova(snemanje *s, int32_t odziv) {
  if (s->ponovi == 0) return OBNOVA_NIC;
  // The result is judged as a 16-bit number, as the status it becomes.
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  if (vrednost == 404) return manjka(s) ? 0 : OBNOVA_NIC;
  if (vrednost == 403 || vrednost == 410) return zavrnjen(s, odziv);
  if (odziv_minljiv(odziv)) return minljiv(s, odziv);
  return OBNOVA_NIC;
}
