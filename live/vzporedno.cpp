// --jobs: the past loop's job threads, which chunks they take and when, and
// their results handed to the loop one at a time in its order.
#include "live/vzporedno.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <pthread.h>
#include <signal.h>

#include "api/records.h"
#include "api/zivo.h"
#include "live/poskus.h"
#include "live/prekinitev.h"
#include "live/snemanje.h"
#include "live/ustavitev.h"
#include "transport/diag.h"
#include "transport/http.h"
#include "transport/progress.h"
#include "transport/sluzba.h"
#include "transport/tcp.h"

static_assert(VZPOREDNO_NAJVEC == PREKINITEV_POSLOV, "one interruption slot per job");

namespace {

// How often the main thread redraws the status line while it waits.
constexpr std::chrono::milliseconds OSVEZI{250};

// Where a job stands.
enum faza : int {
  PRAZEN = 0, /* 0: no chunk */
  CAKA = 1,   /* 1: a chunk is given, its thread has not taken it yet */
  DELA = 2,   /* 2: the chunk is being fetched */
  KONCAN = 3, /* 3: done; its result waits for its turn */
};

// One job: its thread and the chunk in hand. Job m (0 based) has the
// interruption's slot m + 1 and takes the chunks k of the order with
// k % poslov == m. Each job has a mutex of its own, shared only by its
// thread and the main thread, so that handing a chunk over and back wakes
// the one thread that waits for it and no other job's thread contends for
// the lock. The fields below the guarded ones are written by its thread
// while DELA and read by the main thread once KONCAN.
struct posel {
  vzporedno *v;
  unsigned mesto;  // the interruption's slot
  pthread_t nit;
  bool tece;                       // the thread was started
  std::mutex mutex;                // guards faza, kos and konec
  int faza;                        // a faza
  uint32_t kos;                    // the chunk number
  bool konec;                      // the thread is to end
  std::condition_variable delo;    // a chunk was given, or the end
  std::condition_variable koncan;  // the chunk is done
  bool zapisnik_ima;               // its lines were kept (else the main thread attempts it)
  diag_zapisnik zapisnik;
  uint16_t status;
  int32_t odziv;
  uint64_t bajtov;
  char pot[FN_SIZE];
  char fn[FN_SIZE];
  // The connection for the job's next chunk, made while it fetched this
  // one; only its thread touches it until the threads have ended.
  http_prepared priprava;
  char naslednji_fn[FN_SIZE];  // the next chunk's address
};

}  // namespace

struct vzporedno {
  unsigned poslov;
  vzporedno_razpored razpored;
  bool po_redu;           // the chunks are the order red, not the budget's
  vzporedno_red red;      // the order given (its runs owned by the caller)
  const snemanje *s;      // the recording, which the jobs only read
  ustavitev ustavi;       // raised when the loop is over
  uint64_t naslednji;     // the next place of the order to start (main thread)
  uint64_t razporejenih;  // the chunks planned
  // For the status line: counted by the jobs as they finish.
  std::atomic<uint32_t> narejenih;  // the chunks fetched whole so far
  std::atomic<uint64_t> bajtov;     // their bytes
  posel posli[VZPOREDNO_NAJVEC];
};

namespace {

// Whether place k of the order is planned.
bool razporejen(const vzporedno *v, uint64_t k) {
  return v->po_redu ? k < v->red.kosov : vzporedno_razporejen(&v->razpored, k);
}

// The chunk at place k of the order.
uint32_t kos_na_mestu(const vzporedno *v, uint64_t k) {
  if (v->po_redu) return vzporedno_red_kos(&v->red, k);
  return static_cast<uint32_t>(v->razpored.sedanjost - static_cast<int64_t>(k));
}

// The place of chunk i in the order, which plans it.
uint64_t mesto_kosa(const vzporedno *v, uint32_t i) {
  if (v->po_redu) return vzporedno_red_mesto(&v->red, i);
  return static_cast<uint64_t>(v->razpored.sedanjost - static_cast<int64_t>(i));
}

// The first run of r that starts beyond place k (r->obsegov when none):
// place k lies in the run before it.
size_t obseg_za_mestom(const vzporedno_red *r, uint64_t k) {
  size_t lo = 0, hi = r->obsegov;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (r->obsegi[mid].mesto <= k) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Whether chunk a comes before chunk b in r's direction.
bool prej(const vzporedno_red *r, uint32_t a, uint32_t b) { return r->narasca ? a < b : a > b; }

// The last chunk of run o in r's direction.
uint32_t zadnji_v_obsegu(const vzporedno_red *r, const vzporedno_obseg *o) {
  return r->narasca ? o->prvi + (o->kosov - 1) : o->prvi - (o->kosov - 1);
}

// The window at the turn of place k (vzporedno_okno).
uint64_t okno(const vzporedno *v, uint64_t k) {
  return k + v->poslov < v->razporejenih ? k + v->poslov : v->razporejenih;
}

// The connection for the job's next chunk after kos, the place poslov
// further down the order, when that chunk is planned; else none.
void pripravi_naslednjega(posel *p, uint32_t kos) {
  const vzporedno *v = p->v;
  const uint64_t k = mesto_kosa(v, kos) + v->poslov;
  if (!razporejen(v, k)) return;
  zivo_naslov_kosa(v->s->z->kos_format, kos_na_mestu(v, k), p->naslednji_fn, FN_SIZE);
  http_prepare(p->naslednji_fn, &p->priprava);
}

// Job p's context for a chunk's attempts into pot and fn: its slot, the
// connection ta prepared for the chunk (or null), no status line, the tries
// in *ponovitve, the jobs' stop. Its lines go where its thread's go.
kos_okolje okolje(posel *p, char *pot, char *fn, http_prepared *ta, ponavljanje *ponovitve) {
  return {p->mesto, pot, fn, ta, nullptr, ponovitve, &p->v->ustavi, 0};
}

// Chunk kos with its tries on job p's thread, into its own buffers.
uint16_t poskusi(posel *p, uint32_t kos, http_prepared *ta) {
  ponavljanje ponovitve = {};
  kos_okolje o = okolje(p, p->pot, p->fn, ta, &ponovitve);
  const uint16_t status = kos_dobi(p->v->s, kos, &o, &p->odziv);
  p->bajtov = o.bajtov;
  return status;
}

// One chunk on the job's thread, its lines kept there, its first request on
// the connection prepared for it; the next chunk's connection is started
// before it is fetched.
void opravi(posel *p, uint32_t kos) {
  http_prepared ta = p->priprava;  // made for this chunk, or empty
  http_prepared_init(&p->priprava);
  p->zapisnik_ima = diag_zapisnik_odpri(&p->zapisnik) == 0;
  p->status = 0;
  p->odziv = 0;
  p->bajtov = 0;
  if (!p->zapisnik_ima) {
    http_prepared_drop(&ta);
    return;
  }
  // Once the loop is over no connection is started for a chunk to come.
  if (!ustavitev_je(&p->v->ustavi)) pripravi_naslednjega(p, kos);
  p->status = poskusi(p, kos, &ta);
  http_prepared_drop(&ta);
  diag_zapisnik_odlozi();
  if (p->status == 0 && http_uspeh(p->odziv)) prekinitev_mesto_cel(p->mesto);
}

// A job's thread: small reads (its stack stays small), then one chunk after
// another as they are given, until the end.
void *nit(void *arg) {
  posel *p = static_cast<posel *>(arg);
  vzporedno *v = p->v;
  tcp_branje_omeji(TCP_BRANJE_MALO);
  std::unique_lock<std::mutex> zaklep(p->mutex);
  for (;;) {
    p->delo.wait(zaklep, [p] { return p->faza == CAKA || p->konec; });
    if (p->faza != CAKA) break;
    p->faza = DELA;
    const uint32_t kos = p->kos;
    zaklep.unlock();
    opravi(p, kos);
    if (p->status == 0 && http_uspeh(p->odziv)) {
      v->narejenih.fetch_add(1, std::memory_order_relaxed);
      v->bajtov.fetch_add(p->bajtov, std::memory_order_relaxed);
    }
    zaklep.lock();
    p->faza = KONCAN;
    // Woken with the lock free, the main thread need not wait for it again;
    // v lives until this thread is joined.
    zaklep.unlock();
    p->koncan.notify_one();
    zaklep.lock();
  }
  return nullptr;
}

// The threads end; those started are joined.
void ustavi(vzporedno *v) {
  for (unsigned m = 0; m < v->poslov; m++) {
    posel *p = &v->posli[m];
    {
      const std::lock_guard<std::mutex> zaklep(p->mutex);
      p->konec = true;
    }
    p->delo.notify_one();
  }
  for (unsigned m = 0; m < v->poslov; m++) {
    if (v->posli[m].tece) pthread_join(v->posli[m].nit, nullptr);
    v->posli[m].tece = false;
  }
}

// Starts the threads with both signals held back on the calling thread, so
// that they inherit them held back for good. 0, or -1.
int niti_zacni(vzporedno *v) {
  sigset_t prej;
  int result = 0;
  prekinitev_zadrzi(&prej);
  for (unsigned m = 0; m < v->poslov && result == 0; m++) {
    posel *p = &v->posli[m];
    p->tece = pthread_create(&p->nit, nullptr, nit, p) == 0;
    if (!p->tece) result = -1;
  }
  prekinitev_spusti(&prej);
  return result;
}

// Gives job p chunk kos when it has none; whether it was given. Its thread
// is woken with the lock free, so that it need not wait for it again.
bool daj(posel *p, uint32_t kos) {
  {
    const std::lock_guard<std::mutex> zaklep(p->mutex);
    if (p->faza != PRAZEN) return false;
    p->kos = kos;
    p->faza = CAKA;
  }
  p->delo.notify_one();
  return true;
}

// The jobs of the places from v->naslednji on that lie among the poslov
// that follow k - 1, the last place whose turn has come.
void zacni_naprej(vzporedno *v, uint64_t k) {
  while (v->naslednji < okno(v, k)) {
    const uint32_t kos = kos_na_mestu(v, v->naslednji);
    if (!daj(&v->posli[v->naslednji % v->poslov], kos)) return;
    v->naslednji++;
  }
}

void vrstica_narisi(const vzporedno *v) {
  char bajtov[32], vrstica[96];
  velikost_besedilo(bajtov, sizeof(bajtov), v->bajtov.load(std::memory_order_relaxed));
  snprintf(vrstica, sizeof(vrstica), "pret. %u od %llu kosov, %s",
           v->narejenih.load(std::memory_order_relaxed), static_cast<unsigned long long>(v->razporejenih),
           bajtov);
  diag_vrstica(vrstica, false);
}

// Waits until job p is done; on a terminal the status line follows the loop.
void pocakaj(vzporedno *v, posel *p) {
  const bool terminal = diag_terminal();
  std::unique_lock<std::mutex> zaklep(p->mutex);
  while (p->faza != KONCAN) {
    if (terminal) vrstica_narisi(v);
    sluzba_zivim();  // the main thread is alive while it waits for its jobs
    p->koncan.wait_for(zaklep, OSVEZI);
  }
  zaklep.unlock();
  if (terminal) vrstica_narisi(v);
}

}  // namespace

bool vzporedno_red_dodaj(vzporedno_red *r, uint32_t kos) {
  if (r->obsegov > 0) {
    vzporedno_obseg *o = &r->obsegi[r->obsegov - 1];
    // The second chunk tells the direction.
    if (r->kosov == 1) r->narasca = kos > o->prvi;
    const uint32_t zadnji = zadnji_v_obsegu(r, o);
    if (!prej(r, zadnji, kos)) return false;
    if ((r->narasca ? uint64_t{zadnji} + 1 : uint64_t{kos} + 1) == (r->narasca ? kos : zadnji)) {
      o->kosov++;
      r->kosov++;
      return true;
    }
  }
  if (!tabela_rezerviraj(&r->obsegi, &r->prostor, r->obsegov, 16)) return false;
  r->obsegi[r->obsegov++] = {r->kosov, kos, 1};
  r->kosov++;
  return true;
}

uint32_t vzporedno_red_kos(const vzporedno_red *r, uint64_t k) {
  const vzporedno_obseg *o = &r->obsegi[obseg_za_mestom(r, k) - 1];
  const uint32_t odmik = static_cast<uint32_t>(k - o->mesto);
  return r->narasca ? o->prvi + odmik : o->prvi - odmik;
}

uint64_t vzporedno_red_mesto(const vzporedno_red *r, uint32_t i) {
  // The first run whose last chunk is not before i: i lies in it or before it.
  size_t lo = 0, hi = r->obsegov;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (prej(r, zadnji_v_obsegu(r, &r->obsegi[mid]), i)) lo = mid + 1;
    else hi = mid;
  }
  if (lo == r->obsegov) return r->kosov;
  const vzporedno_obseg *o = &r->obsegi[lo];
  if (prej(r, i, o->prvi)) return o->mesto;
  return o->mesto + (r->narasca ? i - o->prvi : o->prvi - i);
}

void vzporedno_red_sprosti(vzporedno_red *r) {
  free(r->obsegi);
  *r = {};
}

bool vzporedno_razporejen(const vzporedno_razpored *n, uint64_t k) {
  return k * n->dolzina < n->preteklost && static_cast<int64_t>(k) <= n->sedanjost;
}

uint64_t vzporedno_razporejenih(const vzporedno_razpored *n) {
  if (n->sedanjost < 0 || n->preteklost == 0) return 0;
  const uint64_t do_nic = static_cast<uint64_t>(n->sedanjost) + 1;
  if (n->dolzina == 0) return do_nic;
  const uint64_t po_proracunu = (static_cast<uint64_t>(n->preteklost) + n->dolzina - 1) / n->dolzina;
  return po_proracunu < do_nic ? po_proracunu : do_nic;
}

uint64_t vzporedno_okno(const vzporedno_razpored *n, unsigned poslov, uint64_t k) {
  const uint64_t vseh = vzporedno_razporejenih(n);
  return k + poslov < vseh ? k + poslov : vseh;
}

int vzporedno_zacni(vzporedno **v, unsigned poslov, const vzporedno_razpored *razpored, const snemanje *s,
                    const vzporedno_red *red) {
  *v = nullptr;
  if (poslov < 2 || poslov > VZPOREDNO_NAJVEC) return -1;
  vzporedno *nov = new (std::nothrow) vzporedno();
  if (nov == nullptr) return -1;
  nov->poslov = poslov;
  nov->razpored = *razpored;
  nov->s = s;
  nov->po_redu = red != nullptr;
  if (red != nullptr) nov->red = *red;
  nov->razporejenih = red != nullptr ? red->kosov : vzporedno_razporejenih(razpored);
  for (unsigned m = 0; m < poslov; m++) {
    nov->posli[m].v = nov;
    nov->posli[m].mesto = m + 1;
    http_prepared_init(&nov->posli[m].priprava);
  }
  if (niti_zacni(nov) != 0) {
    ustavi(nov);
    delete nov;
    return -1;
  }
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  prekinitev_vrsta(poslov);
  prekinitev_spusti(&prej);
  *v = nov;
  return 0;
}

uint16_t vzporedno_kos(vzporedno *v, uint32_t i, char *pot, char *fn, int32_t *odziv) {
  const uint64_t k = mesto_kosa(v, i);
  posel *p = &v->posli[k % v->poslov];
  zacni_naprej(v, k);
  pocakaj(v, p);

  sigset_t prej;
  prekinitev_zadrzi(&prej);
  prekinitev_na_vrsti(p->mesto);
  prekinitev_spusti(&prej);
  uint16_t status = p->status;
  *odziv = p->odziv;
  if (p->zapisnik_ima) {
    diag_zapisnik_izpisi(&p->zapisnik);
    memcpy(pot, p->pot, FN_SIZE);
  } else {
    ponavljanje ponovitve = {};
    kos_okolje o = okolje(p, pot, fn, nullptr, &ponovitve);
    status = kos_dobi(v->s, i, &o, odziv);
  }
  const std::lock_guard<std::mutex> zaklep(p->mutex);
  p->faza = PRAZEN;
  return status;
}

void vzporedno_koncaj(vzporedno **v) {
  vzporedno *w = *v;
  if (w == nullptr) return;
  sigset_t prej;
  prekinitev_zadrzi(&prej);
  prekinitev_vrsta(0);
  prekinitev_spusti(&prej);
  ustavitev_sprozi(&w->ustavi);
  // A chunk given and not yet taken is never asked for.
  for (unsigned m = 0; m < w->poslov; m++) {
    posel *p = &w->posli[m];
    std::unique_lock<std::mutex> zaklep(p->mutex);
    if (p->faza == CAKA) p->faza = PRAZEN;
    while (p->faza == DELA) p->koncan.wait_for(zaklep, OSVEZI);
  }
  ustavi(w);
  for (unsigned m = 0; m < w->poslov; m++) {
    posel *p = &w->posli[m];
    http_prepared_drop(&p->priprava);
    if (p->faza != KONCAN) continue;
    prekinitev_mesto_zavrzi(p->mesto);
    if (p->zapisnik_ima) diag_zapisnik_zavrzi(&p->zapisnik);
    p->faza = PRAZEN;
  }
  delete w;
  *v = nullptr;
}
