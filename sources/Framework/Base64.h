#pragma once

// Base64 with the standard alphabet of RFC 4648 ("+", "/", "=" padding), without line breaks.

#include <cstdint>
#include <string>

#include "TsApi.h"

// Always a multiple of 4 characters; zero bytes give the empty string.
TS_API std::string Base64Encode(const unsigned char* bytes, uint32_t length);

// Lenient: decoding stops, silently, at the first "=" or at the first character outside the alphabet
// (whitespace and line breaks included) and returns the bytes decoded before it. A final group of 2 or 3
// characters gives 1 or 2 bytes, so missing "=" padding does no harm; a single trailing character gives none.
TS_API std::string Base64Decode(const std::string& text);
