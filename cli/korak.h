// What main hands to every mode step besides the records: the name buffer.
#pragma once

#include <cstddef>

// The size of main's name buffer fn, in which the mode steps build output
// file names and chunk addresses: at most FN_SIZE - 1 characters.
constexpr size_t FN_SIZE = 420;
