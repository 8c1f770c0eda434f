#pragma once

// Stand-in for a project's ray caster until the ray-casting analysis is built: it measures nothing, draws
// nothing and creates no texture. It keeps what the volume renderer and the tool hand it and answers the
// values of a new ray caster: a zero box transform, a 3 x 3 grid, no results, no map to show.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h). The volume renderer sees it
// as an IRaySampler (Foundation/Voxels/Octree/VolumeScene.h).

#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Octree/VolumeScene.h"
#include "TsApi.h"

class Core;

class TS_API RayCaster : public IRaySampler
{
public:
    ~RayCaster() override = default;
    explicit RayCaster(Core* core) : m_core(core) {}
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    // The per-frame step; the time step is not used.
    virtual void Update(float) {}

    // For the volume renderer.
    glm::vec2 GetRayGridSize() const override { return m_rayGridSize; }
    void SetRayGridSize(const glm::vec2& size) override { m_rayGridSize = size; }
    // The grid from the box width in voxels at the render level.
    void SetRayGridSizeFromVoxelSize(const glm::vec3&) {}
    float GetMaxRayGridSize() const override { return 256.0f; }
    glm::mat4 GetTransform() const override { return m_boxTransform; }
    void SetTransform(const glm::mat4& transform) override { m_boxTransform = transform; }
    // The renderer enlarged the grid for casting; crop is the box transform to crop back to.
    void SetPendingCrop(bool pending, const glm::mat4& crop)
    {
        m_pendingCrop = pending;
        m_cropTransform = crop;
    }
    // The samples of a finished cast: intensity sums, a second channel, weights; one inner vector per ray.
    void SetRayResults(const std::vector<std::vector<float>>&, const std::vector<std::vector<float>>&,
                       const std::vector<std::vector<float>>&) override
    {
    }
    // Whether a colour-map slice is to be shown; never, as no map is ever filled, unless a test says so.
    bool ShouldUseMapTexture() const { return m_showMapForTest; }
    virtual void UploadMapSlice() {}
    // Tests stand in for a filled map with this.
    void SetShowMapForTest(bool show) { m_showMapForTest = show; }

    // The names the drawing pass uses for the same operations.
    bool ShouldShowRayColorMap() const override { return ShouldUseMapTexture(); }
    void BindRayColorMap() override { UploadMapSlice(); }
    void SaveTransform(bool pending, const glm::mat4& crop) override { SetPendingCrop(pending, crop); }
    void SetGridFromVoxelSize(const glm::vec3& voxelSize) override { SetRayGridSizeFromVoxelSize(voxelSize); }

    Core* GetCore() const { return m_core; }
    bool GetPendingCrop() const { return m_pendingCrop; }
    glm::mat4 GetCropTransform() const { return m_cropTransform; }

private:
    Core* m_core;
    glm::mat4 m_boxTransform{0.0f};
    glm::vec2 m_rayGridSize{3.0f, 3.0f};
    bool m_pendingCrop = false;
    glm::mat4 m_cropTransform{1.0f};
    bool m_showMapForTest = false;
};
