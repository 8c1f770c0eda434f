#pragma once

// The scene the volume renderer draws in, as Core's projects, room session and menus give it (see
// VolumeRender/Octree/VolumeScene.h). Core makes one for itself and hands it out.

#include "VolumeRender/Octree/VolumeScene.h"
#include "TsApi.h"

class BaseProject;
class SceneServices;
class VoxelProject;

class TS_API CoreVolumeScene final : public IVolumeScene
{
public:
    explicit CoreVolumeScene(SceneServices* core) : m_core(core) {}

    bool IsRoomActive() const override;
    bool IsRoomConnected() const override;
    void ShareShaderVariant(int32_t variant) override;
    void ShareShaderUniforms(const std::string& uniforms, bool attached) override;
    void AutomaticLevelsApplied(const std::string& uniforms, bool attached) override;
    void DrawWireBox(bool attached, const glm::vec3& corner0, const glm::vec3& corner1, const glm::mat4& transform,
                     float dashLength, float lineWidth, const glm::ivec4& colour) override;
    IRaySampler* GetRaySampler() const override;
    std::shared_ptr<IPatchTarget> GetPatchTarget(bool attached) const override;
    std::optional<glm::ivec2> GetColocalisationChannels() const override;
    void MaskedVolumesReady() override;
    void IntensityListReady() override;
    void MaskHistogramReady(uint16_t maskId, const std::vector<glm::vec4>& histogram) override;
    void ClearMaskEditingRegion() override;
    void ReleaseMaskEditingRegion() override;
    void HoldMaskEditingRegion() override;

private:
    // The attached project while it is the current one, else the bound one.
    BaseProject* CurrentProject() const;
    VoxelProject* CurrentVoxelProject() const;

    SceneServices* m_core;
};
