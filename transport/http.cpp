#include "transport/http.h"

int32_t http_get(char *u, FILE *r) {
  (void)u;
  (void)r;
  return HTTP_NO_CONN;
}
