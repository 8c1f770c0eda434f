#pragma once

// The JPEG entry of the reader registry: ".jpg" and ".jpeg", a probe of the start-of-image marker, and
// OpenJPEGs as the factory (each file one plane; the files-are-frames flag does not apply).

#include <string>

class ReaderRegistry;

void RegisterJPEGFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_JPEGRank = 40;

// True when the file starts with a start-of-image marker followed by another marker.
bool LooksLikeJPEG(const std::string& path);
