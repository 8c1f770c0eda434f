#pragma once

// The Imaris-layout entry of the reader registry: ".ims", opened by OpenHDF5.

class ReaderRegistry;

void RegisterHDF5Format(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_HDF5Rank = 20;
