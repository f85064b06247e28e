#include "cli/live_recorder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/zivo.h"
#include "cli/progress.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "main";
constexpr char PRIVZETI_PROGRAM[] = "slo1";
constexpr uint32_t PRIVZETI_PRORACUN = 9999999;
constexpr mode_t DIREKTORIJ_NACIN = 0755;
constexpr char SEZNAM_GLAVA[] = "# generirano z " SNEMKO_VERSION "\n";

// Statuses of the live mode.
enum zivo_status : uint16_t {
  ZIVO_KONEC = 0,    /* 0: the future budget was reached */
  ZIVO_ODZIV = 1,    /* 1: a future chunk answered neither success nor 404 */
  ZIVO_NI_TOKA = 4,  /* 4: the stream could not be resolved */
  ZIVO_DATOTEKA = 5, /* 5: the directory, a chunk file or the playlist failed */
};

// What the handler of SIGINT and SIGTERM needs: the chunk file of the
// attempt under way and, while the past loop runs and no playlist file
// exists yet, the playlist's path and the past chunks' lines. A signal
// handler reaches no state but what lies at file scope, so this is the one
// such state. The path is valid while nastavljena is 1; it is cleared before
// the path is rewritten, so the handler never sees half a path. The lines
// are changed only while both signals are blocked.
struct {
  char pot[FN_SIZE];
  volatile sig_atomic_t nastavljena;
  char seznam[FN_SIZE];             // the playlist file's path
  const char *vrstice;              // the past chunks' lines, ascending
  size_t vrstice_n;                 // their length in bytes
  volatile sig_atomic_t brez_seznama;  // 1 while the playlist file is not written
} kos_v_teku;

// Removes the attempt's chunk file and, during the past loop, writes the
// playlist of the past chunks kept so far, then ends the process as the
// signal would have ended it. unlink, open, write, close, signal and raise
// are async-signal-safe.
void prekinitev(int sig) {
  if (kos_v_teku.nastavljena) unlink(kos_v_teku.pot);
  if (kos_v_teku.brez_seznama) {
    const int fd = open(kos_v_teku.seznam, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
      if (write(fd, SEZNAM_GLAVA, sizeof(SEZNAM_GLAVA) - 1) >= 0 && kos_v_teku.vrstice_n > 0 &&
          write(fd, kos_v_teku.vrstice, kos_v_teku.vrstice_n) < 0) {
        // nothing more can be done for it here
      }
      close(fd);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void kos_oznaci(const char *pot) {
  kos_v_teku.nastavljena = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t len = strnlen(pot, sizeof(kos_v_teku.pot) - 1);
  memcpy(kos_v_teku.pot, pot, len);
  kos_v_teku.pot[len] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  kos_v_teku.nastavljena = 1;
}

// The attempt failed: its chunk file goes.
void kos_zavrzi() {
  unlink(kos_v_teku.pot);
  kos_v_teku.nastavljena = 0;
}

// Working state of one live run, owned by snemaj_zivo.
struct zivo_stanje {
  char kanal[sizeof(rtv_zivo_meta::program) + 1];  // the channel name, terminated
  const char *e;         // the directory
  const char *koncnica;  // the chunk files' extension
  FILE *fd;              // the current chunk file
  FILE *fd2;             // the playlist file
  uint64_t cas;          // the time of the current attempt
  // The past chunks' playlist lines, ascending, in vrstice[zacetek] up to
  // vrstice[vrstice_sizeof]: the past loop finds the chunks from the newest
  // down, so each new line goes in front of the others.
  char *vrstice;
  size_t vrstice_sizeof;  // bytes allocated
  size_t zacetek;         // where the first line begins
  struct sigaction stari_int, stari_term;
  char vrstica[160];     // the status line's text before the chunk's own figures
};

// The status line's account of the recording so far, into s->vrstica.
void stanje_opisi(const rtv_zivo_meta *z, zivo_stanje *s) {
  snprintf(s->vrstica, sizeof(s->vrstica),
           "pret. %u kosov/%llu s, prih. %u kosov/%llu s",
           z->prenesenih_kosov_preteklost,
           static_cast<unsigned long long>(z->prenesenih_kosov_preteklost) * z->dolzina,
           z->prenesenih_kosov_prihodnost,
           static_cast<unsigned long long>(z->prenesenih_kosov_prihodnost) * z->dolzina);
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

void zapri(FILE **f) {
  if (*f != nullptr) fclose(*f);
  *f = nullptr;
}

// The two signals that end a recording.
void prekinitveni_signali(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
}

// A signal that the process was started to ignore (a background job of a
// shell ignores SIGINT) stays ignored.
void signal_prestrezi(int sig, struct sigaction *stari) {
  struct sigaction sa = {};
  sa.sa_handler = prekinitev;
  prekinitveni_signali(&sa.sa_mask);
  sigaction(sig, nullptr, stari);
  if (stari->sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

void signali_prestrezi(zivo_stanje *s) {
  signal_prestrezi(SIGINT, &s->stari_int);
  signal_prestrezi(SIGTERM, &s->stari_term);
}

void signali_povrni(zivo_stanje *s) {
  sigaction(SIGINT, &s->stari_int, nullptr);
  sigaction(SIGTERM, &s->stari_term, nullptr);
}

// The marked chunk file's name without the directory, which is its playlist
// line: the line names the file on disk whatever its name holds.
const char *ime_kosa(const zivo_stanje *s) { return kos_v_teku.pot + strlen(s->e) + 1; }

// One playlist line. Flushed at once, so a run stopped at any moment leaves a
// playlist of every chunk kept. 0, or -1 when the line could not be written.
int vrstica_zapisi(FILE *seznam, const char *ime) {
  if (fprintf(seznam, "%s\n", ime) < 0) return -1;
  return fflush(seznam) == 0 ? 0 : -1;
}

// The longest playlist line: a chunk file's name (shorter than the name
// buffer, since a cut name is refused) and its line feed.
constexpr size_t VRSTICA_NAJVEC = FN_SIZE;

void signala_zadrzi(sigset_t *prej) {
  sigset_t zadrzani;
  prekinitveni_signali(&zadrzani);
  sigprocmask(SIG_BLOCK, &zadrzani, prej);
}

// Room in front of the past chunks' lines for one more. The lines move to
// the end of a buffer twice as large (at least one line more), so the
// fronts that follow cost nothing. 0, or -1 when memory ran out.
int vrstice_rezerviraj(zivo_stanje *s) {
  if (s->zacetek >= VRSTICA_NAJVEC) return 0;
  const size_t n = s->vrstice_sizeof - s->zacetek;
  const size_t vec = 2 * s->vrstice_sizeof + VRSTICA_NAJVEC;
  char *nove = static_cast<char *>(malloc(vec));
  if (nove == nullptr) return -1;
  if (n > 0) memcpy(nove + vec - n, s->vrstice + s->zacetek, n);
  sigset_t prej;
  signala_zadrzi(&prej);
  kos_v_teku.vrstice = nove + vec - n;
  free(s->vrstice);
  s->vrstice = nove;
  s->vrstice_sizeof = vec;
  s->zacetek = vec - n;
  sigprocmask(SIG_SETMASK, &prej, nullptr);
  return 0;
}

// The attempt succeeded: the chunk is listed (in the open playlist, or in
// front of the past lines) and no longer marked, with SIGINT and SIGTERM
// held back in between, so an interruption finds the chunk either listed or
// still marked for removal. The past lines have room (vrstice_rezerviraj).
// 0, or -1 when the playlist line could not be written (the chunk then stays
// marked).
int kos_obdrzi(zivo_stanje *s, FILE *seznam) {
  int result = 0;
  sigset_t prej;
  signala_zadrzi(&prej);
  const char *ime = ime_kosa(s);
  if (seznam != nullptr) {
    result = vrstica_zapisi(seznam, ime);
  } else {
    const size_t len = strlen(ime);
    s->zacetek -= len + 1;
    memcpy(s->vrstice + s->zacetek, ime, len);
    s->vrstice[s->zacetek + len] = '\n';
    kos_v_teku.vrstice = s->vrstice + s->zacetek;
    kos_v_teku.vrstice_n = s->vrstice_sizeof - s->zacetek;
  }
  if (result == 0) kos_v_teku.nastavljena = 0;
  sigprocmask(SIG_SETMASK, &prej, nullptr);
  return result;
}

void argumenti(int argc, char **argv, rtv_zivo_meta *z, zivo_stanje *s) {
  zivo_program_nastavi(z, argc > 2 ? argv[2] : PRIVZETI_PROGRAM);
  memcpy(s->kanal, z->program, sizeof(z->program));
  s->kanal[sizeof(z->program)] = '\0';
  s->e = argc > 3 ? argv[3] : s->kanal;
  z->preteklost = argc > 4 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)) : PRIVZETI_PRORACUN;
  z->prihodnost = argc > 5 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)) : PRIVZETI_PRORACUN;
}

// The directory exists afterwards, or is made; 0, or 5 when it cannot be
// examined (a path that names a file, say).
uint16_t direktorij(const char *e) {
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

// One chunk attempt: the chunk file for i, named with the time now, is
// created and marked, chunk i is asked for into it, and it is closed again.
// The mark stays until the caller keeps or drops the chunk. 0 with the HTTP
// result in *odziv, or 5 when the file could not be created.
uint16_t poskus(const rtv_zivo_meta *z, zivo_stanje *s, char *fn, uint32_t i, int32_t *odziv) {
  s->cas = static_cast<uint64_t>(time(nullptr));
  const int n =
      snprintf(fn, FN_SIZE, "%s/%u-%lu%s", s->e, i, static_cast<unsigned long>(s->cas), s->koncnica);
  if (n < 0 || static_cast<size_t>(n) >= FN_SIZE) {
    // A cut name would not be the name the playlist lists.
    errno = ENAMETOOLONG;
    return ne_ustvarim(fn);
  }
  kos_oznaci(fn);
  s->fd = fopen(fn, "w");
  if (s->fd == nullptr) {
    kos_v_teku.nastavljena = 0;
    return ne_ustvarim(fn);
  }
  zivo_naslov_kosa(z->kos_format, i, fn, FN_SIZE);
  {
    // On a terminal the status line follows the chunk as it arrives.
    char predpona[sizeof(s->vrstica) + 32];
    prenos p;
    FILE *tok = prenos_odpri(&p, s->fd);
    stanje_opisi(z, s);
    snprintf(predpona, sizeof(predpona), "%s, kos %u: ", s->vrstica, i);
    p.predpona = predpona;
    *odziv = http_get_sized(fn, tok, &p.dolzina);
    prenos_zapri(&p, tok);
  }
  const bool napaka = ferror(s->fd) != 0;
  const int zaprto = fclose(s->fd);
  s->fd = nullptr;
  if (napaka || zaprto != 0) {
    const uint16_t status = ne_zapisem(kos_v_teku.pot);
    kos_zavrzi();
    return status;
  }
  return 0;
}


// Whether kosov chunks of dolzina seconds reach the budget; *sekund is their
// length. Reckoned in 64 bits, so a large chunk length from the server cannot
// wrap the product round and run a loop past its budget.
bool proracun_dosezen(uint32_t kosov, uint32_t dolzina, uint32_t proracun, uint64_t *sekund) {
  *sekund = static_cast<uint64_t>(kosov) * dolzina;
  return *sekund >= proracun;
}

// Backwards from the newest chunk until the past budget is spent, a chunk is
// missing, or chunk 0 was taken. 0, or 5.
uint16_t preteklost(rtv_zivo_meta *z, zivo_stanje *s, char *fn) {
  int64_t i = z->sedanjost;
  int32_t odziv = 0;
  uint64_t sekund = 0;
  for (;;) {
    if (proracun_dosezen(z->prenesenih_kosov_preteklost, z->dolzina, z->preteklost, &sekund)) {
      diag(DIAG_INFO, 807, "[INFO] %s@%s:807 končal preteklost: kosov: %u, sekund: %lu.\n", PROC,
              SOURCE_NAME, z->prenesenih_kosov_preteklost, static_cast<unsigned long>(sekund));
      break;
    }
    // Below chunk 0 there is none: that ends the loop like a missing chunk.
    if (i < 0) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      break;
    }
    if (vrstice_rezerviraj(s) != 0) {
      diag(DIAG_NAPAKA, 834, "[NAPAKA] %s@%s:834 ni dovolj pomnilnika za čase kosov.\n", PROC,
              SOURCE_NAME);
      break;
    }
    const uint16_t status = poskus(z, s, fn, static_cast<uint32_t>(i), &odziv);
    if (status != 0) return status;
    if (!http_uspeh(odziv)) {
      diag(DIAG_INFO, 816, "[INFO] %s@%s:816 ni več kosov v preteklosti\n", PROC, SOURCE_NAME);
      kos_zavrzi();
      break;
    }
    diag(DIAG_INFO, 823, "[INFO] %s@%s:823 prenesel kos %u iz preteklosti\n", PROC, SOURCE_NAME,
            static_cast<uint32_t>(i));
    kos_obdrzi(s, nullptr);
    z->prenesenih_kosov_preteklost++;
    i--;
  }
  return 0;
}

// The playlist file (its path in kos_v_teku.seznam): its header and the past
// chunks in ascending order. It stays open for the future loop. 0, or 5.
uint16_t seznam(zivo_stanje *s) {
  const char *fn = kos_v_teku.seznam;
  uint16_t status = 0;
  sigset_t prej;
  // Held back, so that an interruption finds either no playlist file (and
  // writes it from the lines) or this one whole.
  signala_zadrzi(&prej);
  s->fd2 = fopen(fn, "w");
  if (s->fd2 == nullptr) {
    status = ne_ustvarim(fn);
  } else {
    const size_t n = s->vrstice_sizeof - s->zacetek;
    if (fputs(SEZNAM_GLAVA, s->fd2) < 0 ||
        (n > 0 && fwrite(s->vrstice + s->zacetek, 1, n, s->fd2) != n) || fflush(s->fd2) != 0)
      status = ne_zapisem(fn);
    else
      kos_v_teku.brez_seznama = 0;
  }
  sigprocmask(SIG_SETMASK, &prej, nullptr);
  return status;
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

// Forwards from the chunk after the newest one until the future budget is
// spent; a chunk not there yet (404) is asked for again after a wait. 0 (the
// summary is then printed), 1, or 5.
uint16_t prihodnost(rtv_zivo_meta *z, zivo_stanje *s, char *fn) {
  uint32_t i = z->sedanjost + 1;
  int32_t odziv = 0;
  uint64_t sekund = 0;
  for (;;) {
    if (proracun_dosezen(z->prenesenih_kosov_prihodnost, z->dolzina, z->prihodnost, &sekund)) {
      diag(DIAG_INFO, 841, "[INFO] %s@%s:841 končal prihodnost: kosov: %u, sekund: %lu.\n", PROC,
              SOURCE_NAME, z->prenesenih_kosov_prihodnost, static_cast<unsigned long>(sekund));
      diag_vrstica_pobrisi();  // the summary shares the terminal
      povzetek(z);
      return ZIVO_KONEC;
    }
    const uint16_t status = poskus(z, s, fn, i, &odziv);
    if (status != 0) return status;
    // The result is judged as a 16-bit number, as the status it becomes.
    const uint16_t vrednost = static_cast<uint16_t>(odziv);
    if (vrednost >= 200 && vrednost <= 299) {
      if (kos_obdrzi(s, s->fd2) != 0) {
        const uint16_t status = ne_zapisem(kos_v_teku.seznam);
        kos_zavrzi();
        return status;
      }
      diag(DIAG_INFO, 872, "[INFO] %s@%s:872 prenesel kos %u iz prihodnosti\n", PROC, SOURCE_NAME, i);
      z->prenesenih_kosov_prihodnost++;
      i++;
    } else if (vrednost == 404) {
      kos_zavrzi();
      // At least a second, so a chunk length of 0 or 1 cannot ask without pause.
      const uint32_t cakaj = z->dolzina >= 2 ? z->dolzina - 1 : 1;
      diag(DIAG_INFO, 862, "[INFO] %s@%s:862 kos ne obstaja, čakam %u sekund.\n", PROC, SOURCE_NAME,
              cakaj);
      cakaj_kos(z, s, i, cakaj);
    } else {
      diag(DIAG_NAPAKA, 852, "[NAPAKA] %s@%s:852 strežnik odvrnil %u namesto 200/404.\n", PROC,
              SOURCE_NAME, static_cast<unsigned>(vrednost));
      kos_zavrzi();
      return ZIVO_ODZIV;
    }
  }
}

}  // namespace

uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn) {
  uint16_t returnstatus = 0;
  zivo_stanje s = {};

  signali_prestrezi(&s);
  argumenti(argc, argv, z, &s);
  returnstatus = direktorij(s.e);
  if (returnstatus != 0) goto snemaj_zivo_konec;

  if (rtv_zivo_izpolni(z) != ZIVO_OK) {
    diag(DIAG_NAPAKA, 796, "[NAPAKA] %s@%s:796 Ni uspelo pridobiti metapodatkov pretoka.\n", PROC,
            SOURCE_NAME);
    returnstatus = ZIVO_NI_TOKA;
    goto snemaj_zivo_konec;
  }
  s.koncnica = koncnica_naslova(z->kos_format);

  // The playlist's path, for seznam and for the handler: until the file is
  // written after the past loop, an interruption writes it from the past
  // chunks' lines.
  snprintf(kos_v_teku.seznam, sizeof(kos_v_teku.seznam), "%s/seznam_predvajanja.m3u8", s.e);
  kos_v_teku.vrstice = nullptr;
  kos_v_teku.vrstice_n = 0;
  kos_v_teku.brez_seznama = 1;

  returnstatus = preteklost(z, &s, fn);
  if (returnstatus != 0) {
    // The past chunks kept so far are listed all the same.
    if (s.zacetek < s.vrstice_sizeof) seznam(&s);
    goto snemaj_zivo_konec;
  }
  returnstatus = seznam(&s);
  if (returnstatus != 0) goto snemaj_zivo_konec;
  returnstatus = prihodnost(z, &s, fn);

snemaj_zivo_konec:
  kos_v_teku.brez_seznama = 0;
  kos_v_teku.vrstice = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  zapri(&s.fd);
  zapri(&s.fd2);
  free(s.vrstice);
  s.vrstice = nullptr;
  signali_povrni(&s);
  return returnstatus;
}
