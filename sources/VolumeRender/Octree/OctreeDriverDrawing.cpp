// Block distances, cut-plane upload, slices and orthogonal patches. The drawing pass and its draw lists are
// OctreeDriverDraw.cpp.
//
// A slice is the volume pass of the dense voxel renderer with the slice render mode's program instead of the
// current render mode's, into the renderer's 512 x 512 colour target: every block of the selection is drawn
// over the whole target, and its program writes the data where the view's clip space cuts the block (clip
// z = 0 is the slice's plane). The orthogonal patches take such a slice each and show it through the project's
// data slice renderer.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace
{
using ProgramUniforms::Set;
}

// The outlines of the drawn blocks of the fixed-level selection that have their texture (those of the ROI only
// while the selection keeps to it).
void OctreeDriver::DrawSubBoundingBoxes()
{
    if (m_forceHighRes || !m_showSubBoundBoxes)
        return;
    for (const DrawListEntry& entry : m_drawList)
        if (entry.node >= 0 && entry.node < m_nodeCount && m_nodes[entry.node].texture.IsLoaded() &&
            (!m_restrictToRoi || IntersectsRoi(entry.box)))
            DrawNodeBox(entry.box, true);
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

QV::FBO* OctreeDriver::RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool applyBrightness)
{
    if (!m_dvr)
        return nullptr;
    // Nearest block first, each under what is there (the slice mode's program leaves that to the blender).
    m_dvr->SetVolumePassBlendMode(5);
    QV::Camera camera;
    camera.m_view = view;
    camera.m_projection = projection;
    camera.m_world = glm::inverse(view);
    const bool foveated = m_dvr->GetFoveated();
    m_dvr->SetFoveated(false);

    // The slice render mode takes the current render mode's channel switch, then its levels. A slice holds the
    // shown values themselves: without the palette (for the time of the slice), and with the channels in r, g, b
    // as they are (no channel colours): whoever shows the slice applies those.
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const bool rgb = render && render->IsOptionEnabled("COLORRGB");
    RenderSchemes::Render* slice = m_renderSchemes ? m_renderSchemes->GetSliceRender() : nullptr;
    const bool palette = slice && slice->IsOptionEnabled("COLORMAP");
    if (slice)
    {
        slice->EnableOption("COLORMAP", false, false);
        slice->EnableOption("COLORRGB", rgb, false);
    }
    const glm::mat4 channelColours = m_dvr->GetColorMatrix();
    m_dvr->SetColorMatrix(glm::mat4(1.0f));
    // The slice program takes the current render mode's contrast (below): that one says whether the program needs
    // the contrast's power.
    const unsigned extras =
        (m_dvr->SamplesMask() ? RenderSchemes::Render::k_maskPreviewExtra : 0u) |
        (render && render->UsesContrastPower() ? RenderSchemes::Render::k_contrastPowerExtra : 0u);
    QV::Shader* program = slice ? slice->GetShader(extras) : nullptr;
    if (program && !program->IsValid())
        program = nullptr;
    if (program)
    {
        program->Use();
        const QV::Shader& p = *program;
        auto floatValue = [render](const char* name, float fallback) {
            auto* parameter = render ? render->FindFloatParameter(name) : nullptr;
            return parameter ? parameter->GetValue() : fallback;
        };
        auto vec4Value = [render](const char* name, glm::vec4 fallback) {
            auto* parameter = render ? render->FindVect4Parameter(name) : nullptr;
            return parameter ? parameter->GetValue() : fallback;
        };
        Set(p, "u_useZMap", render && render->IsOptionEnabled("ZMAP") ? 1u : 0u);
        if (rgb)
        {
            auto* channels = render->FindVect3Parameter("Brightness");
            Set(p, "u_intensity_rgba",
                applyBrightness ? glm::vec4(channels ? channels->GetValue() : glm::vec3(1.0f),
                                            floatValue("Brightness  Ch. 4", 1.0f))
                                : glm::vec4(1.0f));
            Set(p, "u_channelContrasts", vec4Value("Contrast", glm::vec4(1.0f)));
            Set(p, "u_channelThresholdsLow", vec4Value("RGBA Threshold Low", glm::vec4(0.0f)));
            Set(p, "u_channelThresholdsHigh", vec4Value("RGBA Threshold High", glm::vec4(1.0f)));
            Set(p, "u_channelWindowsLow", vec4Value("RGBA Window Low", glm::vec4(0.0f)));
            Set(p, "u_channelWindowsHigh", vec4Value("RGBA Window High", glm::vec4(1.0f)));
        }
        Set(p, "u_contrast", floatValue("Contrast", 1.0f));
        Set(p, "u_intensity", applyBrightness ? floatValue("Brightness", 1.0f) : 1.0f);
        auto* window = render ? render->FindVect2Parameter("Window") : nullptr;
        auto* threshold = render ? render->FindVect2Parameter("Threshold") : nullptr;
        Set(p, "u_select", window ? window->GetValue() : glm::vec2(0.0f, 1.0f));
        Set(p, "u_threshold", threshold ? threshold->GetValue() : glm::vec2(0.0f, 1.0f));
        // The plane is clip z = 0 of the view; the volume pass's head clipping is not the slice's.
        Set(p, "u_sliceDepth", 0.0f);
        Set(p, "u_sliceTilt", glm::vec2(0.0f));
        // A slice's point belongs to exactly one block.
        Set(p, "u_sliceSlack", 0.0f);
        Set(p, "u_useHeadClipping", 0);
    }
    else if (!m_loggedMissingSliceMode)
    {
        Print(1, "Slices are drawn empty: the slice render mode has no program");
        m_loggedMissingSliceMode = true;
    }

    m_dvr->BeginSlicePass(glm::ivec2(k_sliceSide));
    // Blocks are culled against the slice's own view: a slice away from where the eyes look is not empty.
    const Frustum eyeFrustum = m_frustum;
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    m_frustum = Frustum(projection * view * world);
    m_drawList.clear();
    const OctreeBox volume = VolumeBox();
    m_eyeInVolume = EyeInVolume(camera);
    if (m_resolutionMode != 0)
    {
        // The selection's keep set is not used: a slice does not reduce the cache.
        std::set<int> drawn;
        BuildFixedLevelDrawList(0, RootBox(), drawn);
    }
    else if (!m_nodes.empty())
        BuildDrawList(0, RootBox());
    if (program)
    {
        const glm::vec3 extent = glm::max(volume.Extent(), glm::vec3(1e-20f));
        for (const DrawListEntry& entry : m_drawList)
        {
            Set(*program, "u_bbMin", (entry.box.min - volume.min) / extent);
            Set(*program, "u_bbMax", (entry.box.max - volume.min) / extent);
            DrawNode(&camera, entry.node, entry, program);
        }
    }
    m_dvr->EndSlicePass();
    m_frustum = eyeFrustum;
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    m_dvr->SetFoveated(foveated);
    m_dvr->SetColorMatrix(channelColours);
    if (palette && !rgb)
        slice->EnableOption("COLORMAP", true, false);
    return &m_dvr->GetColorTarget();
}

glm::mat4 OctreeDriver::PatchOrientation(int patch) const
{
    glm::mat4 own(1.0f);
    if (patch == 1)
    {
        // A quarter turn about z.
        own[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        own[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    }
    else if (patch == 2)
    {
        // A quarter turn about x.
        own[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        own[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    }
    return m_patchTransform * own;
}

void OctreeDriver::RenderOrthogonalPatches()
{
    if (!m_orthogonalPatchesEnabled)
        return;
    IVolumeScene* scene = Scene();
    const std::shared_ptr<IPatchTarget> slices = scene ? scene->GetPatchTarget(m_isAttachedProject) : nullptr;
    if (!slices)
        return;
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);

    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    auto room = [&world](const glm::vec3& p) { return glm::vec3(world * glm::vec4(p, 1.0f)); };
    const glm::vec3 c = m_patchPosition;
    const float s = m_patchSize;
    for (int i = 0; i < 3; ++i)
    {
        const glm::mat4 orientation = PatchOrientation(i);
        const glm::vec3 u(orientation[0]), v(orientation[1]), w(orientation[2]);
        slices->AddVertex(room(c + s * (-u / 2.0f + w / 2.0f)), 0.0f, glm::ivec4(0));
        slices->AddVertex(room(c + s * (u / 2.0f + w / 2.0f)), 0.0f, glm::ivec4(0));
        slices->AddVertex(room(c + s * (-u / 2.0f - w / 2.0f)), 0.0f, glm::ivec4(0));

        // Clip space spans the patch (x along u, y against w) and a slab of 1 % of its side about its plane.
        const glm::vec3 centre = room(c);
        glm::mat4 frame(1.0f);
        frame[0] = glm::vec4(room(c + s * u / 2.0f) - centre, 0.0f);
        frame[1] = glm::vec4(room(c - s * w / 2.0f) - centre, 0.0f);
        frame[2] = glm::vec4(room(c + 0.01f * s * v) - centre, 0.0f);
        frame[3] = glm::vec4(centre, 1.0f);
        // A patch of no size is a point: there is nothing to render.
        if (std::abs(glm::determinant(frame)) > 1e-30f && std::isfinite(glm::determinant(frame)))
        {
            if (QV::FBO* image = RenderSlice(glm::inverse(frame), glm::mat4(1.0f), false))
            {
                image->BindForRead();
                m_patchFBOs[size_t(i)].BindForDraw();
                glBlitFramebuffer(0, 0, k_sliceSide, k_sliceSide, 0, 0, k_sliceSide, k_sliceSide,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
        slices->SetTexture(m_patchFBOs[size_t(i)].GetTexture());
        slices->CommitVertices();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
}

glm::vec3 OctreeDriver::EyeInVolume(const QV::Camera& camera) const
{
    const glm::vec3 eye = m_useFakeHeadPosition ? m_fakeHeadPosition : glm::vec3(camera.m_world[3]);
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    return glm::vec3(glm::inverse(world) * glm::vec4(eye, 1.0f));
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
