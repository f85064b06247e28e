#include "cli/live_recorder.h"

uint16_t snemaj_zivo(int argc, char **argv, rtv_zivo_meta *z, char *fn) {
  (void)argc, (void)argv, (void)z, (void)fn;
  return 4;
}
