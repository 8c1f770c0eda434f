#pragma once

// The calls of the regular-expression library that the voice grammar makes, from the engine module
// libtessaly_regex.so (VoicePatternModule.cpp), which alone links that library and the Unicode tables it
// needs: a process loads them with its first voice pattern, not at every start.

#include <cstddef>

struct VoicePatternFunctions
{
    // A compiled pattern (Perl syntax), or null with why in `error` (at most `errorSize` bytes, NUL-terminated).
    void* (*compile)(const char* pattern, size_t length, char* error, size_t errorSize);
    void (*release)(void* compiled);
    // 1 when the pattern is found in the text, with its first group's start (-1 when the group took no part)
    // and length; 0 when it is not; -1 when the search was given up (too complex for the library's limits).
    int (*search)(const void* compiled, const char* text, size_t length, ptrdiff_t* groupStart, size_t* groupLength);
    // 1 when the pattern matches the whole text, 0 when not, -1 when given up.
    int (*matchWhole)(const void* compiled, const char* text, size_t length);
};

inline constexpr const char* k_voicePatternModule = "libtessaly_regex.so";
inline constexpr const char* k_voicePatternModuleEntry = "ts_module_regex";
