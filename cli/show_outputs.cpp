#include "cli/show_outputs.h"

uint16_t izhod_oddaje(char mode, int argc, char **argv, meta_oddaja *m, char *fn) {
  (void)mode, (void)argc, (void)argv, (void)m, (void)fn;
  return 4;
}
