#pragma once

// The Olympus entries of the reader registry: ".vsi" and ".oir", both opened by OpenOlympus.

class ReaderRegistry;

void RegisterOlympusFormats(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_OlympusRank = 60;
