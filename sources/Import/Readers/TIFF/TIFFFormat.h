#pragma once

// The TIFF entry of the reader registry: ".tif" and ".tiff", a probe of the byte-order mark and version
// number, and OpenTIFFs as the factory.

#include <string>

class ReaderRegistry;

void RegisterTIFFFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_TIFFRank = 10;

// True when the file starts like a classic or BigTIFF file of either byte order.
bool LooksLikeTIFF(const std::string& path);
