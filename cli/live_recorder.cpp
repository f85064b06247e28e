#include "cli/live_recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/kazalo.h"
#include "api/odziv.h"
#include "api/zivo.h"
#include "cli/prekinitev.h"
#include "cli/progress.h"
#include "cli/seznam.h"
#include "cli/vzporedno.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/tcp.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "main";
constexpr char PRIVZETI_PROGRAM[] = "slo1";
constexpr uint32_t PRIVZETI_PRORACUN = 9999999;
constexpr mode_t DIREKTORIJ_NACIN = 0755;

// Statuses of the live mode.
enum zivo_status : uint16_t {
  ZIVO_KONEC = 0,    /* 0: the future budget was reached */
  ZIVO_ODZIV = 1,    /* 1: a future chunk answered neither success nor 404 */
  ZIVO_NI_TOKA = 4,  /* 4: the stream could not be resolved */
  ZIVO_DATOTEKA = 5, /* 5: the directory, a chunk file or the playlist failed */
};

// With --retry N, the chunk under way: its tries and waits, whether the
// stream was resolved again for it, and how long it has been missing.
struct ponavljanje {
  uint32_t zapored;   // its tries in a row that failed for a passing reason
  uint32_t cakaj;     // the wait before its next try, in seconds
  bool razresen;      // the stream was resolved again for it (once a chunk)
  int64_t manjka_od;  // the monotonic second of its first 404, or -1
  int64_t kazalo_ob;  // when the chunk playlist was last read for it, or -1
};

// Working state of one live run, owned by snemaj_zivo.
struct zivo_stanje {
  char kanal[sizeof(rtv_zivo_meta::program) + 1];  // the channel name, terminated
  const char *e;         // the directory
  const char *koncnica;  // the chunk files' extension
  char kos[FN_SIZE];     // the path of the chunk file of the attempt under way
  seznam_predvajanja seznam;
  prekinitev_prej signala;  // the signals' dispositions before the recording
  char vrstica[160];        // the status line's text before the chunk's own figures
  uint32_t ponovi;          // --retry N: tries again a chunk may get; 0: none
  ponavljanje p;            // the chunk under way, with --retry
  bool koncan;              // the stream has ended: the future loop ends as at its budget
  unsigned poslov;          // --jobs: past chunks at once, 1 or more
  vzporedno *posli;         // the past loop's jobs while they run, else null
};

// What a job's attempt reads, and never writes, of the run.
struct posel_kontekst {
  const rtv_zivo_meta *z;
  const zivo_stanje *s;
};

// A loop's budget as its end message tells it.
struct proracun {
  uint32_t kosov;        // the chunks the loop kept
  unsigned long sekund;  // their seconds
};

void argumenti(int argc, char **argv, rtv_zivo_meta *z, zivo_stanje *s) {
  zivo_program_nastavi(z, argc > 2 ? argv[2] : PRIVZETI_PROGRAM);
  memcpy(s->kanal, z->program, sizeof(z->program));
  s->kanal[sizeof(z->program)] = '\0';
  s->e = argc > 3 ? argv[3] : s->kanal;
  z->preteklost = argc > 4 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)) : PRIVZETI_PRORACUN;
  z->prihodnost = argc > 5 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)) : PRIVZETI_PRORACUN;
}

// Chunk addresses are built in main's name buffer, within the bound that
// the stream resolution checks its pattern against.
static_assert(ZIVO_NASLOV_MEJA == FN_SIZE);

// The directory exists afterwards, or is made; 0, or 5 when it is empty
// (every chunk's path would then begin with "/", in the root directory) or
// cannot be examined (a path that names a file, say).
uint16_t direktorij(const char *e) {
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
    return ZIVO_DATOTEKA;
  }
  if (mkdir(e, DIREKTORIJ_NACIN) != 0)
    diag(DIAG_NAPAKA, 787, "[NAPAKA] %s@%s:787 med izdelavo direktorija: %s\n", PROC, SOURCE_NAME,
            strerror(errno));
  return 0;
}

// The stream could not be resolved. 4.
uint16_t ni_toka() {
  diag(DIAG_NAPAKA, 796, "[NAPAKA] %s@%s:796 Ni uspelo pridobiti metapodatkov pretoka.\n", PROC,
          SOURCE_NAME);
  return ZIVO_NI_TOKA;
}

// The stream's addresses, chunk length and newest chunk, and the chunk
// files' extension. 0, or 4.
uint16_t razresi(rtv_zivo_meta *z, zivo_stanje *s) {
  if (rtv_zivo_izpolni(z) != ZIVO_OK) return ni_toka();
  s->koncnica = koncnica_naslova(z->kos_format);
  return 0;
}

uint16_t ne_ustvarim(const char *pot) {
  diag(DIAG_NAPAKA, 828, "[NAPAKA] %s@%s:828 ne morem ustvariti datoteke %s: %s\n", PROC, SOURCE_NAME,
          pot, strerror(errno));
  return ZIVO_DATOTEKA;
}

// A chunk or the playlist that could not be written whole (a full disk, say)
// is no chunk kept.
uint16_t ne_zapisem(const char *pot) {
  diag(DIAG_NAPAKA, 829, "[NAPAKA] %s@%s:829 ne morem zapisati datoteke %s: %s\n", PROC, SOURCE_NAME,
          pot, strerror(errno));
  return ZIVO_DATOTEKA;
}

// A result of the playlist's procedures, reported, as the status it becomes:
// 0, or 5.
uint16_t seznam_status(const seznam_predvajanja *l, int rezultat) {
  if (rezultat == SEZNAM_NE_USTVARIM) return ne_ustvarim(l->pot);
  if (rezultat == SEZNAM_NE_ZAPISEM) return ne_zapisem(l->pot);
  return 0;
}

// The status line's account of the recording so far, into s->vrstica.
void stanje_opisi(const rtv_zivo_meta *z, zivo_stanje *s) {
  snprintf(s->vrstica, sizeof(s->vrstica),
           "pret. %u kosov/%llu s, prih. %u kosov/%llu s",
           z->prenesenih_kosov_preteklost,
           static_cast<unsigned long long>(z->prenesenih_kosov_preteklost) * z->dolzina,
           z->prenesenih_kosov_prihodnost,
           static_cast<unsigned long long>(z->prenesenih_kosov_prihodnost) * z->dolzina);
}

// The chunk file for chunk i in pot (FN_SIZE bytes), named with the time
// now, created and marked for removal by an interruption in its slot mesto
// (0: the main thread's own). The file, or null when it could not be created
// (reported) or an interruption has begun.
FILE *kos_ustvari(const zivo_stanje *s, uint32_t i, unsigned mesto, char *pot) {
  const unsigned long cas = static_cast<unsigned long>(time(nullptr));
  const int n = snprintf(pot, FN_SIZE, "%s/%u-%lu%s", s->e, i, cas, s->koncnica);
  if (n < 0 || static_cast<size_t>(n) >= FN_SIZE) {
    // A cut name would not be the name the playlist lists.
    errno = ENAMETOOLONG;
    ne_ustvarim(pot);
    return nullptr;
  }
  if (prekinitev_mesto_oznaci(mesto, pot, strlen(s->e) + 1) != 0) return nullptr;
  FILE *f = fopen(pot, "w");
  prekinitev_mesto_ustvarjen(mesto);
  if (f == nullptr) {
    prekinitev_mesto_obdrzi(mesto);  // nothing was made that would have to go
    ne_ustvarim(pot);
  }
  return f;
}

// Chunk i asked for into f, its address built in fn; on a terminal the
// status line follows the chunk as it arrives. The HTTP result.
int32_t kos_prenesi(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, FILE *f, char *fn) {
  char predpona[sizeof(s->vrstica) + 32];
  prenos p;
  zivo_naslov_kosa(z->kos_format, i, fn, FN_SIZE);
  FILE *tok = prenos_odpri(&p, f);
  stanje_opisi(z, s);
  snprintf(predpona, sizeof(predpona), "%s, kos %u: ", s->vrstica, i);
  p.predpona = predpona;
  const int32_t odziv = http_get_sized(fn, tok, &p.dolzina);
  prenos_zapri(&p, tok);
  return odziv;
}

// Closes the chunk file at pot, marked in slot mesto; one not written whole
// is reported and dropped. 0, or 5.
uint16_t kos_zapri(FILE *f, const char *pot, unsigned mesto) {
  const bool napaka = ferror(f) != 0;
  const int zaprto = fclose(f);
  if (!napaka && zaprto == 0) return 0;
  const uint16_t status = ne_zapisem(pot);
  prekinitev_mesto_zavrzi(mesto);
  return status;
}

// One attempt at chunk i: its file is created and marked, the chunk asked
// for into it, and the file closed again. The attempt decides nothing about
// the answer: the mark stays until the caller keeps or drops the chunk. 0
// with the HTTP result in *odziv, or 5 when the file could not be created or
// written (it is then gone).
uint16_t kos_poskusi(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, char *fn, int32_t *odziv) {
  FILE *f = kos_ustvari(s, i, 0, s->kos);
  if (f == nullptr) return ZIVO_DATOTEKA;
  *odziv = kos_prenesi(z, s, i, f, fn);
  return kos_zapri(f, s->kos, 0);
}

// Waits for a chunk that is not there yet. On a terminal the wait goes a
// second at a time, saying which chunk is awaited and for how much longer;
// elsewhere it is one sleep.
void cakaj_kos(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, uint32_t sekund) {
  if (!diag_terminal()) {
    sleep(sekund);
    return;
  }
  stanje_opisi(z, s);
  for (uint32_t ostane = sekund; ostane > 0; ostane--) {
    char line[224];
    snprintf(line, sizeof(line), "%s, čakam kos %u še %u s", s->vrstica, i, ostane);
    diag_vrstica(line, true);
    sleep(1);
  }
}

// The chunk length as the bound of a wait: at least a second.
uint32_t dolzina_vsaj_1(const rtv_zivo_meta *z) { return z->dolzina > 0 ? z->dolzina : 1; }

// A chunk under way that nothing has happened to yet.
void ponavljanje_zacni(ponavljanje *p) { *p = {0, 1, false, -1, -1}; }

// After an attempt at chunk i that failed with odziv: when the failure may
// pass (api/odziv.h) and --retry leaves a try, the attempt's file goes, a
// warning names the chunk, the result and the wait, and the wait (1 s,
// doubled each time up to the chunk length) is waited. Whether the chunk is
// to be tried again.
// The attempt's file is in slot mesto, and p holds the chunk's tries. On a
// job's thread s is null: the wait is one sleep, with no status line.
bool ponovi_po(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t ponovi, ponavljanje *p, unsigned mesto,
               uint32_t i, int32_t odziv) {
  if (ponovi == 0 || !odziv_minljiv(odziv) || p->zapored >= ponovi) return false;
  p->zapored++;
  prekinitev_mesto_zavrzi(mesto);
  diag(DIAG_OPOZORILO, 843, "[OPOZORILO] %s@%s:843 kos %u: odziv %d, poskusim znova čez %u s (%u/%u).\n",
       PROC, SOURCE_NAME, i, odziv, p->cakaj, p->zapored, ponovi);
  if (s != nullptr) cakaj_kos(z, s, i, p->cakaj);
  else sleep(p->cakaj);
  p->cakaj = odziv_naslednje_cakanje(p->cakaj, dolzina_vsaj_1(z));
  return true;
}

bool kos_ponovi(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, int32_t odziv) {
  return ponovi_po(z, s, s->ponovi, &s->p, 0, i, odziv);
}

// Attempts at chunk i until one does not call for another try: without
// --retry just one. As kos_poskusi: 0 with the last HTTP result, or 5.
uint16_t kos_dobi(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, char *fn, int32_t *odziv) {
  uint16_t status = 0;
  do {
    status = kos_poskusi(z, s, i, fn, odziv);
  } while (status == 0 && !http_uspeh(*odziv) && kos_ponovi(z, s, i, *odziv));
  return status;
}

// A job's attempt at chunk i, on its own thread: as kos_poskusi, into the
// job's own buffers and slot, without the status line.
// Its request goes on the connection priprava when one was prepared.
uint16_t kos_posel_poskusi(const posel_kontekst *k, uint32_t i, unsigned mesto, char *pot, char *fn,
                           int32_t *odziv, uint64_t *bajtov, http_prepared *priprava) {
  FILE *f = kos_ustvari(k->s, i, mesto, pot);
  if (f == nullptr) return ZIVO_DATOTEKA;
  zivo_naslov_kosa(k->z->kos_format, i, fn, FN_SIZE);
  *odziv = http_get_on(fn, f, nullptr, priprava);
  const long n = ftell(f);
  *bajtov = n > 0 ? static_cast<uint64_t>(n) : 0;
  return kos_zapri(f, pot, mesto);
}

// A job's chunk (vzporedno_poskus): as kos_dobi, its tries within the job,
// the first on the connection prepared for it, every further one on a fresh
// connection.
uint16_t kos_posel(void *kontekst, uint32_t i, unsigned mesto, char *pot, char *fn, int32_t *odziv,
                   uint64_t *bajtov, http_prepared *priprava) {
  const posel_kontekst *k = static_cast<const posel_kontekst *>(kontekst);
  ponavljanje p;
  ponavljanje_zacni(&p);
  uint16_t status = 0;
  do {
    status = kos_posel_poskusi(k, i, mesto, pot, fn, odziv, bajtov, priprava);
  } while (status == 0 && !http_uspeh(*odziv) && ponovi_po(k->z, nullptr, k->s->ponovi, &p, mesto, i, *odziv));
  return status;
}

// The address of chunk i in fn (vzporedno_naslov).
void kos_naslov(void *kontekst, uint32_t i, char *fn) {
  const posel_kontekst *k = static_cast<const posel_kontekst *>(kontekst);
  zivo_naslov_kosa(k->z->kos_format, i, fn, FN_SIZE);
}

// Chunk i with its tries: on this thread, or the result of its job at its
// turn.
uint16_t kos_na_vrsti(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, char *fn, int32_t *odziv) {
  if (s->posli == nullptr) return kos_dobi(z, s, i, fn, odziv);
  return vzporedno_kos(s->posli, i, s->kos, fn, odziv);
}

// The attempt's chunk file's name without the directory, which is its
// playlist line: the line names the file on disk whatever its name holds.
const char *ime_kosa(const zivo_stanje *s) { return s->kos + strlen(s->e) + 1; }

// Whether kosov chunks of dolzina seconds reach the budget meja, with the
// figures for the loop's end message in *p. Reckoned in 64 bits, so a large
// chunk length from the server cannot wrap the product round and run a loop
// past its budget.
bool proracun_dosezen(uint32_t kosov, uint32_t dolzina, uint32_t meja, proracun *p) {
  const uint64_t sekund = static_cast<uint64_t>(kosov) * dolzina;
  *p = {kosov, static_cast<unsigned long>(sekund)};
  return sekund >= meja;
}

// Backwards from the newest chunk until the past budget is spent, a chunk is
// missing, or chunk 0 was taken. 0, or 5.
uint16_t preteklost_zanka(rtv_zivo_meta *z, zivo_stanje *s, char *fn) {
  proracun p;
  for (int64_t i = z->sedanjost;
       !proracun_dosezen(z->prenesenih_kosov_preteklost, z->dolzina, z->preteklost, &p); i--) {
    // Below chunk 0 there is none: that ends the loop like a missing chunk.
    if (i < 0) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      return 0;
    }
    if (seznam_rezerviraj(&s->seznam) != SEZNAM_OK) {
      diag(DIAG_NAPAKA, 834, "[NAPAKA] %s@%s:834 ni dovolj pomnilnika za čase kosov.\n", PROC,
              SOURCE_NAME);
      return 0;
    }
    int32_t odziv = 0;
    ponavljanje_zacni(&s->p);
    const uint16_t status = kos_na_vrsti(z, s, static_cast<uint32_t>(i), fn, &odziv);
    if (status != 0) return status;
    if (!http_uspeh(odziv)) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      prekinitev_kos_zavrzi();
      return 0;
    }
    diag(DIAG_INFO, 823, "[INFO] %s@%s:823 prenesel kos %u iz preteklosti\n", PROC, SOURCE_NAME,
            static_cast<uint32_t>(i));
    seznam_obdrzi(&s->seznam, ime_kosa(s));
    z->prenesenih_kosov_preteklost++;
  }
  diag(DIAG_INFO, 807, "[INFO] %s@%s:807 končal preteklost: kosov: %u, sekund: %lu.\n", PROC,
          SOURCE_NAME, p.kosov, p.sekund);
  return 0;
}

// The past loop, with --jobs on jobs of its own (cli/vzporedno.h): the same
// chunks, messages and files, up to s->poslov chunks fetched at once. Jobs
// that cannot be had leave the loop to this thread. 0, or 5.
uint16_t preteklost(rtv_zivo_meta *z, zivo_stanje *s, char *fn) {
  if (s->poslov < 2) return preteklost_zanka(z, s, fn);
  posel_kontekst kontekst = {z, s};
  const vzporedno_nacrt nacrt = {z->sedanjost, z->dolzina, z->preteklost};
  vzporedno_zacni(&s->posli, s->poslov, &nacrt, kos_posel, kos_naslov, &kontekst);
  const uint16_t status = preteklost_zanka(z, s, fn);
  vzporedno_koncaj(&s->posli);
  return status;
}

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

// The line that ends the run at a future chunk that answered odziv. 1.
uint16_t kos_neuspel(int32_t odziv) {
  diag(DIAG_NAPAKA, 852, "[NAPAKA] %s@%s:852 strežnik odvrnil %u namesto 200/404.\n", PROC,
          SOURCE_NAME, static_cast<unsigned>(static_cast<uint16_t>(odziv)));
  return ZIVO_ODZIV;
}

// Future chunk i answered odziv, its file gone: the stream is resolved
// again with the same requests as at the start, keeping the first
// resolution's numbers and taking the new addresses, and the chunk gets its
// tries afresh. 0 to try the chunk again, or 1 when the resolution failed.
uint16_t razresi_znova(rtv_zivo_meta *z, zivo_stanje *s, uint32_t i, int32_t odziv) {
  prva_razresitev prva;
  diag(DIAG_INFO, 847, "[INFO] %s@%s:847 kos %u: odziv %d, pretok razrešujem znova.\n", PROC,
       SOURCE_NAME, i, odziv);
  prva_shrani(z, &prva);
  const uint16_t status = naslovi_izprazni(z) == 0 ? razresi(z, s) : ni_toka();
  prva_povrni(&prva, z);
  ponavljanje_zacni(&s->p);
  s->p.razresen = true;
  return status != 0 ? kos_neuspel(odziv) : 0;
}

// With --retry, future chunk *i answered 404 again: once it has been missing
// for longer than three chunk lengths the chunk playlist is read again (at
// most once per three chunk lengths). When the stream has ended without it,
// the loop ends as at its budget; when it is older than every chunk listed
// (it expired while the chunks could not be had), the chunks lost are
// named and the loop goes on from the oldest listed. Whether either
// happened; otherwise the wait for the chunk goes on.
bool manjkajoci_kos(const rtv_zivo_meta *z, zivo_stanje *s, uint32_t *i) {
  // The monotonic clock: a wall clock set back or forward mid-recording does
  // not make a chunk look missing for longer or shorter.
  const int64_t zdaj = static_cast<int64_t>(monotonic_now().tv_sec);
  const int64_t tri = 3 * static_cast<int64_t>(dolzina_vsaj_1(z));
  if (s->p.manjka_od < 0) s->p.manjka_od = zdaj;
  if (zdaj - s->p.manjka_od <= tri || (s->p.kazalo_ob >= 0 && zdaj - s->p.kazalo_ob < tri))
    return false;
  s->p.kazalo_ob = zdaj;
  rtv_kazalo k;
  if (rtv_kazalo_beri(z, *i, &k) != KAZALO_OK) return false;
  if (k.konec && !k.navede_kos) {
    diag(DIAG_INFO, 848, "[INFO] %s@%s:848 pretok je končan: kazalo ne navaja kosa %u.\n", PROC,
         SOURCE_NAME, *i);
    s->koncan = true;
    return true;
  }
  if (k.kosov == 0 || *i >= k.najstarejsi) return false;
  diag(DIAG_OPOZORILO, 845, "[OPOZORILO] %s@%s:845 kosi %u do %u so potekli, nadaljujem s kosom %u.\n",
       PROC, SOURCE_NAME, *i, k.najstarejsi - 1, k.najstarejsi);
  *i = k.najstarejsi;
  ponavljanje_zacni(&s->p);
  return true;
}

// What the answer to future chunk *i means: the chunk is kept and *i moves
// on, or it is not there yet (404) and is asked for again after a wait, or
// the loop ends. With --retry a chunk whose address stopped working makes
// the stream be resolved again, and one missing for long is looked up in
// the chunk playlist. 0 to go on, 1, or 5.
uint16_t prihodnji_kos(rtv_zivo_meta *z, zivo_stanje *s, uint32_t *i, int32_t odziv) {
  // The result is judged as a 16-bit number, as the status it becomes.
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  if (vrednost >= 200 && vrednost <= 299) {
    const int rezultat = seznam_obdrzi(&s->seznam, ime_kosa(s));
    if (rezultat != SEZNAM_OK) {
      const uint16_t status = seznam_status(&s->seznam, rezultat);
      prekinitev_kos_zavrzi();
      return status;
    }
    diag(DIAG_INFO, 872, "[INFO] %s@%s:872 prenesel kos %u iz prihodnosti\n", PROC, SOURCE_NAME, *i);
    z->prenesenih_kosov_prihodnost++;
    (*i)++;
    ponavljanje_zacni(&s->p);
    return 0;
  }
  if (vrednost == 404) {
    prekinitev_kos_zavrzi();
    if (s->ponovi != 0) {
      // A 404 breaks a run of failed tries.
      s->p.zapored = 0;
      s->p.cakaj = 1;
      if (manjkajoci_kos(z, s, i)) return 0;
    }
    // At least a second, so a chunk length of 0 or 1 cannot ask without pause.
    const uint32_t cakaj = z->dolzina >= 2 ? z->dolzina - 1 : 1;
    diag(DIAG_INFO, 862, "[INFO] %s@%s:862 kos ne obstaja, čakam %u sekund.\n", PROC, SOURCE_NAME,
            cakaj);
    cakaj_kos(z, s, *i, cakaj);
    return 0;
  }
  prekinitev_kos_zavrzi();
  if (s->ponovi != 0 && !s->p.razresen && razresi_znova_ob(odziv)) return razresi_znova(z, s, *i, odziv);
  return kos_neuspel(odziv);
}

// Forwards from the chunk after the newest one until the future budget is
// spent. 0, 1, or 5.
uint16_t prihodnost(rtv_zivo_meta *z, zivo_stanje *s, char *fn) {
  uint32_t i = z->sedanjost + 1;
  proracun p;
  ponavljanje_zacni(&s->p);
  // The budget is reckoned first, so that p holds the figures also when
  // the stream's end ends the loop.
  while (!proracun_dosezen(z->prenesenih_kosov_prihodnost, z->dolzina, z->prihodnost, &p) &&
         !s->koncan) {
    int32_t odziv = 0;
    uint16_t status = kos_dobi(z, s, i, fn, &odziv);
    if (status == 0) status = prihodnji_kos(z, s, &i, odziv);
    if (status != 0) return status;
  }
  diag(DIAG_INFO, 841, "[INFO] %s@%s:841 končal prihodnost: kosov: %u, sekund: %lu.\n", PROC,
          SOURCE_NAME, p.kosov, p.sekund);
  return ZIVO_KONEC;
}

void povzetek(const rtv_zivo_meta *z) {
  printf(
      "program: %.12s\nsedanjost: %u\nprvi: %u\ndolzina: %u\ndiskrepanca: %u\n"
      "prenesenih_kosov_preteklost: %u\nprenesenih_kosov_prihodnost: %u\npreteklost: %u\n"
      "prihodnost: %u\nseznam_predvajanja_url: %s\nkazalo_url: %s\nkos_format: %s\napi_url: %s\n",
      z->program, z->sedanjost, z->prvi, z->dolzina, z->diskrepanca,
      z->prenesenih_kosov_preteklost, z->prenesenih_kosov_prihodnost, z->preteklost,
      z->prihodnost, z->seznam_predvajanja_url, z->kazalo_url, z->kos_format, z->api_url);
  fflush(stdout);
}

}  // namespace

// In the order of a recording: the signals caught, the arguments, the
// directory, the stream resolved, the past loop, the playlist file (until it
// is written an interruption writes it from the past chunks' lines), the
// future loop and its summary.
uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn, const opcije *o) {
  uint16_t returnstatus = 0;
  zivo_stanje s = {};
  s.ponovi = o->ponovi;
  s.poslov = o->poslov;

  prekinitev_prestrezi(&s.signala);
  argumenti(argc, argv, z, &s);
  returnstatus = direktorij(s.e);
  if (returnstatus != 0) goto snemaj_zivo_konec;
  returnstatus = razresi(z, &s);
  if (returnstatus != 0) goto snemaj_zivo_konec;

  seznam_zacni(&s.seznam, s.e);
  returnstatus = preteklost(z, &s, fn);
  if (returnstatus != 0) {
    // The past chunks kept so far are listed all the same.
    if (seznam_ima_vrstice(&s.seznam)) seznam_status(&s.seznam, seznam_zapisi(&s.seznam));
    goto snemaj_zivo_konec;
  }
  returnstatus = seznam_status(&s.seznam, seznam_zapisi(&s.seznam));
  if (returnstatus != 0) goto snemaj_zivo_konec;

  returnstatus = prihodnost(z, &s, fn);
  if (returnstatus != 0) goto snemaj_zivo_konec;
  diag_vrstica_pobrisi();  // the summary shares the terminal
  povzetek(z);

snemaj_zivo_konec:
  seznam_koncaj(&s.seznam);
  prekinitev_povrni(&s.signala);
  return returnstatus;
}
