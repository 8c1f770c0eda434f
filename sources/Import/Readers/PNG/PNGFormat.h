#pragma once

// The PNG entry of the reader registry: ".png", a probe of the eight-byte signature, and OpenPNGs as the
// factory (each file one plane; the files-are-frames flag does not apply).

#include <string>

class ReaderRegistry;

void RegisterPNGFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_PNGRank = 30;

// True when the file starts with the PNG signature.
bool LooksLikePNG(const std::string& path);
