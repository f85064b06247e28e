// The saved plan of a recording that can be taken up again (--continue): the
// channel, the chunk length, the first run's two budgets, the newest chunk
// at its resolution and the first and last chunk numbers to record. It is a small text file in the
// recording's directory, written once by the first run and read by every
// later one:
//
//   # snemko nacrt 1
//   program: slo1
//   dolzina: 6
//   preteklost: 60
//   prihodnost: 30
//   sedanjost: 184467
//   prvi: 184458
//   zadnji: 184476
//
// Eight lines, each ended by a line feed, in this order and nothing else; the
// numbers are decimal without sign or leading zeros. An empty plan (both
// budgets 0) has prvi one above zadnji.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

// The longest channel name, as the live record keeps it.
constexpr size_t NACRT_PROGRAM = 12;

struct nacrt {
  char program[NACRT_PROGRAM + 1];  // the channel name, terminated
  uint32_t dolzina;                 // the chunk length in seconds
  uint32_t preteklost;              // the first run's past budget in seconds
  uint32_t prihodnost;              // and its future budget
  uint32_t sedanjost;               // the newest chunk at the first resolution
  int64_t prvi;                     // the first chunk to record
  int64_t zadnji;                   // the last chunk to record; prvi - 1 when none
};

// The plan of a recording whose first resolution found the newest chunk
// sedanjost and the chunk length dolzina, with the past and future budgets
// in seconds: as the two loops count their budgets, the past from sedanjost
// down while k * dolzina < preteklost and not below chunk 0, the future from
// sedanjost + 1 while k * dolzina < prihodnost. With a chunk length of 0 no
// budget above 0 is ever reached: the past goes down to chunk 0, the future
// up to the last chunk number there is.
void nacrt_izracunaj(nacrt *n, const char *program, uint32_t dolzina, uint32_t sedanjost,
                     uint32_t preteklost, uint32_t prihodnost);

// Whether two plans' channels and chunk lengths agree (the recording is the
// same one); the budgets may differ.
bool nacrt_isti_posnetek(const nacrt *a, const nacrt *b);

// Whether two plans were made with the same budgets.
bool nacrt_isti_proracuni(const nacrt *a, const nacrt *b);

// Results of nacrt_zapisi and nacrt_beri.
enum nacrt_rezultat : int {
  NACRT_OK = 0,             /* 0: done */
  NACRT_NI = 1,             /* 1: there is no plan file */
  NACRT_NE_BEREM = 2,       /* 2: it could not be read (errno says why) */
  NACRT_POSKODOVAN = 3,     /* 3: it is not a plan (the line at *vrstica is wrong or missing) */
  NACRT_NE_USTVARIM = 4,    /* 4: it could not be created (errno says why) */
  NACRT_NE_ZAPISEM = 5,     /* 5: it could not be written whole (errno says why) */
  NACRT_PROGRAM_NAPAKA = 6, /* 6: the channel name holds a control byte and cannot stand in it */
  NACRT_NI_DATOTEKA = 7,    /* 7: it is not a regular file (a link, a FIFO, a device, a directory) */
  NACRT_PREVELIK = 8,       /* 8: it is longer than a plan can be (NACRT_NAJVEC) */
};

// A plan file is far shorter than this; a longer one is no plan.
constexpr size_t NACRT_NAJVEC = 512;

// The plan file's path in directory e, into pot (FN_SIZE bytes). false when
// it would be cut.
bool nacrt_pot(const char *e, char *pot);

// The plan's text, into besedilo (size bytes). Its length, or 0 when the
// channel name holds a control byte or size is too small.
size_t nacrt_besedilo(const nacrt *n, char *besedilo, size_t size);

// Reads a plan from the n bytes at besedilo, strictly: any other text is
// damaged, with the number of its first wrong line (1 based) in *vrstica.
// NACRT_OK or NACRT_POSKODOVAN.
int nacrt_razcleni(const char *besedilo, size_t n, nacrt *out, unsigned *vrstica);

// Saves the plan into directory e by a whole replace (live/zamenjava.h).
int nacrt_zapisi(const char *e, const nacrt *n);

// Reads the plan of directory e. *vrstica as nacrt_razcleni gives it.
int nacrt_beri(const char *e, nacrt *out, unsigned *vrstica);
