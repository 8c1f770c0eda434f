#pragma once

// The NRRD entry of the reader registry: ".nrrd" and ".nhdr", one file per acquisition, OpenNRRD as the
// factory (without the time flag: "list" and "vector" axes are channels). A reader whose open failed (size
// x = 0) is handed out as an empty DataProvider.

class ReaderRegistry;

void RegisterNRRDFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_NRRDRank = 140;
