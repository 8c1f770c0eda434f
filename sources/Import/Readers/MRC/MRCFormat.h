#pragma once

// The MRC entry of the reader registry: ".mrc" and ".map", one file per acquisition, OpenMRC as the factory.

class ReaderRegistry;

void RegisterMRCFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_MRCRank = 150;
