// One room of a pair that includes each other: its header needs the other.
#pragma once

#include "live/kokos.h"
