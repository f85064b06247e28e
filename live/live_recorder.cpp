// The spine of a live recording: the arguments, the directory, the
// resolution, the past loop, the listing, the future loop and the summary,
// in that order, with one exit that releases what the recording holds.
#include "live/live_recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/luknje.h"
#include "live/metrike.h"
#include "live/obnova.h"
#include "live/poskus.h"
#include "live/prekinitev.h"
#include "live/prostor.h"
#include "live/popis.h"
#include "live/snemanje.h"
#include "live/vljudno.h"
#include "live/vzporedno.h"
#include "live/zaklep.h"
#include "live/zaledje.h"
#include "live/zdravje.h"
#include "snemko_config.h"
#include "transport/clock.h"
#include "transport/diag.h"
#include "transport/http.h"
#include "transport/tcp.h"

// The record of the recording (live/snemanje.h) goes from room to room: one
// chunk attempt with its tries (live/poskus.h), the past loop's jobs
// (live/vzporedno.h), recovery after a future chunk (live/obnova.h),
// --polite's waits (live/vljudno.h), the listing of the chunks kept and the
// summary (live/popis.h), and the interruption (live/prekinitev.h).

namespace {

constexpr char PROC[] = "main";
constexpr char PRIVZETI_PROGRAM[] = "slo1";
constexpr uint32_t PRIVZETI_PRORACUN = 9999999;
constexpr mode_t DIREKTORIJ_NACIN = 0755;

// A loop's budget as its end message tells it.
struct proracun {
  uint32_t kosov;        // the chunks the loop kept
  unsigned long sekund;  // their seconds
};

// A budget's seconds: the number at the start of arg, as strtoul reads it.
// Text after its digits ("1h", "2m") plays no part, and a warning says so
// with the seconds it was read as, for the budget named ime.
uint32_t proracun_preberi(const char *arg, const char *ime) {
  char *konec = nullptr;
  const uint32_t sekund = static_cast<uint32_t>(strtoul(arg, &konec, 10));
  if (*konec != '\0') {
    diag(DIAG_OPOZORILO, 786,
         "[OPOZORILO] %s@%s:786 %s \"%s\": šteje le število na začetku, prebrano kot %u sekund.\n", PROC,
         SOURCE_NAME, ime, arg, sekund);
  }
  return sekund;
}

// With --split a future budget of "-" records without end (live/odseki.h);
// else every budget is the number it reads as.
void argumenti(int argc, char **argv, snemanje *s, const snemanje_nastavitve *o) {
  rtv_zivo_meta *z = s->z;
  zivo_program_nastavi(z, argc > 2 ? argv[2] : PRIVZETI_PROGRAM);
  memcpy(s->kanal, z->program, sizeof(z->program));
  s->kanal[sizeof(z->program)] = '\0';
  s->e = argc > 3 ? argv[3] : s->kanal;
  z->preteklost = argc > 4 ? proracun_preberi(argv[4], "preteklost") : PRIVZETI_PRORACUN;
  const bool brez_konca = o->razrez != 0 && argc > 5 && strcmp(argv[5], ODSEKI_BREZ_KONCA) == 0;
  z->prihodnost = PRIVZETI_PRORACUN;
  if (brez_konca) z->prihodnost = ODSEKI_PRORACUN_BREZ_KONCA;
  else if (argc > 5) z->prihodnost = proracun_preberi(argv[5], "prihodnost");
}

// The directory exists afterwards, or is made (*narejen then true); 0, or 5
// when it is empty (every chunk's path would then begin with "/", in the
// root directory), cannot be examined (a path that names a file, say) or
// cannot be made: the recording then stops before any request, the
// directory named.
uint16_t direktorij(const char *e, bool *narejen) {
  *narejen = false;
  if (e[0] == '\0') {
    diag(DIAG_NAPAKA, 785, "[NAPAKA] %s@%s:785 prazno ime direktorija: kosi bi šli v korenski direktorij.\n",
         PROC, SOURCE_NAME);
    return ZIVO_DATOTEKA;
  }
  DIR *dir = opendir(e);
  if (dir != nullptr) {
    closedir(dir);
    return 0;
  }
  if (errno != ENOENT) {
    diag(DIAG_NAPAKA, 791, "[NAPAKA] %s@%s:791 med iskanjem direktorija: %s\n", PROC, SOURCE_NAME,
         strerror(errno));
    diag(DIAG_NAPAKA, 788, "[NAPAKA] %s@%s:788 direktorij snemanja: %s\n", PROC, SOURCE_NAME, e);
    return ZIVO_DATOTEKA;
  }
  if (mkdir(e, DIREKTORIJ_NACIN) != 0) {
    diag(DIAG_NAPAKA, 787, "[NAPAKA] %s@%s:787 med izdelavo direktorija: %s\n", PROC, SOURCE_NAME,
         strerror(errno));
    diag(DIAG_NAPAKA, 788, "[NAPAKA] %s@%s:788 direktorij snemanja: %s\n", PROC, SOURCE_NAME, e);
    return ZIVO_DATOTEKA;
  }
  *narejen = true;
  return 0;
}

// Chunk i with its tries: on this thread, or the result of its job at its
// turn, its path then in s->kos.
uint16_t kos_na_vrsti(snemanje *s, uint32_t i, int32_t *odziv) {
  if (s->posli != nullptr) return vzporedno_kos(s->posli, i, s->kos, s->fn, odziv);
  kos_okolje o = kos_glavni(s);
  return kos_dobi(s, i, &o, odziv);
}

// The attempt's chunk file's name without the directory, which is its
// playlist line: the line names the file on disk whatever its name holds.
const char *ime_kosa(const snemanje *s) { return s->kos + strlen(s->e) + 1; }

// Whether kosov chunks of dolzina seconds reach the budget meja, with the
// figures for the loop's end message in *p. Reckoned in 64 bits, so a large
// chunk length from the server cannot wrap the product round and run a loop
// past its budget.
bool proracun_dosezen(uint32_t kosov, uint32_t dolzina, uint32_t meja, proracun *p) {
  const uint64_t sekund = static_cast<uint64_t>(kosov) * dolzina;
  *p = {kosov, static_cast<unsigned long>(sekund)};
  return sekund >= meja;
}

// Whether the past loop has reached its end before chunk i: its budget, or
// with the plan its first chunk (i is then -1). The figures for its end
// message in *p either way.
bool preteklost_dosezena(snemanje *s, int64_t i, proracun *p) {
  const rtv_zivo_meta *z = s->z;
  const bool dosezen = proracun_dosezen(z->prenesenih_kosov_preteklost, z->dolzina, z->preteklost, p);
  return popis_preteklost_dosezena(&s->popis, i, dosezen);
}

// Keeps the chunk of the attempt in turn: its line in the playlist (or the
// past lines), and so its mark goes. 0, or 5 (the chunk then goes).
uint16_t obdrzi(snemanje *s) {
  const uint16_t status = popis_obdrzi(&s->popis, s->z, ime_kosa(s));
  if (status != 0) prekinitev_kos_zavrzi();
  return status;
}

// A continued recording's back-fill ended at chunk i, which answered odziv,
// a failure that may pass and outlasted its waits: no chunk from i on is
// named gone, so that a later run may still fetch them. A continued run
// goes oldest first, so the chunks below i that it did not keep are those
// the server said it did not have. 0.
uint16_t zaledje_konec(snemanje *s, int64_t i, int32_t odziv) {
  diag(DIAG_OPOZORILO, 1147,
       "[OPOZORILO] %s@%s:1147 kos %lld iz preteklosti ni dosegljiv (odziv %d): preteklost končujem, "
       "preostalih kosov načrta ne štejem za izgubljene; poskusi jih naslednji zagon z --continue.\n",
       PROC, SOURCE_NAME, static_cast<long long>(i), odziv);
  if (s->popis.nad.nadaljevano)
    s->metrike.izgubljenih += popis_manjkajo(&s->popis, s->popis.nad.plan.prvi, i - 1);
  return 0;
}

// Backwards from the newest chunk until the past budget is spent, a chunk is
// missing, or chunk 0 was taken; with the chunks kept in a list, the chunks
// of the plan not kept yet, newest first (in a continued run oldest first,
// a chunk the server does not have lost alone). 0, 1 (no memory for the
// chunks' lines), 5, or ZIVO_POLNO.
uint16_t preteklost_zanka(snemanje *s) {
  rtv_zivo_meta *z = s->z;
  proracun p;
  for (int64_t i = popis_pretekli_prvi(&s->popis, z->sedanjost); !preteklost_dosezena(s, i, &p);
       i = popis_pretekli_naslednji(&s->popis, i)) {
    // Below chunk 0 there is none: that ends the loop like a missing chunk.
    if (i < 0) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      return 0;
    }
    const uint16_t prostora = popis_rezerviraj(&s->popis);
    if (prostora != 0) return prostora;
    if (popis_premalo(&s->popis, s->e, s->najmanj_prostora)) return ZIVO_POLNO;
    int32_t odziv = 0;
    uint16_t status = kos_na_vrsti(s, static_cast<uint32_t>(i), &odziv);
    if (status != 0) return status;
    // With --continue a failure that may pass (no connection, a reset, a
    // time-out, a 5xx) names no chunk gone: under --retry it is waited out.
    if (!http_uspeh(odziv) && popis_nadaljuje(&s->popis) && !zaledje_ni_kosa(odziv)) {
      prekinitev_kos_zavrzi();
      status = zaledje_izpad(s, static_cast<uint32_t>(i), &odziv);
      if (status != 0) return status;
      if (!http_uspeh(odziv) && !zaledje_ni_kosa(odziv)) return zaledje_konec(s, i, odziv);
    }
    if (!http_uspeh(odziv) && !popis_pretekli_konec(&s->popis, odziv)) {
      prekinitev_kos_zavrzi();
      continue;
    }
    if (!http_uspeh(odziv)) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      prekinitev_kos_zavrzi();
      // With --continue the plan's older chunks are gone with it (in a
      // continued run, those not had up to the newest).
      s->metrike.izgubljenih += popis_preteklost_manjka(&s->popis, i);
      return 0;
    }
    diag(DIAG_KOS, 823, "[INFO] %s@%s:823 prenesel kos %u iz preteklosti\n", PROC, SOURCE_NAME,
         static_cast<uint32_t>(i));
    // Room was reserved, so keeping a past line of the playlist alone
    // cannot fail.
    const uint16_t obdrzan = obdrzi(s);
    if (obdrzan != 0) return obdrzan;
    z->prenesenih_kosov_preteklost++;
    metrike_kos(&s->metrike, static_cast<uint32_t>(i), popis_pot_kosa(&s->popis, s->kos));
    zdravje_kos(&s->zdravje);
  }
  // A continued run names the chunks the server did not have.
  s->metrike.izgubljenih += popis_preteklost_manjka(&s->popis, -1);
  diag(DIAG_INFO, 807, "[INFO] %s@%s:807 končal preteklost: kosov: %u, sekund: %lu.\n", PROC, SOURCE_NAME,
       p.kosov, p.sekund);
  return 0;
}

// The past loop, with --jobs on jobs of its own (live/vzporedno.h): the same
// chunks, messages and files, up to s->poslov chunks fetched at once. Jobs
// that cannot be had leave the loop to this thread. 0, 5, or ZIVO_POLNO.
uint16_t preteklost(snemanje *s) {
  if (s->poslov < 2) return preteklost_zanka(s);
  const vzporedno_razpored razpored = {s->z->sedanjost, s->z->dolzina, s->z->preteklost};
  vzporedno_red red = {nullptr, 0};
  uint32_t *kosi = nullptr;
  if (popis_po_nacrtu(&s->popis)) {
    // The jobs take the loop's chunks in its order, listed here.
    const popis_kosov *l = &s->popis;
    for (int64_t i = popis_pretekli_prvi(l, s->z->sedanjost); i >= 0; i = popis_pretekli_naslednji(l, i))
      red.kosov++;
    kosi = static_cast<uint32_t *>(malloc((red.kosov > 0 ? red.kosov : 1) * sizeof(uint32_t)));
    if (kosi == nullptr) return preteklost_zanka(s);
    red.kosov = 0;
    for (int64_t i = popis_pretekli_prvi(l, s->z->sedanjost); i >= 0; i = popis_pretekli_naslednji(l, i))
      kosi[red.kosov++] = static_cast<uint32_t>(i);
    red.kosi = kosi;
  }
  vzporedno_zacni(&s->posli, s->poslov, &razpored, s, kosi != nullptr ? &red : nullptr);
  const uint16_t status = preteklost_zanka(s);
  vzporedno_koncaj(&s->posli);
  free(kosi);
  return status;
}

// What the answer to future chunk s->prihodnji means: the chunk is kept and
// the loop moves on, or (after recovery under --retry has had its say) it
// is not there yet (404) and is asked for again after a wait, or the loop
// ends. 0 to go on, 1, or 5.
uint16_t prihodnji_kos(snemanje *s, int32_t odziv) {
  // The result is judged as a 16-bit number, as the status it becomes.
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  if (vrednost >= 200 && vrednost <= 299) {
    const uint16_t status = obdrzi(s);
    if (status != 0) return status;
    diag(DIAG_KOS, 872, "[INFO] %s@%s:872 prenesel kos %u iz prihodnosti\n", PROC, SOURCE_NAME,
         s->prihodnji);
    s->z->prenesenih_kosov_prihodnost++;
    metrike_kos(&s->metrike, s->prihodnji, popis_pot_kosa(&s->popis, s->kos));
    zdravje_kos(&s->zdravje);
    s->prihodnji++;
    return 0;
  }
  prekinitev_kos_zavrzi();
  const uint32_t prej = s->prihodnji;
  const int obnovljeno = obnova(s, odziv);
  // Chunks that expired meanwhile are, with --continue, chunks of the plan gone.
  if (s->prihodnji > prej) popis_manjkajo(&s->popis, prej, s->prihodnji - 1);
  if (obnovljeno != OBNOVA_NIC) return static_cast<uint16_t>(obnovljeno);
  if (vrednost != 404)
    return porocilo_kos_neuspel(odziv, s->ponovi > 0 || s->vljudno || popis_po_nacrtu(&s->popis));
  // At least a second, so a chunk length of 0 or 1 cannot ask without pause.
  const uint32_t cakaj = s->z->dolzina >= 2 ? s->z->dolzina - 1 : 1;
  diag(DIAG_KOS, 862, "[INFO] %s@%s:862 kos ne obstaja, čakam %u sekund.\n", PROC, SOURCE_NAME, cakaj);
  const kos_okolje o = kos_glavni(s);
  kos_cakaj(s, &o, s->prihodnji, cakaj);
  return 0;
}

// With --retry, a hole of the recording asked for again when its round has
// come (live/luknje.h), kept when it has come after all. 0, or 5.
uint16_t luknja(snemanje *s) {
  obnova_luknje(s);
  const int64_t h = luknje_na_vrsti(s);
  if (h < 0) return 0;
  // Its tries are its own: those of the chunk under way go on after it.
  ponavljanje p = {};
  kos_okolje o = kos_glavni(s);
  o.p = &p;
  int32_t odziv = 0;
  const uint32_t kos = static_cast<uint32_t>(h);
  uint16_t status = kos_dobi(s, kos, &o, &odziv);
  if (status != 0) return status;
  if (!http_uspeh(odziv)) {
    prekinitev_kos_zavrzi();
    luknje_odgovor(s, kos, odziv);
    return 0;
  }
  status = obdrzi(s);
  if (status != 0) return status;
  luknje_odgovor(s, kos, odziv);
  s->z->prenesenih_kosov_prihodnost++;
  metrike_kos(&s->metrike, kos, popis_pot_kosa(&s->popis, s->kos));
  return 0;
}

// Whether the future loop has reached its end: its budget, or with
// --continue the plan's last chunk. The figures for its end message in *p
// either way.
bool prihodnost_dosezena(const snemanje *s, proracun *p) {
  const rtv_zivo_meta *z = s->z;
  const bool dosezen = proracun_dosezen(z->prenesenih_kosov_prihodnost, z->dolzina, z->prihodnost, p);
  return popis_prihodnost_dosezena(&s->popis, s->prihodnji, dosezen);
}

// Forwards from the chunk after the newest one until the future budget is
// spent (with --continue: up to the plan's last chunk), the stream has
// ended or the file system is full; with --polite each chunk asked for when
// it is due. 0, 1, 5, or ZIVO_POLNO.
uint16_t prihodnost(snemanje *s) {
  rtv_zivo_meta *z = s->z;
  proracun p;
  s->prihodnji = popis_prihodnji_prvi(&s->popis, z->sedanjost);
  // The budget is reckoned first, so that p holds the figures also when
  // the stream's end ends the loop.
  while (!prihodnost_dosezena(s, &p) && !s->koncan) {
    int32_t odziv = 0;
    uint16_t status = luknja(s);
    // A hole settled, or one skipped by the chunk before: the HLS lines
    // waiting behind the lowest go on.
    if (status == 0) status = popis_luknje_od(&s->popis, luknje_najnizja(s));
    if (status != 0) return status;
    vljudno_pocakaj(s);
    if (popis_premalo(&s->popis, s->e, s->najmanj_prostora)) return ZIVO_POLNO;
    const uint32_t kos = s->prihodnji;
    const uint64_t vprasan_ns = monotonic_ns();
    kos_okolje o = kos_glavni(s);
    status = kos_dobi(s, kos, &o, &odziv);
    if (status == 0) status = prihodnji_kos(s, odziv);
    if (status != 0) return status;
    vljudno_po(s, kos, odziv, vprasan_ns);
  }
  diag(DIAG_INFO, 841, "[INFO] %s@%s:841 končal prihodnost: kosov: %u, sekund: %lu.\n", PROC, SOURCE_NAME,
       p.kosov, p.sekund);
  return ZIVO_KONEC;
}

// The past loop and what lists its chunks (live/popis.h): the listing
// begun, the loop, and the playlist alone written after it (until then an
// interruption writes it from the past chunks' lines). 0, 4, 5, or
// ZIVO_POLNO.
uint16_t preteklost_in_seznam(snemanje *s, const snemanje_nastavitve *o) {
  const uint16_t status = popis_zacni(&s->popis, s->e, o, s->z, s->koncnica);
  if (status != 0) return status;
  // The counts go on from the chunks that earlier runs kept.
  if (popis_po_nacrtu(&s->popis) && s->popis.nad.nadaljevano) zdravje_nadaljuj(&s->zdravje, &s->popis.nad.k);
  return popis_po_preteklosti(&s->popis, preteklost(s));
}

}  // namespace

// In the order of a recording: the signals caught, the arguments, the
// directory, the metrics file begun, the stream resolved, the past loop and
// the playlist file, the future loop and its summary. A full file system
// ends either loop as its budget would, with status 5 after the summary.
uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn, const snemanje_nastavitve *o) {
  uint16_t returnstatus = 0;
  uint16_t zaprto = 0;   // the status of the playlist's close
  uint16_t korak = 0;    // a step's status after a full file system's end
  bool polno = false;    // a full file system ended the recording
  bool narejen = false;  // this run made the directory
  // The record lives on this frame for the length of the recording; the
  // interruption's handler reaches it through one pointer.
  snemanje s{};
  s.z = z;
  s.fn = fn;
  s.ponovi = o->ponovi;
  s.poslov = o->poslov;
  s.najmanj_prostora = o->najmanj_prostora;
  s.vljudno = o->vljudno;
  popis_izberi(&s.popis, o);
  s.sinhroniziraj = o->nadaljuj;
  int zaklep = -1;  // the directory's lock, held to the end

  snemanje_izpad_zacni(&s);
  prekinitev_prestrezi(&s.prekinitev);
  // A chunk is a few hundred KiB: reads of at most 64 KiB take it in a few
  // system calls and keep the stack that every recording holds small.
  tcp_branje_omeji(TCP_BRANJE_MALO);
  argumenti(argc, argv, &s, o);
  returnstatus = direktorij(s.e, &narejen);
  if (returnstatus == 0) returnstatus = zaklep_vzemi(s.e, &zaklep);
  if (returnstatus != 0) goto snemaj_zivo_konec;
  returnstatus = metrike_zacni(&s.metrike, o->metrike, s.kanal, &s.izpad.izgubljenih);
  if (returnstatus != 0) goto snemaj_zivo_konec;
  metrike_mapa(&s.metrike, s.e, popis_odstranjeno(&s.popis));
  zdravje_zacni(&s.zdravje, &s.metrike);
  returnstatus = snemanje_razresi(&s);
  if (returnstatus != 0) {
    // No stream (a channel that does not exist): a directory this run made
    // goes again while it is empty, as nothing was recorded into it.
    if (narejen) rmdir(s.e);
    goto snemaj_zivo_konec;
  }
  zdravje_pripravljen(&s.zdravje, z->sedanjost);
  vljudno_zacni(&s);
  obnova_zacni(&s);

  returnstatus = preteklost_in_seznam(&s, o);
  if (returnstatus != 0 && returnstatus != ZIVO_POLNO) goto snemaj_zivo_konec;
  if (returnstatus == 0) returnstatus = prihodnost(&s);
  if (returnstatus != 0 && returnstatus != ZIVO_POLNO) goto snemaj_zivo_konec;
  polno = returnstatus == ZIVO_POLNO;
  // The playlist is whole on disk before the summary tells of the recording.
  zaprto = popis_zapri(&s.popis);
  if (zaprto != 0) {
    returnstatus = zaprto;
    goto snemaj_zivo_konec;
  }
  diag_vrstica_pobrisi();  // the summary shares the terminal
  luknje_koncaj(&s);
  snemanje_izgube_izpisi(&s);
  // Under --retry the summary ends with the chunks lost.
  korak = popis_povzetek(&s.popis, z, s.ponovi > 0 ? &s.izpad.izgubljenih : nullptr);
  if (korak != 0) returnstatus = korak;
  // A stream renumbered backwards ended the recording: after its summary, 4.
  if (returnstatus == 0 && s.prestevilcen) returnstatus = ZIVO_NI_TOKA;
  // A full file system ended the recording as its budget would: status 5.
  if (returnstatus == ZIVO_POLNO) returnstatus = ZIVO_DATOTEKA;

snemaj_zivo_konec:
  tcp_branje_omeji(0);
  // The recording has ended: the HLS playlist gets its end, the playlist is
  // closed.
  zaprto = popis_koncaj(&s.popis);
  if (returnstatus == 0) returnstatus = zaprto;
  metrike_konec(&s.metrike, metrike_razlog_konca(returnstatus, polno, s.koncan));
  zdravje_koncaj();
  snemanje_izpad_koncaj(&s);
  prekinitev_povrni(&s.prekinitev);
  zaklep_spusti(&zaklep);
  return returnstatus;
}
