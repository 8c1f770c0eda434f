#pragma once

// The OME-Zarr entry of the reader registry: a store's ".zattrs" (format 2) or "zarr.json" (format 3)
// names the image, and OpenZarr opens the folder holding it.

class ReaderRegistry;

void RegisterZarrFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_ZarrRank = 110;
