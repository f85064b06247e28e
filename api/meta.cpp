#include "api/meta.h"

int rtv_meta_izpolni(meta_oddaja *m) {
  (void)m;
  return -1;
}
