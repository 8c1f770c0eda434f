// The voxel project's side of masks: the mask being edited (kept equal in the ROI manager, the octree driver
// and the renderer), the mask colour map on the GPU, and mask dilation.

#include <algorithm>

#include <epoxy/gl.h>

#include "Scene/Projects/SceneServices.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/Projects/SceneMenus.h"
#include "Scene/Projects/VoxelProject.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Render/Texture/QVTexture.h"

namespace
{
constexpr int k_maskColorUnit = 7;
constexpr int k_transferFunctionEditor = 5;
}

uint32_t VoxelProject::GetMaskColorByID(uint16_t id) const
{
    return m_roiManager ? m_roiManager->GetMaskColorByID(id) : 0;
}

void VoxelProject::LoadMaskColorMap(int mapNumber)
{
    std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    // The map is read and, when it is not a valid 256 x 256 RGBA8 raster, rebuilt; a map that still is not
    // valid gives a texture without data rather than an upload of whatever bytes were stored.
    const Raster map = VoxelProjectReaders::LoadMaskColorMap(m_project, mapNumber);
    QV::TexturePtr texture = QV::Texture::Create();
    texture->Bind(k_maskColorUnit);
    const int side = VoxelProjectReaders::k_maskColorMapSide;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 map.Valid() ? map.m_data.get() : nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture->m_width = side;
    texture->m_height = side;
    texture->Unbind();
    if (renderer)
        renderer->SetMaskColorTexture(texture);
}

void VoxelProject::SetMaskID(uint16_t id, bool recount)
{
    std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    if (m_roiManager)
        m_roiManager->SetMaskID(id);
    if (m_octree)
        m_octree->SetMaskID(id);
    if (renderer)
        renderer->SetCurrentMaskID(id);
    if (!m_octree)
        return;

    const ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr;
    const int32_t tabletTab = menus ? menus->OpenTabletTab() : -1;
    bool askHistogram = false;
    if (recount)
    {
        m_octree->SetCountVolume(true);
        askHistogram = true;
    }
    else if (m_octree->GetMaskedVolumeByID(id) == 0.0f)
    {
        // Nothing counted for this mask: its histogram is empty, and ready at once.
        m_octree->ResetHistogram();
        m_octree->SetIsHistogramReady(true);
    }
    else
        askHistogram = true;
    if (askHistogram)
    {
        const bool editorShown = menus && menus->IsMenuState(k_transferFunctionEditor);
        const bool histogramTab = tabletTab == 0;
        if (editorShown || histogramTab)
            m_octree->SetCreateHistogram(true, 0, false);
    }
    if (tabletTab == 1 && GetChannelCount() > 1)
        m_octree->SetCalculateColoc(true);
}

void VoxelProject::AllowMaskDilation(bool allow)
{
    if (std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer)
        renderer->SetAllowMaskDilation(allow);
}

void VoxelProject::DilateMasks(bool start)
{
    std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    if (!renderer)
        return;
    if (!start)
    {
        renderer->ClearDilationState();
        return;
    }
    if (!renderer->GetUseMaskedVolume() || renderer->GetDilationState() != 0)
        return;
    const int channel = m_roiManager ? m_roiManager->GetMaskDilateChannel() : 0;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    glm::vec2 thresholds(0.0f, 1.0f);
    if (render)
        thresholds = render->GetNativeThreshold(channel, GetChannelCount() > 1);
    thresholds = glm::clamp(thresholds, glm::vec2(0.0f), glm::vec2(1.0f));
    renderer->StartMaskDilation(channel, thresholds);
}
