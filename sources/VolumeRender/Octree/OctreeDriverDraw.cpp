// The drawing pass of the octree driver and its draw lists: one volume pass of the dense voxel renderer per
// eye, the resident blocks ray-cast nearest first.

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_set>

#include <boost/container/small_vector.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Framework/VRWorldTransform.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{
constexpr float k_maxBlockDistance = 7.0f;
// How far beyond its valid part (in its own texels) a block draws the slice render mode's plane in the volume pass.
constexpr float k_sliceSlackTexels = 1.0f / 64.0f;

// Within this angle of one of the volume's axes the slice render mode's plane is the volume's own plane across
// that axis; from there to k_sliceAxisBlendEnd it turns towards the plane facing the viewer, which it is beyond.
// A view meant to look straight at a stack is often a little off its axis (the pictures' camera is a milliradian
// off, so that its up direction is defined): the plane facing such a view leaves a stack of few planes a thousand
// rows or so of voxels per plane from the centre, and drew only that band of it. The turn is continuous, so that a
// view turned past the angle moves the plane without a jump.
constexpr float k_sliceAxisAngle = 0.0175f; // 1 degree, in radians
constexpr float k_sliceAxisBlendEnd = 2.0f * k_sliceAxisAngle;

// The slice's plane through `point` (volume space) in normalised device coordinates: its depth at the screen
// point (x, y) is x·tilt.x + y·tilt.y + depth, returned as (tilt.x, tilt.y, depth). Facing the viewer the tilt is 0.
glm::vec3 SlicePlaneInDevice(const glm::mat4& projection, const glm::mat4& viewFromVolume, const glm::vec3& point)
{
    const glm::mat4 clipFromVolume = projection * viewFromVolume;
    const glm::vec4 centre = clipFromVolume * glm::vec4(point, 1.0f);
    const glm::vec3 facing(0.0f, 0.0f, centre.w > 0.0f ? std::clamp(centre.z / centre.w, -1.0f, 1.0f) : -1.0f);
    // The normal of the plane facing the viewer, in volume space: the view-space z row.
    const glm::vec3 row(viewFromVolume[0][2], viewFromVolume[1][2], viewFromVolume[2][2]);
    const float length = glm::length(row);
    if (centre.w <= 0.0f || !(length > 0.0f))
        return facing;
    const glm::vec3 normal = row / length;
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(normal[i]) > std::abs(normal[axis]))
            axis = i;
    const float angle = std::acos(std::min(std::abs(normal[axis]), 1.0f));
    if (angle >= k_sliceAxisBlendEnd)
        return facing;
    glm::vec3 along(0.0f);
    along[axis] = normal[axis] > 0.0f ? 1.0f : -1.0f;
    const float turned = std::clamp((angle - k_sliceAxisAngle) / (k_sliceAxisBlendEnd - k_sliceAxisAngle), 0.0f, 1.0f);
    const glm::vec3 planeNormal = glm::normalize(glm::mix(along, normal, turned));
    // A device point s lies on the plane where (n, −n·point) · (clip to volume) · s = 0: linear in s, so solved
    // for its z.
    const glm::vec4 plane(planeNormal, -glm::dot(planeNormal, point));
    const glm::vec4 m = plane * glm::inverse(clipFromVolume);
    if (!(std::abs(m.z) > 1e-12f * (std::abs(m.x) + std::abs(m.y) + std::abs(m.w))))
        return facing;
    return glm::vec3(-m.x / m.z, -m.y / m.z, -m.w / m.z);
}

// Per-node flags may be shorter than the tree.
bool Flag(const std::vector<bool>& flags, int id)
{
    return id < int(flags.size()) && flags[id];
}

struct ChildSlot
{
    int id;
    OctreeBox box;
    float distance;
};

// The children of the node whose first child is `firstChild`, nearest the eye first. Runs for every node the
// draw lists visit each frame, so the slots stay on the stack for trees of arity 4 and 8.
boost::container::small_vector<ChildSlot, 8> ChildrenNearToFar(const OctreeBox& box, int firstChild, int treeK,
                                                              const glm::vec3& eye)
{
    boost::container::small_vector<ChildSlot, 8> slots;
    for (int i = 0; i < treeK; ++i)
    {
        const OctreeBox childBox = OctreeDriver::GetChildBox(box, i, treeK);
        slots.push_back(ChildSlot{firstChild + i, childBox, glm::length(childBox.Centre() - eye)});
    }
    std::sort(slots.begin(), slots.end(),
              [](const ChildSlot& a, const ChildSlot& b) { return a.distance < b.distance; });
    return slots;
}
} // namespace

void OctreeDriver::StepToParent(int& node, int treeK, float& scale, glm::vec3& offset)
{
    const int child = (node - 1) % treeK;
    node = (node - 1) / treeK;
    scale *= 0.5f;
    offset *= 0.5f;
    if (child & 1)
        offset.x += 0.5f;
    if (child & 2)
        offset.y += 0.5f;
    if (child & 4)
        offset.z += 0.5f;
}

glm::mat4 OctreeDriver::MaskSampleTransform(int node, int treeK)
{
    float scale = 1.0f;
    glm::vec3 offset(0.0f);
    while (node > 0)
        StepToParent(node, treeK, scale, offset);
    const float scaleZ = treeK == 8 ? scale : 1.0f;
    return glm::scale(glm::translate(glm::mat4(1.0f), offset), glm::vec3(scale, scale, scaleZ));
}

glm::vec2 OctreeDriver::DepthRangeForZMap(const glm::mat4& viewFromVolume, const OctreeBox& box, float nearPlane,
                                          float farPlane)
{
    // The world transform takes points relative to the box's centre (as the blocks' transforms do): the eight
    // corners of the box about its centre.
    const glm::vec3 half = 0.5f * (box.max - box.min);
    float zFar = -FLT_MAX, zNear = FLT_MAX;
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 p((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                          (corner & 4) ? half.z : -half.z);
        const float z = (viewFromVolume * glm::vec4(p, 1.0f)).z;
        zFar = std::max(zFar, z);
        zNear = std::min(zNear, z);
    }
    return glm::vec2(std::min(std::max(zFar, -farPlane), -nearPlane), std::min(std::max(zNear, -farPlane), -nearPlane));
}

void OctreeDriver::Draw(uint32_t depthTexture, bool multisampled, QV::Camera* camera)
{
    // While orthogonal patches are shown the volume is not drawn.
    if (m_orthogonalPatchesEnabled || !m_dvr || !camera)
        return;
    // The ray caster's colour map takes the palette's unit while it is shown.
    IRaySampler* rayCaster = CurrentRayCaster();
    if (rayCaster && rayCaster->ShouldShowRayColorMap())
        rayCaster->BindRayColorMap();
    else if (m_renderSchemes)
        m_renderSchemes->ApplyCurrentPalette();
    m_detailScale = camera->GetPixelsPerRadian();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, depthTexture);
    glActiveTexture(GL_TEXTURE0);

    const OctreeBox box = VolumeBox();
    m_dvr->SetVolumeExtent(box.max - box.min);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Blocks are drawn nearest first, each composited under what is there by the blender (the maximum keeps the
    // larger), except by the programs that read the target and composite in themselves (the renderer knows them).
    m_dvr->SetVolumePassBlendMode(render && render->IsOptionEnabled("MAXPROJECTION") &&
                                          !(m_renderSchemes && render == m_renderSchemes->GetSliceRender())
                                      ? 1
                                      : 5);
    // The slice mode draws one opaque sample per pixel: its pass needs no more than the picture's precision.
    m_dvr->SetVolumePassOpaquePlane(render && m_renderSchemes && render == m_renderSchemes->GetSliceRender());
    m_dvr->SetBlitBlendMode(4);
    if (render && (render->IsOptionEnabled("EMISSION") || render->IsOptionEnabled("IMPROVED_EMISSION_MODEL")))
        m_dvr->SetBlitBlendMode(3);
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseWorld = glm::inverse(world);
    if (render && render->IsOptionEnabled("ZMAP"))
        m_dvr->SetDepthRange(DepthRangeForZMap(*camera->GetViewProjectionMatrix() * world, box, camera->GetNear(),
                                               camera->GetFar()));
    m_dvr->SetWorldTransforms(inverseWorld, world);
    // A dilation request takes the blocks of the last frame once the project allows it, and grows the masks
    // by one step over them.
    if (m_dvr->GetDilationState() == 1 && m_dvr->GetAllowMaskDilation() && m_dvr->GetUseMaskedVolume())
        m_dvr->SetDilationState(2);
    if (m_dvr->GetDilationState() == 2)
    {
        m_dvr->SetDilationBlocks(DilationBlocks(box));
        m_dvr->RunDilationPass();
    }
    if (!m_dvr->IsMaskPreviewEnabled())
        UploadCutPlanes();
    if (m_dvr->HasPendingPaintStrokes())
        ProcessPaintStrokes(box);

    // Blocks are drawn nearest first from where this camera stands (the room's eye point may lie elsewhere).
    const glm::vec3 eye = m_useFakeHeadPosition ? m_fakeHeadPosition : camera->GetPosition();
    m_eyeInVolume = glm::vec3(inverseWorld * glm::vec4(eye, 1.0f));
    // The slice mode draws its plane alone: the pass and the blocks are bounded by its section of them.
    if (render && m_renderSchemes && render == m_renderSchemes->GetSliceRender())
        m_dvr->SetSlicePlane(SlicePlane(*camera));
    // Every block lies inside the volume's box: nothing outside its projection needs the scene's depth or the
    // composite.
    // (The world transform takes points relative to the volume's centre, as the blocks' transforms say.)
    m_dvr->SetPassBounds(*camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix() * world,
                         box.min - box.Centre(), box.max - box.Centre());
    // The volume pass's time on the GPU, read by a later update (WaitForAskedBlocks); one query at a time.
    const bool timed = !m_passTimeAsked;
    if (timed)
    {
        if (m_passTimeQuery == 0)
            glGenQueries(1, &m_passTimeQuery);
        glBeginQuery(GL_TIME_ELAPSED, m_passTimeQuery);
    }
    m_dvr->BeginVolumePass(*camera, multisampled, glm::ivec2(0));
    {
        std::lock_guard<std::mutex> lock(m_drawnNodesMutex);
        m_drawList.clear();
    }

    const unsigned sampler =
        ConfigManager::GetBoolVariable("interpolateVoxels") && m_core ? m_core->GetLinearSampler() : 0u;
    if (sampler != 0)
        glBindSampler(0, sampler);
    if (m_forceHighRes)
        DrawProgressiveHighRes(camera);
    else if (m_ignoreMaskOctree)
        DrawWithMaskedVolume(camera);
    else if (m_resolutionMode == 0)
        DrawViewDependent(camera);
    else
        DrawFixedLevel(camera);
    if (sampler != 0)
        glBindSampler(0, 0);
    // Dabs this frame's drawing did not paint (no mask preview, the dense masked volume) are not kept for later.
    if (!m_dvr->IsProbeArmed())
        m_dvr->ClearPendingDabs();
    m_maskRasterUpdated.assign(m_maskTextures.size(), true);
    if ((m_createHistogram || m_calculateColoc || m_countVolume || m_getIntenVsDis || m_cullMask) &&
        !m_drawList.empty())
    {
        // The analyses count each voxel once, over whole blocks: a node drawn in parts counts whole and its
        // children drawn beside it not at all.
        std::vector<DrawListEntry> drawn = WholeBlocksOf(m_drawList);
        std::swap(drawn, m_drawList);
        RunAnalysisPasses();
        std::swap(drawn, m_drawList);
    }

    m_dvr->EndVolumePass();
    if (timed)
    {
        glEndQuery(GL_TIME_ELAPSED);
        m_passTimeAsked = true;
    }
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

IRaySampler* OctreeDriver::CurrentRayCaster() const
{
    IVolumeScene* scene = Scene();
    return scene ? scene->GetRaySampler() : nullptr;
}

std::vector<DilationBlock> OctreeDriver::DilationBlocks(const OctreeBox& box) const
{
    std::vector<DilationBlock> blocks;
    const glm::vec3 extent = glm::max(box.Extent(), glm::vec3(1e-20f));
    for (const DrawListEntry& entry : WholeBlocksOf(m_drawList))
    {
        const bool overlaps = glm::all(glm::lessThan(entry.box.min, m_roiMax)) &&
                              glm::all(glm::greaterThan(entry.box.max, m_roiMin));
        if (!overlaps || entry.node < 0 || entry.node >= int(m_nodes.size()))
            continue;
        blocks.push_back(DilationBlock{(entry.box.min - box.min) / extent, (entry.box.max - box.min) / extent,
                                       m_nodes[entry.node].texture.GetTextureID()});
    }
    return blocks;
}

void OctreeDriver::ProcessPaintStrokes(const OctreeBox& box)
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (QV::Shader* program = m_dvr->GetMaskOctreeShader(); program && program->IsValid())
    {
        program->Use();
        if (render)
        {
            const auto thresholds = render->GetNativeThresholds(int(m_project.GetChannelCount()));
            const GLint low = program->GetUniform("u_nativeThresholdLow").location;
            const GLint high = program->GetUniform("u_nativeThresholdHigh").location;
            if (low >= 0)
                glUniform4fv(low, 1, glm::value_ptr(thresholds.first));
            if (high >= 0)
                glUniform4fv(high, 1, glm::value_ptr(thresholds.second));
        }
    }
    if (!m_nodes.empty())
        m_nodes[0].texture.Bind(0);
    UploadCutPlanes();
    const float volumeBox[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    // No region of interest set (an empty box) leaves the whole volume to paint, as the mask octree's strokes do.
    const bool noRoi = m_roiMax == m_roiMin;
    const glm::vec3 roiMin = noRoi ? box.min : m_roiMin, roiMax = noRoi ? box.max : m_roiMax;
    const float roiBox[6] = {roiMin.x, roiMin.y, roiMin.z, roiMax.x, roiMax.y, roiMax.z};
    m_dvr->ProcessPaintQueue(volumeBox, roiBox);
    // The statistics are recomputed over the following frames.
    m_createHistogram = true;
    m_calculateColoc = true;
    m_countVolume = true;
}

void OctreeDriver::BuildCullingFrustum(const QV::Camera& camera)
{
    m_camera = camera;
    m_haveViewCamera = true;
    m_camera.SetClipPlanes(0.007f, 100.0f);
    m_camera.Update();
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    m_frustum = Frustum(*m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * world);
}

void OctreeDriver::DrawListedBlocks(QV::Camera* camera)
{
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    // The mask only changes the picture when some voxels are hidden or the mask colours are shown.
    const bool sampleMask = maskPreview && !(m_dvr->GetShowMaskedVoxels() && m_dvr->GetShowUnmaskedVoxels() &&
                                             !m_dvr->GetShowMaskColors());
    if (maskPreview)
        PaintQueuedDabs();
    std::unordered_set<int> painted;
    for (const DrawListEntry& entry : m_drawList)
    {
        if (GetBlockScreenDistance(entry.Drawn()) >= k_maxBlockDistance)
            continue;
        if (!maskPreview)
        {
            DrawNode(camera, entry.node, entry, nullptr);
            continue;
        }
        // A stroke the mask tool started (its blocks' updated flags cleared) is painted into every drawn block
        // before the block is shown.
        PaintMaskBlock(entry.node, entry.box, glm::mat4(1.0f), painted);
        if (sampleMask)
        {
            if (!m_maskBlocksToDownsample.empty())
            {
                const std::unordered_set<int> changed = std::move(m_maskBlocksToDownsample);
                m_maskBlocksToDownsample.clear();
                DownSampleMaskBlocks(changed);
            }
            BindMaskBlock(entry.node);
            m_dvr->SetMaskSampleTransform(glm::mat4(1.0f));
        }
        DrawNode(camera, entry.node, entry, nullptr);
        if (sampleMask && entry.node >= 0 && size_t(entry.node) < m_maskTextures.size())
            m_maskTextures[size_t(entry.node)].Unbind();
    }
    if (!m_updatedMaskBlocks.empty())
        HandleUpdatedMaskBlocks(true);
    glActiveTexture(GL_TEXTURE0);
}

void OctreeDriver::PaintQueuedDabs()
{
    if (!m_dvr->HasPendingDabs() || m_dvr->IsProbeArmed())
        return;
    const glm::mat4 savedRotation = m_dvr->GetBrushRotation();
    const bool savedFlat = m_dvr->GetFlatStroke();
    std::unordered_set<int> painted;
    for (const DenseVoxelRenderer::MaskDab& dab : m_dvr->TakePendingDabs())
    {
        m_dvr->SetBrushRotation(dab.rotation);
        m_dvr->SetFlatStroke(dab.flat);
        m_dvr->SetBrush(dab.centre, dab.radius, dab.erase, dab.shape);
        ResetMaskRasterUpdated(false);
        for (const DrawListEntry& entry : m_drawList)
            if (GetBlockScreenDistance(entry.Drawn()) < k_maxBlockDistance)
                PaintMaskBlock(entry.node, entry.box, glm::mat4(1.0f), painted);
        // Each dab marks the descendants it reaches, tested against its own brush.
        if (!m_updatedMaskBlocks.empty())
            HandleUpdatedMaskBlocks(true);
    }
    m_dvr->SetBrushRotation(savedRotation);
    m_dvr->SetFlatStroke(savedFlat);
    // The dabs are painted; the blocks are not painted again with the last one.
    ResetMaskRasterUpdated(true);
}

void OctreeDriver::DrawViewDependent(QV::Camera* camera)
{
    // What is resident of the view is drawn; places without a resident block (or ancestor) stay empty.
    if (m_nodes.empty())
        return;
    BuildDrawList(0, RootBox());
    BuildCullingFrustum(*camera);
    DrawListedBlocks(camera);
}

void OctreeDriver::DrawFixedLevel(QV::Camera* camera)
{
    BuildCullingFrustum(*camera);
    std::set<int> keep;
    BuildFixedLevelDrawList(0, RootBox(), keep);
    ReduceCacheByIDs(keep);
    DrawListedBlocks(camera);
}

void OctreeDriver::DrawProgressiveHighRes(QV::Camera* camera)
{
    const bool maskPreview = m_dvr->IsMaskPreviewEnabled();
    m_drawnHighResNodes.clear();
    BuildCullingFrustum(*camera);
    const auto rebuild = [this, maskPreview]
    {
        {
            std::lock_guard<std::mutex> lock(m_drawnNodesMutex);
            m_drawList.clear();
        }
        m_restrictToRoi = maskPreview;
        std::set<int> keep;
        BuildFixedLevelDrawList(0, RootBox(), keep);
        ReduceCacheByIDs(keep);
        std::sort(m_drawList.begin(), m_drawList.end(), [this](const DrawListEntry& a, const DrawListEntry& b)
                  { return glm::length(a.box.Centre() - m_eyeInVolume) < glm::length(b.box.Centre() - m_eyeInVolume); });
    };
    if (m_blockSize != glm::ivec3(0))
        rebuild();
    const size_t expected = m_drawList.size();
    // Every listed block is drawn once before the frame ends; a block that does not arrive for this long (a
    // store that cannot deliver it) ends the wait, and the frame goes without it.
    auto lastProgress = std::chrono::steady_clock::now();
    while (m_drawnHighResNodes.size() < expected)
    {
        size_t added = 0;
        for (const DrawListEntry& entry : m_drawList)
        {
            if (m_drawnHighResNodes.count(entry.node) != 0)
                continue;
            if (GetBlockScreenDistance(entry.Drawn()) >= k_maxBlockDistance)
            {
                m_drawnHighResNodes.insert(entry.node);
                continue;
            }
            if (entry.node < 0 || entry.node >= int(m_nodes.size()) || !m_nodes[entry.node].texture.IsLoaded())
                break;
            BindNearestMaskAncestor(entry.node);
            DrawNode(camera, entry.node, entry, nullptr);
            m_drawnHighResNodes.insert(entry.node);
            ++added;
        }
        if (added != 0)
        {
            Print(0, "%d blocks drawn for this frame so far; total of %d blocks expected.", int(m_drawnHighResNodes.size()),
                  int(expected));
            lastProgress = std::chrono::steady_clock::now();
        }
        if (m_drawnHighResNodes.size() >= expected)
            break;
        if (std::chrono::steady_clock::now() - lastProgress > m_progressiveStallLimit)
        {
            // The blocks behind the missing ones that did arrive are drawn all the same.
            int missing = 0;
            for (const DrawListEntry& entry : m_drawList)
            {
                if (m_drawnHighResNodes.count(entry.node) != 0)
                    continue;
                if (entry.node < 0 || entry.node >= int(m_nodes.size()) || !m_nodes[entry.node].texture.IsLoaded())
                {
                    ++missing;
                    continue;
                }
                BindNearestMaskAncestor(entry.node);
                DrawNode(camera, entry.node, entry, nullptr);
                m_drawnHighResNodes.insert(entry.node);
            }
            Print(1, "Full resolution: %d of %d blocks did not arrive within %d ms; the frame is drawn without them",
                  missing, int(expected), int(m_progressiveStallLimit.count()));
            break;
        }
        // Stream more blocks; the blocks still to draw are listed again (nearest first).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Update();
        rebuild();
        // What failed for good, or turned out empty, is no longer listed: count it as done.
        size_t pending = 0;
        for (const DrawListEntry& entry : m_drawList)
            pending += m_drawnHighResNodes.count(entry.node) == 0 ? 1 : 0;
        if (pending == 0)
            break;
    }
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    m_dvr->SetMaskSampleTransform(glm::mat4(1.0f));
}

void OctreeDriver::DrawWithMaskedVolume(QV::Camera* camera)
{
    if (m_nodes.empty())
        return;
    BuildDrawList(0, RootBox());
    BuildCullingFrustum(*camera);
    // One dense mask covers the whole volume: each block samples it at its own place in the root's cube.
    for (const DrawListEntry& entry : m_drawList)
    {
        if (GetBlockScreenDistance(entry.Drawn()) >= k_maxBlockDistance)
            continue;
        m_dvr->SetMaskSampleTransform(MaskSampleTransform(entry.node, m_treeK));
        DrawNode(camera, entry.node, entry, nullptr);
    }
    m_dvr->SetMaskSampleTransform(glm::mat4(1.0f));
    RunMaskedVolumeProbe(VolumeBox());
    m_maskRasterUpdated.assign(m_maskTextures.size(), true);
    if (m_maskedVolumePassHook)
        m_maskedVolumePassHook(*this, VolumeBox());
}

glm::vec3 OctreeDriver::SlicePlane(const QV::Camera& camera) const
{
    // Seen along an axis the centre may lie on the face between two blocks, where rounding in each block's own
    // space can put the plane outside both: it goes through the point an eighth of a voxel nearer the eye, which
    // lies inside one block.
    const OctreeBox volume = VolumeBox();
    const glm::vec3 volumeCentre = volume.Centre();
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    const glm::vec3 voxel = volume.Extent() / glm::vec3(glm::max(m_imageVoxels, glm::ivec3(1)));
    const glm::vec3 towardsEye = m_eyeInVolume - volumeCentre;
    const float eyeDistance = glm::length(towardsEye);
    const glm::vec3 planePoint =
        eyeDistance > 0.0f ? volumeCentre + towardsEye * (std::min({voxel.x, voxel.y, voxel.z}) * 0.125f / eyeDistance)
                           : volumeCentre;
    return SlicePlaneInDevice(*camera.GetProjectionMatrix(), *camera.GetViewProjectionMatrix() * world, planePoint);
}

void OctreeDriver::SetSliceUniforms(const RenderSchemes::Render& from, const QV::Shader& program, bool applyBrightness)
{
    const auto find = [](const auto& parameters, const char* name)
    {
        const auto found = std::find_if(parameters.begin(), parameters.end(), [name](const auto& p) { return p.name == name; });
        return found == parameters.end() ? nullptr : &*found;
    };
    const RenderSchemes::Render::FloatParameter* brightness = find(from.GetFloatVect(), "Brightness");
    const RenderSchemes::Render::Vect3Parameter* channels = find(from.GetVect3(), "Brightness");
    const RenderSchemes::Render::FloatParameter* fourth = find(from.GetFloatVect(), "Brightness  Ch. 4");
    const GLint intensity = program.GetUniform("u_intensity").location;
    if (intensity >= 0)
        glUniform1f(intensity, applyBrightness && brightness ? brightness->GetValue() : 1.0f);
    const GLint rgba = program.GetUniform("u_intensity_rgba").location;
    if (rgba >= 0)
    {
        glm::vec4 value(1.0f);
        if (applyBrightness)
            value = glm::vec4(channels ? channels->GetValue() : glm::vec3(1.0f), fourth ? fourth->GetValue() : 1.0f);
        glUniform4fv(rgba, 1, glm::value_ptr(value));
    }
}

void OctreeDriver::DrawNode(QV::Camera* camera, int node, const DrawListEntry& entry, QV::Shader* program)
{
    if (!m_dvr || !camera || node < 0 || node >= int(m_nodes.size()))
        return;
    // Only the block's part inside the volume is drawn; a block wholly in the padding is not drawn at all.
    const OctreeBox valid = ValidPart(entry.Drawn());
    if (glm::any(glm::greaterThanEqual(valid.min, valid.max)) || !m_frustum.IntersectsBox(valid))
        return;
    const VolumeTexture& texture = m_nodes[node].texture;
    texture.Bind(0);
    QV::Shader* p = program;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!p && render)
    {
        render->SetMaskPreview(m_dvr->SamplesMask());
        // The slice mode's one sample takes the same care whatever the filter: one program for both.
        render->SetFilteredVoxels(render != m_renderSchemes->GetSliceRender() && DenseVoxelRenderer::UnitZeroFilters());
        IRaySampler* rayCaster = CurrentRayCaster();
        render->SetRayColorMap(rayCaster && rayCaster->ShouldShowRayColorMap());
        p = render->GetShader();
    }
    if (!p || !p->IsValid())
    {
        texture.Unbind();
        return;
    }
    const glm::mat4 world = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseWorld = glm::inverse(world);

    const OctreeBox volume = VolumeBox();
    const glm::vec3 blockCentre = entry.box.Centre();
    const glm::vec3 volumeCentre = volume.Centre();
    const glm::mat4 toVolume = glm::translate(glm::mat4(1.0f), blockCentre - volumeCentre);
    const glm::mat4 toBlock = glm::translate(glm::mat4(1.0f), volumeCentre - blockCentre);
    {
        // Planes keep n·p + d >= 0 in volume space; in block space p_volume = p_block + (c_b - c_v).
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        for (int i = 0; i < m_cutPlaneCount && i < int(m_cutPlanes.size()); ++i)
        {
            const glm::vec4 plane = m_cutPlanes[i];
            const float length = glm::length(glm::vec3(plane));
            if (length <= 0.0f)
            {
                m_dvr->SetCutPlane(i, plane);
                continue;
            }
            const glm::vec3 normal = glm::vec3(plane) / length;
            const float distance = (plane.w + glm::dot(glm::vec3(plane), blockCentre - volumeCentre)) / length;
            m_dvr->SetCutPlane(i, glm::vec4(normal, distance));
        }
    }
    m_dvr->SetWorldTransforms(toBlock * inverseWorld, world * toVolume);
    m_dvr->SetBlockExtent(entry.box.Extent());
    m_dvr->SetBlockValidBox(valid.min - blockCentre, valid.max - blockCentre);

    if (!program)
    {
        if (m_renderSchemes)
            m_renderSchemes->ApplyCurrentRender();
        const glm::vec3 volumeExtent = glm::max(volume.Extent(), glm::vec3(1e-20f));
        ProgramUniforms::Set(*p, "u_useHeadClipping", m_useHeadClipping ? 1 : 0);
        ProgramUniforms::Set(*p, "u_bbMin", (entry.box.min - volume.min) / volumeExtent);
        ProgramUniforms::Set(*p, "u_bbMax", (entry.box.max - volume.min) / volumeExtent);
        IRaySampler* rayCaster = CurrentRayCaster();
        ProgramUniforms::Set(*p, "u_useRayColorMap", rayCaster && rayCaster->ShouldShowRayColorMap() ? 1 : 0);
        ProgramUniforms::Set(*p, "u_bbMinObj", entry.box.min);
        ProgramUniforms::Set(*p, "u_bbMaxObj", entry.box.max);
        ProgramUniforms::Set(*p, "u_rayTransform", rayCaster ? rayCaster->GetTransform() : glm::mat4(1.0f));
        if (render && render == m_renderSchemes->GetSliceRender())
        {
            // The slice mode in the volume: the plane through the volume's centre (SlicePlane).
            SetSliceUniforms(*render, *p, true);
            const glm::vec3 plane = SlicePlane(*camera);
            ProgramUniforms::Set(*p, "u_sliceDepth", plane.z);
            ProgramUniforms::Set(*p, "u_sliceTilt", glm::vec2(plane));
            // Where the plane crosses a face between blocks at a shallow angle, rounding in each block's own
            // space can put a band of its points outside both: each block takes the plane's points that far
            // beyond its faces too (the nearer block's sample then stands for the farther one's).
            ProgramUniforms::Set(*p, "u_sliceSlack", k_sliceSlackTexels);
        }
    }
    const GLint wv = p->GetUniformLocation(QV::Shader::u_WV);
    if (wv >= 0)
    {
        const QV::Camera* viewCamera = program && m_core && m_core->GetCamera() ? m_core->GetCamera() : camera;
        const glm::mat4 value = *viewCamera->GetViewProjectionMatrix() * world * toVolume;
        glUniformMatrix4fv(wv, 1, GL_FALSE, glm::value_ptr(value));
    }
    m_dvr->BindColorTargetTexture();
    m_dvr->SetVolumeUniforms(*camera, p, m_useFakeHeadPosition ? m_fakeHeadPosition : m_headPosition);
    texture.Unbind();
}

void OctreeDriver::OnDrawFinish()
{
    // A probe edit is carried over three frames: the probe's, the one whose mask pass applies the ID pair to
    // every block, and the one whose finish turns the painted blocks into blocks to save.
    if (!m_dvr || !m_dvr->IsMaskPreviewEnabled())
        return;
    if (m_dvr->GetMaskEdited())
    {
        m_dvr->SetMaskEdited(false);
        m_dvr->SetApplyIDPair(true);
        m_maskRasterUpdated.assign(m_maskTextures.size(), false);
        return;
    }
    if (m_dvr->GetApplyIDPair())
    {
        m_dvr->SetApplyIDPair(false);
        HandleUpdatedMaskBlocks(false);
    }
}

void OctreeDriver::BuildDrawList(int node, const OctreeBox& box)
{
    BuildDrawList(node, box, std::nullopt);
}

void OctreeDriver::BuildDrawList(int node, const OctreeBox& box, const std::optional<DrawListEntry>& standIn)
{
    if (node < 0 || node >= m_nodeCount || node >= int(m_nodes.size()))
        return;
    const bool leaf = Flag(m_leafNodes, node);
    const int firstChild = node * m_treeK + 1;
    const bool hasChildren = firstChild < m_nodeCount;
    // A resident texture of any frame will do until the current one arrives.
    const bool resident = m_nodes[node].texture.IsLoaded();
    bool allEmpty = true;
    for (int i = 0; i < m_treeK && hasChildren; ++i)
    {
        const int child = firstChild + i;
        if (child < m_nodeCount && Flag(m_inRoiNodes, child))
            allEmpty = allEmpty && Flag(m_emptyNodes, child);
    }
    if (!hasChildren || leaf || allEmpty)
    {
        if (Flag(m_emptyNodes, node))
            return;
        if (resident)
            m_drawList.push_back(DrawListEntry{box, node, std::nullopt});
        else if (standIn)
            // Not here yet: the nearest resident ancestor draws this node's place.
            m_drawList.push_back(DrawListEntry{standIn->box, standIn->node, box});
        return;
    }
    const std::optional<DrawListEntry> below = resident ? std::optional<DrawListEntry>(DrawListEntry{box, node, {}}) : standIn;
    for (const ChildSlot& slot : ChildrenNearToFar(box, firstChild, m_treeK, m_eyeInVolume))
        if (slot.id < m_nodeCount && Flag(m_inRoiNodes, slot.id))
            BuildDrawList(slot.id, slot.box, below);
}

std::vector<DrawListEntry> OctreeDriver::WholeBlocksOf(const std::vector<DrawListEntry>& list) const
{
    std::unordered_set<int> standIns;
    for (const DrawListEntry& entry : list)
        if (entry.part)
            standIns.insert(entry.node);
    if (standIns.empty())
        return list;
    const auto belowAStandIn = [&](int node)
    {
        while (node > 0)
        {
            node = (node - 1) / m_treeK;
            if (standIns.count(node))
                return true;
        }
        return false;
    };
    std::vector<DrawListEntry> whole;
    std::unordered_set<int> added;
    for (const DrawListEntry& entry : list)
    {
        if (belowAStandIn(entry.node))
            continue;
        if (!entry.part)
            whole.push_back(entry);
        else if (added.insert(entry.node).second)
            whole.push_back(DrawListEntry{entry.box, entry.node, std::nullopt});
    }
    return whole;
}

void OctreeDriver::BuildFixedLevelDrawList(int node, const OctreeBox& box, std::set<int>& drawn)
{
    if (node < 0 || node >= m_nodeCount || node >= int(m_nodes.size()))
        return;
    if (NodeLevel(node, m_treeK) == m_fixedLevel)
    {
        if (!Flag(m_leafNodes, node) || Flag(m_emptyNodes, node))
            return;
        if (m_forceHighRes ? m_drawnHighResNodes.count(node) != 0 : !m_nodes[node].texture.IsLoaded())
            return;
        m_drawList.push_back(DrawListEntry{box, node, std::nullopt});
        drawn.insert(node);
        return;
    }
    for (const ChildSlot& slot : ChildrenNearToFar(box, node * m_treeK + 1, m_treeK, m_eyeInVolume))
        BuildFixedLevelDrawList(slot.id, slot.box, drawn);
}
