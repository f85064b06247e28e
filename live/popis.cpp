// The listing of a recording's chunks: each procedure of the interface
// takes the playlist alone or the chunks kept with the plan, by the way
// chosen at the start.
#include "live/popis.h"

#include <cstring>

#include "live/hramba.h"
#include "live/porocila.h"
#include "live/prekinitev.h"
#include "live/prostor.h"
#include "live/povzetek.h"
#include "snemko_config.h"
#include "transport/diag.h"

namespace {

constexpr char PROC[] = "main";

// A result of the playlist's procedures, reported, as the status it
// becomes: 0, or 5.
uint16_t seznam_status(const popis_kosov *p, int rezultat) {
  if (rezultat == SEZNAM_NE_USTVARIM) return porocilo_ne_ustvarim(p->seznam.pot);
  if (rezultat == SEZNAM_NE_ZAPISEM) return porocilo_ne_zapisem(p->seznam.pot);
  return 0;
}

// As seznam_status, but a playlist that found the file system full is the
// full disk's report (951): the recording then ends as at its budget, with
// its summary and status 5, as it does for a chunk that found no room.
uint16_t seznam_status_polno(const popis_kosov *p, int rezultat) {
  if (rezultat != SEZNAM_OK && prostor_poln()) return prostor_zmanjkal(p->e, p->najmanj, p->seznam.pot);
  return seznam_status(p, rezultat);
}

// With pieces, after the past loop: each past chunk kept, ascending, moves
// into its piece; the interruption no longer writes the playlist. 0, or 5.
uint16_t v_odseke(popis_kosov *p) {
  seznam_predvajanja *l = &p->seznam;
  char pot[FN_SIZE];
  uint16_t status = 0;
  prekinitev_seznam_preklici();
  p->v_odsekih = true;
  const size_t dolg = strlen(p->ods.e);
  for (size_t i = l->zacetek; status == 0 && l->vrstice != nullptr && i < l->vrstice_sizeof;) {
    const char *lf = static_cast<const char *>(memchr(l->vrstice + i, '\n', l->vrstice_sizeof - i));
    const size_t n = lf != nullptr ? static_cast<size_t>(lf - (l->vrstice + i)) : l->vrstice_sizeof - i;
    char ime[FN_SIZE];
    if (n >= sizeof(ime) || dolg + 1 + n >= sizeof(pot)) break;
    memcpy(ime, l->vrstice + i, n);
    ime[n] = '\0';
    memcpy(pot, p->ods.e, dolg);
    pot[dolg] = '/';
    memcpy(pot + dolg + 1, ime, n + 1);
    status = odseki_obdrzi(&p->ods, p->z, pot, ime, false);
    if (status == 0) hramba_po_kosu(&p->ods);
    i += n + 1;
  }
  return status;
}

// Whether retention may remove chunks of the listing now: its file is this
// run's (the playlist alone once written, the list's once begun).
bool hramba_smem(const popis_kosov *p) {
  if (!p->hramba_ploska) return false;
  return p->vrsta == POPIS_SEZNAM ? p->seznam.datoteka != nullptr : p->zacet;
}

// The newest chunk that retention may remove: with the HLS playlist none
// that waits for its lines there.
int64_t hramba_do(const popis_kosov *p) {
  if (p->vrsta == POPIS_NACRT && p->nad.hls) return p->nad.hd.zadnji;
  return INT64_MAX;
}

// After retention removed chunks: the playlist alone is open anew (its old
// file is gone), the list knows the chunks below its bound gone. 0, or 5.
uint16_t hramba_po(popis_kosov *p) {
  if (p->vrsta == POPIS_NACRT) {
    p->nad.hramba_meja = p->hk.meja;
    return 0;
  }
  return seznam_status(p, seznam_znova_odpri(&p->seznam));
}

// A retention pass after a chunk was listed, when one is due. 0, or 5.
uint16_t hramba_kosov_prehod_po(popis_kosov *p) {
  if (!hramba_smem(p) || hramba_kosov_po_kosu(&p->hk, hramba_do(p)) == 0) return 0;
  return hramba_po(p);
}

}  // namespace

void popis_izberi(popis_kosov *p, const snemanje_nastavitve *o) {
  p->vrsta = o->razrez != 0 ? POPIS_ODSEKI : nadaljevanje_vkljuceno(o) ? POPIS_NACRT : POPIS_SEZNAM;
  p->najmanj = o->najmanj_prostora;
  p->zacet = false;
  p->v_odsekih = false;
  p->hramba_ploska = o->hramba != 0 && p->vrsta != POPIS_ODSEKI;
}

uint16_t popis_zacni(popis_kosov *p, const char *e, const snemanje_nastavitve *o, const rtv_zivo_meta *z,
                     const char *koncnica) {
  p->e = e;
  if (p->vrsta == POPIS_ODSEKI) {
    p->z = z;
    const uint16_t status = odseki_zacni(&p->ods, e, o, z, koncnica);
    p->zacet = status == 0;
    if (status != 0) return status;
    hramba_prehod(&p->ods);
  }
  if (p->hramba_ploska) hramba_kosov_zacni(&p->hk, e, koncnica, o->hramba, z->dolzina, o->hls, o->nadaljuj);
  if (p->vrsta != POPIS_NACRT) {
    seznam_zacni(&p->seznam, e);
    return 0;
  }
  p->sedanjost = z->sedanjost;
  const uint16_t status = nadaljevanje_zacni(&p->nad, e, o, z, koncnica);
  p->zacet = status == 0;
  if (status != 0 || !p->nad.nadaljevano) return status;
  // What an earlier run's retention removed stays out of the back-fill and
  // the counts, also in a run without --keep.
  p->nad.hramba_meja = hramba_kosov_meja_beri(e);
  if (!p->hramba_ploska || p->nad.k.n == 0) return 0;
  p->hk.najnovejsi = static_cast<int64_t>(p->nad.k.zadnji_cas);
  return hramba_kosov_prehod_po(p);
}

int64_t popis_pretekli_prvi(const popis_kosov *p, uint32_t sedanjost) {
  if (popis_po_nacrtu(p) && p->vrsta == POPIS_ODSEKI)
    return odseki_preteklost_dosezena(&p->ods, sedanjost) ? -1 : sedanjost;
  if (p->vrsta != POPIS_NACRT) return sedanjost;
  if (p->nad.nadaljevano) return nadaljevanje_naslednji(&p->nad, p->nad.plan.prvi, sedanjost);
  return nadaljevanje_prejsnji(&p->nad, sedanjost);
}

int64_t popis_pretekli_naslednji(const popis_kosov *p, int64_t i) {
  if (popis_po_nacrtu(p) && p->vrsta == POPIS_ODSEKI)
    return odseki_preteklost_dosezena(&p->ods, i - 1) ? -1 : i - 1;
  if (p->vrsta != POPIS_NACRT) return i - 1;
  if (p->nad.nadaljevano) return nadaljevanje_naslednji(&p->nad, i + 1, p->sedanjost);
  return nadaljevanje_prejsnji(&p->nad, i - 1);
}

bool popis_pretekli_konec(const popis_kosov *p, int32_t odziv) {
  const uint16_t vrednost = static_cast<uint16_t>(odziv);
  return p->vrsta == POPIS_SEZNAM || !p->nad.nadaljevano || (vrednost != 404 && vrednost != 410);
}

bool popis_preteklost_dosezena(const popis_kosov *p, int64_t i, bool dosezen) {
  return popis_po_nacrtu(p) ? i < 0 : dosezen;
}

// A continued recording in pieces goes back to the chunk after its newest,
// whatever the past budget says.
bool popis_po_nacrtu(const popis_kosov *p) {
  return p->vrsta == POPIS_NACRT || (p->vrsta == POPIS_ODSEKI && p->ods.ima_prejsnjega);
}

bool popis_nadaljuje(const popis_kosov *p) { return p->vrsta == POPIS_NACRT && p->nad.nadaljuj; }

uint16_t popis_rezerviraj(popis_kosov *p) {
  if (p->vrsta == POPIS_NACRT || seznam_rezerviraj(&p->seznam) == SEZNAM_OK) return 0;
  diag(DIAG_NAPAKA, 834, "[NAPAKA] %s@%s:834 ni dovolj pomnilnika za čase kosov.\n", PROC, SOURCE_NAME);
  return ZIVO_NEUSPEH;
}

uint16_t popis_obdrzi(popis_kosov *p, const rtv_zivo_meta *z, const char *ime) {
  if (p->vrsta == POPIS_NACRT) {
    const uint16_t status = nadaljevanje_obdrzi(&p->nad, z, ime);
    if (status != 0 || !p->hramba_ploska) return status;
    hramba_kosov_kos(&p->hk, ime);
    return p->nad.preteklost ? 0 : hramba_kosov_prehod_po(p);
  }
  if (p->vrsta == POPIS_ODSEKI && p->v_odsekih) {
    char pot[FN_SIZE];
    snprintf(pot, sizeof(pot), "%s/%s", p->ods.e, ime);
    const uint16_t status = odseki_obdrzi(&p->ods, z, pot, ime, true);
    if (status == 0) hramba_po_kosu(&p->ods);
    return status;
  }
  const uint16_t status = seznam_status_polno(p, seznam_obdrzi(&p->seznam, ime));
  if (status != 0 || !p->hramba_ploska) return status;
  hramba_kosov_kos(&p->hk, ime);
  return hramba_kosov_prehod_po(p);
}

uint16_t popis_po_preteklosti(popis_kosov *p, uint16_t status) {
  if (p->vrsta == POPIS_NACRT) {
    if (status != 0 && status != ZIVO_POLNO) return status;
    // The past chunks, found newest first, are listed now in order.
    uint16_t zapisani = nadaljevanje_preteklost_koncana(&p->nad);
    if (zapisani == 0 && status == 0) zapisani = hramba_kosov_prehod_po(p);
    return zapisani != 0 ? zapisani : status;
  }
  if (p->vrsta == POPIS_ODSEKI) {
    const uint16_t premaknjeno = v_odseke(p);
    return status != 0 ? status : premaknjeno;
  }
  if (status != 0 && status != ZIVO_POLNO) {
    // The past chunks kept so far are listed all the same.
    if (seznam_ima_vrstice(&p->seznam)) seznam_status(p, seznam_zapisi(&p->seznam));
    return status;
  }
  // A full file system ended the loop as its budget would: the playlist too.
  uint16_t zapisan = seznam_status_polno(p, seznam_zapisi(&p->seznam));
  if (zapisan == 0 && status == 0) zapisan = hramba_kosov_prehod_po(p);
  return zapisan != 0 ? zapisan : status;
}

uint32_t popis_manjkajo(popis_kosov *p, int64_t od, int64_t do_) {
  if (p->vrsta != POPIS_NACRT || !p->nad.nadaljuj || od > do_) return 0;
  const uint32_t prej = p->nad.manjka;
  nadaljevanje_manjkajo(&p->nad, od, do_);
  return p->nad.manjka - prej;
}

uint32_t popis_preteklost_manjka(popis_kosov *p, int64_t i) {
  // A recording in pieces taken up again: the chunks from the one after the
  // newest kept up to i are gone from the server.
  if (p->vrsta == POPIS_ODSEKI && p->ods.ima_prejsnjega && i > static_cast<int64_t>(p->ods.prejsnji)) {
    const uint32_t od = p->ods.prejsnji + 1, do_ = static_cast<uint32_t>(i);
    diag(DIAG_OPOZORILO, 1067, "[OPOZORILO] %s@%s:1067 kosov %u do %u strežnik nima več: izgubljeni.\n",
         PROC, SOURCE_NAME, od, do_);
    return do_ - od + 1;
  }
  if (p->vrsta != POPIS_NACRT || !p->nad.nadaljuj) return 0;
  if (p->nad.nadaljevano) {
    const int64_t do_ = p->sedanjost < p->nad.plan.zadnji ? p->sedanjost : p->nad.plan.zadnji;
    return popis_manjkajo(p, p->nad.plan.prvi, do_);
  }
  return popis_manjkajo(p, p->nad.plan.prvi, i);
}

uint32_t popis_prihodnji_prvi(const popis_kosov *p, uint32_t sedanjost) {
  if (p->vrsta == POPIS_ODSEKI) return odseki_prihodnji_prvi(&p->ods, sedanjost);
  const uint32_t i = sedanjost + 1;
  if (p->vrsta == POPIS_NACRT && p->nad.nadaljuj && i < p->nad.plan.prvi)
    return static_cast<uint32_t>(p->nad.plan.prvi);
  return i;
}

bool popis_prihodnost_dosezena(const popis_kosov *p, uint32_t i, bool dosezen) {
  if (p->vrsta == POPIS_NACRT && p->nad.nadaljuj) return i > p->nad.plan.zadnji;
  // Pieces with a future budget of 0: without end.
  if (p->vrsta == POPIS_ODSEKI && p->ods.brez_konca) return false;
  return dosezen;
}

bool popis_premalo(popis_kosov *p, const char *e, uint64_t najmanj) {
  if (p->vrsta == POPIS_ODSEKI && p->zacet) return hramba_premalo(&p->ods, najmanj);
  if (!hramba_smem(p)) return prostor_premalo(e, najmanj);
  const uint64_t prej = p->hk.odstranjenih;
  const bool premalo = hramba_kosov_premalo(&p->hk, najmanj, hramba_do(p));
  // A playlist that cannot be opened anew ends the recording as a full disk.
  if (p->hk.odstranjenih != prej && hramba_po(p) != 0) return true;
  return premalo;
}

uint16_t popis_luknje_od(popis_kosov *p, int64_t od) {
  if (p->vrsta == POPIS_NACRT && p->zacet) return nadaljevanje_luknje_od(&p->nad, od);
  if (p->vrsta == POPIS_ODSEKI && p->zacet) return odseki_luknje_od(&p->ods, od);
  return 0;
}

const char *popis_pot_kosa(const popis_kosov *p, const char *pot) {
  return p->vrsta == POPIS_ODSEKI && p->v_odsekih ? p->ods.premaknjen : pot;
}

const uint64_t *popis_odstranjeno(const popis_kosov *p) {
  if (p->vrsta == POPIS_ODSEKI) return &p->ods.odstranjenih_bajtov;
  return p->hramba_ploska ? &p->hk.odstranjenih_bajtov : nullptr;
}

uint16_t popis_zapri(popis_kosov *p) { return seznam_status(p, seznam_zapri(&p->seznam)); }

uint16_t popis_povzetek(popis_kosov *p, rtv_zivo_meta *z, const uint64_t *izgubljenih) {
  if (p->vrsta == POPIS_NACRT && p->nad.nadaljuj) return povzetek_posnetka(z, &p->nad);
  if (izgubljenih != nullptr) return povzetek_izgub(z, *izgubljenih);
  return povzetek(z);
}

uint16_t popis_koncaj(popis_kosov *p) {
  uint16_t status = 0;
  if (p->vrsta == POPIS_NACRT) status = nadaljevanje_koncaj(&p->nad, p->zacet);
  if (p->vrsta == POPIS_ODSEKI) status = odseki_koncaj(&p->ods);
  // A playlist still open after a failure is closed as well; a failure of
  // its close is reported, and the first failure's status stays.
  const uint16_t zaprto = popis_zapri(p);
  if (status == 0) status = zaprto;
  seznam_koncaj(&p->seznam);
  return status;
}
