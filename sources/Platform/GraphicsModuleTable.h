#pragma once

// What the module libtessaly_gl.so hands the engine (GraphicsLibraries.h): for each line of
// GraphicsLibraryFunctions.inc, in order, the function's address or the address of libepoxy's variable.

#include <cstddef>

#define TS_GRAPHICS_DATA(name) +1
#define TS_GRAPHICS_FUNCTION(name) +1
inline constexpr size_t k_graphicsEntryCount = 0
#include "Platform/GraphicsLibraryFunctions.inc"
    ;
#undef TS_GRAPHICS_FUNCTION
#undef TS_GRAPHICS_DATA

struct GraphicsModuleTable
{
    const void* entries[k_graphicsEntryCount];
};

inline constexpr const char* k_graphicsModule = "libtessaly_gl.so";
inline constexpr const char* k_graphicsModuleEntry = "ts_module_gl";
