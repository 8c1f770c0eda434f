// The ten cut-plane slots of a volume. The slots are filled by the project's cut-plane work; until then the
// writes are idle and the list reads back as it was set at Init.

#include "Foundation/Voxels/Octree/OctreeDriver.h"

void OctreeDriver::SetCutPlaneObject(const glm::vec4&, bool)
{
}

void OctreeDriver::NextCutplane()
{
}

void OctreeDriver::PreviousCutplane()
{
}

void OctreeDriver::SelectCutplaneIndex(int)
{
}

void OctreeDriver::RemoveCutplane(int)
{
}

void OctreeDriver::ResetCutplane(bool)
{
}

std::vector<glm::vec4> OctreeDriver::GetCutPlaneList() const
{
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    return m_cutPlanes;
}
