#pragma once

// The length unit of voxel sizes, as readers give it and projects keep it. Text is UTF-8 everywhere, and the
// micrometre has one spelling: U+03BC followed by "m". Files spell it in many ways (ASCII "um", the Latin-1
// byte 0xB5, the micro sign U+00B5); readers and the project store pass every unit through Normalised.

#include <string>
#include <string_view>

#include "TsApi.h"

namespace VoxelUnit
{
inline constexpr char k_micrometre[] = "\xCE\xBCm";

// "um", "micron", "microns", "micrometer", "micrometre", "\xB5m" (Latin-1) and "\xC2\xB5m" (U+00B5) become
// k_micrometre; any other valid UTF-8 text is kept as it is; text that is not valid UTF-8 is taken as
// Latin-1 and converted.
TS_API std::string Normalised(std::string_view unit);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
TS_API bool IsValidUTF8(std::string_view text);
}
