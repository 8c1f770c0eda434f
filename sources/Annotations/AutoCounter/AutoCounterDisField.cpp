/*
 * Counts objects in a volume by smoothing it, turning the result into a distance field and
 * climbing to that field's peaks. Run cuts the counting box into tiles and finds for each the
 * octree node whose texture covers it. A synchronous run filters and climbs each tile at once on
 * the GPU. An asynchronous run filters in completions, climbs in pool tasks and gathers the peaks
 * under a mutex; the last tile to finish filters them all and sends them back through a
 * completion. Queued work holds weak pointers, so the object must be owned by a shared_ptr for an
 * asynchronous run to do anything.
 */
#include "Annotations/AutoCounter/AutoCounterDisField.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <GLFW/glfw3.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoCounter/ImageFilters.h"
#include "Annotations/AutoCounter/PeakClimber.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLUtils.h"
#include "Framework/QVSystem.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{

// Longest edge of a tile in voxels, per axis, before its end is moved back towards a block
// boundary.
constexpr int k_maxTile = 256;

int RoundHalfAwayFromZero(float v)
{
    return int(std::round(v));
}

} // namespace

// Copies what it needs from the project and replaces unusable values, because the filters and the
// climber built further down take the voxel size and threshold as they are at that moment. The
// clock also starts here, so the time logged at the end includes any wait before Run.
AutoCounterDisField::AutoCounterDisField(IAnnotatedProject* project, TaskManager* pool, float threshold,
                                         bool asynchronous)
    : m_project(project), m_pool(pool), m_threshold(threshold), m_asynchronous(asynchronous)
{
    m_startTime = int64_t(GetTimeUs());
    if (m_project)
    {
        m_octree = m_project->GetOctree();
        m_points = m_project->GetCountingPointManager();
        const ProjectIO::Project file = m_project->GetProjectFile();
        if (file.GetStatus() != ProjectIO::PS_INVALID)
        {
            m_blockSize = glm::max(file.GetBlockSize(), glm::ivec3(1));
            m_dimensions = file.GetProjectDimensions();
            m_voxelSize = file.GetVoxelSize();
            // The voxel size is a divisor throughout this class, so an axis that is zero,
            // negative, infinite or NaN becomes 1.
            for (int a = 0; a < 3; ++a)
                if (!(m_voxelSize[a] > 0.0f) || !std::isfinite(m_voxelSize[a]))
                    m_voxelSize[a] = 1.0f;
            m_height = std::max(0, file.GetPyramidHeight());
            m_treeK = file.GetTreeK() == 4 ? 4 : 8;
        }
        if (const ROIManager* roi = m_project->GetROIManager())
        {
            m_boxMin = roi->GetMin();
            m_boxMax = roi->GetMax();
        }
    }
    // A box with both corners at zero means that no region is set, and the whole volume, centred
    // on the origin, is counted.
    if (m_boxMin == glm::vec3(0.0f) && m_boxMax == glm::vec3(0.0f))
    {
        m_boxMin = -m_dimensions * 0.5f;
        m_boxMax = m_dimensions * 0.5f;
    }
    m_convolution = std::make_unique<SeparableConvFilter>(m_threshold);
    m_distanceField = std::make_unique<DistanceFieldFilter>(m_voxelSize, m_threshold);
    float kernel = ConfigManager::GetFloatVariable("autoCountKernel");
    // A setting that is not a positive number counts objects of one voxel.
    if (!(kernel > 0.0f) || !std::isfinite(kernel))
        kernel = 0.0f;
    // Converts the kernel from the units of the voxel size to voxels per axis, with at least one
    // voxel. A kernel of 6 with voxels of (1, 1, 3) gives (6, 6, 2).
    const glm::vec3 kernelVoxels = glm::max(glm::vec3(kernel) / m_voxelSize, glm::vec3(1.0f));
    m_convolution->SetKernelSize(kernelVoxels);
    m_convolution->SetChannel(ConfigManager::GetIntVariable("autoCountChn"));
    m_climber = std::make_unique<PeakClimber>(m_voxelSize, kernelVoxels);
}

AutoCounterDisField::~AutoCounterDisField() = default;

bool AutoCounterDisField::IsAvailable()
{
    // GLFW's current context belongs to the calling thread, so this is false on a thread without
    // one. That test comes first because the compute query needs a context.
    return glfwGetCurrentContext() != nullptr && QV::GLHasCompute();
}

// Cuts each axis into spans on its own and returns every combination of them. Spans are half-open
// voxel ranges that follow each other without gap or overlap. A start below zero is cut off at
// zero, and an axis without extent yields no span and therefore no tiles.
std::vector<AutoCounterDisField::Tile> AutoCounterDisField::CutTiles(const glm::ivec3& start, const glm::ivec3& extent,
                                                                     const glm::ivec3& blockSize)
{
    std::vector<std::pair<int, int>> spans[3];
    for (int a = 0; a < 3; ++a)
    {
        const int first = std::max(0, start[a]);
        const int end = start[a] + std::max(0, extent[a]);
        const int tile = std::min(std::max(0, extent[a]), k_maxTile);
        const int block = std::max(1, blockSize[a]);
        for (int s = first; s < end;)
        {
            // With start 100, extent 100 and blocks of 128, the first end is 200; one boundary is
            // crossed and 72 voxels lie past it, so the end moves back to 128 and the next span is
            // 128 to 200. The corrected end never falls below the first boundary after s, so the
            // loop always advances.
            int e = std::min(s + tile, end);
            // Crossing block boundaries, the tile ends on one: back by the last partial block, once per boundary.
            e -= ((e - 1) / block - s / block) * ((e - 1) % block + 1);
            spans[a].emplace_back(s, e);
            s = e;
        }
    }
    std::vector<Tile> tiles;
    tiles.reserve(spans[0].size() * spans[1].size() * spans[2].size());
    for (const auto& x : spans[0])
        for (const auto& y : spans[1])
            for (const auto& z : spans[2])
                tiles.push_back({{x.first, y.first, z.first}, {x.second, y.second, z.second}});
    return tiles;
}

// Descends from the root while one child holds the whole box, and stops at the given height or
// where the box straddles a middle plane. The returned corners are relative to the node's lower
// corner and shrunk by the node's coarseness: two levels above the finest they are divided by 4. A
// quadtree never splits z, so z is not divided.
AutoCounterDisField::NodeBox AutoCounterDisField::FindNodeForBox(const glm::vec3& min, const glm::vec3& max,
                                                                 const glm::vec3& dimensions, int height, int treeK)
{
    glm::vec3 nodeMin = -dimensions * 0.5f;
    glm::vec3 nodeMax = dimensions * 0.5f;
    int node = 0;
    int level = 0;
    while (level < height)
    {
        bool descended = false;
        for (int j = 0; j < treeK && !descended; ++j)
        {
            glm::vec3 childMin = nodeMin, childMax = nodeMax;
            const glm::vec3 middle = (nodeMin + nodeMax) * 0.5f;
            for (int a = 0; a < (treeK == 8 ? 3 : 2); ++a)
            {
                // Bit a of the child number picks the upper half on axis a, so child 5 of an
                // octree is upper in x and z and lower in y.
                if ((j >> a) & 1)
                    childMin[a] = middle[a];
                else
                    childMax[a] = middle[a];
            }
            if (glm::all(glm::lessThanEqual(childMin, min)) && glm::all(glm::lessThanEqual(max, childMax)))
            {
                // Nodes are numbered level by level from root 0: with eight children, child 3 of
                // the root is node 4 and child 2 of node 4 is 35. ParentNodeBox inverts this.
                node = treeK * node + 1 + j;
                ++level;
                nodeMin = childMin;
                nodeMax = childMax;
                descended = true;
            }
        }
        if (!descended)
            break;
    }
    const float d = std::ldexp(1.0f, height - level);
    const glm::vec3 divisor(d, d, treeK == 8 ? d : 1.0f);
    return {node, level, (min - nodeMin) / divisor, (max - nodeMin) / divisor};
}

// Expresses the same box in the parent's coordinates. In these shrunken units each node spans
// dimensions / 2^height, so an upper child is shifted by one span before halving. With dimension
// 1024 and height 2 the span is 256, and 100 to 164 in an upper child becomes 178 to 210. The root
// is returned unchanged.
AutoCounterDisField::NodeBox AutoCounterDisField::ParentNodeBox(const NodeBox& box, const glm::vec3& dimensions,
                                                                int height, int treeK)
{
    if (box.node <= 0 || box.level <= 0)
        return box;
    const int c = (box.node - 1) % treeK;
    NodeBox parent;
    parent.node = (box.node - 1) / treeK;
    parent.level = box.level - 1;
    const float q = std::ldexp(1.0f, -height);
    const glm::vec3 bits(float(c % 2), float(treeK == 4 ? c / 2 : (c / 2) % 2), float(c / 4));
    parent.min = box.min;
    parent.max = box.max;
    for (int a = 0; a < (treeK == 8 ? 3 : 2); ++a)
    {
        parent.min[a] = (box.min[a] + bits[a] * q * dimensions[a]) / 2.0f;
        parent.max[a] = (box.max[a] + bits[a] * q * dimensions[a]) / 2.0f;
    }
    return parent;
}

std::pair<glm::ivec3, glm::ivec3> AutoCounterDisField::RegionOf(const NodeBox& box, const glm::vec3& voxelSize)
{
    glm::ivec3 offset, size;
    for (int a = 0; a < 3; ++a)
    {
        const int low = RoundHalfAwayFromZero(box.min[a] / voxelSize[a]);
        const int high = RoundHalfAwayFromZero(box.max[a] / voxelSize[a]);
        offset[a] = low;
        // Rounds the size up to a multiple of 4 while the offset stays, so the region can reach up
        // to three voxels past the box: 11 becomes 12.
        size[a] = (high - low + 3) & ~3;
    }
    return {offset, size};
}

// Starts one count. Without compute support it still sets m_complete, so a caller waiting for the
// end is not left waiting.
void AutoCounterDisField::Run()
{
    m_started = true;
    // The climber's progress is not reset between runs, so its value at the start is kept and
    // GetProgress subtracts it.
    m_climberBase = m_climber->GetProgress();
    if (!IsAvailable())
    {
        Print(1, "Automatic counting is not available: it needs OpenGL compute programs (4.3), which this context "
                 "does not offer. Nothing was counted.");
        m_unavailable = true;
        m_complete = true;
        return;
    }
    m_complete = false;
    if (m_asynchronous)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gathered.clear();
        m_totalTiles = 0;
        m_finishedTiles = 0;
        m_startedTiles = 0;
    }
    const bool useLowRes = ConfigManager::GetBoolVariable("autoCountUseLowRes");
    const glm::vec3 perVoxel = 1.0f / m_voxelSize;
    // Moves the box from coordinates centred on the origin to voxel indices counted from the
    // volume's corner: -300 in a volume of 1000 with voxels of 2 gives 100. The cast drops
    // fractions.
    const glm::ivec3 start = glm::ivec3((m_boxMin + m_dimensions / 2.0f) * perVoxel);
    const glm::ivec3 extent = glm::ivec3((m_boxMax - m_boxMin) * perVoxel);
    const std::vector<Tile> tiles = CutTiles(start, extent, m_blockSize);
    const std::weak_ptr<AutoCounterDisField> weak = weak_from_this();

    for (const Tile& tile : tiles)
    {
        const glm::vec3 low = glm::vec3(tile.begin) * m_voxelSize - m_dimensions / 2.0f;
        const glm::vec3 high = glm::vec3(tile.end) * m_voxelSize - m_dimensions / 2.0f;
        NodeBox box = FindNodeForBox(low, high, m_dimensions, m_height, m_treeK);
        const auto textureOf = [this](int node) -> const VolumeTexture*
        { return m_octree && node < m_octree->GetNodeCount() ? &m_octree->GetNodeByID(node)->texture : nullptr; };
        const VolumeTexture* texture = textureOf(box.node);
        // Climbs towards the root until a loaded texture is found. With autoCountUseLowRes the
        // condition holds at each level above the root, so the root is always used.
        while ((useLowRes || !texture || !texture->IsLoaded()) && box.level > 0)
        {
            box = ParentNodeBox(box, m_dimensions, m_height, m_treeK);
            texture = textureOf(box.node);
        }
        if (!texture)
            continue;
        Region region;
        std::tie(region.offset, region.size) = RegionOf(box, m_voxelSize);
        // Finest voxels per voxel of the chosen node: 8 for a node three levels above the finest.
        // The climber needs it to bring peaks back to full scale.
        const float s = std::ldexp(1.0f, m_height - box.level);
        region.scale = glm::vec3(s, s, m_treeK == 8 ? s : 1.0f);
        region.centre = (low + high) * 0.5f;
        region.texture = *texture;
        if (!m_asynchronous)
        {
            const auto [field, distance] = FilterRegion(region);
            m_climber->SetInput(field, distance, region.centre, region.scale);
            const std::vector<glm::vec3> points = m_climber->ClimbOnGPU();
            if (m_points)
                m_points->InsertTempPoints(points, {m_boxMin, m_boxMax});
        }
        else if (m_pool)
        {
            // Counted before the task is queued, so a tile cannot finish without being part of the
            // total.
            ++m_totalTiles;
            m_pool->AddCompletion(new FunctionTask(
                [weak, region]
                {
                    if (const std::shared_ptr<AutoCounterDisField> self = weak.lock())
                        self->FilterTile(region);
                }));
        }
    }

    // An asynchronous run without a pool queues nothing either, and so ends here without points.
    const bool queued = m_asynchronous && m_totalTiles.load() > 0;
    // Nothing queued (a box without voxels) finishes here, as a synchronous run does.
    if (!queued)
    {
        if (m_points)
        {
            m_points->SetDrawTempPoints(true);
            m_points->SetDrawLastTempPoints(true);
        }
        m_complete = true;
    }
}

// Smooths the region first, because the distance filter takes both the smoothed texture and its
// raster. The two filter objects are shared by all tiles, so their inputs are set anew on each
// call. The convolution is given the address of region.texture, which has to stay valid until
// Apply returns.
std::pair<std::shared_ptr<VolumeTexture>, Raster> AutoCounterDisField::FilterRegion(const Region& region)
{
    auto field = std::make_shared<VolumeTexture>();
    field->Init();
    m_convolution->SetRegion(region.offset, region.size, region.scale);
    m_convolution->SetInputTexture(&region.texture);
    m_convolution->SetOutputTexture(field);
    Raster smoothed;
    m_convolution->Apply(smoothed);
    m_distanceField->SetTexture(field);
    m_distanceField->SetRaster(smoothed);
    Raster distance;
    m_distanceField->Apply(distance);
    return {field, distance};
}

// Does the OpenGL part of one tile, then passes only the raster, centre and scale to a pool task.
// The filters let go of their inputs first, since `region` lives no longer than the completion
// that called this.
void AutoCounterDisField::FilterTile(const Region& region)
{
    const Raster distance = FilterRegion(region).second;
    m_convolution->ReleaseTextures();
    m_distanceField->ReleaseInputs();
    const std::weak_ptr<AutoCounterDisField> weak = weak_from_this();
    const glm::vec3 centre = region.centre;
    const glm::vec3 scale = region.scale;
    m_pool->AddTask(new TaskManager::Task(
        [weak, distance, centre, scale](std::function<void()>&)
        {
            if (const std::shared_ptr<AutoCounterDisField> self = weak.lock())
                self->ClimbTile(distance, centre, scale);
        }));
}

void AutoCounterDisField::ClimbTile(const Raster& distance, const glm::vec3& centre, const glm::vec3& scale)
{
    ++m_startedTiles;
    // Climbs before taking the lock, so tiles can climb side by side and wait only to add their
    // peaks.
    const std::vector<glm::vec3> peaks = m_climber->ClimbOnCPU(distance, centre, scale);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gathered.insert(m_gathered.end(), peaks.begin(), peaks.end());
    ++m_finishedTiles;
    // The count is raised and compared under the same lock, so exactly one tile sees the total
    // reached and goes on to filter the peaks of all tiles.
    if (m_finishedTiles != m_totalTiles)
        return;
    Print(0, "%d points before filtering", int(m_gathered.size()));
    std::vector<glm::vec3> points = m_climber->FilterPeaks(m_gathered);
    Print(0, "%d points after filtering", int(points.size()));
    // The manager's draw flags and previous result belong to the frame thread: the points go over there.
    const std::weak_ptr<AutoCounterDisField> weak = weak_from_this();
    m_pool->AddCompletion(new FunctionTask(
        [weak, points = std::move(points)]
        {
            const std::shared_ptr<AutoCounterDisField> self = weak.lock();
            if (!self)
                return;
            // The points go over before m_complete is set, so whoever sees a progress of 1 finds
            // them already inserted.
            self->HandOver(points);
            Print(0, "---------------------- time = %.2f s",
                  double(float(double(int64_t(GetTimeUs()) - self->m_startTime) * 1e-6)));
            self->m_complete = true;
        }));
}

// Without a counting point manager the points are dropped.
void AutoCounterDisField::HandOver(const std::vector<glm::vec3>& points)
{
    if (!m_points)
        return;
    m_points->InsertTempPoints(points, {m_boxMin, m_boxMax});
    m_points->SetDrawTempPoints(true);
    m_points->SetDrawLastTempPoints(true);
}

// Started tiles make up a fifth of the bar and the climber's advance since Run the rest: 2 of 4
// tiles started and an advance of 0.25 give 0.1 + 0.2 = 0.3. A total of zero is taken as 1 to
// avoid dividing by zero, and a test value of zero or more overrides everything.
float AutoCounterDisField::GetProgress() const
{
    if (m_progressForTest >= 0.0f)
        return m_progressForTest;
    if (m_complete.load())
        return 1.0f;
    const int32_t total = std::max(1, m_totalTiles.load());
    const float progress = 0.2f * float(m_startedTiles.load()) / float(total) +
                           0.8f * std::min(1.0f, m_climber->GetProgress() - m_climberBase);
    // 1 means handed over: until then the bar stays open.
    return std::clamp(progress, 0.0f, 0.999f);
}
