// Block distances, cut-plane upload, slices and orthogonal patches. The drawing pass and its draw lists are
// OctreeDriverDraw.cpp. Slices and patches answer their idle values until their work lands.

#include "Foundation/Voxels/Octree/OctreeDriver.h"

#include <algorithm>

#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Projects/ITransformation.h"

void OctreeDriver::DrawSubBoundingBoxes()
{
}

float OctreeDriver::GetBlockScreenDistance(const OctreeBox& box) const
{
    return box.SignedDistance(m_headInVolume) * (m_transformation ? m_transformation->GetScale() : 1.0f);
}

void OctreeDriver::UploadCutPlanes()
{
    if (!m_dvr)
        return;
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    for (int i = 0; i < m_cutPlaneCount && i < int(m_cutPlanes.size()); ++i)
        m_dvr->SetCutPlane(i, m_cutPlanes[i]);
}

QV::FBO* OctreeDriver::RenderSlice(const glm::mat4&, const glm::mat4&, bool)
{
    return nullptr;
}

void OctreeDriver::RenderOrthogonalPatches()
{
}

void OctreeDriver::EnableOrthogonalPatches(bool enable)
{
    m_orthogonalPatchesEnabled = enable;
    m_patchSize = 0.0f;
}

void OctreeDriver::SetOrthogonalPatches(const glm::vec3& position, const glm::mat4& transform, float size)
{
    m_patchPosition = position;
    m_patchTransform = transform;
    m_patchSize = size;
}
