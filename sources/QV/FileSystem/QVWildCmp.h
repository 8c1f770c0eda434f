#pragma once

#include "TsApi.h"

// True when the whole text matches the whole pattern: '?' matches exactly one character, '*' any run of
// characters including none, every other character itself (case-sensitive). Both are zero-terminated; a null
// text or pattern matches nothing.
TS_API bool WildCmp(const char* text, const char* pattern);
