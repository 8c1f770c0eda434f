#pragma once

// The NIfTI entry of the reader registry: ".nii" and ".nii.gz", OpenNIFTI as the factory. A NIfTI image is
// one file; the folder's other images are separate acquisitions, so the factory takes exactly one path.

class ReaderRegistry;

void RegisterNIfTIFormat(ReaderRegistry& registry);
// Where the format stands in the order in which the registry compares names with the formats (lower first).
inline constexpr int k_NIfTIRank = 130;
