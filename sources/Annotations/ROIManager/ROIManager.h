#pragma once

// ROIManager: a project's region of interest and the identities of its painted masks.
//
// The region of interest is one axis-aligned box in the project's centred physical coordinates (the volume
// spans -D/2 .. +D/2 along each axis). It restricts the volume drawing while it is shown, is drawn with grab
// handles on its corners and edge midpoints, resized by dragging a corner and moved by dragging an edge, and is
// shared with the other users of a room. Saved boxes ("stored ROIs") live in the project's key-value store in
// voxel units:
//   "<experiment>::roiMeta::<id>"  28 bytes: int32 id, minimum corner, maximum corner (three float32 each)
//   "<experiment>::roiMin::<id>", "<experiment>::roiMax::<id>"  the corners in physical units (vec3)
//   "<experiment>::roiMask::<id>"  only deleted here
// Positive ids are the user's boxes, negative ids the proofreading boxes; the list is kept ordered positive ids
// ascending, then -1, -2, ... While the configuration flag "demoMode" is set the "roiMeta" records are not
// written; the corner keys and the proofreading grid always are.
//
// Masks: painted voxels hold 16-bit ids (0 = no mask). The manager keeps the id painting writes, a name per id
// (the decimal number when none), the 65,536-entry RGBA colour table read from "<experiment>::maskColorMap::1"
// (a 256 x 256 raster of 4-byte texels; entry 0 is always 0) and a stack of id replacements for undo. Names and
// colours change in memory only.
//
// The project of the box operations is the attached project for a manager of the attached project, otherwise
// the bound project; the proofreading grid, the size estimate and the slab operations use Core's current
// project. Every call runs on the frame thread. The calls a project makes of it (InjectDB, Update) are virtual
// so that tests can watch them through a recording kind made by the scene object factory.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class DenseVoxelRenderer;
class IGeometryRenderer;
class TaskManager;
class DataProvider;
namespace QV
{
class CollisionMesh;
}

class TS_API ROIManager
{
public:
    // An axis-aligned box: minimum corner, maximum corner.
    using aabbf = std::pair<glm::vec3, glm::vec3>;
    using dvrPtr = std::shared_ptr<DenseVoxelRenderer>;

    // One stored box; `bb` in physical units in memory.
    struct RoiMeta
    {
        int32_t id = 0;
        aabbf bb{glm::vec3(0.0f), glm::vec3(0.0f)};
        // The length of the stored record.
        static constexpr size_t size = 28;
        bool operator==(const RoiMeta&) const = default;
    };
    using RoiMetaList = std::vector<RoiMeta>;

    // Handle and frame colours (RGBA) and sizes.
    static constexpr glm::ivec4 k_wireBoxColour{10, 160, 10, 255};
    static constexpr glm::ivec4 k_lockedHandleColour{25, 200, 25, 255};
    static constexpr glm::ivec4 k_handleColour{158, 43, 17, 255};
    static constexpr glm::ivec4 k_highlightColour{25, 235, 15, 255};
    static constexpr float k_handleSize = 0.005f;
    static constexpr float k_highlightSize = 0.0075f;
    // Strokes applied from the room in one frame at most; the rest of a longer list is dropped.
    static constexpr size_t k_maxSharedStrokesPerFrame = 4096;

    ROIManager(ManagerServices* core, bool attached);
    virtual ~ROIManager();
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    // Stops the pool's long work at its next check.
    void OnDestroy();

    // ---- Stored ROIs ----------------------------------------------------------------------------------------
    // Keeps the store, reads the stored ROIs (replacing the list) and, unless in demo mode or connected to a
    // room, the mask names and colours. A record that cannot be read throws the serialisation's IO error.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Stores the current box as a new ROI (a negative id for proofreading); nothing for an all-zero box.
    void SaveRoiMeta(bool isProofreading = false);
    // Removes the first stored ROI with that id; deletes its "roiMeta" key unless keepRecord, and its "roiMask"
    // key always (neither in demo mode).
    void EraseROI(int id, bool keepRecord);
    // Covers the current project with cells.x * cells.y * cells.z overlapping boxes, each stored as an ROI.
    void CreateProofreadingROIs(const glm::ivec3& cells);
    RoiMetaList GetRoiList() const { return m_rois; }
    int GetROICount() const { return m_roiCount; }
    int GetSelectedRoiID() const { return m_selectedRoiId; }
    void SetSelectedRoiID(int id) { m_selectedRoiId = id; }
    // Bytes an extraction of the stored ROI (or of the current box for 0) with that many channels needs.
    uint64_t GetROIDataSize(int roiId, int channels) const;
    // "%.2f %s" with " TB", " GB", " MB", " KB" or " B" (strictly above 10^12, 10^9, 10^6, 1000).
    static std::string ConvertROIDataSizeToString(uint64_t bytes);

    // ---- The box ----------------------------------------------------------------------------------------
    glm::vec3 GetMin() const { return m_min; }
    glm::vec3 GetMax() const { return m_max; }
    glm::vec3 GetROIDimensions() const { return m_dimensions; }
    // Orders the corners, clamps them into the volume box and shows (or hides) the restriction.
    void SetRoiBB(const glm::vec3& a, const glm::vec3& b, bool show = true);
    void SetShowRoi(bool show);
    bool GetShowRoi() const { return m_showRoi; }
    void SelectRoiByID(int id);
    void PreviewRoiByID(int id);
    void ResetROI();
    // True when hidden, or when the box spans at least two voxels along every axis.
    bool IsRoiValid() const;
    // The box as fractions of the volume box, ordered; the whole volume while hidden.
    aabbf GetNormalizedRoiForMarchingCubes() const;
    // Re-records the selected world-state key frame while key frames play.
    void UpdateKeyFrame();

    // ---- Handles, drawing, 2-D slab ------------------------------------------------------------------------
    // Runs the pool's completions, draws the box, applies shared state and keeps the renderer's restriction.
    virtual void Update(IGeometryRenderer* renderer, IAnnotatedProject* project);
    void HighlightCorner(int index, bool primaryHand) { m_highlightedCorner[primaryHand ? 0 : 1] = index; }
    void HighlightEdge(int index, bool primaryHand) { m_highlightedEdge[primaryHand ? 0 : 1] = index; }
    int GetHighlightedCornerIndex(bool primaryHand) const { return m_highlightedCorner[primaryHand ? 0 : 1]; }
    int GetHighlightedEdgeIndex(bool primaryHand) const { return m_highlightedEdge[primaryHand ? 0 : 1]; }
    void DragCorner(glm::vec3 position, bool primaryHand);
    void DragEdge(glm::vec3 position, bool primaryHand);
    std::vector<glm::vec3> GetRoiCorners() const { return m_corners; }
    std::vector<std::pair<glm::vec3, glm::vec3>> GetRoiEdges() const { return m_edges; }
    void SetIs2DSegmentationMode(bool on);
    bool GetIs2DSegmentationMode() const { return m_2dSegmentationMode; }
    int Get2DSegmentationSliceCount() const;
    int Get2DSegmentationSliceNumber() const { return m_2dSlice; }
    void Set2DSegmentationSlice(int slice);
    int Perform2DSegmentationSlice();
    // Corner i takes x from the maximum when bit 2 is set, y when bit 1, z when bit 0.
    static glm::vec3 CornerOf(const glm::vec3& min, const glm::vec3& max, int index);
    // The twelve drawn edges as pairs of corner numbers.
    static const std::pair<int, int>& EdgeCorners(int edge);

    // ---- Mask identities -----------------------------------------------------------------------------------
    uint16_t GetMaskID() const { return m_maskID; }
    void SetMaskID(uint16_t id) { m_maskID = id; }
    uint16_t GetNextUnusedMaskID(uint16_t start);
    std::map<uint16_t, std::string> GetMaskIdNameMap(const std::vector<uint16_t>& ids) const;
    std::string GetMaskNameByID(uint16_t id) const;
    void UpdateExistingMaskName(uint16_t id, const std::string& name) { m_maskNames[id] = name; }
    uint32_t GetMaskColorByID(uint16_t id) const { return id < m_maskColors.size() ? m_maskColors[id] : 0; }
    void SetMaskColorByID(uint32_t colour, uint16_t id)
    {
        if (id < m_maskColors.size())
            m_maskColors[id] = colour;
    }
    // "rrggbbff" in lower case; empty for an id without a colour.
    std::string GetMaskColorHexStringByID(uint16_t id) const;
    void PushUndoIdPair(const glm::uvec2& pair);
    glm::uvec2 PopUndoIdPair();
    void ClearUndoIdPairs() { m_undoIdPairs.clear(); }
    size_t GetUndoIdPairCount() const { return m_undoIdPairs.size(); }

    // ---- Plain state ---------------------------------------------------------------------------------------
    bool GetLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    bool GetIsRoiDrawn() const { return m_roiDrawn; }
    // Also leaves the 2-D segmentation mode.
    void SetIsRoiDrawn(bool drawn)
    {
        m_roiDrawn = drawn;
        m_2dSegmentationMode = false;
    }
    void SetPerformRoi(bool perform) { m_performRoi = perform; }
    void SetDrawBoundingBox(bool draw) { m_drawBoundingBox = draw; }
    bool GetDrawBoundingBox() const { return m_drawBoundingBox; }
    bool GetEnableResizingForMaskOctree() const { return m_enableResizingForMaskOctree; }
    void SetEnableResizingForMaskOctree(bool enable) { m_enableResizingForMaskOctree = enable; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    void SetNeedRunCountShader() { m_needRunCountShader = true; }
    // The flag, cleared.
    bool ResetNeedRunCountShader()
    {
        const bool need = m_needRunCountShader;
        m_needRunCountShader = false;
        return need;
    }
    int32_t GetMaskEditMode() const { return m_maskEditMode; }
    void SetMaskEditMode(int32_t mode) { m_maskEditMode = mode; }
    int32_t GetMaskDilateChannel() const { return m_maskDilateChannel; }
    void SetMaskDilateChannel(int32_t channel) { m_maskDilateChannel = channel; }
    glm::ivec2 GetColocChannels() const { return m_colocChannels; }
    // index 0 or 1 picks the component of the channel pair; any other index is ignored.
    void SetColocChannels(int index, int channel)
    {
        if (index == 0 || index == 1)
            m_colocChannels[index] = channel;
    }
    int32_t GetAdaptationChannel() const { return m_adaptationChannel; }
    void SetAdaptationChannel(int32_t channel) { m_adaptationChannel = channel; }
    void CacheMaskResolutionSettings(std::pair<int, bool> settings) { m_cachedMaskResolution = settings; }
    std::pair<int, bool> GetCachedMaskResolutionSettings() const { return m_cachedMaskResolution; }

    // ---- Mask volumes (ROIManagerMaskImport.cpp) ---------------------------------------------------------
    // Writes a label volume (one channel of 16-bit ids; its voxel (0, 0, 0) lands on project voxel `offset`)
    // into frame 0 of the current project's mask file and rebuilds every coarser block above it, on the
    // manager's pool, with the room's progress bar "Import ROI Mask". The import holds its own handle of the
    // labels' reader. Labels of another voxel type are refused.
    void ImportMaskVolume(DataProvider& labels, const glm::ivec3& offset, const glm::ivec3& size);
    // The (frame, block) records that the region's blocks and their ancestors lack in the mask file: what an
    // import or painting there would add.
    int GetMissingBlockCount(const glm::ivec3& offset, const glm::ivec3& size, const std::vector<int>& frames);
    bool GetHasRunningTasks();

    // ---- Masks from meshes and thresholds (ROIManagerMaskShapes.cpp) ------------------------------------
    // Fills the renderer's masked volume with the current mask id wherever a voxel lies inside the closed mesh
    // (odd crossings along the matrix's first column from voxelToMesh * voxel), on the pool; then the mesh's
    // box becomes the current, locked, stored region. Dropped while another such task runs. The mesh stays
    // the caller's until GetHasRunningTasks turns false.
    void MeshToMask(const aabbf& roiBox, const aabbf& volumeBox, const glm::mat4& voxelToMesh, dvrPtr renderer,
                    const QV::CollisionMesh* mesh);
    // Clears the voxels of `target` whose value in `values` (same type and size) lies outside the threshold of
    // the project's active render (its "u_threshold", logarithms of fractions of the type's range). 8- and
    // 16-bit rasters only; others, and a store without a threshold, come back unchanged.
    static Raster ThresholdMask(Raster target, Raster values, ProjectIO::DBAccessor store);
    // Empties the working volume of the manager's project.
    void ResetCurrentMask();

    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_hasDb ? &m_db : nullptr; }

private:
    // The project of the box operations, and Core's current project.
    IAnnotatedProject* ManagerProject() const;
    IAnnotatedProject* CurrentProject() const;
    // The renderer of a project while it exists.
    static dvrPtr RendererOf(const IAnnotatedProject* project);
    // The volume box (two corners, any order) of a project, or none.
    static bool VolumeBoxOf(const IAnnotatedProject* project, glm::vec3& p, glm::vec3& q);
    glm::vec3 Normalised(const glm::vec3& v, const IAnnotatedProject* project) const;
    glm::vec3 ClampIntoVolume(const glm::vec3& v) const;
    glm::vec3 VoxelSize() const;
    static glm::vec3 CurrentVoxelSizeOf(const IAnnotatedProject* project);
    bool DemoMode() const;
    void MarkMenusDirty() { m_areMenusDirty = {true, true}; }
    void RefreshCounting();
    void SortRois();
    void WriteCorners(int id, const glm::vec3& min, const glm::vec3& max);
    void WriteRecord(int id, const glm::vec3& min, const glm::vec3& max, const glm::vec3& voxelSize);
    void LoadMaskNamesAndColours();
    void DrawBox(IGeometryRenderer* renderer);
    void PublishOrApplySharedState(IAnnotatedProject* project);
    void ApplySharedState(IAnnotatedProject* project);
    void ClipMeshes(IAnnotatedProject* project) const;

    ManagerServices* m_core;
    ProjectIO::DBAccessor m_db;
    bool m_hasDb = false;
    glm::vec3 m_max{0.0f};
    glm::vec3 m_min{0.0f};
    glm::vec3 m_dimensions{0.0f};
    std::vector<glm::vec3> m_corners;
    std::vector<std::pair<glm::vec3, glm::vec3>> m_edges;
    uint16_t m_maskID = 1;
    int32_t m_highlightedCorner[2] = {-1, -1};
    int32_t m_highlightedEdge[2] = {-1, -1};
    std::unique_ptr<TaskManager> m_pool;
    bool m_destroying = false;
    glm::ivec2 m_colocChannels{0, 0};
    bool m_attached;
    bool m_showRoi = false;
    bool m_performRoi = false;
    bool m_roiDrawn = false;
    bool m_locked = false;
    bool m_needRunCountShader = false;
    std::pair<bool, bool> m_areMenusDirty{true, true};
    std::deque<glm::uvec2> m_undoIdPairs;
    int32_t m_maskEditMode = 0;
    std::mutex m_taskCountMutex;
    std::mutex m_blockQueueMutex;
    std::mutex m_maskFileMutex;
    int32_t m_runningTasks = 0;
    int32_t m_roiCount = 0;
    int32_t m_nextPositiveId = 0;
    int32_t m_nextNegativeId = -1;
    int32_t m_selectedRoiId = 0;
    RoiMetaList m_rois;
    int32_t m_maskDilateChannel = 0;
    bool m_enableResizingForMaskOctree = false;
    bool m_drawBoundingBox = true;
    bool m_2dSegmentationMode = false;
    int32_t m_2dSlice = 1;
    int32_t m_adaptationChannel = 0;
    uint16_t m_pendingBlockSaves = 0;
    std::deque<std::pair<int32_t, uint64_t>> m_appendQueue;
    std::pair<int, bool> m_cachedMaskResolution{0, false};
    std::map<uint16_t, std::string> m_maskNames;
    std::vector<uint32_t> m_maskColors;
};
