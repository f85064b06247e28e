// The options before the mode: snemko [OPTION]... MODE [ARGUMENT]...
#pragma once

#include <cstdint>

// What the options ask for. Without any option every field is 0 or false and
// a run behaves exactly as one without options.
struct opcije {
  bool pomoc;                 // -h, --help: the usage text
  bool razlicica;             // -V, --version: the version and the build settings
  bool tiho;                  // -q, --quiet: no traces and no TCP remarks
  uint32_t ponovi;            // --retry N: a failed request is tried up to N more times; 0: never
  uint32_t poslov;            // --jobs N: up to N past chunks of a recording at once; 0: one
  bool vljudno;               // --polite: the future loop asks for a chunk when it is due
  bool nadaljuj;              // -c, --continue: a live recording that can be taken up again
  bool hls;                   // --hls: the live recording's own HLS playlist beside its playlist
  const char *metrike;        // --metrics FILE: the live recording's health into FILE; null: none
  uint64_t najmanj_prostora;  // --min-free SIZE: bytes a recording's file system keeps free; 0: no bound
  uint32_t razrez;            // --split 1h|1d: seconds of each piece of a live recording (a divisor of a day
                              // in whole hours); 0: one directory
  uint32_t hramba;            // --keep Nh|Nd: seconds a live recording's pieces are kept; 0: for ever
};

// Reads the options from argv[1] on, up to the first argument that is not
// one (the mode) or up to "--". *prvi is then the index of the mode's
// argument (argc when there is none). 0, or 2 after message 889 for an
// unknown option or one without its value, and a line pointing to --help.
int opcije_preberi(int argc, char **argv, opcije *o, int *prvi);

// The arguments after the mode, argv[2] on (argv[1] is the mode): options
// stand before the mode, so an argument there that has an option's form (a
// "-" and then neither a digit nor nothing: "-q", "--quiet", but not "-5"
// or "-") is refused with message 895, and never taken as a show, a
// channel, a path or a budget. The first "--" among them is taken out of
// argv (*argc one less), and what follows it is taken as it stands: a path
// that begins with "-" goes after "--". 0, or 2.
int opcije_za_nacinom(int *argc, char **argv);

// The usage text and the version text, on standard output.
void opcije_pomoc();
void opcije_razlicica();
