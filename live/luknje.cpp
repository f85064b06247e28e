#include "live/luknje.h"

#include <cstring>

#include "api/odziv.h"
#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/http.h"

namespace {

constexpr char PROC[] = "main";

// Chunks od to do_ lost for good: among the chunks lost.
void izgubljeni(snemanje *s, uint32_t od, uint32_t do_) {
  if (snemanje_izgube_dodaj(s, od, do_) != 0)
    diag(DIAG_NAPAKA, 979, "[NAPAKA] %s@%s:979 ni dovolj pomnilnika za seznam izgubljenih kosov.\n", PROC,
         SOURCE_NAME);
}

// Chunk h out of the holes, a range split in two when it lies inside one.
// Without room for a split, the part above h is lost at once.
void odstrani(snemanje *s, uint32_t h) {
  izpad_stanje *iz = &s->izpad;
  for (size_t k = 0; k < iz->lukenj; k++) {
    izgubljeni_razpon *r = &iz->luknje[k];
    if (h < r->od || h > r->do_) continue;
    if (r->od == r->do_) {
      memmove(r, r + 1, (iz->lukenj - k - 1) * sizeof(*r));
      iz->lukenj--;
    } else if (h == r->od) {
      r->od++;
    } else if (h == r->do_) {
      r->do_--;
    } else {
      const izgubljeni_razpon zgoraj = {h + 1, r->do_};
      r->do_ = h - 1;
      if (iz->lukenj == IZPAD_LUKENJ) {
        izgubljeni(s, zgoraj.od, zgoraj.do_);
        return;
      }
      memmove(r + 2, r + 1, (iz->lukenj - k - 1) * sizeof(*r));
      r[1] = zgoraj;
      iz->lukenj++;
    }
    return;
  }
}

}  // namespace

bool luknje_dodaj(snemanje *s, uint32_t i) {
  izpad_stanje *iz = &s->izpad;
  // The loop skips chunks in ascending order: a hole that goes on from the
  // last one joins it.
  if (iz->lukenj > 0 && iz->luknje[iz->lukenj - 1].do_ + 1 == i) {
    iz->luknje[iz->lukenj - 1].do_ = i;
    return true;
  }
  if (iz->lukenj == IZPAD_LUKENJ) return false;
  iz->luknje[iz->lukenj++] = {i, i};
  return true;
}

int64_t luknje_na_vrsti(snemanje *s) {
  izpad_stanje *iz = &s->izpad;
  if (!iz->luknje_krog) return -1;
  for (size_t k = 0; k < iz->lukenj; k++) {
    const izgubljeni_razpon &r = iz->luknje[k];
    if (static_cast<int64_t>(r.do_) <= iz->luknja_zadnja) continue;
    const int64_t h = iz->luknja_zadnja >= static_cast<int64_t>(r.od) ? iz->luknja_zadnja + 1 : r.od;
    iz->luknja_zadnja = h;
    return h;
  }
  iz->luknje_krog = false;
  return -1;
}

void luknje_odgovor(snemanje *s, uint32_t h, int32_t odziv) {
  izpad_stanje *iz = &s->izpad;
  if (http_uspeh(odziv)) {
    odstrani(s, h);
    diag(DIAG_INFO, 980, "[INFO] %s@%s:980 kos %u je prišel pozneje: obdržan.\n", PROC, SOURCE_NAME, h);
    return;
  }
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  if (vrednost == 404 || vrednost == 410) {
    if (h < iz->luknje_pod) {
      odstrani(s, h);
      izgubljeni(s, h, h);
    }
    return;
  }
  iz->luknje_krog = false;
}

int64_t luknje_najnizja(const snemanje *s) {
  // The ranges stay ascending: holes are added in the loop's order and a
  // range is only shrunk or split in place.
  return s->izpad.lukenj > 0 ? static_cast<int64_t>(s->izpad.luknje[0].od) : -1;
}

void luknje_koncaj(snemanje *s) {
  izpad_stanje *iz = &s->izpad;
  for (size_t k = 0; k < iz->lukenj; k++) izgubljeni(s, iz->luknje[k].od, iz->luknje[k].do_);
  iz->lukenj = 0;
  iz->luknje_krog = false;
}
