#include "api/zivo.h"

int rtv_zivo_izpolni(rtv_zivo_meta *m) {
  (void)m;
  return ZIVO_ZAHTEVA;
}
