#pragma once

// What the volume renderer asks of the scene it draws in. The volume renderer stands below the projects, the room
// and the menus: the octree driver reaches them only through an IVolumeScene, which Core hands out (the scene
// layer implements it over Core's projects, room session and menus). `attached`: the attached project, not the
// bound one. "The current project" is the attached one while it is current, else the bound one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Texture;
}

// What the driver asks of a project's ray caster: its colour map, its box and ray grid, and the samples it takes.
class TS_API IRaySampler
{
public:
    virtual ~IRaySampler() = default;

    virtual bool ShouldShowRayColorMap() const = 0;
    virtual void BindRayColorMap() = 0;
    virtual glm::mat4 GetTransform() const = 0;
    virtual void SetTransform(const glm::mat4& transform) = 0;
    // The cast widens the box for its border of rays; `crop` is the box to crop the results back to.
    virtual void SaveTransform(bool pending, const glm::mat4& crop) = 0;
    virtual glm::vec2 GetRayGridSize() const = 0;
    virtual void SetRayGridSize(const glm::vec2& size) = 0;
    // The grid from the box width in voxels at the render level.
    virtual void SetGridFromVoxelSize(const glm::vec3& voxelSize) = 0;
    virtual float GetMaxRayGridSize() const = 0;
    // The samples of a finished cast: intensity sums, a second channel, weights; one inner vector per ray.
    virtual void SetRayResults(const std::vector<std::vector<float>>& intensities,
                               const std::vector<std::vector<float>>& visible,
                               const std::vector<std::vector<float>>& weights) = 0;
};

// Where the orthogonal patches go: three AddVertex calls per triangle (room positions), SetTexture, then
// CommitVertices.
class TS_API IPatchTarget
{
public:
    virtual ~IPatchTarget() = default;

    virtual void AddVertex(const glm::vec3& position, float value, const glm::ivec4& flags) = 0;
    virtual void SetTexture(const std::shared_ptr<QV::Texture>& texture) = 0;
    virtual void CommitVertices() = 0;
};

class TS_API IVolumeScene
{
public:
    virtual ~IVolumeScene() = default;

    // The room session: whether one is active, whether this user is connected, and what is shared with the others.
    virtual bool IsRoomActive() const = 0;
    virtual bool IsRoomConnected() const = 0;
    virtual void ShareShaderVariant(int32_t variant) = 0;
    virtual void ShareShaderUniforms(const std::string& uniforms, bool attached) = 0;
    // New automatic levels (window or threshold) in the render mode `uniforms` (its JSON): the menu in front
    // re-reads them, and the room gets them unless the mask statistics are being measured (their neutral levels
    // are this user's own).
    virtual void AutomaticLevelsApplied(const std::string& uniforms, bool attached) = 0;

    // A wire box through the project's geometry renderer; nothing without one.
    virtual void DrawWireBox(bool attached, const glm::vec3& corner0, const glm::vec3& corner1,
                             const glm::mat4& transform, float dashLength, float lineWidth,
                             const glm::ivec4& colour) = 0;
    // The current project's ray caster; null without one.
    virtual IRaySampler* GetRaySampler() const = 0;
    // The project's data slice renderer (the bound project when it is a voxel project); null without one.
    virtual std::shared_ptr<IPatchTarget> GetPatchTarget(bool attached) const = 0;
    // The two channels the current project's region tools compare; nullopt without them.
    virtual std::optional<glm::ivec2> GetColocalisationChannels() const = 0;
    // The current voxel project takes the analysis results: the masked volumes, the intensity list, a mask's
    // histogram.
    virtual void MaskedVolumesReady() = 0;
    virtual void IntensityListReady() = 0;
    virtual void MaskHistogramReady(uint16_t maskId, const std::vector<glm::vec4>& histogram) = 0;
    // The current project's region of interest around mask editing: its selection dropped before the mask
    // preview changes, released (unlocked, hidden) once the painted blocks are saved, and, when editing starts,
    // set to the whole volume box, locked and shared with the room.
    virtual void ClearMaskEditingRegion() = 0;
    virtual void ReleaseMaskEditingRegion() = 0;
    virtual void HoldMaskEditingRegion() = 0;
};
