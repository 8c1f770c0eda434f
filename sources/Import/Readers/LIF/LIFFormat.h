#pragma once

// The LIF entry of the reader registry: ".lif", opened by OpenLIF.

class ReaderRegistry;

void RegisterLIFFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_LIFRank = 90;
