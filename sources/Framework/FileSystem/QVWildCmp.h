#pragma once

#include <cstdint>
#include <string>

#include "TsApi.h"

// True when the whole text matches the whole pattern: '?' matches exactly one character, '*' any run of
// characters including none, every other character itself (case-sensitive). Both are zero-terminated; a null
// text or pattern matches nothing.
TS_API bool WildCmp(const char* text, const char* pattern);
// The same match, recording where one star matched: stars are counted along the pattern from 0 as the match
// proceeds, and each time star `starIndex` is tried at a text position that position is stored in `end` (and in
// `first` while that is still null). After a match in which no earlier star had to be retried, the chosen star
// took the characters from `first` up to `end`. The search backtracks over every star: keep it to short names.
TS_API bool WildCmp(const char* text, const char* pattern, int starIndex, const char*& first, const char*& end);

// As WildCmp, but '?' is an ordinary character and a star takes only decimal digits (as the user's locale
// classifies them); a star still matches the empty run.
TS_API bool WildDigit(const char* text, const char* pattern);
TS_API bool WildDigit(const char* text, const char* pattern, int starIndex, const char*& first, const char*& end);

// The four numbers of a dotted IPv4 text, the first in the most significant byte, each taken modulo 256 (atoi
// of the part: no digits count as 0). A text of fewer parts reads its last part again. The text is consumed:
// afterwards it holds what followed the last "." it contained.
TS_API int32_t str2ip(std::string& text);
