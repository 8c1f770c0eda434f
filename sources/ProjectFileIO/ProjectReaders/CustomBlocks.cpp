#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <new>
#include <thread>

#include "Volumes/OctreeBlocks.h"
#include "Framework/QVAssert.h"

namespace
{
// The store's cache read is asked again until it delivers; a back-end whose load never completes would
// otherwise hold the caller for ever. After this many answers without a raster (about ten seconds, as the
// later ones wait a millisecond each) the block counts as not delivered and reads as zeros.
constexpr int k_maxBlockPolls = 10000;
constexpr int k_pollsWithoutPause = 16;

bool Readable(const ProjectIO::Project& project)
{
    const ProjectIO::ProjectStatus status = project.GetStatus();
    return status == ProjectIO::PS_VALID || status == ProjectIO::PS_CONVERTING;
}

bool Finite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Integer part of a value already known to lie within [0, limit].
glm::ivec3 Truncated(const glm::vec3& v)
{
    return glm::ivec3(glm::trunc(v));
}

Raster ReadCached(ProjectIO::Project& project, int timepoint, int number)
{
    const std::function<bool()> stillWanted = [] { return true; };
    Raster raster = project.GetBlock(timepoint, number, true, stillWanted);
    for (int poll = 0; !raster.Valid() && poll < k_maxBlockPolls && Readable(project); ++poll)
    {
        if (poll >= k_pollsWithoutPause)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        raster = project.GetBlock(timepoint, number, false, stillWanted);
    }
    return raster;
}

Raster ReadSynchronous(ProjectIO::Project& project, int timepoint, int number)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    if (type == Raster::DataType(-1))
        return Raster();
    // Twice the block, as the store decodes a block beside its stored bytes.
    const glm::ivec3 b = project.GetBlockSize();
    const size_t bytes = 2 * size_t(Raster::GetBytesPerVoxel(type)) * size_t(b.x) * size_t(b.y) * size_t(b.z) + 8;
    MemoryReservation reservation = project.GetReserver().MakeAReservation(bytes);
    return project.GetBlockSynchronous(timepoint, number, std::move(reservation), true);
}

// The walk's range of probe indices along one axis: the part of the probe row start + i * B (i < count)
// that lies inside [0, extent). Probes left of the level would land in the level's first block, which a later
// probe of the row visits as well.
void ProbeRange(float start, float block, float count, float extent, int& first, int& end)
{
    const double lower = start >= 0.0f ? 0.0 : std::ceil(-double(start) / block);
    const double upper = std::min(double(count), std::ceil((double(extent) - start) / block));
    first = int(std::clamp(lower, 0.0, double(INT_MAX)));
    end = int(std::clamp(upper, 0.0, double(INT_MAX)));
}
}

glm::vec3 GetBlockOffset(ProjectIO::Project project, int /*timepoint*/, int level, int path)
{
    return OctreeBlocks::BlockOffset(project.GetTreeK(), project.GetBlockSize(), level, path);
}

Block GetBlockAtPosition(ProjectIO::Project project, int timepoint, int level, glm::vec3 position, bool synchronous)
{
    Block block;
    block.timepoint = timepoint;
    const int treeK = project.GetTreeK();
    // An unreadable project would only report once per probe, after a reservation for nothing.
    if (level < 0 || level > project.GetPyramidHeight() || !Finite(position) || !Readable(project))
        return block;
    const int64_t path = OctreeBlocks::PathAtPosition(treeK, project.GetBlockSize(), level, position);
    const int64_t number = OctreeBlocks::BlockNumber(treeK, level, path);
    // The store numbers blocks with an int; a tree beyond that has no blocks to read.
    if (number < 0 || number > INT_MAX)
        return block;
    block.offset = OctreeBlocks::BlockOffset(treeK, project.GetBlockSize(), level, path);
    block.raster = synchronous ? ReadSynchronous(project, timepoint, int(number))
                               : ReadCached(project, timepoint, int(number));
    return block;
}

bool ForEachBlockInBox(ProjectIO::Project project, int timepoint, int level, glm::vec3 offset, glm::vec3 size,
                       bool synchronous, const BlockVisitor& visitor)
{
    const int treeK = project.GetTreeK();
    const glm::ivec3 blockSize = project.GetBlockSize();
    if (!OctreeBlocks::IsValidTreeK(treeK) || glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))) ||
        level < 0 || level > std::min(project.GetPyramidHeight(), OctreeBlocks::MaxLevel(treeK)) || !Finite(offset) ||
        !Finite(size) || !visitor)
        return true;

    const glm::vec3 b(blockSize);
    const glm::vec3 counts(std::floor(size.x / b.x) + 2.0f, std::floor(size.y / b.y) + 2.0f,
                           size.z > 1.0f ? std::floor(size.z / b.z) + 2.0f : 1.0f);
    const glm::vec3 extent = OctreeBlocks::LevelExtent(treeK, blockSize, level);
    const glm::vec3 start = glm::trunc(offset + 0.5f);
    glm::ivec3 first, end;
    for (int a = 0; a < 3; ++a)
        ProbeRange(start[a], b[a], counts[a], extent[a], first[a], end[a]);

    for (int iz = first.z; iz < end.z; ++iz)
        for (int iy = first.y; iy < end.y; ++iy)
            for (int ix = first.x; ix < end.x; ++ix)
            {
                const glm::vec3 probe = start + glm::vec3(float(ix), float(iy), float(iz)) * b;
                if (glm::any(glm::lessThanEqual(extent, probe)) || glm::any(glm::lessThan(probe, glm::vec3(0.0f))))
                    continue;
                const Block block = GetBlockAtPosition(project, timepoint, level, probe, synchronous);
                if (!block.raster.Valid())
                    continue;
                const glm::ivec3 s = Truncated(glm::clamp(offset - block.offset, glm::vec3(0.0f), b));
                const glm::ivec3 e = Truncated(glm::clamp(offset + size - block.offset, glm::vec3(0.0f), b));
                if (glm::any(glm::lessThanEqual(e - s, glm::ivec3(0))) ||
                    glm::any(glm::lessThan(block.raster.GetSize(), e)))
                    continue;
                Raster cropped = block.raster.Crop(s, e - s);
                if (cropped.Valid() && !visitor(block, cropped, glm::vec3(s), glm::vec3(e), probe))
                    return false;
            }
    return true;
}

Raster GetCustomBlock(ProjectIO::Project project, int timepoint, int level, const glm::vec3& offset,
                      const glm::vec3& size, bool synchronous)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const bool sizeUsable = Finite(size) && glm::all(glm::greaterThanEqual(size, glm::vec3(0.0f))) &&
                            glm::all(glm::lessThan(size, glm::vec3(float(INT_MAX))));
    TSASSERT(sizeUsable, "Custom block size (%g, %g, %g) is not valid", double(size.x), double(size.y),
             double(size.z));
    if (type == Raster::DataType(-1) || !sizeUsable || !Finite(offset))
        return Raster();

    Raster result;
    try
    {
        result = Raster::ConstructEmpty(type, Truncated(size));
    }
    catch (const std::bad_alloc&)
    {
        Print(2, "Not enough memory for a custom block of %g x %g x %g voxels", double(size.x), double(size.y),
              double(size.z));
        return Raster();
    }
    const glm::ivec3 resultSize = result.GetSize();
    ForEachBlockInBox(project, timepoint, level, offset, size, synchronous,
                      [&](const Block& block, Raster cropped, glm::vec3, glm::vec3, glm::vec3) {
                          const glm::ivec3 pos = Truncated(
                              glm::clamp(block.offset - offset, glm::vec3(0.0f), glm::vec3(resultSize)));
                          // With fractional offsets and sizes the part cut from a block can be one voxel
                          // longer than the room left in the result; that voxel lies outside the box.
                          const glm::ivec3 room = glm::min(cropped.GetSize(), resultSize - pos);
                          if (glm::any(glm::lessThanEqual(room, glm::ivec3(0))))
                              return true;
                          if (room != cropped.GetSize())
                              cropped = cropped.Crop(glm::ivec3(0), room);
                          result.Place(cropped, pos);
                          return true;
                      });
    return result;
}

uint8_t GetMaxValue(Raster& raster, const glm::ivec3& from, const glm::ivec3& to)
{
    if (!raster.Valid())
        return 0;
    const glm::ivec3 size = raster.GetSize();
    const glm::ivec3 limit(int(std::min<uint64_t>(raster.GetScanLineSizeAligned(), INT_MAX)), size.y, size.z);
    const glm::ivec3 lower = glm::clamp(from, glm::ivec3(0), limit);
    const glm::ivec3 upper = glm::clamp(to, glm::ivec3(0), limit);
    const bool empty = glm::any(glm::lessThanEqual(to, from));
    TSASSERT(empty || (lower == from && upper == to),
             "Box (%d, %d, %d) .. (%d, %d, %d) reaches outside the raster", from.x, from.y, from.z, to.x, to.y, to.z);
    uint8_t maximum = 0;
    for (int z = lower.z; z < upper.z; ++z)
        for (int y = lower.y; y < upper.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = lower.x; x < upper.x; ++x)
                maximum = std::max(maximum, row[x]);
        }
    return maximum;
}
