// Surfaces from the volume: what the project decides before the mesh manager extracts them (whether work may
// start, which masks, their names) and the extraction program's uniforms, taken from the current render so
// that the surfaces follow what the user sees.

#include <algorithm>
#include <optional>
#include <string>

#include <epoxy/gl.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{
// The octree driver's histogram request that lists the intensities present.
constexpr int k_meshingIntensityListMode = 3;

// What the extraction program needs of the render; a value the render has no parameter for stays unset.
struct MeshingRenderLevels
{
    std::optional<float> contrast;
    std::optional<float> intensity;
    std::optional<glm::vec2> threshold;
    std::optional<glm::vec2> window;
};

// The low end is raised to the channel's own low limit and the high end lowered to its high limit; when the
// ends then cross, both become the high end.
glm::vec2 MeshingNarrowed(glm::vec2 range, RenderSchemes::Render::Vect4Parameter* low,
                          RenderSchemes::Render::Vect4Parameter* high, int channel)
{
    if (low)
        range.x = std::max(range.x, low->GetValue()[channel]);
    if (high)
        range.y = std::min(range.y, high->GetValue()[channel]);
    if (!(range.x < range.y))
        range.x = range.y;
    return range;
}

MeshingRenderLevels MeshingLevelsOf(RenderSchemes::Render& render, int channel, bool multiChannel)
{
    MeshingRenderLevels levels;
    if (auto* p = render.FindFloatParameter("Contrast"))
        levels.contrast = p->GetValue();
    if (auto* p = render.FindFloatParameter("Brightness"))
        levels.intensity = p->GetValue();
    if (auto* p = render.FindVect2Parameter("Threshold"))
        levels.threshold = p->GetValue();
    if (auto* p = render.FindVect2Parameter("Window"))
        levels.window = p->GetValue();
    if (!multiChannel)
        return levels;

    if (auto* p = render.FindVect4Parameter("Contrast"); p && levels.contrast)
        *levels.contrast *= p->GetValue()[channel];
    if (levels.intensity)
    {
        if (channel == 3)
        {
            if (auto* p = render.FindFloatParameter("Brightness  Ch. 4"))
                *levels.intensity *= p->GetValue();
        }
        else if (auto* p = render.FindVect3Parameter("Brightness"))
            *levels.intensity *= p->GetValue()[channel];
    }
    if (levels.threshold)
        levels.threshold = MeshingNarrowed(*levels.threshold, render.FindVect4Parameter("RGBA Threshold Low"),
                                           render.FindVect4Parameter("RGBA Threshold High"), channel);
    if (levels.window)
        levels.window = MeshingNarrowed(*levels.window, render.FindVect4Parameter("RGBA Window Low"),
                                        render.FindVect4Parameter("RGBA Window High"), channel);
    return levels;
}

// The uniforms every extraction sets; the program is made current first.
void MeshingCommonUniforms(const QV::Shader& shader, bool useColorMap, const glm::vec2& nativeThreshold)
{
    shader.Use();
    ProgramUniforms::Set(shader, "u_useColorMap", useColorMap ? 1 : 0);
    ProgramUniforms::Set(shader, "u_nativeThreshold", nativeThreshold);
    ProgramUniforms::Set(shader, "u_cullPaint", 0);
}
} // namespace

QV::Shader* VoxelProject::StartMeshing()
{
    if (!m_isCurrent)
        return nullptr;
    if (!m_meshManager || !m_roiManager || !m_octree)
        return nullptr;
    if (m_meshManager->IsLoading())
    {
        Print(0, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return nullptr;
    }
    QV::Shader* shader = m_denseVoxelRenderer ? m_denseVoxelRenderer->GetMarchingCubesShader() : nullptr;
    if (!shader && !m_loggedMeshingUnavailable)
    {
        m_loggedMeshingUnavailable = true;
        Print(1, "Surfaces cannot be made from the volume here: the extraction program needs compute programs");
    }
    return shader;
}

void VoxelProject::HandOverMeshes(QV::Shader* shader, const std::map<unsigned int, std::string>& idToName)
{
    m_meshManager->SetMaskColourLookup([roi = std::weak_ptr<ROIManager>(m_roiManager)](uint16_t id) {
        const std::shared_ptr<ROIManager> manager = roi.lock();
        return manager ? manager->GetMaskColorByID(id) : 0u;
    });
    m_meshManager->CreateMeshesFromMask(m_meshSet.get(), this, shader, idToName, m_currentFrameId);
}

void VoxelProject::CreateMesh()
{
    QV::Shader* shader = StartMeshing();
    if (!shader)
        return;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const bool useColorMap = render && render->IsOptionEnabled("COLORMAP");
    const int channels = GetChannelCount();
    // The channel picks a component of the per-channel levels: held within the four there are.
    const int channel = std::clamp(m_meshManager->GetMarchingCubesChannel(), 0, 3);

    m_meshManager->SetMarchingCubesSettings(m_roiManager->GetNormalizedRoiForMarchingCubes());
    glm::vec2 native(0.0f, 1.0f);
    if (render)
        native = glm::clamp(render->GetNativeThreshold(channel, channels > 1), glm::vec2(0.0f), glm::vec2(1.0f));
    MeshingCommonUniforms(*shader, useColorMap, native);
    if (useColorMap)
    {
        const MeshingRenderLevels levels = MeshingLevelsOf(*render, channel, channels > 1);
        if (levels.contrast)
            ProgramUniforms::Set(*shader, "u_contrast", *levels.contrast);
        if (levels.intensity)
            ProgramUniforms::Set(*shader, "u_intensity", *levels.intensity);
        if (levels.threshold)
            ProgramUniforms::Set(*shader, "u_threshold", *levels.threshold);
        if (levels.window)
            ProgramUniforms::Set(*shader, "u_window", *levels.window);
    }

    const std::vector<uint16_t> masks = ConfigManager::GetBoolVariable("mcSingleMask")
                                            ? std::vector<uint16_t>{m_roiManager->GetMaskID()}
                                            : m_octree->GetMaskedTags();
    std::map<unsigned int, std::string> idToName;
    for (const auto& [id, name] : m_roiManager->GetMaskIdNameMap(masks))
        idToName.emplace(id, name);
    HandOverMeshes(shader, idToName);
}

void VoxelProject::CreateMeshByIntensity()
{
    QV::Shader* shader = StartMeshing();
    if (!shader)
        return;
    if (!m_octree->GetIsIntensityListReady())
    {
        // A request while another is pending is ignored by the driver: asking twice asks once.
        m_octree->SetCreateHistogram(true, k_meshingIntensityListMode, false);
        return;
    }
    m_meshManager->SetNeedsUpdate(false);
    std::map<unsigned int, std::string> idToName;
    for (uint16_t id : m_octree->GetIntensityList())
        idToName.emplace(id, std::to_string(id));
    m_octree->SetIsIntensityListReady(false);

    m_meshManager->SetMarchingCubesSettings(m_roiManager->GetNormalizedRoiForMarchingCubes());
    MeshingCommonUniforms(*shader, false, glm::vec2(0.0f, 1.0f));
    HandOverMeshes(shader, idToName);
}

void VoxelProject::CreateMeshCallBack()
{
    if (!ShouldUseVirtualDisplay(m_core) && m_octree && m_octree->GetResolutionMode() == 1)
        CreateMesh();
}
