// Compiled with the live recorder's include directories alone: a header of
// the front end above it must not be found.
#include "cli/opcije.h"

int main() { return 0; }
