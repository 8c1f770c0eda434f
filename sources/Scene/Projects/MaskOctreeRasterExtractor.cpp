/*
 * Reads and writes boxes of 16-bit mask ids kept in an octree of blocks, and runs long exports and
 * file copies as background tasks. ForEachMaskBlock walks the blocks under a box; GetCustomBlock
 * assembles a raster from them, and PutCustomBlock patches and stores them. ReadBlock and GetSize
 * present the project's region to a data provider. The reader and the cancel and stereology flags
 * live in a Shared object that queued tasks hold as well, so a task can outlast the extractor.
 * Boxes are given in full-resolution voxels, whatever level is read.
 */
#include "Scene/Projects/MaskOctreeRasterExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Capture/SaveImage.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"
#include "Scene/Room/RoomManager.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

// What the queued exports and copies share with the extractor: the reader and its project, and the two flags.
struct MaskOctreeRasterExtractor::Shared
{
    // Null until something needs it, and again after an export has ended; GetCustomBlock and
    // PutCustomBlock make one when it is missing. A walk measures with readerProject, so the two
    // must change together.
    std::shared_ptr<MaskOctreeReader> reader;
    ProjectIO::Project readerProject;
    // Atomic because callers set it while a pool thread polls it. The job that sees the request
    // also clears it, so one request stops one job.
    std::atomic<bool> shouldCancel{false};
    // Read when a mask export starts to run, not when it is queued.
    std::atomic<bool> stereology{false};
};

namespace
{

// Bytes copied between two looks at the cancel flag.
constexpr size_t k_copyChunk = 32768;

// Full-resolution voxels per voxel of `level`.
glm::vec3 LevelScale(const ProjectIO::Project& project, int level)
{
    // With a pyramid height of 5, level 3 is two halvings below full resolution, so its voxel
    // spans 4 x 4 x 4 full ones, or 4 x 4 x 1 when GetTreeK() is 4 and z is not reduced. Levels at
    // or above the height give 1.
    const int levels = std::max(0, project.GetPyramidHeight() - level);
    const float xy = std::ldexp(1.0f, levels);
    const float z = project.GetTreeK() == 4 ? 1.0f : xy;
    return glm::vec3(xy, xy, z);
}

glm::ivec3 Floor(glm::vec3 v)
{
    // A plain cast rounds towards zero and would turn -0.5 into voxel 0; floor gives -1, which the
    // range checks can reject.
    return glm::ivec3(glm::floor(v));
}

// Progress and the closing of the room's progress bar reach the frame thread as completions, and the core only
// while the extractor that queued the work is still there: the pool outlives every core.
using CoreWhileAlive = std::weak_ptr<const SceneServices*>;

void ReportProgress(const CoreWhileAlive& core, float fraction)
{
    // Spares the queue a completion that could do nothing. The lock inside the completion is still
    // needed, since the extractor may go between here and the moment it runs.
    if (core.expired())
        return;
    TaskManager::GetInstance()->AddCompletion(new FunctionTask([core, fraction] {
        const std::shared_ptr<const SceneServices*> alive = core.lock();
        if (RoomManager* room = alive ? (*alive)->GetRoom() : nullptr)
            room->UpdateProgressBar(fraction);
    }));
}

void CloseProgress(const CoreWhileAlive& core)
{
    if (core.expired())
        return;
    TaskManager::GetInstance()->AddCompletion(new FunctionTask([core] {
        const std::shared_ptr<const SceneServices*> alive = core.lock();
        if (RoomManager* room = alive ? (*alive)->GetRoom() : nullptr)
            room->CloseProgressBar();
    }));
}

void OpenProgress(const SceneServices* core, const std::string& title)
{
    // Touches the room directly on the calling thread, unlike the two functions above, so it
    // belongs in the code that queues a job and not in the job.
    if (core && core->GetRoom())
        core->GetRoom()->OpenProgressBar(title);
}

std::string Numbered(const fs::path& folder, const std::string& pattern, int index)
{
    char name[512];
    // The pattern is a printf format that takes the index: _Z-%05d.tiff with index 7 gives
    // _Z-00007.tiff. A name longer than 511 characters is cut.
    std::snprintf(name, sizeof(name), pattern.c_str(), index);
    return (folder / name).string();
}

} // namespace

// m_coreWhileAlive owns a small holder of the core pointer; jobs keep weak references to it, which
// expire with the extractor. A null core is allowed and gives an extractor without progress
// reports or a current project, like the walker of an export. The voxel size is taken here from
// the project that is current at construction.
MaskOctreeRasterExtractor::MaskOctreeRasterExtractor(const SceneServices* core)
    : m_core(core), m_coreWhileAlive(core ? std::make_shared<const SceneServices*>(core) : nullptr),
      m_shared(std::make_shared<Shared>())
{
    const ProjectIO::Project project = CurrentProject();
    if (project.GetStatus() != ProjectIO::PS_INVALID)
        m_voxelSize = project.GetVoxelSize();
}

MaskOctreeRasterExtractor::~MaskOctreeRasterExtractor() = default;

ProjectIO::Project MaskOctreeRasterExtractor::CurrentProject() const
{
    const VoxelProject* project = m_core ? CurrentVoxelProject(m_core) : nullptr;
    return project ? project->GetProjectFile() : ProjectIO::Project();
}

void MaskOctreeRasterExtractor::CreateReader(const ProjectIO::Project& project)
{
    auto reader = std::make_shared<MaskOctreeReader>();
    reader->Init(project, project.GetDataType(), project.GetChannelCount(), project.GetBlockSize(),
                 project.GetFrameCount(), project.GetPyramidHeight());
    // Published after Init, so m_shared does not hold a half-made reader. A running export that
    // still holds the old one keeps it until it is done.
    m_shared->reader = std::move(reader);
    m_shared->readerProject = project;
}

// False without a valid project or when the mask has no blocks; in the second case the new reader
// stays in place.
bool MaskOctreeRasterExtractor::InitAsReader()
{
    const ProjectIO::Project project = CurrentProject();
    if (project.GetStatus() == ProjectIO::PS_INVALID)
        return false;
    CreateReader(project);
    return m_shared->reader->GetHasBlocks();
}

void MaskOctreeRasterExtractor::SetIsStereology(bool stereology)
{
    m_shared->stereology = stereology;
}

void MaskOctreeRasterExtractor::SetShouldCancel(bool cancel)
{
    m_shared->shouldCancel = cancel;
}

// Steps through the box one block extent at a time, finds the block under each probe point and
// hands the visitor the part inside the box, with the level difference: 0 for a block of the asked
// level, positive for a coarser one. The result is false only if the visitor stopped the walk; a
// missing reader or a box that is not finite counts as an empty walk.
bool MaskOctreeRasterExtractor::ForEachMaskBlock(int frame, int level, const glm::vec3& start, const glm::vec3& size,
                                                 const PieceVisitor& visitor) const
{
    const std::shared_ptr<MaskOctreeReader> reader = m_shared->reader;
    const ProjectIO::Project& project = m_shared->readerProject;
    // One NaN or infinite component makes the whole sum non-finite, so a single test covers all
    // six.
    if (!reader || !std::isfinite(start.x + start.y + start.z + size.x + size.y + size.z))
        return true;
    const glm::vec3 blockSize(project.GetBlockSize());
    if (glm::any(glm::lessThanEqual(blockSize, glm::vec3(0.0f))))
        return true;
    const glm::vec3 extent = blockSize * LevelScale(project, level);
    const glm::vec3 dimensions(project.GetProjectDimensionsInUnitVoxels());
    // Two more than the whole extents, because the box may start inside a block. With blocks of 64
    // at scale 1, a box from 60 to 160 gets floor(100 / 64) + 2 = 3 probes at 60, 124 and 188, one
    // in each of the blocks at 0, 64 and 128. A box from 0 to 100 also gets three, and the third
    // is dropped below because its block starts at 128.
    const int nx = int(std::floor(size.x / extent.x)) + 2;
    const int ny = int(std::floor(size.y / extent.y)) + 2;
    // A single plane lies in one layer of blocks, so one probe is enough.
    const int nz = size.z <= 1.0f ? 1 : int(std::floor(size.z / extent.z)) + 2;
    const glm::vec3 end = start + size;
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nx; ++k)
            {
                const glm::vec3 probe = start + glm::vec3(float(k), float(j), float(i)) * extent;
                if (glm::any(glm::greaterThanEqual(probe, dimensions)))
                    continue;
                const int index = reader->GetLevelIndexByPoint(frame, level, probe);
                if (index < 0)
                    continue;
                const glm::vec3 origin = reader->GetBlockOffset(frame, level, index);
                if (glm::any(glm::lessThanEqual(end, origin)))
                    continue;
                int found = level;
                // The call may change found to the level of the block it returns; the branches
                // below compare it with level.
                const MaskBlockRecord block = reader->GetBlockByPoint(frame, found, probe);
                if (!block.m_raster.Valid())
                    continue;
                // A coarser block stands in for the missing block of the walked level only: the rest of it is
                // answered by the blocks that do exist there.
                glm::vec3 regionStart = glm::max(start, found == level ? block.m_origin : origin);
                glm::vec3 regionEnd = found == level ? end : glm::min(end, origin + extent);
                const glm::vec3 scale = LevelScale(project, found);
                // The piece runs from begin up to, but not including, last. For a block at 64 with
                // scale 1 and a box from 70 to 100, begin is 6, last is 36 and the piece is 30
                // voxels long.
                const glm::ivec3 begin = glm::max(glm::ivec3(0), Floor((regionStart - block.m_origin) / scale));
                const glm::ivec3 last = glm::max(
                    glm::ivec3(0), glm::min(glm::ivec3(blockSize), Floor((regionEnd - block.m_origin) / scale)));
                glm::ivec3 pieceSize = last - begin;
                // A region can be narrower than one coarse voxel and round to a size of 0. Keeping
                // one voxel makes sure that the visitor is still called and can fill the region.
                if (found != level)
                    pieceSize = glm::max(glm::ivec3(1), pieceSize);
                if (glm::any(glm::lessThanEqual(pieceSize, glm::ivec3(0))))
                    continue;
                const Raster piece = block.m_raster.Crop(begin, pieceSize);
                if (piece.Valid() &&
                    !visitor(block, piece, level - found, glm::vec3(begin), glm::vec3(last), regionStart, regionEnd))
                    return false;
            }
    return true;
}

// Returns the ids of the box as an R16 raster at the resolution of the level: a side of 128 at
// scale 4 gives 32 voxels. An existing reader answers from its own project; the argument counts
// only when a reader has to be made.
Raster MaskOctreeRasterExtractor::GetCustomBlock(ProjectIO::Project project, int frame, int level,
                                                 const glm::vec3& start, const glm::vec3& size)
{
    if (!m_shared->reader)
        CreateReader(project);
    const ProjectIO::Project& source = m_shared->readerProject;
    const glm::vec3 scale = LevelScale(source, level);
    const glm::vec3 voxels = size / scale;
    // Tested before the raster is allocated: a side that is not finite, negative or above 65536
    // voxels gives an empty raster.
    if (!std::isfinite(voxels.x + voxels.y + voxels.z) || glm::any(glm::lessThan(voxels, glm::vec3(0.0f))) ||
        glm::any(glm::greaterThan(voxels, glm::vec3(65536.0f))))
        return Raster();
    Raster result = Raster::ConstructEmpty(Raster::R16, glm::ivec3(voxels));
    const glm::ivec3 resultSize = result.GetSize();
    ForEachMaskBlock(frame, level, start, size,
                     [&](const MaskBlockRecord& block, const Raster& piece, int levelDifference, glm::vec3, glm::vec3,
                         glm::vec3 regionStart, glm::vec3 regionEnd) {
                         if (levelDifference == 0)
                         {
                             // A block that starts before the box has been cropped at the box's
                             // edge, so its piece belongs at 0: with start 70 and scale 1, the
                             // block at 64 gives -6, raised to 0, and the next one at 128 lands at
                             // 58.
                             result.Place(piece, glm::max(glm::ivec3(0), Floor((block.m_origin - start) / scale)));
                             return true;
                         }
                         // Each voxel of the region takes the coarser voxel that covers it.
                         const glm::vec3 blockScale = LevelScale(source, level - levelDifference);
                         const glm::ivec3 from = glm::max(glm::ivec3(0), Floor((regionStart - start) / scale));
                         // Rounds up, so that a voxel partly inside the region is filled too: 10.5
                         // gives floor(11.499) = 11, which still includes voxel 10.
                         const glm::ivec3 to = glm::min(resultSize, Floor((regionEnd - start) / scale + 0.999f));
                         const glm::ivec3 blockVoxels = block.m_raster.GetSize();
                         for (int z = from.z; z < to.z; ++z)
                             for (int y = from.y; y < to.y; ++y)
                             {
                                 uint16_t* row = reinterpret_cast<uint16_t*>(result.GetScanLinePtr(y, z));
                                 for (int x = from.x; x < to.x; ++x)
                                 {
                                     // Samples at the voxel's centre, away from the borders
                                     // between coarse voxels. With start and block origin at 0,
                                     // scale 1 and blockScale 2, x = 5 has its centre at 5.5, and
                                     // 5.5 / 2 = 2.75 takes coarse voxel 2.
                                     const glm::vec3 p = start + (glm::vec3(x, y, z) + 0.5f) * scale;
                                     const glm::ivec3 v = Floor((p - block.m_origin) / blockScale);
                                     if (glm::any(glm::lessThan(v, glm::ivec3(0))) ||
                                         glm::any(glm::greaterThanEqual(v, blockVoxels)))
                                         continue;
                                     std::memcpy(&row[x], block.m_raster.GetScanLinePtr(v.y, v.z) + 2 * size_t(v.x), 2);
                                 }
                             }
                         return true;
                     });
    return result;
}

// Writes the values over the blocks that exist at the asked level and adds their indices to
// changedBlocks, which is not cleared first. No new block is created where one is missing. False
// means unusable input or no octree; a finished walk gives true even if no block was stored.
bool MaskOctreeRasterExtractor::PutCustomBlock(VoxelProject* target, int frame, int level, const glm::vec3& start,
                                               const Raster& values, std::set<uint64_t>& changedBlocks)
{
    if (!target || !values.Valid() || values.GetDataType() != Raster::R16)
        return false;
    const ProjectIO::Project project = target->GetProjectFile();
    if (!m_shared->reader)
        CreateReader(project);
    OctreeDriver* octree = target->GetOctree();
    if (!octree)
        return false;
    const glm::vec3 scale = LevelScale(project, level);
    const glm::vec3 size = glm::vec3(glm::ivec3(scale)) * glm::vec3(values.GetSize());
    std::vector<int> written;
    const bool walked = ForEachMaskBlock(
        frame, level, start, size,
        [&](const MaskBlockRecord& block, const Raster& piece, int levelDifference, glm::vec3 begin, glm::vec3, glm::vec3,
            glm::vec3) {
            TSASSERT_TEXT("levelDiff == 0", levelDifference == 0, "Level diff is not zero");
            // Writing into a coarser block would change a wider area than the values describe.
            if (levelDifference != 0)
                return true;
            const glm::ivec3 from = glm::max(glm::ivec3(0), Floor((block.m_origin - start) / scale));
            const Raster part = values.Crop(from, piece.GetSize());
            if (!part.Valid())
                return true;
            // Blocks are stored whole, so the body starts with all the ids the block has now, and
            // those outside the part are kept.
            Raster body = block.m_raster.Crop(glm::ivec3(0), block.m_raster.GetSize());
            body.Place(part, glm::ivec3(begin));
            if (octree->StoreMaskBlock(frame, block.m_blockIndex, body))
            {
                changedBlocks.insert(uint64_t(block.m_blockIndex));
                written.push_back(block.m_blockIndex);
            }
            return true;
        });
    if (!written.empty())
    {
        // Done once for the whole walk rather than per block, and skipped if nothing was stored.
        octree->AppendMaskOctreeIndex(true);
        octree->DropStoredMaskTextures();
    }
    // The reader answers from the file as it was opened: the next read sees the new blocks.
    if (!written.empty())
        CreateReader(m_shared->readerProject);
    return walked;
}

Raster MaskOctreeRasterExtractor::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    const VoxelProject* project = m_core ? CurrentVoxelProject(m_core) : nullptr;
    if (!project)
        return Raster();
    const ProjectIO::Project file = project->GetProjectFile();
    const ROIManager* roi = project->GetROIManager();
    const glm::vec3 minimum = roi ? roi->GetMin() : glm::vec3(0.0f);
    // Region positions are measured from the project's centre, so half the dimensions are added to
    // count from its corner: with a side of 100, a minimum of -20 and voxels of 0.5, the region
    // starts at voxel (50 - 20) / 0.5 = 60. The start argument counts from there.
    const glm::vec3 first = glm::trunc((file.GetProjectDimensions() / 2.0f + minimum) / m_voxelSize);
    return GetCustomBlock(file, frame, file.GetPyramidHeight(), first + glm::vec3(start), glm::vec3(size));
}

glm::tvec3<int> MaskOctreeRasterExtractor::GetSize() const
{
    const VoxelProject* project = m_core ? CurrentVoxelProject(m_core) : nullptr;
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
        return glm::tvec3<int>(0);
    // Rounded up, so that a partly covered voxel counts: 10.2 / 0.5 = 20.4 gives 21.
    return glm::tvec3<int>(glm::ceil(roi->GetROIDimensions() / m_voxelSize));
}

int MaskOctreeRasterExtractor::GetFrameCount() const
{
    return CurrentProject().GetFrameCount();
}

// Queues one background task that writes the mask ids to the Mask folder and the image to the
// Image folder, and returns without waiting for it. With several frames there is one file per
// frame holding the whole box, otherwise one file per plane. An empty channel list means no image
// export, and a size of zero means the whole project.
void MaskOctreeRasterExtractor::ExportTiffFile(ProjectIO::Project project, const std::string& folder,
                                               std::vector<int> channels, bool exportMask, const glm::ivec3& start,
                                               const glm::ivec3& size)
{
    glm::ivec3 boxStart = start;
    glm::ivec3 boxSize = size;
    if (size == glm::ivec3(0))
    {
        boxStart = glm::ivec3(0);
        boxSize = project.GetUnpaddedImageDimensions();
        if (boxSize == glm::ivec3(0))
            boxSize = project.GetProjectDimensionsInUnitVoxels();
    }
    const bool exportImage = !channels.empty();
    const bool both = exportMask && exportImage;
    const fs::path maskFolder = fs::path(folder) / "Mask";
    const fs::path imageFolder = fs::path(folder) / "Image";
    boost::system::error_code error;
    if (exportMask)
    {
        CreateReader(project);
        fs::create_directories(maskFolder, error);
    }
    if (exportImage)
        fs::create_directories(imageFolder, error);
    // Clears a request left over from an earlier job, which would otherwise stop this one at its
    // first file.
    m_shared->shouldCancel = false;

    const SceneServices* core = m_core;
    const CoreWhileAlive progress = m_coreWhileAlive;
    std::shared_ptr<Shared> shared = m_shared;
    // The task walks with a reader of its own (the one made above), so a later export does not swap it under it.
    auto walker = std::make_shared<MaskOctreeRasterExtractor>(nullptr);
    walker->m_shared->reader = shared->reader;
    walker->m_shared->readerProject = shared->readerProject;
    const std::string name = project.GetProjectName();
    // The task works on copies and shared pointers and uses no member of this extractor, which may
    // be destroyed while it runs.
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task([=](std::function<void()>&) {
        const int frames = project.GetFrameCount();
        const bool series = frames > 1;
        const int files = series ? frames : boxSize.z;
        const int height = project.GetPyramidHeight();
        const glm::vec3 first(boxStart);
        // Planes of one layer of blocks are read together, so that each block is read once per export, not
        // once per plane; a layer is at most one block deep.
        const int layer = std::max(1, project.GetBlockSize().z);
        // Returns one plane and reads a new slab when the plane lies outside the held one. Slabs
        // end at block borders: with blocks 64 deep and a box starting at z = 50, the first slab
        // has 64 - 50 = 14 planes and the next one starts at z = 64. A failed read leaves no slab,
        // so the next plane tries again.
        auto planesFrom = [&](auto read, int plane, Raster& slab, int& slabFirst, int& slabDepth) {
            if (slab.Valid() && plane >= slabFirst && plane < slabFirst + slabDepth)
                return slab.Crop(glm::ivec3(0, 0, plane - slabFirst), glm::ivec3(boxSize.x, boxSize.y, 1));
            const int z = boxStart.z + plane;
            slabFirst = plane;
            // The double remainder keeps the offset within the block from going negative: z = -10
            // gives 54, which leaves 10 planes to the border.
            slabDepth = std::min(files - plane, layer - ((z % layer) + layer) % layer);
            slab = Raster();  // the next layer is not held beside this one
            slab = read(first + glm::vec3(0, 0, plane), glm::vec3(boxSize.x, boxSize.y, slabDepth));
            return slab.Valid() ? slab.Crop(glm::ivec3(0), glm::ivec3(boxSize.x, boxSize.y, 1)) : Raster();
        };
        auto cancelled = [&] {
            // The exchange reads and clears the request in one step. Files already written stay in
            // the folder.
            if (!shared->shouldCancel.exchange(false))
                return false;
            CloseProgress(progress);
            shared->reader.reset();
            return true;
        };
        if (exportMask)
        {
            std::vector<uint8_t> exclusion;
            if (shared->stereology)
            {
                // One bit for each of the 65536 possible ids: id 21 is bit 5 of byte 2.
                exclusion.assign(8192, 0);
                for (int t = 0; t < frames; ++t)
                    for (glm::ivec3 slab : {glm::ivec3(1, boxSize.y, boxSize.z), glm::ivec3(boxSize.x, 1, boxSize.z),
                                            glm::ivec3(boxSize.x, boxSize.y, 1)})
                    {
                        const Raster ids = walker->GetCustomBlock(project, t, height, first, glm::vec3(slab));
                        const glm::ivec3 s = ids.GetSize();
                        for (int z = 0; z < s.z; ++z)
                            for (int y = 0; y < s.y; ++y)
                            {
                                const uint16_t* row = reinterpret_cast<const uint16_t*>(ids.GetScanLinePtr(y, z));
                                for (int x = 0; x < s.x; ++x)
                                    if (row[x] != 0)
                                        exclusion[row[x] / 8] = uint8_t(exclusion[row[x] / 8] | (1u << (row[x] % 8)));
                            }
                    }
            }
            Raster slab;
            int slabFirst = 0, slabDepth = 0;
            auto readIds = [&](glm::vec3 at, glm::vec3 extent) { return walker->GetCustomBlock(project, 0, height, at, extent); };
            for (int i = 0; i < files; ++i)
            {
                if (cancelled())
                    return;
                const Raster ids = series ? walker->GetCustomBlock(project, i, height, first, glm::vec3(boxSize))
                                          : planesFrom(readIds, i, slab, slabFirst, slabDepth);
                const std::string path = Numbered(maskFolder, name + (series ? "_T-%05d.tiff" : "_Z-%05d.tiff"), i);
                if (!exclusion.empty())
                    WriteTiffFileWithExclusion(ids, exclusion.data(), path, false);
                else
                    WriteTiffFile(ids, 1, path, false);
                // With both exports the masks take the first half of the bar and the images the
                // second: index 5 of 10 files shows 0.25 here and 0.75 below.
                ReportProgress(progress, float(i) / float(files) * (both ? 0.5f : 1.0f));
            }
        }
        if (exportImage)
        {
            const int channelCount = int(project.GetChannelCount());
            // Compares the counts alone; the channel numbers are passed on when the counts differ.
            const bool allChannels = channelCount == int(channels.size());
            Raster slab;
            int slabFirst = 0, slabDepth = 0;
            // The leading :: picks the free function for image data; the plain name would find
            // this class's own mask reader.
            auto readImage = [&](glm::vec3 at, glm::vec3 extent) { return ::GetCustomBlock(project, 0, height, at, extent, true); };
            for (int n = 0; n < files; ++n)
            {
                if (cancelled())
                    return;
                const Raster image = series ? ::GetCustomBlock(project, n, height, first, glm::vec3(boxSize), true)
                                            : planesFrom(readImage, n, slab, slabFirst, slabDepth);
                const std::string path = Numbered(imageFolder, name + "_C-1_Z-%05d.tiff", n);
                if (allChannels)
                    WriteTiffFile(image, channelCount, path, false);
                else
                    WriteTiffFile(image, channelCount, channels, path, false);
                const float done = float(n) / float(files);
                ReportProgress(progress, both ? (done + 1.0f) / 2.0f : done);
            }
        }
        CloseProgress(progress);
        shared->reader.reset();
    }));
    OpenProgress(core, exportMask ? "Exporting Image and Mask Data" : "Exporting Image Data");
}

void MaskOctreeRasterExtractor::DuplicateTskFile(const std::string& source, const std::string& destination)
{
    boost::system::error_code error;
    // A missing source or an existing destination ends the call without a message or a task.
    if (!fs::is_regular_file(source, error) || fs::exists(destination, error))
        return;
    m_shared->shouldCancel = false;
    const SceneServices* core = m_core;
    const CoreWhileAlive progress = m_coreWhileAlive;
    std::shared_ptr<Shared> shared = m_shared;
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task([=](std::function<void()>&) {
        // The copy is written beside the destination and renamed over it once whole and on disk: a cancel, a
        // failure or a crash never leaves a partial mask file under the destination's name.
        const fs::path temporary = fs::path(destination + ".part");
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
        boost::system::error_code ignored;
        if (!in || !out)
        {
            Print(2, "The mask file %s cannot be copied to %s.", source.c_str(), destination.c_str());
            fs::remove(temporary, ignored);
            CloseProgress(progress);
            return;
        }
        // If the size cannot be read this is the largest 64-bit value, which the copied count does
        // not reach, so the comparison below treats the copy as failed.
        const uint64_t total = fs::file_size(source, ignored);
        std::vector<char> chunk(k_copyChunk);
        uint64_t copied = 0;
        bool failed = false;
        while (in)
        {
            if (shared->shouldCancel.exchange(false))
            {
                // Closed first, because Windows does not remove a file that the stream still holds
                // open.
                out.close();
                fs::remove(temporary, ignored);
                CloseProgress(progress);
                return;
            }
            ReportProgress(progress, total ? float(double(copied) / double(total)) : 0.0f);
            in.read(chunk.data(), std::streamsize(chunk.size()));
            // The last chunk is usually short: the read puts the stream in a failed state, but
            // gcount still tells how much arrived, and it is written before the loop ends. A file
            // of 70000 bytes is read as 32768, 32768 and 4464.
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            if (!out.write(chunk.data(), got))
            {
                failed = true;
                break;
            }
            copied += uint64_t(got);
        }
        // Buffered bytes can still fail to be written, so they are flushed before the stream's
        // state is tested.
        out.flush();
        // Comparing the sizes also catches a source whose length changed during the copy.
        failed = failed || !out || in.bad() || copied != total;
        out.close();
        if (failed || !CommitTemporaryFile(temporary, destination))
        {
            Print(2, "The mask file %s could not be copied to %s (the disk may be full).", source.c_str(),
                  destination.c_str());
            fs::remove(temporary, ignored);
        }
        CloseProgress(progress);
    }));
    OpenProgress(core, "Duplicating the Mask File");
}

DataProvider GetMaskOctreeDataProvider(SceneServices* core)
{
    auto extractor = std::make_shared<MaskOctreeRasterExtractor>(core);
    // An empty provider stands for no valid project or a mask without blocks.
    if (!extractor->InitAsReader())
        return DataProvider();
    return DataProvider(extractor);
}
