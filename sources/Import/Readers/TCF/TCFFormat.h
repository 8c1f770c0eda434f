#pragma once

// The TCF entry of the reader registry: ".tcf", opened by OpenTCF.

class ReaderRegistry;

void RegisterTCFFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_TCFRank = 160;
