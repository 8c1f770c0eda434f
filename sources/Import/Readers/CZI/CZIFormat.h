#pragma once

// The CZI entry of the reader registry: ".czi", opened by OpenCZI.

class ReaderRegistry;

void RegisterCZIFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_CZIRank = 80;
