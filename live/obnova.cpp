// Recovery of the future loop under --retry: a new resolution, an outage
// outlasted step by step, the chunk playlist read again for a chunk
// not there (the stream's end, newer chunks: the chunk is skipped by number).
#include "live/obnova.h"

#include <cstring>
#include <utility>

#include "api/kazalo.h"
#include "api/odziv.h"
#include "api/zivo.h"
#include "live/luknje.h"
#include "live/poskus.h"
#include "live/prestevilcenje.h"
#include "live/vljudno.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"
#include "transport/http.h"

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
  // The recording goes on whatever this resolution gives: a stream host that
  // fails is a warning (523), not the error of a stream that cannot be had.
  if (rtv_zivo_izpolni(nov, s->ponovi, true) != ZIVO_OK) goto razresi_v_nov_konec;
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

// The stream resolved again (razresi_v_nov). Whether it succeeded; the
// chunk's tries note it (sveze: a 403 or 410 now ends the
// recording), and so does the record (the time of the last one).
bool razresi_znova(snemanje *s, int32_t odziv) {
  http_opis opis;
  diag(DIAG_INFO, 847, "[INFO] %s@%s:847 kos %u: %s, pretok razrešujem znova.\n", PROC, SOURCE_NAME,
       s->prihodnji, http_opisi(odziv, &opis));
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

constexpr uint64_t NS = 1000000000ull;

// The seconds that kosov chunks listed span, the bound of the waits: in 64
// bits, so that a large chunk length from the server cannot wrap it round.
void okno_nastavi(snemanje *s, uint64_t kosov) {
  const uint64_t okno = kosov * snemanje_dolzina(s);
  s->izpad.okno = okno < UINT32_MAX ? static_cast<uint32_t>(okno) : UINT32_MAX;
}

// Whether two reads of the chunk playlist found the same.
bool kazalo_enako(const rtv_kazalo &a, const rtv_kazalo &b) {
  return a.konec == b.konec && a.kosov == b.kosov && a.najstarejsi == b.najstarejsi &&
         a.najnovejsi == b.najnovejsi;
}

// What a read of the chunk playlist k tells the recording: the newest chunk
// the server has, the seconds it lists (the bound of the waits), and a new
// round of asking for the holes.
void kazalo_zapomni(snemanje *s, const rtv_kazalo &k) {
  izpad_stanje *iz = &s->izpad;
  iz->kazalo_spremenjeno = !kazalo_enako(k, iz->kazalo);
  iz->kazalo = k;
  if (k.kosov == 0) return;
  if (k.najnovejsi > iz->najnovejsi) iz->najnovejsi = k.najnovejsi;
  okno_nastavi(s, k.kosov);
  iz->luknje_krog = iz->lukenj > 0;
  iz->luknja_zadnja = -1;
  iz->luknje_pod = k.najstarejsi;
}

// The chunk playlist read again when it is due, as a client that waits for
// a chunk not yet there reloads it: a chunk length after the last read
// began when that read found it changed, half of one when it found it the
// same (or failed). 1 when it was read (*k holds it), 0 when it is not due,
// -1 when it could not be read.
int kazalo_znova(snemanje *s, rtv_kazalo *k) {
  izpad_stanje *iz = &s->izpad;
  const uint64_t zdaj = monotonic_ns();
  const uint64_t dolzina = snemanje_dolzina(s) * NS;
  const uint64_t razmik = iz->kazalo_spremenjeno ? dolzina : dolzina / 2;
  if (iz->kazalo_ns != 0 && zdaj - iz->kazalo_ns < razmik) return 0;
  iz->kazalo_ns = zdaj;
  if (rtv_kazalo_beri(s->z, s->prihodnji, k) != KAZALO_OK) {
    iz->kazalo_spremenjeno = false;
    return -1;
  }
  kazalo_zapomni(s, *k);
  return 1;
}

// The stream has ended without the chunk under way: the loop ends as at
// its budget; or it was renumbered backwards, so that the chunk will not
// come: the recording ends too (live/prestevilcenje.h). Whether the
// playlist k says so.
bool koncan(snemanje *s, const rtv_kazalo &k) {
  if (prestevilcenje_presodi(s, k)) return true;
  if (!k.konec || k.navede_kos) return false;
  diag(DIAG_INFO, 848, "[INFO] %s@%s:848 pretok je končan: kazalo ne navaja kosa %u.\n", PROC, SOURCE_NAME,
       s->prihodnji);
  s->koncan = true;
  return true;
}

// The chunk under way answered 404 while the server has newer chunks: below
// the oldest the playlist lists it has expired and is lost; else it is a
// hole, asked for again at later reads while the server may hold it
// (live/luknje.h). The loop goes on with the next chunk by its number.
void preskoci(snemanje *s) {
  const uint32_t i = s->prihodnji;
  const izpad_stanje *iz = &s->izpad;
  const bool potekel = iz->kazalo.kosov > 0 && i < iz->kazalo.najstarejsi;
  if (potekel)
    diag(DIAG_OPOZORILO, 845, "[OPOZORILO] %s@%s:845 kosi %u do %u so potekli, nadaljujem s kosom %u.\n",
         PROC, SOURCE_NAME, i, i, i + 1);
  else
    diag(DIAG_OPOZORILO, 971,
         "[OPOZORILO] %s@%s:971 kos %u manjka, kazalo pa navaja novejše kose do %u: preskočim ga.\n", PROC,
         SOURCE_NAME, i, iz->najnovejsi);
  if (potekel || !luknje_dodaj(s, i)) izgubljeni(s, i, i);
  s->prihodnji = i + 1;
}

// The chunk answered 404 again: a 404 breaks a run of failed tries. A
// chunk below the newest the server is known to have is skipped at once;
// a chunk not yet due (live/vljudno.h) is not there yet; a chunk late has
// the chunk playlist read when that is due, which says whether the stream
// has ended or has newer chunks. Whether the loop moved on or ended;
// otherwise the wait for the chunk goes on.
bool manjka(snemanje *s) {
  s->p.zapored = 0;
  s->p.cakaj = 1;
  if (s->izpad.najnovejsi <= s->prihodnji) {
    // A healthy recording asks for each chunk before it is due and reads
    // the chunk playlist for none of them.
    if (!vljudno_na_vrsti(s)) return false;
    rtv_kazalo k;
    if (kazalo_znova(s, &k) != 1) return false;
    if (koncan(s, k)) return true;
    if (k.navede_kos || s->izpad.najnovejsi <= s->prihodnji) return false;
  }
  preskoci(s);
  return true;
}

// One step of an outage: the chunk could not be had for a reason that may
// pass, past its tries and the new resolution that they led to. The wait
// goes on doubling up to a quarter of what the chunk playlist lists
// (snemanje_cakaj_najvec; what a Retry-After asks for, when it does), said
// in one warning; then the chunk playlist is read again when it is due (the
// stream may have ended), and while it cannot be read the stream is
// resolved again, at most every ZIVO_RAZRESI_NAJPOGOSTEJE seconds. The
// chunk is then asked for again by its number, whatever the playlist lists.
// 0: the loop goes on.
int izpad_korak(snemanje *s, int32_t odziv) {
  ponavljanje *p = &s->p;
  http_opis opis;
  p->cakaj = odziv_naslednje_cakanje(p->cakaj, snemanje_cakaj_najvec(s));
  const uint32_t cakaj = odziv_cakanje(odziv, p->cakaj);
  diag(DIAG_OPOZORILO, 970, "[OPOZORILO] %s@%s:970 kos %u: %s, čakam %u s, nato ga poskusim znova.\n", PROC,
       SOURCE_NAME, s->prihodnji, http_opisi(odziv, &opis), cakaj);
  const kos_okolje o = kos_glavni(s);
  kos_cakaj(s, &o, s->prihodnji, cakaj);
  rtv_kazalo k;
  const int prebrano = kazalo_znova(s, &k);
  if (prebrano == 1) {
    koncan(s, k);
    return 0;
  }
  if (prebrano == 0) return 0;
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

// --polite without --retry: a chunk asked for when it was due is not there,
// so the chunk playlist is read when it is due, for the stream's end alone.
// Whether it has ended.
bool vljudno_konec(snemanje *s) {
  rtv_kazalo k;
  return kazalo_znova(s, &k) == 1 && koncan(s, k);
}

}  // namespace

void obnova_zacni(snemanje *s) {
  const rtv_zivo_meta *z = s->z;
  izpad_stanje *iz = &s->izpad;
  iz->najnovejsi = z->sedanjost;
  // The resolution read the playlist: its chunks from the media sequence
  // to the newest.
  okno_nastavi(s, z->sedanjost >= z->prvi ? static_cast<uint64_t>(z->sedanjost - z->prvi) + 1 : 1);
  iz->kazalo_ns = monotonic_ns();
  iz->kazalo_spremenjeno = true;
}

void obnova_luknje(snemanje *s) {
  if (s->ponovi == 0 || s->izpad.lukenj == 0 || s->izpad.luknje_krog) return;
  rtv_kazalo k;
  kazalo_znova(s, &k);
}

int obnova(snemanje *s, int32_t odziv) {
  // The result is judged as a 16-bit number, as the status it becomes.
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  if (s->ponovi == 0) return s->vljudno && vrednost == 404 && vljudno_konec(s) ? 0 : OBNOVA_NIC;
  if (vrednost == 404) return manjka(s) ? 0 : OBNOVA_NIC;
  if (vrednost == 403 || vrednost == 410) return zavrnjen(s, odziv);
  if (odziv_minljiv(odziv)) return minljiv(s, odziv);
  return OBNOVA_NIC;
}
