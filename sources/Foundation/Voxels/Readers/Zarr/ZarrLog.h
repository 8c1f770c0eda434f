#pragma once

// The one logging form of the Zarr reader folder: a levelled line (1 warning, 2 error) followed by the
// source-location line that every reader prints after its warnings and errors.

#include "QV/QVAssert.h"

#define ZARR_LOG(level, ...)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        Print(level, __VA_ARGS__);                                                                           \
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                                \
    } while (false)
