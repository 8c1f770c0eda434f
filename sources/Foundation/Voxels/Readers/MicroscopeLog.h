#pragma once

// The log line of the microscope readers: the message at its level, then the source-location line that
// every reader's warnings and errors carry.

#include "QV/QVAssert.h"

#define MICROSCOPE_LOG(level, ...)                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        Print(level, __VA_ARGS__);                                                                           \
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                                \
    } while (false)
