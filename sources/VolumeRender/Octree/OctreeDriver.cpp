// [SECTION] tree arithmetic  [SECTION] binding  [SECTION] per-frame update
//
// The selection of a view's blocks, the block cache, fixed levels, the voxel read-out, the drawing pass, mask
// octree, cut planes, patches and analysis requests live in the OctreeDriver*.cpp files beside this one.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <epoxy/gl.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriverBoxes.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "VolumeRender/Octree/VideoMemory.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Framework/VRWorldTransform.h"

namespace
{

float Median(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// True when the box lies wholly behind one of the first `count` planes (the list ends at an all-zero plane).
bool IsBoxCutAway(const std::vector<glm::vec4>& planes, int count, const OctreeBox& box)
{
    const int n = std::min<int>(count, static_cast<int>(planes.size()));
    for (int i = 0; i < n; ++i)
    {
        const glm::vec4& p = planes[i];
        if (p == glm::vec4(0.0f))
            break;
        const float farthest = std::max(p.x * box.min.x, p.x * box.max.x) + std::max(p.y * box.min.y, p.y * box.max.y) +
                               std::max(p.z * box.min.z, p.z * box.max.z) + p.w;
        if (farthest < 0.0f)
            return true;
    }
    return false;
}

} // namespace

// [SECTION] tree arithmetic

int OctreeDriver::NodeCount(int treeK, int height)
{
    if ((treeK != 4 && treeK != 8) || height < 0)
        return 0;
    int64_t count = 0;
    int64_t levelCount = 1;
    for (int level = 0; level <= height; ++level)
    {
        count += levelCount;
        if (count > INT32_MAX)
            return 0;
        levelCount *= treeK;
    }
    return static_cast<int>(count);
}

int OctreeDriver::NodeLevel(int node, int treeK)
{
    const int shift = treeK == 8 ? 3 : 2;
    int level = 0;
    while (node > 0)
    {
        node = (node - 1) >> shift;
        ++level;
    }
    return level;
}

OctreeBox OctreeDriver::GetChildBox(const OctreeBox& box, int child, int treeK)
{
    TSASSERT(treeK == 4 || treeK == 8, "Tree arity %d is neither 4 nor 8", treeK);
    const glm::vec3 centre = box.Centre();
    OctreeBox result = box;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (axis == 2 && treeK != 8)
            break;
        if (child & (1 << axis))
            result.min[axis] = centre[axis];
        else
            result.max[axis] = centre[axis];
    }
    return result;
}

bool OctreeDriver::ShouldRefineNode(const SelectionState& state, const OctreeBox& box, int node)
{
    const int level = NodeLevel(node, state.treeK);
    if (state.resolutionMode != 0)
    {
        if (level != state.fixedLevel)
            return false;
        if (IsBoxCutAway(state.cutPlanes, state.cutPlaneCount, box))
            return false;
        if (state.restrictToRoi)
            return OctreeDriverBoxes::Overlaps(box, state.roiMin, state.roiMax);
        return true;
    }

    if (state.maskPreview && level > state.fixedLevel)
        return false;
    const bool inFrustum = state.frustum.IntersectsBox(box);
    if (!inFrustum || AngularResolution(state, box) > state.blockStop * state.detailScale)
        return false;
    return !IsBoxCutAway(state.cutPlanes, state.cutPlaneCount, box);
}

float OctreeDriver::AngularResolution(const SelectionState& state, const OctreeBox& box)
{
    const float distance = box.SignedDistance(state.headInVolume);
    if (distance < 0.0f)
        return 0.0f;
    const glm::vec3 extent = box.Extent();
    return Median(float(state.blockSize.x) / std::atan(extent.x / distance),
                  float(state.blockSize.y) / std::atan(extent.y / distance),
                  float(state.blockSize.z) / std::atan(extent.z / distance));
}

// [SECTION] binding

OctreeDriver::OctreeDriver() = default;

OctreeDriver::~OctreeDriver()
{
    if (m_passTimeQuery != 0)
        glDeleteQueries(1, &m_passTimeQuery);
    // Painting not saved yet is not lost when the project closes: the bound project writes its painted blocks
    // now. An attached project's are left to the session of the project it is attached to.
    if (!m_isAttachedProject && !m_maskBlocksToSave.empty())
        SaveUpdatedMaskBlocks(false);
    ClearMaskNodes(false, false);
}

void OctreeDriver::Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
                        DenseVoxelRenderer* dvr, RenderServices* core, bool isAttached)
{
    m_isAttachedProject = isAttached;
    m_project = project;
    m_blockSize = m_project.GetBlockSize();
    m_treeK = m_project.GetTreeK();
    m_pyramidHeight = std::max(0, m_project.GetPyramidHeight());
    m_nodeCount = NodeCount(m_treeK, m_pyramidHeight);
    if (m_nodeCount == 0)
        Print(2, "Octree: a tree of arity %d and height %d is not supported; nothing will be shown", m_treeK,
              m_pyramidHeight);
    const size_t n = static_cast<size_t>(m_nodeCount);

    // Nodes without a block share one placeholder texture; blocks take textures of fixed storage.
    m_placeholder.Init();
    m_spareTextures.clear();
    m_nodes.assign(n, OctreeNode{});
    m_emptyNodes.assign(n, false);
    m_leafNodes.assign(n, false);
    m_inRoiNodes.assign(n, true);
    for (OctreeNode& node : m_nodes)
    {
        node.texture = m_placeholder;
        node.loaded = false;
    }
    m_blockFailures.clear();
    m_failedEmptyNodes.clear();
    // Float voxels reach the GPU normalised by the range of the first root block, the block the first
    // picture's window is computed from (RenderSchemes::ApplyDataWindow): both see the same values.
    m_valueMap = AutoWindow::ValueMap{};
    if (m_project.GetDataType() == ProjectIO::FLOAT || m_project.GetDataType() == ProjectIO::HALF_FLOAT)
        m_valueMap = AutoWindow::FloatValueMap(m_project.GetBlockSynchronous(0, 0, MemoryReservation(), true))
                         .value_or(AutoWindow::ValueMap{});

    // The stored blocks tile the padded extent; the image fills it from the lower corner. A project that did not
    // record its image size is all image.
    const int64_t side = int64_t(1) << std::min(m_pyramidHeight, 30);
    const glm::i64vec3 padded(int64_t(m_blockSize.x) * side, int64_t(m_blockSize.y) * side,
                              int64_t(m_blockSize.z) * (m_treeK == 4 ? 1 : side));
    m_paddedVoxels = glm::ivec3(glm::clamp(padded, glm::i64vec3(1), glm::i64vec3(INT32_MAX)));
    const glm::ivec3 image = m_project.GetUnpaddedImageDimensions();
    m_imageVoxels = glm::any(glm::lessThanEqual(image, glm::ivec3(0))) ? m_paddedVoxels
                                                                      : glm::clamp(image, glm::ivec3(1), m_paddedVoxels);
    m_lastUsed.assign(n, k_unusedStamp);
    m_cacheHeap.Clear();
    m_cacheHeap.SetKeys(&m_lastUsed);

    // A block the GL cannot hold as a texture is drawn from a coarser resolution of itself rather than not at all.
    m_textureSideLimit = m_textureSideLimitOverride > 0 ? m_textureSideLimitOverride : VolumeTexture::MaxSide();
    m_textureReduction = VolumeTexture::ReductionFor(m_blockSize, m_textureSideLimit);
    m_textureBlockSize = (glm::max(m_blockSize, glm::ivec3(0)) + m_textureReduction - 1) / m_textureReduction;
    if (m_textureReduction != glm::ivec3(1))
        Print(1, "block of %d x %d x %d is larger than this GPU's 3-D texture limit of %d: the volume is drawn from a "
                 "coarser level, each block at %d x %d x %d",
              m_blockSize.x, m_blockSize.y, m_blockSize.z, m_textureSideLimit, m_textureBlockSize.x,
              m_textureBlockSize.y, m_textureBlockSize.z);
    const Raster::DataType rasterType =
        ProjectIO::DataTypeAndChannelToRasterType(m_project.GetDataType(), m_project.GetChannelCount());
    m_blockBytes = static_cast<int64_t>(Raster::GetBytesPerVoxel(rasterType) * uint64_t(m_textureBlockSize.x) *
                                        uint64_t(m_textureBlockSize.y) * uint64_t(m_textureBlockSize.z));
    m_transformation = transformation;
    m_renderSchemes = renderSchemes;
    m_dvr = dvr;

    m_maskBlockSize = glm::ivec3(0);
    m_maskBlockBytes = 0;
    if (m_dvr)
    {
        m_maskBlockSize = (m_blockSize + glm::ivec3(3)) / 4 * 4;
        m_maskBlockBytes = 2 * int64_t(m_maskBlockSize.x) * m_maskBlockSize.y * m_maskBlockSize.z;
        m_dvr->SetBlockSize(m_blockSize);
        m_dvr->SetVoxelSize(m_project.GetVoxelSize());
        m_dvr->SetVoxelScale(m_project.GetVoxelSize());
        m_maskRasterUpdated.assign(n, true);
        m_maskTextures.resize(n);
        for (VolumeTexture& texture : m_maskTextures)
            texture.Init();
        // An existing mask file is read now; a new one is created by the first painted block, so viewing a
        // project writes nothing beside it.
        m_maskOctreePath = m_project.GetPathToTskFile();
    }
    m_maskFile.reset();
    m_maskFileRefused = false;
    m_maskBlocksToSave.clear();
    m_maskBlocksToDownsample.clear();
    m_updatedMaskBlocks.clear();
    ResetMaskIndex();

    m_core = core;
    m_frame = 0;
    m_useCounter = 0;
    m_useHeadClipping = true;
    m_cachedBlockCount = 0;
    m_loadedMaskTextureCount = 0;
    m_frameBudget = uint64_t(1) << 30;

    ComputeBudget();
    m_detailScale = 1.0f;
    m_cutPlaneIndex = 0;
    m_savedProjectCacheSize = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlaneCount = 0;
        m_cutPlanes.assign(k_cutPlaneSlots, glm::vec4(0.0f));
    }

    m_ignoreMaskOctree = false;
    m_isMultiplayerActive = false;
    m_restrictToRoi = false;
    m_countVolume = false;
    m_maskedVolumes.reset(new float[65536]());
    m_maskId = 1;
    m_forceHighRes = false;
    m_resolutionMode = m_savedResolutionMode = 0;
    m_fixedLevel = m_savedFixedLevel = 0;

    m_maxFixedLevel = m_pyramidHeight;
    m_fixedLevel = ConfiguredFinestLevel();

    m_autoWindowSaturatedPercentage = glm::vec2(0.0f);
    m_orthogonalPatchesEnabled = false;
    for (QV::FBO& patch : m_patchFBOs)
        if (patch.GetFramebuffer() == 0)
            patch.Init(k_sliceSide, k_sliceSide, false, false, true, false);
    m_patchTransform = glm::mat4(1.0f);
    m_patchPosition = glm::vec3(0.0f);
    m_isSavingMaskBlock = false;
    m_recordHeaderSize = 20;

    if (m_dvr)
        ReadMaskOctreeFile();
    m_requests.clear();
    m_drawList.clear();
    m_liveState = std::make_shared<SelectionState>();
    m_planNodes.assign(n, false);
    m_planRefine.assign(n, false);
    m_planPartial.assign(n, false);
    m_planCapacity = m_planBlocks = 0;
    m_planCut = false;
    m_saidBudgetCut = false;
}

void OctreeDriver::SetFreeVideoMemoryReader(std::function<int64_t()> reader, bool measured)
{
    m_freeMemoryReader = std::move(reader);
    m_readerIsMeasured = measured;
}

void OctreeDriver::ReadFreeVideoMemory()
{
    if (m_freeMemoryReader)
    {
        m_freeVideoMemoryKB = std::max<int64_t>(0, m_freeMemoryReader());
        m_memoryIsMeasured = m_readerIsMeasured;
        return;
    }
    const int query = m_core ? m_core->GetVRamSizeGLint() : 0;
    m_freeVideoMemoryKB = VideoMemory::FreeVideoMemoryKB(query);
    // Without a query the figure is the configured budget: nobody else's memory to leave free.
    m_memoryIsMeasured =
        query == VideoMemory::k_nvxCurrentAvailableVidmem || query == VideoMemory::k_atiTextureFreeMemory;
}

void OctreeDriver::ComputeBudget()
{
    ReadFreeVideoMemory();
    const uint64_t blockBytes = static_cast<uint64_t>(std::max<int64_t>(0, m_blockBytes));
    m_gpuBudget = std::max(uint64_t(m_freeVideoMemoryKB) * 8192 / 10, 27 * blockBytes);
    if (m_blockBytes < 1)
    {
        m_maxCachedBlocks = m_maxCachedBlocksWithMask = 0;
        return;
    }
    m_maxCachedBlocks = static_cast<int64_t>(m_gpuBudget / blockBytes);
    m_maxCachedBlocksWithMask = static_cast<int64_t>(m_gpuBudget / (blockBytes + uint64_t(m_maskBlockBytes)));
}

int OctreeDriver::ConfiguredFinestLevel() const
{
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    return maxLevel != 0 ? std::min(maxLevel - 1, m_pyramidHeight) : m_pyramidHeight;
}

OctreeBox OctreeDriver::VolumeBox() const
{
    if (!m_transformation)
        return OctreeBox{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const std::pair<glm::vec3, glm::vec3> box = m_transformation->GetBoundingBox();
    return OctreeBox{box.first, box.second};
}

OctreeBox OctreeDriver::RootBox() const
{
    const OctreeBox volume = VolumeBox();
    OctreeBox root = volume;
    for (int axis = 0; axis < 3; ++axis)
        if (m_paddedVoxels[axis] != m_imageVoxels[axis])
            root.max[axis] = volume.min[axis] + volume.Extent()[axis] * (float(m_paddedVoxels[axis]) /
                                                                         float(m_imageVoxels[axis]));
    return root;
}

OctreeBox OctreeDriver::ValidPart(const OctreeBox& box) const
{
    const OctreeBox volume = VolumeBox();
    return OctreeBox{glm::max(box.min, volume.min), glm::min(box.max, volume.max)};
}

bool OctreeDriver::MarkIfPadding(int node, const OctreeBox& box)
{
    const OctreeBox volume = VolumeBox();
    for (int axis = 0; axis < 3; ++axis)
        if (box.min[axis] >= volume.max[axis] && volume.min[axis] < volume.max[axis])
        {
            m_emptyNodes[node] = true;
            return true;
        }
    return false;
}

bool OctreeDriver::GetIsMaskPreviewEnabled() const
{
    return m_resolutionMode == 0 && m_dvr && m_dvr->IsMaskPreviewEnabled();
}

void OctreeDriver::SetFrame(int frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    // Failed blocks leave their nodes empty only in the time point they failed in.
    for (int node : m_failedEmptyNodes)
        m_emptyNodes[node] = false;
    m_failedEmptyNodes.clear();
    for (const BlockFailure& failure : m_blockFailures)
        if (failure.frame == frame && failure.node < int(m_emptyNodes.size()))
        {
            m_emptyNodes[failure.node] = true;
            m_failedEmptyNodes.insert(failure.node);
        }
    if (m_dvr && m_dvr->IsMaskPreviewEnabled())
        ClearMaskNodes(false, true);
}

void OctreeDriver::SetRoi(const glm::vec3& min, const glm::vec3& max)
{
    m_roiMin = min;
    m_roiMax = max;
    m_restrictToRoi = true;
}

int OctreeDriver::UpdateFixedLevel(int level, bool clamp)
{
    m_fixedLevel = clamp ? std::min(level, m_maxFixedLevel) : level;
    return m_fixedLevel;
}

// [SECTION] per-frame update

void OctreeDriver::Update()
{
    DropStoredMaskTextures();
    ReadFreeVideoMemory();
    // Spare textures are memory the cache holds as much as its blocks.
    m_frameBudget = (HeldBytes() + uint64_t(m_freeVideoMemoryKB) * 1024) * 80 / 100;
    m_missingBlockCount = 0;
    m_uploadsThisFrame = 0;
    m_askedMissing.clear();
    // The last pass's time is read as soon as it is there, so that a draw goes on measuring.
    VolumePassSeconds();
    if (m_nodeCount == 0 || m_project.GetFrameCount() <= 0)
        return;

    if (IVolumeScene* scene = Scene())
    {
        m_isMultiplayerActive = scene->IsRoomActive();
        // Other users' strokes arrive through the room, not through this driver's mask octree.
        if (scene->IsRoomConnected())
            m_ignoreMaskOctree = true;
    }
    m_showSubBoundBoxes = ConfigManager::GetBoolVariable("showSubBoundBoxs");

    const OctreeBox root = RootBox();
    UpdateViewer();

    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    const int levels = maskPreview ? m_fixedLevel + 1 : maxLevel;

    const uint64_t frameStamp = m_useCounter;
    m_requests.clear();
    m_standIns.clear();
    const bool byView = m_ignoreMaskOctree || m_resolutionMode == 0;
    const int viewLevels = m_ignoreMaskOctree ? maxLevel : levels;
    PublishSelectionState(byView ? &root : nullptr, viewLevels);
    m_rootWanted = false;
    if (byView)
        SelectNodesByView(0, root, false, true, frameStamp);
    else
    {
        m_rootWanted = levels == 1 && !HoldsCurrentBlock(0) && !m_emptyNodes[0];
        Touch(0);
        SelectNodesAtFixedLevel(0, root);
        DrawSubBoundingBoxes();
    }
    // The root comes outside the budget and the request list, whenever nothing else draws its box.
    if (m_rootWanted)
        LoadRoot();
    m_restrictToRoi = false;

    std::sort(m_requests.begin(), m_requests.end(),
              [](const BlockRequest& a, const BlockRequest& b) { return a.distance < b.distance; });
    if (byView)
        MakeRoomForRequests(frameStamp, int64_t(m_requests.size()));
    for (const BlockRequest& request : m_requests)
        LoadRequestedBlock(request);
    WaitForAskedBlocks();
    std::sort(m_standIns.begin(), m_standIns.end(),
              [](const BlockRequest& a, const BlockRequest& b) { return a.distance < b.distance; });
    for (const BlockRequest& standIn : m_standIns)
    {
        if (m_cachedBlockCount.load() >= m_planCapacity)
            break;
        LoadStandIn(standIn);
    }
    // Refined nodes whose children on the screen have now all arrived give their room back.
    if (byView)
    {
        SelectNodesByView(0, root, false, false, frameStamp);
        GiveRoomBack();
    }

    TrimCache();
    // Said once per view, when it has settled: the same view as in the last frame, nothing missing, nothing
    // uploaded.
    const bool sameView = m_cullMatrix == m_lastCullMatrix && m_viewInVolume == m_lastViewInVolume &&
                          m_detailScale == m_lastDetailScale;
    m_lastCullMatrix = m_cullMatrix;
    m_lastViewInVolume = m_viewInVolume;
    m_lastDetailScale = m_detailScale;
    if (!sameView)
        m_saidBudgetCut = m_saidSettled = false;
    const bool settled = sameView && m_missingBlockCount == 0 && m_uploadsThisFrame.load() == 0;
    if (byView && settled && m_planCut && !m_saidBudgetCut)
        SayBudgetCut();
    if (byView && settled && !m_saidSettled)
    {
        m_saidSettled = true;
        Print(0, "Octree: the view has settled on %lld blocks (%lld resident)", static_cast<long long>(m_planBlocks),
              static_cast<long long>(m_cachedBlockCount.load()));
    }
}

double OctreeDriver::VolumePassSeconds()
{
    if (m_volumePassTimeReader)
        return m_volumePassTimeReader();
    if (m_passTimeAsked && m_passTimeQuery != 0)
    {
        // Read only once it is there: asking earlier would wait for the pass.
        GLint available = 0;
        glGetQueryObjectiv(m_passTimeQuery, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available)
        {
            GLuint64 nanoseconds = 0;
            glGetQueryObjectui64v(m_passTimeQuery, GL_QUERY_RESULT, &nanoseconds);
            m_volumePassSeconds = double(nanoseconds) * 1e-9;
            m_passTimeAsked = false;
        }
    }
    return m_volumePassSeconds;
}

void OctreeDriver::WaitForAskedBlocks()
{
    // A frame of a software renderer at a large picture takes up to seconds, while a block from the page cache
    // arrives in tens of milliseconds: waiting a little for what this update asked for draws it in this frame
    // instead of the next, a whole frame sooner (a zoom step settles in one frame). Only where the volume takes
    // a quarter of a second or more to draw, and for an eighth of that at most, so that a fast renderer never
    // waits and a slow one loses little when a block is slow. The mask preview's blocks come with their masks
    // and are not waited for.
    constexpr double k_longPassSeconds = 0.25;
    constexpr double k_longestWaitSeconds = 0.25;
    if (m_askedMissing.empty() || (m_dvr && m_dvr->IsMaskPreviewEnabled()))
        return;
    const double pass = VolumePassSeconds();
    if (!(pass >= k_longPassSeconds))
        return;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(pass / 8.0, k_longestWaitSeconds)));
    for (;;)
    {
        for (auto node = m_askedMissing.begin(); node != m_askedMissing.end();)
        {
            const Raster raster = m_project.GetBlock(m_frame, *node, false);
            if (!raster.Valid())
            {
                ++node;
                continue;
            }
            // Once the frame takes no more (its budget or its uploads), nothing more is waited for.
            if (!Admit(*node, raster, true))
            {
                m_askedMissing.clear();
                return;
            }
            --m_missingBlockCount;
            node = m_askedMissing.erase(node);
        }
        if (m_askedMissing.empty() || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void OctreeDriver::SayBudgetCutOnce()
{
    // Asked for the view the last frame chose blocks for, which is this one.
    if (m_planCut && !m_saidBudgetCut)
        SayBudgetCut();
}

void OctreeDriver::UpdateViewer()
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    // The head (what the volume is clipped at) is the tracked head point, placed in the room by the world
    // transform.
    if (m_useFakeHeadPosition)
        m_headPosition = m_fakeHeadPosition;
    else if (world)
        m_headPosition = world->TransformStoredPoint();
    else
        m_headPosition = m_camera.GetPosition();
    // Blocks are chosen for the view that is drawn: the camera of the last drawing pass, which may stand apart
    // from the head (the desktop camera, an observer's); before any drawing the room's eye point stands for it
    // (kept in the room's data space, placed by the world transform).
    const glm::vec3 view = m_useFakeHeadPosition ? m_fakeHeadPosition
                           : m_haveViewCamera || !world ? m_camera.GetPosition()
                                                        : world->TransformEyePoint();
    const glm::mat4 viewerWorld = world ? world->GetMatrix() : *m_camera.GetViewMatrix();
    const glm::vec3 direction = glm::vec3(viewerWorld * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
    m_viewDirection = glm::length(direction) > 0.0f ? glm::normalize(direction) : glm::vec3(0.0f, 0.0f, -1.0f);

    m_camera.SetClipPlanes(0.007f, 100.0f);
    m_camera.SetPosition(view);
    m_camera.Update();
    const glm::mat4 model = m_transformation ? m_transformation->GetTransform() : glm::mat4(1.0f);
    m_cullMatrix = *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * model;
    m_frustum = Frustum(m_cullMatrix);
    const glm::mat4 inverseModel = glm::inverse(model);
    m_headInVolume = glm::vec3(inverseModel * glm::vec4(m_headPosition, 1.0f));
    m_viewInVolume = glm::vec3(inverseModel * glm::vec4(view, 1.0f));
    const glm::vec3 directionInVolume = glm::vec3(inverseModel * glm::vec4(m_viewDirection, 0.0f));
    m_viewDirectionInVolume =
        glm::length(directionInVolume) > 0.0f ? glm::normalize(directionInVolume) : glm::vec3(0.0f, 0.0f, -1.0f);
    // The drawing pass puts each eye here; until it runs, requests are ordered from the view.
    m_eyeInVolume = m_viewInVolume;
}

void OctreeDriver::PublishSelectionState(const OctreeBox* viewRoot, int viewLevels)
{
    auto state = std::make_shared<SelectionState>();
    state->frustum = m_frustum;
    state->headInVolume = m_viewInVolume;
    // What a block shows is its texture.
    state->blockSize = m_textureBlockSize;
    state->treeK = m_treeK;
    state->resolutionMode = m_resolutionMode;
    state->fixedLevel = m_fixedLevel;
    state->maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    state->blockStop = ConfigManager::GetFloatVariable("blockStop");
    state->detailScale = m_detailScale;
    state->restrictToRoi = m_restrictToRoi;
    state->roiMin = m_roiMin;
    state->roiMax = m_roiMax;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        state->cutPlaneCount = m_cutPlaneCount;
        state->cutPlanes = m_cutPlanes;
    }
    state->forceHighRes = m_forceHighRes;
    if (m_forceHighRes)
    {
        std::lock_guard<std::mutex> lock(m_drawnNodesMutex);
        state->drawnHighResNodes = m_drawnHighResNodes;
        state->drawListEmpty = m_drawList.empty();
        state->firstDrawnNode = m_drawList.empty() ? -1 : m_drawList.front().node;
        state->resident.resize(m_nodes.size());
        for (size_t i = 0; i < m_nodes.size(); ++i)
            state->resident[i] = m_nodes[i].texture.IsLoaded();
    }
    m_liveState = state;
    // The plan reads the snapshot (through ShouldRefineNode) and then goes out with it.
    if (viewRoot)
    {
        PlanView(*viewRoot, viewLevels);
        state->usePlan = true;
        state->planNodes = m_planNodes;
    }
    std::lock_guard<std::mutex> lock(m_hub->mutex);
    m_hub->state = state;
}

std::shared_ptr<const OctreeDriver::SelectionState> OctreeDriver::GetPublishedState() const
{
    std::lock_guard<std::mutex> lock(m_hub->mutex);
    return m_hub->state;
}
