// Compiled with the transport layer's include directories alone: a header of
// the API layer above it must not be found.
#include "api/records.h"

int main() { return 0; }
