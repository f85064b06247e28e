// The open piece's HLS playlist: its chunks' lines appended, those after a
// hole still followed waiting for it.
#include "live/odseki_hls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "live/hls.h"
#include "live/prekinitev.h"

namespace {

// The HLS lines of chunk z behind *h: a discontinuity when it does not
// follow chunk *zadnji (-1: the first), its program date and time where the
// stream gave one, its duration and its name; *zadnji becomes its number.
// 0, or -1 (errno says why).
int hls_vrstice(const odsek_hls *d, hls_besedilo *h, const kos_zapis *z, int64_t *zadnji) {
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  char ime[FN_SIZE];
  char v[FN_SIZE + KOS_URA + 96];
  obdrzani_ime(&k, z->stevilka, z->cas, ime);
  const bool vrzel = *zadnji >= 0 && z->stevilka != *zadnji + 1;
  const bool ura = z->ura[0] != '\0';
  const int n = snprintf(v, sizeof(v), "%s%s%s%s#EXTINF:%u,\n%s\n", vrzel ? "#EXT-X-DISCONTINUITY\n" : "",
                         ura ? "#EXT-X-PROGRAM-DATE-TIME:" : "", z->ura, ura ? "\n" : "", d->dolzina, ime);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(v)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (hls_besedilo_pripni(h, v, static_cast<size_t>(n)) != 0) {
    errno = ENOMEM;
    return -1;
  }
  *zadnji = z->stevilka;
  return 0;
}

// The lines h appended to the open piece's HLS playlist, whose last chunk
// is then zadnji. 0, or -1 (errno says why).
int hls_zapisi(odsek_hls *d, const hls_besedilo *h, int64_t zadnji) {
  if (h->n > 0 && (fwrite(h->b, 1, h->n, d->datoteka) != h->n || fflush(d->datoteka) != 0)) return -1;
  d->zadnji = zadnji;
  return 0;
}

// The chunks q[0..st) appended to the open piece's HLS playlist, in order;
// one not behind its last (its place passed) stays out of it. 0, or -1
// (errno says why).
int hls_dodaj(odsek_hls *d, const kos_zapis *q, size_t st) {
  hls_besedilo h = {};
  int64_t zadnji = d->zadnji;
  int r = 0;
  for (size_t i = 0; r == 0 && i < st; i++) {
    if (static_cast<int64_t>(q[i].stevilka) > zadnji) r = hls_vrstice(d, &h, &q[i], &zadnji);
  }
  if (r == 0) r = hls_zapisi(d, &h, zadnji);
  hls_sprosti(&h);
  return r;
}

// The interruption's hand-over of the open piece's HLS playlist: the end
// line, behind the lines of the chunks that wait. Memory running out
// leaves it the end line alone. With the signals held back.
void zadrzani_predaj(odsek_hls *d) {
  prekinitev_hls_predaj(nullptr);
  hls_besedilo *h = &d->zadrzani_konec;
  hls_sprosti(h);
  int64_t zadnji = d->zadnji;
  bool ok = true;
  for (size_t i = 0; ok && i < d->zadrzani.n; i++) {
    if (static_cast<int64_t>(d->zadrzani.v[i].stevilka) > zadnji)
      ok = hls_vrstice(d, h, &d->zadrzani.v[i], &zadnji) == 0;
  }
  ok = ok && hls_besedilo_pripni(h, HLS_KONEC, sizeof(HLS_KONEC) - 1) == 0;
  prekinitev_hls p = {d->pot, nullptr, nullptr, 0, nullptr, 0, HLS_KONEC, sizeof(HLS_KONEC) - 1};
  if (ok) {
    p.konec = h->b;
    p.konec_n = h->n;
  }
  prekinitev_hls_predaj(&p);
}

}  // namespace

int64_t odseki_hls_zadnji(const odsek_hls *d, std::string_view t) {
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  for (size_t konec = t.rfind('\n'); konec != std::string_view::npos && konec > 0;) {
    const size_t lf = t.rfind('\n', konec - 1);
    const size_t od = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view v = t.substr(od, konec - od);
    uint32_t stevilka = 0;
    uint64_t cas = 0;
    if (!v.empty() && v[0] != '#')
      return obdrzani_ime_razcleni(&k, v.data(), v.size(), &stevilka, &cas) ? stevilka : -1;
    konec = lf;
  }
  return -1;
}

int odseki_hls_kos(odsek_hls *d, const kos_zapis *z, int64_t luknja_od) {
  if (d->datoteka == nullptr) return 0;
  if (luknja_od < 0 || static_cast<int64_t>(z->stevilka) < luknja_od) return hls_dodaj(d, z, 1);
  kos_vrsta *q = &d->zadrzani;
  // Chunks come ascending but for a hole that came late: it goes in front
  // of the newer ones that wait.
  size_t i = q->n;
  while (i > 0 && q->v[i - 1].stevilka > z->stevilka) i--;
  kos_vrsta_dodaj(q, z);
  memmove(q->v + i + 1, q->v + i, (q->n - 1 - i) * sizeof(*q->v));
  q->v[i] = *z;
  zadrzani_predaj(d);
  return 0;
}

void odseki_hls_sprosti(odsek_hls *d) {
  kos_vrsta_koncaj(&d->zadrzani);
  hls_sprosti(&d->zadrzani_konec);
}

int odseki_hls_spusti(odsek_hls *d, int64_t od) {
  kos_vrsta *q = &d->zadrzani;
  size_t st = 0;
  while (st < q->n && (od < 0 || static_cast<int64_t>(q->v[st].stevilka) < od)) st++;
  if (st == 0 || d->datoteka == nullptr) return 0;
  if (hls_dodaj(d, q->v, st) != 0) return -1;
  memmove(q->v, q->v + st, (q->n - st) * sizeof(*q->v));
  q->n -= st;
  zadrzani_predaj(d);
  return 0;
}

int odseki_hls_dopolni(odsek_hls *d, const char *seznam) {
  char *b = nullptr;
  size_t n = 0;
  hls_besedilo h = {};
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  int64_t zadnji = d->zadnji;
  if (obdrzani_datoteka_beri(seznam, &b, &n) != OBDRZANI_OK) return -1;
  std::string_view t(b, n);
  int rezultat = 0;
  // The lines after the header, each ended by a line feed.
  t.remove_prefix(t.find('\n') == std::string_view::npos ? t.size() : t.find('\n') + 1);
  for (size_t lf = t.find('\n'); rezultat == 0 && lf != std::string_view::npos; lf = t.find('\n')) {
    kos_zapis z = {0, 0, "", "", false};
    if (obdrzani_ime_razcleni(&k, t.data(), lf, &z.stevilka, &z.cas) &&
        static_cast<int64_t>(z.stevilka) > zadnji)
      rezultat = hls_vrstice(d, &h, &z, &zadnji);
    t.remove_prefix(lf + 1);
  }
  if (rezultat == 0) rezultat = hls_zapisi(d, &h, zadnji);
  hls_sprosti(&h);
  free(b);
  return rezultat;
}
