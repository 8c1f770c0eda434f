#pragma once

// The ND2 entry of the reader registry: ".nd2", a probe that opens the file through the ND2 library (so an
// ND2 file is no input while the library is missing), and OpenNd2 as the factory.

#include <string>

class ReaderRegistry;

void RegisterND2Format(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_ND2Rank = 70;

bool ND2FileOpens(const std::string& path);
