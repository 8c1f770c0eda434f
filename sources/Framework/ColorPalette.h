#pragma once

// The engine's fixed colours: a cycle of 24 opaque colours that numbered objects take by number, 253 packed
// colours handed out one after another, seven named colours and the pointer tilt of the VR controllers.
//
// Every table is a constant, initialised before any code runs, and may be read from any thread.

#include <array>
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "TsApi.h"

// The 24-colour cycle as three parallel lists, each component 0..255; colour i is (k_red[i], k_green[i],
// k_blue[i]), always opaque.
TS_API extern const std::array<int32_t, 24> k_red;
TS_API extern const std::array<int32_t, 24> k_green;
TS_API extern const std::array<int32_t, 24> k_blue;

// Packed 0xAARRGGBB, alpha always FF (so every entry is negative as a signed number); entry 0 is white and no
// two entries are equal.
TS_API extern const std::array<int32_t, 253> k_hexcolors;

// "Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", with their RGBA values on the 0..1 scale.
TS_API extern const std::array<const char*, 7> k_colorNames;
TS_API extern const std::array<glm::tvec4<float>, 7> k_colorValues;

// A turn by -30 degrees about the X axis. The 4x4 form's fourth column is all zero, its bottom element
// included, so a product M * k_tiltMat4 loses M's translation column.
TS_API extern const glm::tmat3x3<float> k_tiltMat3;
TS_API extern const glm::tmat4x4<float> k_tiltMat4;

// The next entry of k_hexcolors: the first call of the process returns entry 1, entry 252 is followed by entry 0
// (white), and the position is never reset.
TS_API int GetHexColor();

// The functions below take any index, negative ones included: the index is read as a 64-bit two's-complement
// number without sign and reduced modulo 24, so -1 selects colour 15 (2^64 mod 24 is 16).

// Eight lower-case hexadecimal digits: red, green, blue, then ff ("ff0000ff" for colour 0).
TS_API std::string GetHexString(int index);
// Components on the 0..255 scale, not normalised; the 4-component forms carry 255 as w.
TS_API glm::tvec3<float> GetVec3Color(int index);
TS_API glm::tvec4<float> GetVec4Color(int index);
TS_API glm::tvec3<int> GetiVec3Color(int index);
TS_API glm::tvec4<int> GetiVec4Color(int index);

// Logs one information line with a GLSL "vec4(r, g, b, 0.0), " piece per colour, for the first `count`
// colours of the cycle (at most 24; none for a count below 1).
TS_API void PrintFirstN(int count);
