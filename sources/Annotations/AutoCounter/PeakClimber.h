#pragma once

// Finds the centres of bright objects in the 8-bit distance field of one tile (DistanceFieldFilter): hill
// climbers start on a regular grid of seeds, one object size apart, and each walks uphill to a local maximum;
// peaks on objects (128 or more) are converted to project coordinates, and the many peaks of one object are
// merged into one point (FilterPeaks). The climbing runs on the GPU ("Climber.cs", frame thread) or on the CPU
// over the read-back raster (any thread, several at once).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeTexture.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class TS_API PeakClimber
{
public:
    // `voxelSize`: project units per full-resolution voxel; `kernel`: the object size in full-resolution voxels.
    PeakClimber(const glm::vec3& voxelSize, const glm::vec3& kernel) : m_voxelSize(voxelSize), m_kernel(kernel) {}

    // The tile of the next GPU climb: its distance field as texture and raster, its centre in project
    // coordinates, and the full-resolution voxels per voxel of its level.
    void SetInput(std::shared_ptr<VolumeTexture> texture, const Raster& distance, const glm::vec3& tileCentre,
                  const glm::vec3& scale);

    // Frame thread: the tile's object points, already merged.
    std::vector<glm::vec3> ClimbOnGPU();
    // Any thread: the raw peaks of the raster (one byte per voxel), not merged.
    std::vector<glm::vec3> ClimbOnCPU(const Raster& distance, const glm::vec3& tileCentre,
                                      const glm::vec3& scale) const;
    // One point per object: peaks closer than twice the object size whose spheres overlap enough are merged,
    // the points weighted by how often they occur.
    std::vector<glm::vec3> FilterPeaks(const std::vector<glm::vec3>& peaks);

    // Grows by 1 over each merge (five stages of 0.2) and is never reset. Safe to read from any thread.
    float GetProgress() const;

    // The seed spacing in voxels of a level `scale` full-resolution voxels apart.
    static glm::ivec3 SeedSpacing(const glm::vec3& kernel, const glm::vec3& scale);
    // How much two peaks `distance` apart count as one object of radius `radius`: the overlap of two spheres
    // of that radius over their union; 1 at distance 0, 0 from twice the radius on.
    static float PairWeight(float distance, float radius);

private:
    void SetStage(int64_t total);

    std::shared_ptr<VolumeTexture> m_texture;
    Raster m_distance;
    glm::vec3 m_voxelSize;
    glm::vec3 m_kernel;
    glm::vec3 m_scale{1.0f};
    glm::vec3 m_tileCentre{0.0f};
    std::atomic<float> m_progressBase{0.0f};
    std::atomic<int64_t> m_progressDone{0};
    std::atomic<int64_t> m_progressTotal{1};
};
