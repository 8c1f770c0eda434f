#pragma once

// OctreeDriver: one per opened volume project. It turns the project's octree of stored blocks into a working set
// of 3-D textures: each frame it chooses the nodes the view needs, asks the project store for their blocks
// without waiting, uploads what has arrived inside a video-memory budget and evicts the least recently used
// textures.
//
// Node tree. Arity K (4 or 8) and height h from the project; N = (K^(h+1) - 1) / (K - 1) nodes numbered
// breadth-first: root 0, children of p are p*K + 1 .. p*K + K. K = 4 never splits z.
//
// Threads. Everything runs on the frame thread with the GL context current, except the still-wanted
// predicates handed to the store with each queued read: they run on the store's IO thread. They never read the
// driver's live members. At the start of each selection the frame thread publishes a snapshot of what
// ShouldRefineNode needs (SelectionState) under m_stateMutex; a predicate takes the snapshot's shared pointer
// under that mutex and evaluates it. The missing-block count is recomputed by every Update and never touched
// by a predicate.
//
// Budget. Free video memory comes from FreeVideoMemoryKB (VideoMemory.h) with the query Core found, or from an
// injected reader (tests, benchmarks). All byte figures are 64-bit.
//
// Textures. A node that holds no block shares the driver's one placeholder texture. A resident block holds a
// texture of fixed storage sized for the project's blocks; eviction hands it to a pool of spare textures, from
// which the next block takes it, so that streaming never specifies a texture's storage again. Spare textures
// count as held memory: the budget keeps them, and a trim that must free memory deletes spares first.
//
// Boxes. The placement's bounding box is the volume's true extent (the image's own voxels). The stored blocks
// tile a larger, padded extent (every side the block size times 2^height) from the same lower corner: the tree
// box (RootBox). A block is drawn only over its part inside the true extent, and nodes wholly in the padding
// count as empty.
//
// Texture limit. A block with a side larger than the GL's 3-D texture limit (GL_MAX_3D_TEXTURE_SIZE) cannot be
// uploaded as it is: every block of such a project is uploaded at the coarser resolution that fits (halved on each
// axis that needs it, each texel the mean of its voxels), and the driver says so once at Init. Textures, the
// budget and the block bytes are those of the reduced blocks.
//
// Failures. A block whose read failed for good (the store gives its reason) is not asked for again: the node
// counts as empty in that time point, the failure is logged once and listed (GetBlockFailures).
//
// The drawing pass, the mask octree, cut planes, patches and the analysis passes are declared here whole; the
// operations that later work fills answer their idle values until then.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "VolumeRender/Octree/Frustum.h"
#include "VolumeRender/Octree/OctreeBox.h"
#include "VolumeRender/Octree/ShownValueMap.h"
#include "VolumeRender/Octree/VolumeTexture.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/MinHeap.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/RecordCodec.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "TsApi.h"

class DenseVoxelRenderer;
class IRaySampler;
class IVolumeScene;
class RenderServices;
struct DilationBlock;
class ITransformation;
class RenderSchemes;

namespace ProjectIO
{
class MaskFile;
}

namespace QV
{
class Shader;
}

struct OctreeNode
{
    // Its m_tag holds the time frame of the block last uploaded.
    VolumeTexture texture;
    bool loaded = false;
};

struct BlockRequest
{
    int node = 0;
    float distance = 0.0f;
    OctreeBox requestBox; // the parent's box (view-dependent) or the node's own (fixed level)
    OctreeBox nodeBox;
};

struct DrawListEntry
{
    OctreeBox box;
    int node = 0;
    // Set when the node stands in for a child that is not resident: only this part of its box is drawn.
    std::optional<OctreeBox> part;

    const OctreeBox& Drawn() const { return part ? *part : box; }
};

struct BlockFailure
{
    int frame = 0;
    int node = 0;
    // The store's reason.
    std::string reason;
};

class TS_API OctreeDriver : public std::enable_shared_from_this<OctreeDriver>
{
public:
    // Everything ShouldRefineNode reads, copied by the frame thread for the store's IO thread.
    struct SelectionState
    {
        Frustum frustum;
        glm::vec3 headInVolume{0.0f};
        glm::ivec3 blockSize{0};
        int treeK = 8;
        int resolutionMode = 0;
        int fixedLevel = 0;
        bool maskPreview = false;
        float blockStop = 0.0f;
        float detailScale = 1.0f;
        bool restrictToRoi = false;
        glm::vec3 roiMin{0.0f};
        glm::vec3 roiMax{0.0f};
        int cutPlaneCount = 0;
        std::vector<glm::vec4> cutPlanes;
        // Forced high resolution only: the progressive pass's bookkeeping and which nodes were resident.
        bool forceHighRes = false;
        std::set<int> drawnHighResNodes;
        bool drawListEmpty = true;
        int firstDrawnNode = -1;
        std::vector<bool> resident;
        // Selection by view: the nodes of the frame's plan (the blocks wanted).
        bool usePlan = false;
        std::vector<bool> planNodes;
    };

    static constexpr uint64_t k_unusedStamp = (uint64_t(1) << 63) - 1;
    // The stamp of a refined node no longer needed: the least recently used of all.
    static constexpr uint64_t k_givenBackStamp = 0;
    static constexpr uint64_t k_maxUploadBytesPerFrame = 134217728;
    static constexpr int k_cutPlaneSlots = 10;

    OctreeDriver();
    ~OctreeDriver();
    OctreeDriver(const OctreeDriver&) = delete;
    OctreeDriver& operator=(const OctreeDriver&) = delete;

    // ---- The tree, its boxes and its nodes ----------------------------------------------------------------
    // (K^(h+1) - 1) / (K - 1); 1 for h = 0; 0 for a K outside 4 and 8 or a count past int.
    static int NodeCount(int treeK, int height);
    static int NodeLevel(int node, int treeK);
    // Child i of a box: bit 0 upper half in x, bit 1 in y, bit 2 (K = 8 only) in z.
    static OctreeBox GetChildBox(const OctreeBox& box, int child, int treeK);
    OctreeBox GetChildBox(const OctreeBox& box, int child) const { return GetChildBox(box, child, m_treeK); }
    // Pure: whether the node of this box is refined (view modes) or wanted (fixed level) under `state`.
    static bool ShouldRefineNode(const SelectionState& state, const OctreeBox& box, int node);
    // The voxels per radian a block of this box shows to the head (0 for a box holding the head): the smaller, the
    // more its children add to the picture.
    static float AngularResolution(const SelectionState& state, const OctreeBox& box);
    // The project's tree and blocks, as Init took them.
    int GetNodeCount() const { return m_nodeCount; }
    int GetTreeK() const { return m_treeK; }
    glm::ivec3 GetBlockSize() const { return m_blockSize; }
    int64_t GetBlockBytes() const { return m_blockBytes; }
    // The size of a block's texture: the block size, or less where it exceeds the GL's texture limit.
    glm::ivec3 GetTextureBlockSize() const { return m_textureBlockSize; }
    // The tree box: the padded extent of the stored blocks from the volume box's lower corner.
    OctreeBox RootBox() const;
    // The placement's box: the volume's true extent.
    OctreeBox VolumeBox() const;
    // The part of a node's box that holds voxels of the volume (empty, min > max somewhere, in the padding).
    OctreeBox ValidPart(const OctreeBox& box) const;
    // The node's place inside the root's unit cube (scale, then offset by its child bits on the way down).
    static glm::mat4 MaskSampleTransform(int node, int treeK);
    // Moves `node` to its parent and `scale`, `offset` from the child's place in the parent's unit cube to the
    // parent's place in its own parent's (the step of walking up to an ancestor).
    static void StepToParent(int& node, int treeK, float& scale, glm::vec3& offset);
    // A node in the selection and the cache.
    OctreeNode* GetNodeByID(int id) { return &m_nodes[id]; }
    bool IsNodeEmpty(int node) const { return m_emptyNodes[node]; }
    bool IsLeafNode(int node) const { return m_leafNodes[node]; }
    bool IsNodeInRoi(int node) const { return m_inRoiNodes[node]; }
    // Resident and holding a block of the current frame.
    bool IsNodeCurrent(int node) const;
    uint64_t GetLastUsed(int node) const { return m_lastUsed[node]; }

    // ---- Binding and frames -----------------------------------------------------------------------------
    void Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
              DenseVoxelRenderer* dvr, RenderServices* core, bool isAttached);
    void Update();
    // Drops the drawn textures of the blocks StoreMaskBlock wrote since the last call. Frame thread.
    void DropStoredMaskTextures();
    void SetFrame(int frame);
    int GetFrame() const { return m_frame; }
    void SetRoi(const glm::vec3& min, const glm::vec3& max);
    void SetResolutionMode(int mode) { m_resolutionMode = mode; }
    int GetResolutionMode() const { return m_resolutionMode; }
    bool GetIsLevelFixed() const { return m_resolutionMode != 0; }
    bool GetIsMaskPreviewEnabled() const;
    int UpdateFixedLevel(int level, bool clamp);
    int GetFixedLevel() const { return m_fixedLevel; }
    int GetMaxFixedLevel() const { return m_maxFixedLevel; }
    int UpdateMaxFixedLevelByRoi(const glm::vec3& min, const glm::vec3& max);
    void SetForceHighRes(bool on);
    bool GetForceHighRes() const { return m_forceHighRes; }
    void SetUseHeadClipping(bool use) { m_useHeadClipping = use; }
    bool GetUseHeadClipping() const { return m_useHeadClipping; }
    void SetUseFakeHeadPosition(bool use) { m_useFakeHeadPosition = use; }
    bool GetUseFakeHeadPosition() const { return m_useFakeHeadPosition; }
    void SetFakeHeadPosition(const glm::vec3& position) { m_fakeHeadPosition = position; }
    // The voxel at `position` (voxels, origin at the volume's centre); 0 outside the volume or when the block
    // cannot be read within 5 s.
    uint32_t GetValueAtPosition(int frame, int channel, const glm::vec3& position);
    // The culling camera (the drawing pass copies the eye's camera here).
    void SetCamera(const QV::Camera& camera)
    {
        m_camera = camera;
        m_haveViewCamera = true;
    }
    const QV::Camera& GetCamera() const { return m_camera; }
    const Frustum& GetFrustum() const { return m_frustum; }
    // The head in volume space (blocks 7 or farther from it are not drawn), and where the selection's view
    // stands (the last drawing pass's camera, or the room's eye point before any).
    glm::vec3 GetHeadInVolume() const { return m_headInVolume; }
    glm::vec3 GetViewInVolume() const { return m_viewInVolume; }
    void SetDetailScale(float scale) { m_detailScale = scale; }
    float GetDetailScale() const { return m_detailScale; }

    // ---- What the project and the room install --------------------------------------------------------------
    // Called by the dense masked-volume drawing after its blocks are drawn and its probe ran (its edits shared),
    // with the volume box (the mask tools may install it).
    using MaskedVolumePassHook = std::function<void(OctreeDriver& driver, const OctreeBox& volume)>;
    void SetMaskedVolumePassHook(MaskedVolumePassHook hook) { m_maskedVolumePassHook = std::move(hook); }
    // Where the mask edits of a stroke that clears an id or replaces one id by another go to the other users of a
    // room (set by the project; called only while the room is active).
    using MaskStrokeShareHook = std::function<void(const MaskStroke& stroke)>;
    void SetMaskStrokeShareHook(MaskStrokeShareHook hook) { m_maskStrokeShareHook = std::move(hook); }
    // Refreshed from the scene by every Update.
    bool GetIsMultiplayerActive() const { return m_isMultiplayerActive; }
    void SetIsMultiplayerActive(bool active) { m_isMultiplayerActive = active; }

    // ---- Cache (OctreeDriverCache.cpp) ---------------------------------------------------------------
    void ClearCache();
    void ReduceCacheByIDs(const std::set<int>& keep);
    int64_t GetMaxCachedBlockCount() const;
    int GetCountOfMissingBlock() const { return m_missingBlockCount; }
    // Blocks whose reads failed for good, in the order they failed.
    const std::vector<BlockFailure>& GetBlockFailures() const { return m_blockFailures; }
    // Textures kept for the next blocks (fixed storage, no block).
    int64_t GetSpareTextureCount() const { return int64_t(m_spareTextures.size()); }
    bool CanKeyFramingProceed() const;
    // Replaces the GL's 3-D texture limit for the next Init (0 goes back to the GL's).
    void SetTextureSideLimit(int limit) { m_textureSideLimitOverride = limit; }
    int GetTextureSideLimit() const { return m_textureSideLimit; }
    int64_t GetCachedBlockCount() const { return m_cachedBlockCount.load(); }
    uint64_t GetGpuBudget() const { return m_gpuBudget; }
    uint64_t GetFrameBudget() const { return m_frameBudget; }
    int64_t GetFreeVideoMemoryKB() const { return m_freeVideoMemoryKB; }
    // The ids held by the cache heap, in heap order.
    std::vector<uint64_t> GetCachedIds() const { return m_cacheHeap.Ids(); }
    const std::vector<BlockRequest>& GetRequests() const { return m_requests; }
    int64_t GetUploadsThisFrame() const { return m_uploadsThisFrame.load(); }
    // Replaces the free video memory reading (KiB); an empty function goes back to the GL query. A `measured`
    // reading is the GPU's free memory, shared with other programs: admission keeps eight blocks of it free. An
    // unmeasured one (as the configured fallback budget) is the cache's own to fill.
    void SetFreeVideoMemoryReader(std::function<int64_t()> reader, bool measured = true);
    // How long the last drawing pass's volume took the GPU (seconds, from a timer query; 0 until one was read),
    // which decides whether an update waits for the blocks it asks for (see WaitForAskedBlocks). `reader`
    // replaces the measurement; an empty function goes back to it.
    void SetVolumePassTimeReader(std::function<double()> reader) { m_volumePassTimeReader = std::move(reader); }

    // ---- Budget of a view (OctreeDriverSelection.cpp) ---------------------------------------------------
    // Selection by view plans each frame which blocks the view shows (GetViewBlockCapacity of them at most):
    // from the root, the node whose voxels are largest on the screen first (AngularResolution) is refined into
    // its children on the screen (those outside the view are neither asked for nor counted), the coarsest on
    // the screen first. A node whose children all fit gives its room to them; where only some fit, those are
    // shown and the node stays to show the rest of its box. Only the planned blocks are asked for, so the view
    // settles on what the budget holds.
    //
    // While the blocks arrive, a node is drawn in the place of each child that is not resident (the parts of its
    // box, DrawListEntry::part), so a child shows as soon as it arrives; a refined node whose children on the
    // screen are all resident is no longer kept (it is evicted first when room is needed). When the budget keeps
    // a view coarser than it asks for, the driver says so once per view, when that view has settled.
    int64_t GetViewBlockCapacity() const { return m_planCapacity; }
    // Blocks the last plan's view shows (its leaves and the nodes that stand for children left out) and whether
    // the budget cut it.
    int64_t GetPlannedBlockCount() const { return m_planBlocks; }
    bool GetIsPlanCutByBudget() const { return m_planCut; }
    bool IsNodePlannedForRefinement(int node) const
    {
        return node >= 0 && size_t(node) < m_planRefine.size() && m_planRefine[node];
    }
    // In the last plan: the root, or a child on the screen of a refined node that the budget gave room to.
    bool IsNodePlanned(int node) const { return node >= 0 && size_t(node) < m_planNodes.size() && m_planNodes[node]; }
    // Says now, unless it was said for this view, that the budget cut the last plan: for a caller that knows the
    // view has settled before the driver can tell (a picture taken as soon as its blocks are there).
    void SayBudgetCutOnce();
    // The snapshot the predicates read (last published).
    std::shared_ptr<const SelectionState> GetPublishedState() const;

    // ---- Cut planes, ten slots (OctreeDriverCutPlanes.cpp) ---------------------------------------------
    void SetCutPlaneObject(const glm::vec4& plane, bool share);
    void NextCutplane();
    void PreviousCutplane();
    void SelectCutplaneIndex(int slot);
    void RemoveCutplane(int slot);
    void ResetCutplane(bool disableOption = true);
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    int GetCutplaneIndex() const { return m_cutPlaneIndex; }
    std::vector<glm::vec4> GetCutPlaneList() const;
    // The ten slots and the count at once, bypassing the cut-plane tool's bookkeeping (tests, restores).
    void SetCutPlaneSlots(const std::vector<glm::vec4>& planes, int count)
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes = planes;
        m_cutPlanes.resize(k_cutPlaneSlots, glm::vec4(0.0f));
        m_cutPlaneCount = std::clamp(count, 0, k_cutPlaneSlots);
    }

    // ---- Drawing ----------------------------------------------------------------------------------------
    void Draw(uint32_t depthTexture, bool multisampled, QV::Camera* camera);
    void OnDrawFinish();
    void DrawNode(QV::Camera* camera, int node, const DrawListEntry& entry, QV::Shader* program);
    void DrawSubBoundingBoxes();
    void BuildDrawList(int node, const OctreeBox& box);
    // The draw list with each node drawn in parts once as a whole block and its children drawn beside the parts
    // left out: every voxel in one block, for the passes that count voxels.
    std::vector<DrawListEntry> WholeBlocksOf(const std::vector<DrawListEntry>& list) const;
    void BuildFixedLevelDrawList(int node, const OctreeBox& box, std::set<int>& drawn);
    float GetBlockScreenDistance(const OctreeBox& box) const;
    void UploadCutPlanes();
    const std::vector<DrawListEntry>& GetDrawList() const { return m_drawList; }
    // The selection's flags, the eye and the fixed level as the draw lists read them; tests set them directly.
    std::vector<bool>& GetLeafNodeFlags() { return m_leafNodes; }
    std::vector<bool>& GetInRoiNodeFlags() { return m_inRoiNodes; }
    std::vector<bool>& GetEmptyNodeFlags() { return m_emptyNodes; }
    glm::vec3 GetEyeInVolume() const { return m_eyeInVolume; }
    void SetEyeInVolume(const glm::vec3& eye) { m_eyeInVolume = eye; }
    void SetFixedLevel(int level) { m_fixedLevel = level; }
    void ClearDrawList() { m_drawList.clear(); }
    // The slice render mode's brightness uniforms on `program` from the render mode `from`: u_intensity (float
    // "Brightness") and u_intensity_rgba (vec3 "Brightness", float "Brightness  Ch. 4"), or ones when
    // `applyBrightness` is false. The program must be current.
    static void SetSliceUniforms(const RenderSchemes::Render& from, const QV::Shader& program, bool applyBrightness);
    // The slice render mode's plane in the volume pass under `camera`, in normalised device coordinates (depth =
    // x·p.x + y·p.y + p.z at the screen point): through the volume's centre, an eighth of a finest voxel nearer the
    // eye, facing the viewer, or across the volume's axis where the view lies within a degree or two of it.
    glm::vec3 SlicePlane(const QV::Camera& camera) const;
    // Forced full resolution draws a frame only once every block of its level was drawn; a block that does not
    // arrive for this long (10 s unless set) ends the wait, and the frame goes without it (logged).
    void SetProgressiveStallLimit(std::chrono::milliseconds limit) { m_progressiveStallLimit = limit; }
    // The ZMAP depth range: view-space z of the nearest and the farthest corner of the volume box taken about its
    // centre (as `viewFromVolume`, the world transform, takes points), clamped to [-far, -near].
    static glm::vec2 DepthRangeForZMap(const glm::mat4& viewFromVolume, const OctreeBox& box, float nearPlane,
                                       float farPlane);

    // ---- Slices and patches (OctreeDriverDrawing.cpp) ---------------------------------------------------
    static constexpr int k_sliceSide = 512;
    // The resident blocks of the current selection drawn with the slice render mode (render mode 3) into the
    // renderer's colour target of 512 x 512, seen through `view` (room to eye) and `projection`; the target, valid
    // until the renderer's next pass. What the slice render mode writes: doc/data-slices.md.
    QV::FBO* RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool applyBrightness);
    // While the patches are on: three perpendicular square slices through the patch position, each rendered into
    // its own frame buffer and queued in the project's data slice renderer. Once per frame, before the eyes.
    void RenderOrthogonalPatches();
    void EnableOrthogonalPatches(bool enable);
    void SetOrthogonalPatches(const glm::vec3& position, const glm::mat4& transform, float size);
    bool GetIsOrthogonalPatchesEnabled() const { return m_orthogonalPatchesEnabled; }
    float GetPatchSize() const { return m_patchSize; }
    // The orientation of patch i (0 to 2) in volume space: the patch transform times the patch's own quarter
    // turn. The patch spans its first and third columns; the second is its normal.
    glm::mat4 PatchOrientation(int patch) const;

    // ---- Mask octree ------------------------------------------------------------------------------------
    void InitMaskOctreeFile();
    void ReadMaskOctreeFile();
    void AppendMaskBlock(int frame, int node);
    bool AppendMaskOctreeIndex(bool atPosition);
    VolumeTexture GetMaskBlockFromFile(int node);
    void HandleUpdatedMaskBlocks(bool useRendererTest);
    void UpSampleMaskBlocks(const std::vector<int>& nodes);
    void DownSampleMaskBlocks(const std::unordered_set<int>& nodes);
    int GetNextMaskBlockToSave();
    void SaveUpdatedMaskBlocks(bool async);
    // Writes a block of mask ids made on the CPU (R16 of the mask block size) as the record of (frame, node);
    // the project's cached copy is dropped, the drawn texture of the block at the next Update, so that both
    // are read again. AppendMaskOctreeIndex commits what was stored. False when the file cannot take it. Any
    // thread.
    bool StoreMaskBlock(int frame, int node, const Raster& body);
    // The stored record of (frame, node), R16 of the mask block size; false when the file holds none.
    bool ReadStoredMaskBlock(int frame, int node, Raster& body) const;
    bool HasMaskBlocksToSave() const { return !m_maskBlocksToSave.empty(); }
    void SetIsSavingMaskBlock(bool saving);
    bool GetIsSavingMaskBlock();
    void MarkMaskBlockAsUpToDate(int node);
    uint64_t GetOctreeBlockEntryOffset(int frame, int node) const;
    uint64_t GetOctreeBlockOffsetByPath(int node) const;
    void ClearMaskNodes(bool skipRoot, bool keepProjectCache);
    void ClearOutdatedMaskRasters();
    void ToggleMaskPreviewMode(bool on);
    void ResetMaskRasterUpdated(bool value);
    const std::vector<bool>& GetMaskRasterUpdated() const { return m_maskRasterUpdated; }
    std::string GetMaskOctreePath() const { return m_maskOctreePath.string(); }
    VolumeTexture GetMaskOctreeVoxelGrid(int node) const;
    uint16_t GetMaskIDCount();
    uint16_t GetNextUnusedMaskID(uint16_t id);
    std::vector<uint16_t> GetMaskedTags() const;
    float GetMaskedVolumeByID(uint16_t id) const;
    void ResetMaskedVolume();
    void SetMaskID(uint16_t id) { m_maskId = id; }
    uint16_t GetMaskID() const { return m_maskId; }
    void SetIgnoreMaskOctree(bool ignore) { m_ignoreMaskOctree = ignore; }
    bool GetIgnoreMaskOctree() const { return m_ignoreMaskOctree; }
    void PaintMaskBlock(int node, const OctreeBox& box, const glm::mat4& brush, std::unordered_set<int>& painted);
    void BindMaskBlock(int node);
    glm::vec4 BindNearestMaskAncestor(int node);

    // ---- Analysis requests and read-backs --------------------------------------------------------------
    // The passes (OctreeDriverAnalysis.cpp) serve one request per frame, the first set in this order:
    // histogram, colocalisation, count per mask id, intensity against distance, mask cull. Each works on the
    // blocks of the frame's draw list, one dispatch per block, and reads its results back in the same frame;
    // its storage buffers are deleted after the read-back. A pass whose buffer would exceed what one storage
    // block may hold runs over the draw list in batches.
    void CreateHistogramBuffer();
    void CreateRayResultBuffer();
    void ReadMaskedVolumes();
    void ReadHistogram();
    void ReadRayResults();
    void SetCreateHistogram(bool create, int mode, bool flag);
    bool GetCreateHistogram() const { return m_createHistogram; }
    int GetHistogramMode() const { return m_histogramMode; }
    void ResetHistogram();
    void SetAutoWindowSaturatedPercentage(const glm::vec2& percentage);
    glm::vec2 GetAutoWindowSaturatedPercentage() const { return m_autoWindowSaturatedPercentage; }
    std::vector<glm::vec4> GetHistogram() const { return m_histogram; }
    // The mean of each channel over the last histogram, in the data's own terms; none for a channel the project
    // lacks, one without voxels, or before the first histogram.
    std::array<std::optional<double>, 4> GetAverageIntensities() const { return m_averageIntensities; }
    // How the bins of the last histogram map back to data values (the levels it was counted with).
    ShownValueMap GetHistogramValueMap() const;
    float GetPorosity() const { return m_porosity; }
    void SetCalculateColoc(bool calculate) { m_calculateColoc = calculate; }
    bool GetCalculateColoc() const { return m_calculateColoc; }
    glm::vec2 GetColocCoeff() const { return m_colocCoeff; }
    void SetGetIntenVsDis(bool get) { m_getIntenVsDis = get; }
    bool GetGetIntenVsDis() const { return m_getIntenVsDis; }
    void SetCullMask(bool cull) { m_cullMask = cull; }
    void SetCountVolume(bool count) { m_countVolume = count; }
    bool GetCountVolume() const { return m_countVolume; }
    glm::mat4 GetColorMatrix() const;
    bool GetIsHistogramReady() const { return m_isHistogramReady; }
    void SetIsHistogramReady(bool ready) { m_isHistogramReady = ready; }
    bool GetIsColocReady() const { return m_isColocReady; }
    void SetIsColocReady(bool ready) { m_isColocReady = ready; }
    bool GetIsIntensityListReady() const { return m_isIntensityListReady; }
    void SetIsIntensityListReady(bool ready) { m_isIntensityListReady = ready; }
    const std::vector<uint16_t>& GetIntensityList() const { return m_intensityList; }
    int GetSamplesPerRay() const { return m_samplesPerRay; }
    // Bytes of the analysis storage buffers alive in the process (0 between passes).
    static int64_t GetAnalysisBufferBytes();
    // Bytes one analysis storage buffer may take, in place of the context's storage-block limit (0: the
    // context's); a smaller limit makes the passes run in more batches.
    static void SetAnalysisStorageLimit(int64_t bytes);
    // The ray-pass words (three per sample, samples of a ray in order, rays in order) as three arrays per ray:
    // intensity sums, visible-voxel sums and weights.
    struct RaySamples
    {
        std::vector<std::vector<float>> intensities;
        std::vector<std::vector<float>> visible;
        std::vector<std::vector<float>> weights;
    };
    static RaySamples SplitRayResults(const std::vector<uint32_t>& words, int rays, int samples);

private:
    // ---- Drawing modes (OctreeDriverDraw.cpp) ------------------------------------------------------------
    void DrawViewDependent(QV::Camera* camera);
    void DrawFixedLevel(QV::Camera* camera);
    // Forced full resolution: every block of the fixed level drawn once, streaming between passes over the list.
    void DrawProgressiveHighRes(QV::Camera* camera);
    // One dense mask for the whole volume instead of the mask octree.
    void DrawWithMaskedVolume(QV::Camera* camera);
    // The armed probe over the dense masked volume, whose edits go to the room as the mask octree's do.
    void RunMaskedVolumeProbe(const OctreeBox& volume);
    // After a probe picked: what it asked for (clearing an id, replacing one id by another) goes to an active
    // room as a stroke of its own. Answers the id of a shared clear (0 when none was shared).
    uint16_t ShareProbeEdits();
    MaskedVolumePassHook m_maskedVolumePassHook;
    MaskStrokeShareHook m_maskStrokeShareHook;
    std::chrono::milliseconds m_progressiveStallLimit{10000};
    void BuildCullingFrustum(const QV::Camera& camera);
    void DrawListedBlocks(QV::Camera* camera);
    // `standIn`: the nearest resident ancestor, which draws the places of nodes that are not resident.
    void BuildDrawList(int node, const OctreeBox& box, const std::optional<DrawListEntry>& standIn);
    // The scene the driver draws in (Core's), when it is bound to a Core.
    IVolumeScene* Scene() const;
    // The current project's ray caster, when there is one.
    IRaySampler* CurrentRayCaster() const;
    // The drawn blocks overlapping the ROI, for the dilation pass.
    std::vector<DilationBlock> DilationBlocks(const OctreeBox& box) const;
    void ProcessPaintStrokes(const OctreeBox& box);
    // The renderer's queued brush dabs, one after the other, into the drawn blocks each reaches (and their
    // descendants marked for regeneration). Waits while a probe is armed, which shares the brush state.
    void PaintQueuedDabs();
    // The eye the draw lists order blocks by, in volume space: the fake head, else the room's eye point, else the
    // camera's position.
    glm::vec3 EyeInVolume(const QV::Camera& camera) const;
    bool m_loggedMissingSliceMode = false;

    // ---- Mask octree helpers (OctreeDriverMasks.cpp) -----------------------------------------------------
    // Index of the (frame, node) entry in m_maskIndex, or -1 outside it.
    int64_t MaskEntrySlot(int frame, int node) const;
    uint64_t MaskEntry(int frame, int node) const;
    void SetMaskEntryStale(int frame, int node, bool stale);
    // The mask file, created on the first write unless it is refused (demo mode, no path, a broken file).
    bool EnsureMaskFile();
    // Sizes the index for the tree and frames with every entry 0.
    void ResetMaskIndex();
    // Copies the file's entries into the index.
    void LoadMaskIndexFromFile();
    // A resident mask texture for the node: its stored block, else zeros.
    void EnsureMaskTexture(int node);
    void ReadMaskBlocks(const std::vector<int>& nodes);
    // The node's mask texture read back into an R16 raster of the mask block size.
    Raster ReadBackMaskTexture(const VolumeTexture& texture) const;
    // Writes one node's mask into the file (a new record; the entry follows it). False when nothing is written.
    bool WriteMaskBlock(int node);
    std::shared_ptr<ProjectIO::MaskFile> m_maskFile;
    // The mask file exists but cannot be read or written: nothing is written over it.
    bool m_maskFileRefused = false;
    QV::Shader* m_upsampleProgram = nullptr;
    bool m_loggedMissingUpsample = false;

    // The analysis step after the blocks are drawn (OctreeDriverAnalysis.cpp).
public:
    enum class AnalysisPass : int;

private:
    // A pass's storage buffer: each block's own words, the words kept per block behind all blocks' regions (the
    // histogram's pores), the blocks of one batch, the GL buffer and its words.
    struct AnalysisBuffer
    {
        size_t regionWords = 0;
        size_t tailWords = 0;
        size_t batch = 0;
        uint32_t name = 0;
        size_t words = 0;
    };
    void RunAnalysisPasses();
    QV::Shader* AnalysisProgram(AnalysisPass pass) const;
    void UploadAnalysisUniforms(AnalysisPass pass, const QV::Shader& program, size_t batch, bool useMask);
    void DispatchAnalysisBlocks(AnalysisPass pass, const QV::Shader& program, const AnalysisBuffer& buffer,
                                bool useMask);
    // Reads the results back, ends the request and deletes the buffer.
    void EndAnalysisPass(AnalysisPass pass, AnalysisBuffer& buffer);
    // The automatic window (histogram mode 1) or threshold (mode 2) of each channel into the current render mode,
    // shared with the room.
    void ApplyAutomaticLevels();
    // The ray grid and the samples per ray of the intensity-against-distance pass; false when the pass cannot
    // run this frame (no ray caster, root block not resident, a result buffer too large).
    bool SetUpRays();
    // One storage buffer of `words` zeroed words at `binding`, counted in GetAnalysisBufferBytes.
    uint32_t CreateAnalysisBuffer(size_t words, int binding);
    // One batch of read-back words added into the sums of the histogram (bins, then the porosity words) or of
    // the mask volumes; `first` is the batch's first block in the draw list.
    void AddHistogramWords(const std::vector<uint32_t>& words, size_t first, size_t count);
    void AddCountWords(const std::vector<uint32_t>& words, size_t first, size_t count);
    void DeleteAnalysisBuffer(uint32_t& buffer, size_t words);
    bool m_loggedMissingAnalysisPass = false;

    // Selection (frame thread).
    bool ShouldRefineNode(const OctreeBox& box, int node) const;
    bool IntersectsRoi(const OctreeBox& box) const;
    // Walks the frame's plan below `node`: asks for the planned blocks that are not current and keeps (touches)
    // the ones the view needs: every leaf, and a refined node while one of its children on the screen is not
    // covered (`request` false: only marks the refined nodes that are no longer needed as least recently used).
    // `standIn`: an ancestor is resident and draws for missing descendants. True when the node's box is covered
    // by current blocks (its own, or its children's on the screen).
    bool SelectNodesByView(int node, const OctreeBox& box, bool standIn, bool request, uint64_t frameStamp);
    // The blocks the cache can hold for selection by view (at least the root).
    int64_t ViewBlockCapacity() const;
    // The frame's plan (m_planNodes, m_planRefine, m_planPartial) within the capacity.
    void PlanView(const OctreeBox& root, int levels);
    // The children of a node that a view of it draws: in the tree, holding voxels, inside the region of interest
    // and on the screen; the coarsest on the screen first.
    struct ViewChild
    {
        int node;
        OctreeBox box;
        float resolution;
    };
    void ChildrenOnScreen(int node, const OctreeBox& box, boost::container::small_vector<ViewChild, 8>& children);
    // The blocks the view would show without a budget (counting stops at `limit`).
    int64_t UnbudgetedViewBlocks(const OctreeBox& root, int levels, int64_t limit);
    // Evicts blocks the frame's view does not need (least recently used first) so that `requests` more fit the
    // capacity.
    void MakeRoomForRequests(uint64_t frameStamp, int64_t requests);
    // Evicts the refined nodes whose children on the screen all arrived in this frame while the cache holds more
    // than the view's capacity.
    void GiveRoomBack();
    // The view settled coarser than it asks for: said with the blocks the last plan's view could use.
    void SayBudgetCut();
    void SelectNodesAtFixedLevel(int node, const OctreeBox& box);
    void LoadRequestedBlock(const BlockRequest& request);
    // Where the volume takes long to draw (a software renderer's frame of a large picture), waits a little for the
    // blocks this update asked for and admits those that arrive, so that they are drawn in this frame.
    void WaitForAskedBlocks();
    // The volume pass's time as the last timer query measured it (seconds), or the reader's.
    double VolumePassSeconds();
    // A refined node asked for to draw for its children until they arrive (not a block of the view).
    void LoadStandIn(const BlockRequest& request);
    void LoadRoot();
    // With `viewRoot`, selection by view: the frame's plan is made from the snapshot and published with it.
    void PublishSelectionState(const OctreeBox* viewRoot = nullptr, int viewLevels = 0);
    std::function<bool()> MakeStillWanted(const BlockRequest& request) const;
    void UpdateViewer();
    // The outline of a node's box in the project's geometry renderer, when the debug boxes are on.
    void DrawNodeBox(const OctreeBox& box, bool finest);

    // Cache.
    void Touch(int node) { m_lastUsed[node] = m_useCounter++; }
    bool Admit(int node, const Raster& raster, bool checkBudget);
    // Drops the heap's top (the heap must be in order); false when nothing is cached.
    bool EvictOne(uint64_t& id);
    void TrimCache();
    // Evicted or dropped: the node's fixed storage goes to the spares and the node shares the placeholder.
    void ReleaseTexture(OctreeNode& record);
    // Deletes spare textures while what the cache holds on the GPU exceeds `budget`.
    void TrimSpares(uint64_t budget);
    uint64_t HeldBytes() const;
    // A block read that failed for good: the node is empty in this time point from now on.
    bool NoteFailure(int node);
    // Nodes wholly in the padding are empty: marks this one when it is, and says so.
    bool MarkIfPadding(int node, const OctreeBox& box);
    void ReadFreeVideoMemory();
    void ComputeBudget();
    // The finest level "maxLevel" allows (0 means no limit): where a fixed level starts.
    int ConfiguredFinestLevel() const;
    bool HoldsCurrentBlock(int node) const;
    // The voxels of the node's block that belong to the image (the rest is padding), per axis.
    glm::ivec3 ImageVoxelsOfBlock(int node) const;

    // Analysis state (later work).
    std::vector<uint16_t> m_intensityList;
    bool m_isAttachedProject = false;
    bool m_countVolume = false;
    std::unique_ptr<float[]> m_maskedVolumes;
    std::vector<float> m_blockVoxelVolumes;
    int m_histogramMode = 0;
    bool m_createHistogram = false;
    bool m_histogramRequestFlag = false;
    bool m_cullMask = false;
    glm::vec2 m_autoWindowSaturatedPercentage{0.0f};
    bool m_isHistogramReady = false;
    bool m_calculateColoc = false;
    bool m_isColocReady = false;
    bool m_getIntenVsDis = false;
    bool m_isIntensityListReady = false;
    glm::vec2 m_colocCoeff{0.0f};
    std::vector<glm::vec4> m_histogram;
    float m_porosity = 0.0f;
    std::vector<uint32_t> m_gpuResults;
    std::vector<uint32_t> m_colocResults;
    std::vector<glm::dvec4> m_histogramSums;
    // The voxels counted per bin and channel, for a mask statistics request (its rows are built from counts).
    std::vector<glm::vec4> m_histogramCounts;
    double m_poreSum = 0.0;
    std::vector<double> m_maskedVolumeSums;
    int m_samplesPerRay = 0;
    uint32_t m_histogramBuffer = 0;
    uint32_t m_rayResultBuffer = 0;
    std::array<std::optional<double>, 4> m_averageIntensities;
    // The levels the last histogram pass was counted with.
    ShownLevels m_histogramLevels;

    // Binding.
    ProjectIO::Project m_project;
    int m_treeK = 8;
    DenseVoxelRenderer* m_dvr = nullptr;
    RenderSchemes* m_renderSchemes = nullptr;
    ITransformation* m_transformation = nullptr;
    RenderServices* m_core = nullptr;

    // Mask octree (later work).
    int32_t m_maskFileSignature[2] = {0, 0};
    int32_t m_maskMainHeader[7] = {0, 0, 0, 0, 0, 0, 0};
    boost::filesystem::path m_maskOctreePath;
    std::vector<VolumeTexture> m_maskTextures;
    std::vector<bool> m_maskRasterUpdated;
    glm::ivec3 m_maskBlockSize{0};
    bool m_isSavingMaskBlock = false;
    mutable std::mutex m_maskFileMutex;
    // Blocks StoreMaskBlock wrote whose drawn textures are still the old ones (frame, node); under the mutex.
    std::vector<std::pair<int, int>> m_storedMaskBlocks;
    int64_t m_recordHeaderSize = 20;
    ProjectIO::IndexTable m_maskIndex;
    std::vector<std::pair<OctreeBox, int>> m_updatedMaskBlocks;
    std::unordered_set<int> m_maskBlocksToSave;
    std::unordered_set<int> m_maskBlocksToDownsample;

    // Nodes and selection.
    std::vector<DrawListEntry> m_drawList;
    std::vector<OctreeNode> m_nodes;
    std::vector<bool> m_emptyNodes;
    std::vector<bool> m_leafNodes;
    std::vector<bool> m_inRoiNodes;
    glm::vec3 m_headPosition{0.0f};
    glm::vec3 m_headInVolume{0.0f};
    glm::vec3 m_viewInVolume{0.0f};
    glm::vec3 m_viewDirectionInVolume{0.0f, 0.0f, -1.0f};
    glm::vec3 m_eyeInVolume{0.0f};
    glm::vec3 m_viewDirection{0.0f, 0.0f, -1.0f};
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiMax{0.0f};
    bool m_restrictToRoi = false;
    uint16_t m_maskId = 1;
    int m_cutPlaneCount = 0;
    std::vector<glm::vec4> m_cutPlanes = std::vector<glm::vec4>(k_cutPlaneSlots, glm::vec4(0.0f));
    int m_cutPlaneIndex = 0;
    int m_nodeCount = 0;
    int m_frame = 0;
    int m_missingBlockCount = 0;
    int64_t m_blockBytes = 0;
    int64_t m_maskBlockBytes = 0;
    uint64_t m_frameBudget = uint64_t(1) << 30;
    std::atomic<int64_t> m_cachedBlockCount{0};
    int64_t m_freeVideoMemoryKB = 0;
    std::atomic<int64_t> m_uploadsThisFrame{0};
    std::vector<uint64_t> m_lastUsed;
    std::vector<BlockRequest> m_requests;
    // This update's requests that were not resident (and exist in the store).
    std::vector<int> m_askedMissing;
    std::function<double()> m_volumePassTimeReader;
    uint32_t m_passTimeQuery = 0;
    bool m_passTimeAsked = false; // a query was ended and its result not read yet
    double m_volumePassSeconds = 0.0;
    // This frame's refined nodes that would stand in for children not yet resident (selection by view).
    std::vector<BlockRequest> m_standIns;
    uint64_t m_useCounter = 0;
    uint64_t m_savedProjectCacheSize = 0;
    MinHeap m_cacheHeap;
    float m_detailScale = 1.0f;
    glm::ivec3 m_blockSize{0};
    QV::Camera m_camera;
    Frustum m_frustum;
    mutable std::mutex m_cutPlaneMutex;
    mutable std::mutex m_drawnNodesMutex;
    glm::vec3 m_fakeHeadPosition{0.0f};
    bool m_useHeadClipping = true;
    bool m_useFakeHeadPosition = false;
    bool m_ignoreMaskOctree = false;
    bool m_isMultiplayerActive = false;
    std::set<int> m_drawnHighResNodes;
    bool m_forceHighRes = false;
    int m_resolutionMode = 0;
    int m_savedResolutionMode = 0;
    int m_fixedLevel = 0;
    int m_savedFixedLevel = 0;
    int m_maxFixedLevel = 0;
    uint64_t m_gpuBudget = 0;
    int64_t m_maxCachedBlocks = 0;
    int64_t m_maxCachedBlocksWithMask = 0;
    int m_loadedMaskTextureCount = 0;

    // Orthogonal patches.
    std::array<QV::FBO, 3> m_patchFBOs;
    bool m_orthogonalPatchesEnabled = false;
    float m_patchSize = 0.0f;
    glm::mat4 m_patchTransform{1.0f};
    glm::vec3 m_patchPosition{0.0f};

    // What the predicates share with the frame thread: the last published snapshot under its mutex. Predicates
    // hold it weakly, so a driver that is gone wants nothing.
    struct PredicateHub
    {
        std::mutex mutex;
        std::shared_ptr<const SelectionState> state;
    };
    std::shared_ptr<PredicateHub> m_hub = std::make_shared<PredicateHub>();
    // The snapshot the frame thread's own selection reads (the same object as the published one).
    std::shared_ptr<const SelectionState> m_liveState = std::make_shared<SelectionState>();
    std::function<int64_t()> m_freeMemoryReader;
    bool m_readerIsMeasured = true;
    // Whether the last reading was the GPU's measured free memory (admission then keeps eight blocks free).
    bool m_memoryIsMeasured = false;
    // The plan of selection by view (PlanView): nodes wanted, nodes refined, and refined nodes that stay to
    // show children the budget left out.
    std::vector<bool> m_planNodes;
    std::vector<bool> m_planRefine;
    std::vector<bool> m_planPartial;
    int64_t m_planCapacity = 0;
    int64_t m_planBlocks = 0;
    bool m_planCut = false;
    int m_planCutLevel = 0;
    OctreeBox m_planRoot;
    int m_planLevels = 0;
    bool m_saidBudgetCut = false;
    // The view's settling was logged (at the info level; a test of the desktop view waits for it).
    bool m_saidSettled = false;
    // m_camera holds a view's camera (set, or copied by a drawing pass), which the selection follows.
    bool m_haveViewCamera = false;
    // The frame's selection needs the root and nothing stands in for it.
    bool m_rootWanted = false;
    // The view of the selection (the culling camera's matrix, the head, the detail) and that of the last frame.
    glm::mat4 m_cullMatrix{1.0f};
    glm::mat4 m_lastCullMatrix{0.0f};
    glm::vec3 m_lastViewInVolume{0.0f};
    float m_lastDetailScale = 0.0f;
    int m_pyramidHeight = 0;
    // Voxels of the image (at most the padded extent) and of the padded extent, per axis.
    glm::ivec3 m_imageVoxels{1};
    glm::ivec3 m_paddedVoxels{1};
    VolumeTexture m_placeholder;
    std::vector<VolumeTexture> m_spareTextures;
    std::vector<BlockFailure> m_blockFailures;
    // How float voxels are normalised on their way into the block textures (identity for other types).
    AutoWindow::ValueMap m_valueMap;
    // Nodes marked empty because their block failed in the current time point.
    std::set<int> m_failedEmptyNodes;
    // "showSubBoundBoxs", read once per Update.
    bool m_showSubBoundBoxes = false;
    // The GL's 3-D texture limit (or the test's), and the reduction of the blocks to fit it.
    int m_textureSideLimitOverride = 0;
    int m_textureSideLimit = 0;
    glm::ivec3 m_textureReduction{1};
    glm::ivec3 m_textureBlockSize{0};
};
