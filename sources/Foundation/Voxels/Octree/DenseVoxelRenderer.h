#pragma once

// DenseVoxelRenderer: the GPU side of one voxel project. This is its state half: the per-frame uniform state
// every block draw sends (transforms, block extent, cut planes, depth range, blend modes, mask sample
// transform, colour matrix, mask display switches) and the grid size that Init records. The programs, render
// targets, grids and passes come with the drawing work.
//
// Frame thread only. Not copyable; destroyed with its project.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Texture;
}

class TS_API DenseVoxelRenderer
{
public:
    static constexpr int k_cutPlaneSlots = 10;

    DenseVoxelRenderer();
    ~DenseVoxelRenderer();
    DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
    DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

    // Records the grid size (vertices per row and per column of the screen grids).
    void Init(int gridWidth, int gridHeight);
    int GetGridWidth() const { return m_gridWidth; }
    int GetGridHeight() const { return m_gridHeight; }

    // ---- Per-frame state set by the drawing pass ----------------------------------------------------
    // Note the order: inverse first.
    void SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world);
    glm::mat4 GetWorldMatrix() const { return m_worldMatrix; }
    glm::mat4 GetInverseWorldMatrix() const { return m_inverseWorldMatrix; }
    void SetBlockExtent(const glm::vec3& extent) { m_blockExtent = extent; }
    glm::vec3 GetBlockExtent() const { return m_blockExtent; }
    // Ignored for index >= 10. Writing past the count raises it to index + 1; an all-zero plane written below
    // the count lowers the count by one.
    void SetCutPlane(int index, const glm::vec4& plane);
    // Count to 0; the entries stay.
    void ClearCutPlanes() { m_cutPlaneCount = 0; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    const std::vector<glm::vec4>& GetCutPlanes() const { return m_cutPlanes; }
    void SetDepthRange(const glm::vec2& range) { m_depthRange = range; }
    glm::vec2 GetDepthRange() const { return m_depthRange; }
    void SetVolumePassBlendMode(int mode) { m_volumePassBlendMode = mode; }
    int GetVolumePassBlendMode() const { return m_volumePassBlendMode; }
    void SetBlitBlendMode(int mode) { m_blitBlendMode = mode; }
    int GetBlitBlendMode() const { return m_blitBlendMode; }
    void SetMaskSampleTransform(const glm::mat4& transform) { m_maskSampleTransform = transform; }
    glm::mat4 GetMaskSampleTransform() const { return m_maskSampleTransform; }
    // 1 / the smallest component, or 1 when that is not positive.
    void SetVoxelScale(const glm::vec3& voxelSize);
    float GetVoxelScale() const { return m_voxelScale; }
    void SetVoxelSize(const glm::vec3& voxelSize) { m_voxelSize = voxelSize; }
    glm::vec3 GetVoxelSize() const { return m_voxelSize; }
    // The octree's block size, given when a project is bound.
    void SetBlockSize(const glm::ivec3& blockSize) { m_blockSize = blockSize; }
    glm::ivec3 GetBlockSize() const { return m_blockSize; }

    // ---- Switches ------------------------------------------------------------------------------------
    bool GetUseV2Preset() const { return m_useV2Preset; }
    void SetUseV2Preset(bool use) { m_useV2Preset = use; }
    bool GetFoveated() const { return m_foveated; }
    void SetFoveated(bool foveated) { m_foveated = foveated; }
    bool IsMaskPreviewEnabled() const { return m_maskPreviewEnabled; }
    void SetMaskPreviewEnabled(bool enabled) { m_maskPreviewEnabled = enabled; }
    bool GetShowMaskedVoxels() const { return m_showMaskedVoxels; }
    void SetShowMaskedVoxels(bool show) { m_showMaskedVoxels = show; }
    bool GetShowInvisiblyMaskedVoxels() const { return m_showInvisiblyMaskedVoxels; }
    void SetShowInvisiblyMaskedVoxels(bool show) { m_showInvisiblyMaskedVoxels = show; }
    bool GetShowUnmaskedVoxels() const { return m_showUnmaskedVoxels; }
    void SetShowUnmaskedVoxels(bool show) { m_showUnmaskedVoxels = show; }
    bool GetShowMaskColors() const { return m_showMaskColors; }
    void SetShowMaskColors(bool show) { m_showMaskColors = show; }
    glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    glm::mat4 GetMaskedVolumeBox() const { return m_maskedVolumeBox; }

    // ---- Masks -----------------------------------------------------------------------------------------
    // The 256 x 256 colour map of the mask ids (id m at column m & 0xFF, row m >> 8), sampled by the shaders.
    void SetMaskColorTexture(std::shared_ptr<QV::Texture> texture) { m_maskColorTexture = std::move(texture); }
    std::shared_ptr<QV::Texture> GetMaskColorTexture() const { return m_maskColorTexture; }
    // The mask being edited.
    void SetCurrentMaskID(uint16_t id) { m_currentMaskID = id; }
    uint16_t GetCurrentMaskID() const { return m_currentMaskID; }
    // True while the masked-volume texture is in use (the drawing pass sets it).
    bool GetUseMaskedVolume() const { return m_useMaskedVolume; }
    void SetUseMaskedVolume(bool use) { m_useMaskedVolume = use; }
    void SetAllowMaskDilation(bool allow) { m_allowMaskDilation = allow; }
    bool GetAllowMaskDilation() const { return m_allowMaskDilation; }
    // 0 when idle. Starting sets it to 1 and keeps the channel and the (low, high) thresholds in 0..1 for the
    // dilation passes.
    int32_t GetDilationState() const { return m_dilationState; }
    void StartMaskDilation(int channel, const glm::vec2& thresholds)
    {
        m_dilationState = 1;
        m_dilationChannel = channel;
        m_dilationThresholds = thresholds;
    }
    void ClearDilationState() { m_dilationState = 0; }
    int GetDilationChannel() const { return m_dilationChannel; }
    glm::vec2 GetDilationThresholds() const { return m_dilationThresholds; }
    glm::mat4 GetMaskedVolumeInverseBox() const { return m_maskedVolumeInverseBox; }

private:
    int32_t m_gridIndexCount = 0;
    glm::vec3 m_blockExtent{0.0f};
    float m_voxelScale = 1.0f;
    bool m_useV2Preset = true;
    glm::mat4 m_maskedVolumeInverseBox{1.0f};
    glm::mat4 m_maskedVolumeBox{1.0f};
    glm::mat4 m_maskSampleTransform{1.0f};
    int32_t m_cutPlaneCount = 0;
    std::vector<glm::vec4> m_cutPlanes;
    glm::vec2 m_depthRange{0.0f};
    glm::mat4 m_worldMatrix{1.0f};
    glm::mat4 m_inverseWorldMatrix{1.0f};
    glm::vec3 m_voxelSize{1.0f};
    glm::mat4 m_colorMatrix{1.0f};
    bool m_foveated = false;
    int32_t m_volumePassBlendMode = 0;
    int32_t m_blitBlendMode = 4;
    int16_t m_gridWidth = 0;
    int16_t m_gridHeight = 0;
    bool m_maskPreviewEnabled = false;
    bool m_showMaskedVoxels = true;
    bool m_showInvisiblyMaskedVoxels = true;
    bool m_showUnmaskedVoxels = true;
    bool m_showMaskColors = true;
    glm::ivec3 m_blockSize{0};
    std::shared_ptr<QV::Texture> m_maskColorTexture;
    uint16_t m_currentMaskID = 0;
    bool m_useMaskedVolume = false;
    bool m_allowMaskDilation = false;
    int32_t m_dilationState = 0;
    int m_dilationChannel = 0;
    glm::vec2 m_dilationThresholds{0.0f, 1.0f};
};
