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

// The HLS lines of the chunks z[0..st) that come after chunk *zadnji (-1:
// any) behind *h, each as the recording's HLS playlist writes them
// (live/hls.h), with the chunk length for #EXTINF; *zadnji becomes the
// last one's number. 0, or -1 (errno says why).
int hls_vrstice(const odsek_hls *d, hls_besedilo *h, const kos_zapis *z, size_t st, int64_t *zadnji) {
  obdrzani k;
  obdrzani_zacni(&k, d->koncnica);
  if (hls_kosi(h, &k, z, st, d->dolzina, zadnji) == 0) return 0;
  errno = ENOMEM;
  return -1;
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
  int r = hls_vrstice(d, &h, q, st, &zadnji);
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
  bool ok = hls_vrstice(d, h, d->zadrzani.v, d->zadrzani.n, &zadnji) == 0;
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
  kos_vrsta_vstavi(&d->zadrzani, z);
  zadrzani_predaj(d);
  return 0;
}

void odseki_hls_sprosti(odsek_hls *d) {
  kos_vrsta_koncaj(&d->zadrzani);
  hls_sprosti(&d->zadrzani_konec);
}

int odseki_hls_spusti(odsek_hls *d, int64_t od) {
  const size_t st = kos_vrsta_pod(&d->zadrzani, od);
  if (st == 0 || d->datoteka == nullptr) return 0;
  if (hls_dodaj(d, d->zadrzani.v, st) != 0) return -1;
  kos_vrsta_odvzemi(&d->zadrzani, st);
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
    if (obdrzani_ime_razcleni(&k, t.data(), lf, &z.stevilka, &z.cas))
      rezultat = hls_vrstice(d, &h, &z, 1, &zadnji);
    t.remove_prefix(lf + 1);
  }
  if (rezultat == 0) rezultat = hls_zapisi(d, &h, zadnji);
  hls_sprosti(&h);
  free(b);
  return rezultat;
}
