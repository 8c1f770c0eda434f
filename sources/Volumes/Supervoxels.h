#pragma once

// Supervoxels of the masked voxels of a region: k-means in position and intensity started from a regular grid
// and searched locally around each centre (simple linear iterative clustering), in physical units so that
// anisotropic voxels give round segments. Voxels outside the mask get label 0; the segments are numbered from
// 1, each one connected (face neighbours), pieces smaller than a quarter of the mean segment joined to a
// neighbouring segment.
//
// Pure and thread-safe: the ROI page runs it on a worker with copies of its rasters.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

struct SupervoxelVolume
{
    // Voxels x fastest, then y, then z.
    glm::ivec3 size{0};
    std::vector<float> intensity;
    // Non-zero: the voxel takes part.
    std::vector<uint8_t> mask;
    // The voxel size per axis (x, y, z); zero or negative components count as 1.
    glm::vec3 spacing{1.0f};
};

struct SupervoxelOptions
{
    // Weight of space against intensity: larger gives more regular, less intensity-following segments. The
    // intensity distance is taken as it is, so the weight is relative to the intensity range of the input.
    float compactness = 0.1f;
    // The number of segments asked for; the result is near it, not equal.
    int32_t segments = 100;
    int32_t iterations = 10;
};

// Labels per voxel, 0 outside the mask; empty when the sizes disagree. The number of segments is the largest
// label.
TS_API std::vector<uint16_t> ComputeSupervoxels(const SupervoxelVolume& volume, const SupervoxelOptions& options);
