// Compiled with the API layer's include directories: the layer below it is
// reachable.
#include "api/records.h"
#include "transport/http.h"

int main() { return 0; }
