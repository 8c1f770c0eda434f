#pragma once

// The fuzz targets linked into the replay program of the normal build (the table is written by CMake).
#include <cstddef>
#include <cstdint>

struct FuzzTarget
{
    const char* name; // "<Name>Fuzz"
    int (*run)(const uint8_t* data, size_t size);
};

extern const FuzzTarget k_fuzzTargets[];
extern const size_t k_fuzzTargetCount;
