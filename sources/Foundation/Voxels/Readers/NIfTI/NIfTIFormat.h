#pragma once

// The NIfTI entry of the reader registry: ".nii" and ".nii.gz", OpenNIFTI as the factory. A NIfTI image is
// one file; the folder's other images are separate acquisitions, so the factory takes exactly one path.

class ReaderRegistry;

void RegisterNIfTIFormat(ReaderRegistry& registry);
