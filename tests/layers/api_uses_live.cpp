// Compiled with the API layer's include directories alone: a header of the
// live recorder above it must not be found.
#include "live/snemanje.h"

int main() { return 0; }
