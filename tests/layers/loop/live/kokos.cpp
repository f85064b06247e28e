// The other room of the pair: its source needs the first.
#include "live/jajce.h"

int main() { return 0; }
