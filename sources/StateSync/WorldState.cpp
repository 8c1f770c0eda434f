#include "StateSync/WorldState.h"

// WorldState is header-only so far; this unit keeps the folder a part of its library.
