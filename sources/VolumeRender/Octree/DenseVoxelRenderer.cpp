/*
 * Sets up and stores cut planes, transforms and voxel scale without any GL call; SetVolumeUniforms
 * reads them at each block draw, so a change shows from the next draw on.
 */
#include "VolumeRender/Octree/DenseVoxelRenderer.h"

#include <algorithm>

#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "Render/Shader/QVShader.h"
#include "Render/Texture/QVTexture.h"

// The list must keep all its slots, because SetVolumeUniforms uploads k_cutPlaneSlots entries
// whatever the count.
DenseVoxelRenderer::DenseVoxelRenderer()
    : m_cutPlanes(k_cutPlaneSlots, glm::vec4(0.0f)), m_maskProofLogger(std::make_shared<MaskProofLogger>())
{
    // A plane far behind everything, so a shader reading slot 0 with no planes set clips nothing.
    m_cutPlanes[0] = glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f);
}

void DenseVoxelRenderer::SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world)
{
    // Neither matrix is derived from the other, so the caller must pass a matching pair.
    m_inverseWorldMatrix = inverseWorld;
    m_worldMatrix = world;
}

void DenseVoxelRenderer::SetCutPlane(int index, const glm::vec4& plane)
{
    if (index < 0 || index >= k_cutPlaneSlots)
        return;
    m_cutPlanes[index] = plane;
    if (index + 1 > m_cutPlaneCount)
        m_cutPlaneCount = index + 1;
    else if (plane == glm::vec4(0.0f))
        --m_cutPlaneCount;
}

void DenseVoxelRenderer::SetVoxelScale(const glm::vec3& voxelSize)
{
    const float smallest = std::min({voxelSize.x, voxelSize.y, voxelSize.z});
    // Voxels of 0.5 x 0.5 x 2 give 2.
    m_voxelScale = smallest > 0.0f ? 1.0f / smallest : 1.0f;
}
