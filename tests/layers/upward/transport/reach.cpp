// A transport source that reaches the layers above it by two paths that the
// include directories do not stop: beside itself with "..", and through an
// include directory that an ill-set build would hand it.
#include "../api/records.h"
#include "live/snemanje.h"

int main() { return 0; }
