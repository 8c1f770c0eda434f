#pragma once

// The BMP entry of the reader registry: ".bmp", a probe of the "BM" type field, and OpenBMPs as the
// factory (each file one plane; the files-are-frames flag does not apply).

#include <string>

class ReaderRegistry;

void RegisterBMPFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_BMPRank = 120;

// True when the file starts with the bitmap type "BM".
bool LooksLikeBMP(const std::string& path);
