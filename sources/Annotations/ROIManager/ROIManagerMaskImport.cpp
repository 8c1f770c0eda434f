// Label volumes made elsewhere brought into the mask file: the finest blocks the region touches take the labels
// (their other voxels as stored), then every coarser block above them is rebuilt from its children. Every block
// is written as a new record through the octree driver and made durable by one commit at the end, so an import
// that fails or is cut off leaves the mask file as it was at its last commit.

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "Annotations/ROIManager/ROIManager.h"
#include "Volumes/DataProvider.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/OctreeBlocks.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/MaskFile.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{

// A finest block that the region touches and the part of it inside the region.
struct RegionBlock
{
    int node = 0;
    // Inside the block: the region's part runs from begin to end.
    glm::ivec3 begin{0};
    glm::ivec3 end{0};
    // Where that part starts inside the region.
    glm::ivec3 regionOffset{0};
};

// The finest blocks the region touches, z outermost, then y, then x.
std::vector<RegionBlock> FinestBlocksOf(const ProjectIO::Project& project, const glm::ivec3& offset,
                                        const glm::ivec3& size)
{
    std::vector<RegionBlock> blocks;
    const int treeK = project.GetTreeK();
    const int height = project.GetPyramidHeight();
    const glm::ivec3 block = project.GetBlockSize();
    const glm::ivec3 counts = OctreeBlocks::LevelBlockCounts(treeK, height);
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))) || glm::any(glm::lessThanEqual(block, glm::ivec3(0))))
        return blocks;
    const glm::ivec3 first = glm::max(glm::ivec3(0), offset / block);
    const glm::ivec3 last = glm::min(counts - 1, (offset + size - 1) / block);
    for (int z = first.z; z <= last.z; ++z)
        for (int y = first.y; y <= last.y; ++y)
            for (int x = first.x; x <= last.x; ++x)
            {
                const int64_t path = OctreeBlocks::PathOfBlockCoordinates(treeK, height, glm::ivec3(x, y, z));
                const int64_t node = OctreeBlocks::BlockNumber(treeK, height, path);
                if (path < 0 || node < 0)
                    continue;
                const glm::ivec3 origin = glm::ivec3(x, y, z) * block;
                RegionBlock entry;
                entry.node = int(node);
                entry.begin = glm::max(glm::ivec3(0), offset - origin);
                entry.end = glm::min(offset - origin + size, block);
                entry.regionOffset = glm::max(glm::ivec3(0), origin - offset);
                if (glm::all(glm::lessThan(entry.begin, entry.end)))
                    blocks.push_back(entry);
            }
    return blocks;
}

// The ancestors of the blocks, coarsest level last: the parents of the finest level in the order found, then
// their parents, and so on to the root.
std::vector<int> AncestorsOf(int treeK, const std::vector<RegionBlock>& blocks)
{
    std::vector<int> ancestors;
    std::set<int64_t> seen;
    std::vector<int64_t> level;
    for (const RegionBlock& block : blocks)
        level.push_back(block.node);
    while (!level.empty())
    {
        std::vector<int64_t> parents;
        for (int64_t node : level)
        {
            const int64_t parent = OctreeBlocks::ParentBlock(treeK, node);
            if (parent >= 0 && seen.insert(parent).second)
                parents.push_back(parent);
        }
        for (int64_t parent : parents)
            ancestors.push_back(int(parent));
        level.swap(parents);
    }
    return ancestors;
}

} // namespace

bool ROIManager::GetHasRunningTasks()
{
    std::lock_guard<std::mutex> lock(m_taskCountMutex);
    return m_runningTasks != 0;
}

int ROIManager::GetMissingBlockCount(const glm::ivec3& offset, const glm::ivec3& size, const std::vector<int>& frames)
{
    IAnnotatedProject* project = AnnotatedVoxels(CurrentProject());
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!octree)
        return 0;
    const ProjectIO::Project file = project->GetProjectFile();
    const std::vector<RegionBlock> blocks = FinestBlocksOf(file, offset, size);
    std::vector<int> nodes;
    for (const RegionBlock& block : blocks)
        nodes.push_back(block.node);
    const std::vector<int> ancestors = AncestorsOf(file.GetTreeK(), blocks);
    nodes.insert(nodes.end(), ancestors.begin(), ancestors.end());
    int missing = 0;
    for (int frame : frames)
        for (int node : nodes)
            missing += octree->GetOctreeBlockEntryOffset(frame, node) == 0;
    return missing;
}

void ROIManager::ImportMaskVolume(DataProvider& labels, const glm::ivec3& offset, const glm::ivec3& size)
{
    IAnnotatedProject* project = AnnotatedVoxels(CurrentProject());
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!octree)
    {
        Print(2, "A mask volume is imported into a voxel project; none is open.");
        return;
    }
    if (labels.GetDataType() != ProjectIO::UINT16 || labels.GetChannelsCount() != ProjectIO::SingleChannel)
    {
        Print(2, "A mask volume holds one channel of 16-bit mask ids; this one is refused.");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_taskCountMutex);
        ++m_runningTasks;
    }
    IAnnotationScene* scene = m_core ? m_core->GetAnnotationScene() : nullptr;
    if (scene)
        scene->OpenProgressBar("Import ROI Mask");
    const ProjectIO::Project file = project->GetProjectFile();
    TaskManager* pool = m_pool.get();
    // A copy of the handle shares the reader: the labels stay readable however soon the caller lets go of them.
    auto source = std::make_shared<DataProvider>(labels);
    pool->AddTask(new TaskManager::Task([this, source, offset, size, octree, file, scene,
                                         pool](std::function<void()>& completion) {
        auto progress = [&](float fraction) {
            if (scene)
                pool->AddCompletion(new FunctionTask([scene, fraction] { scene->UpdateProgressBar(fraction); }));
        };
        const int treeK = file.GetTreeK();
        const glm::ivec3 block = file.GetBlockSize();
        const glm::ivec3 maskBlock = ProjectIO::MaskBlockSize(block);
        const std::vector<RegionBlock> blocks = FinestBlocksOf(file, offset, size);
        const std::vector<int> ancestors = AncestorsOf(treeK, blocks);
        progress(0.45f);

        // The finest blocks, one at a time: the labels of the block's part, over what the block held.
        const bool arbitrary = source->HasSupportOfArbitraryReads();
        int blockSlab = -1;
        Raster slab;
        size_t done = 0;
        for (const RegionBlock& entry : blocks)
        {
            if (m_destroying)
                break;
            const glm::ivec3 part = entry.end - entry.begin;
            Raster piece;
            if (arbitrary)
                piece = source->ReadBlock(entry.regionOffset, part, 0);
            else
            {
                // Readers of whole planes: the planes of one layer of blocks at a time.
                if (entry.regionOffset.z != blockSlab)
                {
                    blockSlab = entry.regionOffset.z;
                    const int planes = std::min(size.z - blockSlab, block.z - entry.begin.z);
                    slab = source->ReadBlock(glm::ivec3(0, 0, blockSlab), glm::ivec3(size.x, size.y, planes), 0);
                }
                if (slab.Valid())
                    piece = slab.Crop(glm::ivec3(entry.regionOffset.x, entry.regionOffset.y, 0), part);
            }
            Raster body;
            if (!octree->ReadStoredMaskBlock(0, entry.node, body))
                body = Raster::ConstructEmpty(Raster::R16, maskBlock);
            const bool read = piece.Valid() && piece.GetDataType() == Raster::R16 && piece.GetSize() == part;
            if (read)
                body.Place(piece, entry.begin);
            TSASSERT(read && octree->StoreMaskBlock(0, entry.node, body), "Failed to copy scanline");
            ++done;
            progress(std::min(0.85f, 0.45f + 0.40f * float(done) / float(blocks.size())));
        }
        slab = Raster();

        // The coarser blocks, finest first: each parent voxel is the first voxel of its children's group.
        const glm::ivec3 workSize(2 * maskBlock.x, 2 * maskBlock.y, (treeK / 4) * maskBlock.z);
        size_t rebuilt = 0;
        for (int node : ancestors)
        {
            if (m_destroying)
                break;
            Raster work = Raster::ConstructEmpty(Raster::R16, workSize);
            for (int child = 0; child < treeK; ++child)
            {
                Raster stored;
                if (octree->ReadStoredMaskBlock(0, int(OctreeBlocks::ChildBlock(treeK, node, child)), stored))
                    work.Place(stored.Crop(glm::ivec3(0), block),
                               glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1) * block);
            }
            Raster reduced = work.DownSample(treeK);
            if (reduced.GetSize() != maskBlock)
                reduced = reduced.Crop(glm::ivec3(0), maskBlock);
            TSASSERT(octree->StoreMaskBlock(0, node, reduced), "Failed to downsampled mask block %d at frame %d", node, 0);
            ++rebuilt;
            progress(std::min(1.0f, 0.85f + 0.15f * float(rebuilt) / float(std::max<size_t>(1, ancestors.size()))));
        }
        if (!octree->AppendMaskOctreeIndex(true))
            Print(2, "The imported mask could not be made durable; the mask file keeps its last saved state.");
        completion = [this, scene] {
            if (scene)
                scene->CloseProgressBar();
            MarkMenusDirty();
            std::lock_guard<std::mutex> lock(m_taskCountMutex);
            --m_runningTasks;
        };
    }));
}
