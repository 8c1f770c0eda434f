#pragma once

// The automatic counter of a volume project: counts the bright objects of one channel inside the region of
// interest (the whole volume without one) and hands one point per object to the project's counting-point
// manager as candidate points. The box is cut into tiles of at most 256 voxels per axis, ending on block
// boundaries; each tile is read from the finest loaded octree node that holds it, smoothed and turned into a
// distance field on the GPU (ImageFilters.h), and climbed to its maxima (PeakClimber.h).
//
// Synchronous runs do everything inside Run on the frame thread. Asynchronous runs queue one completion per
// tile on the project's task pool (the GPU work, on the frame thread when the pool's completions run) and
// from each a worker task that climbs on the CPU; the worker that finishes last merges the peaks, and the
// pool's next completion hands them over on the frame thread. Queued work holds the counter weakly: a counter
// released meanwhile is left alone.
//
// The GPU work needs compute programs (GL 4.3); on a context without them, or without a context, Run says so
// and counts nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeTexture.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class CountingPointManager;
class DistanceFieldFilter;
class IAnnotatedProject;
class OctreeDriver;
class PeakClimber;
class SeparableConvFilter;
class TaskManager;

class TS_API AutoCounterDisField : public std::enable_shared_from_this<AutoCounterDisField>
{
public:
    // `threshold` in 1/255 .. 1 of the data range; `asynchronous` as above. The project's geometry, region of
    // interest and the settings "autoCountKernel" and "autoCountChn" are read here.
    AutoCounterDisField(IAnnotatedProject* project, TaskManager* pool, float threshold, bool asynchronous);
    virtual ~AutoCounterDisField();
    AutoCounterDisField(const AutoCounterDisField&) = delete;
    AutoCounterDisField& operator=(const AutoCounterDisField&) = delete;

    // Whether the current GL context can count (compute programs); false without a context.
    static bool IsAvailable();

    // Counts the whole box. Frame thread.
    virtual void Run();
    // Run, kept for the callers that start a counter.
    void Start() { Run(); }
    // 0 at the start, 1 once the points are handed over (or nothing was there to count).
    virtual float GetProgress() const;

    // One tile of the box: voxels [begin, end) at full resolution.
    struct Tile
    {
        glm::ivec3 begin{0};
        glm::ivec3 end{0};
    };
    // The tiles of the box from voxel `start` with `extent` voxels, blocks of `blockSize` voxels: x outermost,
    // then y, then z; at most 256 voxels per axis, a tile that crosses block boundaries moved back onto one.
    static std::vector<Tile> CutTiles(const glm::ivec3& start, const glm::ivec3& extent, const glm::ivec3& blockSize);

    // The node a box is read from (breadth-first numbering, K children per node), its level, and the box
    // relative to the node in voxels of that level times the voxel size.
    struct NodeBox
    {
        int node = 0;
        int level = 0;
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
    };
    static NodeBox FindNodeForBox(const glm::vec3& min, const glm::vec3& max, const glm::vec3& dimensions,
                                  int height, int treeK);
    // The parent of a node box, the box moved into it.
    static NodeBox ParentNodeBox(const NodeBox& box, const glm::vec3& dimensions, int height, int treeK);
    // The region of a node box in the node's voxels: its first voxel and its size (a multiple of 4).
    static std::pair<glm::ivec3, glm::ivec3> RegionOf(const NodeBox& box, const glm::vec3& voxelSize);

    bool GetIsStarted() const { return m_started; }
    bool GetIsUnavailable() const { return m_unavailable; }
    bool GetIsComplete() const { return m_complete.load(); }
    IAnnotatedProject* GetProject() const { return m_project; }
    TaskManager* GetPool() const { return m_pool; }
    float GetThreshold() const { return m_threshold; }
    bool GetFlag() const { return m_asynchronous; }
    std::pair<glm::vec3, glm::vec3> GetBox() const { return {m_boxMin, m_boxMax}; }

    // A progress a test shows the project's progress bar, in place of the counter's own.
    void SetProgressForTest(float progress) { m_progressForTest = progress; }

private:
    struct Region
    {
        glm::ivec3 offset{0};
        glm::ivec3 size{4};
        glm::vec3 scale{1.0f};
        glm::vec3 centre{0.0f};
        VolumeTexture texture;
    };
    // Runs the two filters over a region: the tile's distance field, in the returned texture and raster.
    std::pair<std::shared_ptr<VolumeTexture>, Raster> FilterRegion(const Region& region);
    void FilterTile(const Region& region);
    void ClimbTile(const Raster& distance, const glm::vec3& centre, const glm::vec3& scale);
    void HandOver(const std::vector<glm::vec3>& points);

    std::unique_ptr<SeparableConvFilter> m_convolution;
    std::unique_ptr<DistanceFieldFilter> m_distanceField;
    std::unique_ptr<PeakClimber> m_climber;
    IAnnotatedProject* m_project;
    OctreeDriver* m_octree = nullptr;
    CountingPointManager* m_points = nullptr;
    TaskManager* m_pool;
    std::mutex m_mutex;
    std::vector<glm::vec3> m_gathered;
    // Changed on the frame thread only, before any tile's work is queued.
    std::atomic<int32_t> m_totalTiles{1};
    int32_t m_finishedTiles = 0;
    std::atomic<int32_t> m_startedTiles{0};
    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxMax{0.0f};
    glm::ivec3 m_blockSize{1};
    glm::vec3 m_dimensions{0.0f};
    glm::vec3 m_voxelSize{1.0f};
    int32_t m_height = 0;
    int32_t m_treeK = 8;
    float m_threshold;
    bool m_asynchronous;
    int64_t m_startTime = 0;
    bool m_started = false;
    bool m_unavailable = false;
    std::atomic<bool> m_complete{false};
    // The climber's progress when the run started: it only grows over the counter's life.
    float m_climberBase = 0.0f;
    float m_progressForTest = -1.0f;
};
