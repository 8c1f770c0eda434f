// The ten cut-plane slots of a volume: the planes, how many slots are in use (counted from slot 0) and the
// current slot, the one the next SetCutPlaneObject writes. The first plane switches the current render mode's
// "CUT_PLANE" option on; only a full reset switches it off. Clipping itself is the drawing pass's.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr const char* k_cutPlaneOption = "CUT_PLANE";

void ShareVariant(RenderServices* core, const RenderSchemes::Render& render)
{
    if (IVolumeScene* scene = core ? core->GetVolumeScene() : nullptr)
        scene->ShareShaderVariant(render.GetActiveVariant());
}
} // namespace

void OctreeDriver::SetCutPlaneObject(const glm::vec4& plane, bool share)
{
    if (m_cutPlaneIndex < 0 || m_cutPlaneIndex >= k_cutPlaneSlots)
        return;
    if (RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr)
    {
        if (!render->IsOptionEnabled(k_cutPlaneOption))
        {
            render->EnableOption(k_cutPlaneOption, true, false);
            if (share)
                ShareVariant(m_core, *render);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes[static_cast<size_t>(m_cutPlaneIndex)] = plane;
    }
    m_cutPlaneCount = std::max(m_cutPlaneCount, m_cutPlaneIndex + 1);
}

void OctreeDriver::NextCutplane()
{
    m_cutPlaneIndex = (m_cutPlaneIndex + 1) % k_cutPlaneSlots;
}

void OctreeDriver::PreviousCutplane()
{
    if (m_cutPlaneIndex > 0)
        --m_cutPlaneIndex;
}

void OctreeDriver::SelectCutplaneIndex(int slot)
{
    // The index names the slot the next plane is written to: one outside the ten slots is refused.
    if (slot < 0 || slot >= k_cutPlaneSlots)
    {
        Print(1, "Cut plane slot %d does not exist (0 to %d); the current slot stays %d", slot, k_cutPlaneSlots - 1,
              m_cutPlaneIndex);
        return;
    }
    m_cutPlaneIndex = slot;
}

void OctreeDriver::RemoveCutplane(int slot)
{
    // Slots at or above the count hold no plane; removing one would lower the count below the planes held
    // (to -1 with no plane at all, after which the current slot would be -1).
    if (slot < 0 || slot >= k_cutPlaneSlots || slot >= m_cutPlaneCount)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes.erase(m_cutPlanes.begin() + slot);
        m_cutPlanes.push_back(glm::vec4(0.0f));
    }
    --m_cutPlaneCount;
    m_cutPlaneIndex = m_cutPlaneCount;
    if (m_dvr)
        m_dvr->SetCutPlane(slot, glm::vec4(0.0f));
}

void OctreeDriver::ResetCutplane(bool disableOption)
{
    m_cutPlaneCount = 0;
    m_cutPlaneIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes.assign(k_cutPlaneSlots, glm::vec4(0.0f));
    }
    if (m_dvr)
        m_dvr->ClearCutPlanes();
    if (!disableOption)
        return;
    if (RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr)
    {
        if (render->IsOptionEnabled(k_cutPlaneOption))
        {
            render->EnableOption(k_cutPlaneOption, false, false);
            ShareVariant(m_core, *render);
        }
    }
}

std::vector<glm::vec4> OctreeDriver::GetCutPlaneList() const
{
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    return m_cutPlanes;
}
