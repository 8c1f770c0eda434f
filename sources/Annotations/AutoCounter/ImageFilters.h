#pragma once

// The two GPU filters that prepare a tile of the volume for the automatic counter: SeparableConvFilter smooths
// and thresholds a box-shaped region of an octree node's texture in three passes ("SeparableConv.cs"), and
// DistanceFieldFilter turns the smoothed region into an 8-bit distance field by jump flooding ("ProcessDF.cs",
// "DistanceField.cs"): at least 128 exactly on the voxels of objects, growing towards their centres, below
// 128 elsewhere. Each Apply returns once its result is read back into a raster. Frame thread only (the GL
// context); the programs need compute (GL 4.3), see AutoCounterDisField::IsAvailable.

#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeTexture.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class TS_API IFilter
{
public:
    virtual ~IFilter() = default;
    // Runs the filter; `result` receives the read-back raster.
    virtual void Apply(Raster& result) = 0;
    // No filter runs asynchronously: each of these only raises the assertion.
    virtual void StartAsync();
    virtual bool IsAsyncDone();
    virtual void FetchAsyncResult(Raster& result);
};

class TS_API SeparableConvFilter : public IFilter
{
public:
    // `threshold` in 1/255 .. 1 of the data range: darker voxels count as empty before the smoothing.
    explicit SeparableConvFilter(float threshold) : m_threshold(threshold) {}

    // The smoothing extent in full-resolution voxels per axis.
    void SetKernelSize(const glm::vec3& kernel) { m_kernelSize = kernel; }
    void SetChannel(int channel) { m_channel = channel; }
    // `offset` and `size` in voxels of the input texture; `scale`: full-resolution voxels per input voxel.
    void SetRegion(const glm::ivec3& offset, const glm::ivec3& size, const glm::vec3& scale)
    {
        m_regionOffset = offset;
        m_regionSize = size;
        m_scale = scale;
    }
    void SetInputTexture(const VolumeTexture* texture) { m_input = texture; }
    void SetOutputTexture(std::shared_ptr<VolumeTexture> texture) { m_output = std::move(texture); }
    void ReleaseTextures()
    {
        m_input = nullptr;
        m_output.reset();
    }

    // The region smoothed, one byte per voxel; the output texture holds the same.
    void Apply(Raster& result) override;

    // The odd number of input voxels the smoothing spans per axis.
    static glm::ivec3 KernelExtent(const glm::vec3& kernel, const glm::vec3& scale);

private:
    float m_threshold;
    glm::vec3 m_kernelSize{1.0f};
    glm::vec3 m_scale{1.0f};
    glm::ivec3 m_regionSize{4};
    glm::ivec3 m_regionOffset{0};
    int m_channel = 0;
    const VolumeTexture* m_input = nullptr;
    std::shared_ptr<VolumeTexture> m_output;
};

class TS_API DistanceFieldFilter : public IFilter
{
public:
    // `voxelSize`: project units per full-resolution voxel, which weighs the axes when the nearest background
    // voxel is chosen.
    DistanceFieldFilter(const glm::vec3& voxelSize, float threshold) : m_voxelSize(voxelSize), m_threshold(threshold)
    {
    }

    void SetTexture(std::shared_ptr<VolumeTexture> texture) { m_texture = std::move(texture); }
    void SetRaster(const Raster& raster) { m_raster = raster; }
    void ReleaseInputs()
    {
        m_texture.reset();
        m_raster = Raster();
    }

    // Overwrites the texture and the raster with the distance field; `result` is the same raster.
    void Apply(Raster& result) override;

    // The strides of the flooding passes over a region of this size, largest first.
    static std::vector<glm::ivec3> FloodStrides(const glm::ivec3& size);

private:
    glm::vec3 m_voxelSize;
    float m_threshold;
    std::shared_ptr<VolumeTexture> m_texture;
    Raster m_raster;
};
