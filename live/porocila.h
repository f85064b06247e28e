// The statuses of a live recording and the reports that several of the
// recorder's rooms share: the stream that could not be resolved, a file that
// could not be created or written, the future chunk that ends the run.
#pragma once

#include <cstdint>

// Statuses of the live mode.
enum zivo_status : uint16_t {
  ZIVO_KONEC = 0,    /* 0: the future budget was reached */
  ZIVO_NEUSPEH = 1,  /* 1: a future chunk answered neither success nor 404, or memory ran out */
  ZIVO_NI_TOKA = 4,  /* 4: the stream could not be resolved */
  ZIVO_DATOTEKA = 5, /* 5: the directory, a chunk file, the playlist or the summary failed */
  // The file system is full (--min-free, or a chunk that could not be
  // written for lack of space): the recording ends as at its budget, and
  // then with status 5. Never an exit status itself.
  ZIVO_POLNO = 0x100 | ZIVO_DATOTEKA,
};

// The stream could not be resolved (reported). 4.
uint16_t porocilo_ni_toka();

// The reports of a file that could not be created or written whole (a full
// disk, say) at pot, with errno's reason. 5.
uint16_t porocilo_ne_ustvarim(const char *pot);
uint16_t porocilo_ne_zapisem(const char *pot);

// The line that ends the run at a future chunk that answered odziv. 1.
// With po_vzroku (a run with --retry, --polite, --continue or --hls) a
// result that is no HTTP status (no server answered, say) is named by its
// cause instead of its number.
uint16_t porocilo_kos_neuspel(int32_t odziv, bool po_vzroku = false);
