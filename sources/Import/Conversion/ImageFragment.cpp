// ConversionDriver::AddImageFragment: a raster placed by a 4 x 4 transform is written into one time point of
// an open project, touching only the finest blocks it overlaps and their ancestors.
//
// Protocol, on the calling thread:
//   1. the fragment box in project voxels: translation -> [t, t + size], the raster itself is the fragment;
//      otherwise the clamped hull of the eight transformed corners, and the fragment is the project's current
//      content of that box with every voxel whose back-transformed position falls inside the raster replaced
//      (voxels outside keep the project's content);
//   2. leaves, one after the other on this thread: read the touched block, place its part of the fragment,
//      add it published; collect every ancestor per level;
//   3. the ancestors level by level on the pool, finest parents first, each level followed by a barrier
//      (pool idle, project idle), since a parent reads its children back through the project.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_access.hpp>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Platform/MemoryStatus.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace
{
using ConversionDetail::Format;

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

bool IsPureTranslation(const glm::mat4& m)
{
    return glm::mat3(m) == glm::mat3(1.0f) && glm::row(m, 3) == glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

struct FragmentBox
{
    glm::vec3 minimum = glm::vec3(0.0f);
    glm::vec3 maximum = glm::vec3(0.0f);
};

// The project's content of `box` at time point `timePoint`, with every voxel whose back-transformed position
// lies inside `fragment` replaced by that fragment voxel.
Raster Resample(ProjectIO::Project& output, const Raster& fragment, const glm::mat4& transform, int timePoint,
                int levels, const FragmentBox& box)
{
    const glm::vec3 extent = box.maximum - box.minimum;
    Raster target = GetCustomBlock(output, timePoint, levels, box.minimum, extent, true);
    if (!target.Valid() || target.GetDataType() != fragment.GetDataType())
        return Raster();
    const glm::mat4 inverse = glm::inverse(transform);
    const glm::ivec3 size = target.GetSize();
    const glm::vec3 fragmentSize(fragment.GetSize());
    const uint64_t bpv = fragment.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = target.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                const glm::vec4 s = inverse * glm::vec4(glm::vec3(x, y, z) + box.minimum, 1.0f);
                if (s.x < 0.0f || s.y < 0.0f || s.z < 0.0f || s.x >= fragmentSize.x || s.y >= fragmentSize.y ||
                    s.z >= fragmentSize.z)
                    continue;
                const uint8_t* source = fragment.GetScanLinePtr(int(s.y), int(s.z)) + bpv * uint64_t(int(s.x));
                std::memcpy(row + bpv * uint64_t(x), source, bpv);
            }
        }
    return target;
}

// The parent `path` of time point `timePoint` rebuilt from its eight children (no padding: a fragment keeps
// the tree's existing edges).
void BuildFragmentParent(ConversionDriver::Impl& d, ProjectIO::Project& output, int path, int timePoint,
                         glm::ivec3 blockSize, uint64_t blockBytes)
{
    const uint64_t c = 17 * blockBytes;
    MemoryReservation reservation = output.GetReserver().MakeAReservation(c + c / 255 + 16);
    MemoryReservation childrenPart = reservation.MakeAReservation(8 * blockBytes);
    Raster children[8];
    for (int i = 0; i < 8; ++i)
    {
        const int child = 8 * path + 1 + i;
        {
            MemoryReservation readPart = reservation.MakeAReservation(2 * blockBytes + 8);
            children[i] = output.GetBlockSynchronous(timePoint, child, readPart, false);
        }
        TSASSERT(children[i].Valid(), "r[i].Valid()");
        if (!children[i].Valid() || children[i].GetSize() != blockSize)
        {
            TSASSERT(false, "Block %d is not ready. Out of order processing", child);
            return d.Fail(Format("block %d of time point %d could not be read back from the project", child,
                                 timePoint));
        }
        children[i].AssignMemoryReservation(childrenPart);
    }
    Raster assembly = Raster::ConstructEmpty(children[0].GetDataType(), blockSize * 2);
    assembly.AssignMemoryReservation(reservation.MakeAReservation(8 * blockBytes));
    for (int i = 0; i < 8; ++i)
    {
        assembly.Place(children[i], Raster::GetMask(i) * blockSize);
        children[i] = Raster();
    }
    Raster parent = assembly.DownSample2X(glm::ivec3(0), false);
    assembly = Raster();
    if (!parent.Valid())
    {
        TSASSERT(false, "Attempting to create block at path %d, but result was invalid!", path);
        return d.Fail(Format("block %d of time point %d could not be built from its children", path, timePoint));
    }
    parent.AssignMemoryReservation(reservation);
    if (!output.AddBlock(parent, timePoint, path, reservation, true))
        d.Fail(Format("the project refused block %d of time point %d", path, timePoint));
}
}  // namespace

void ConversionDriver::AddImageFragment(const Raster& fragment, const glm::mat4& transform, int timePoint)
{
    Impl& d = *m_impl;
    d.m_startTime = int64_t(GetTimeMs());
    {
        std::lock_guard lock(d.m_errorMutex);
        d.m_failed = false;
        d.m_error.clear();
    }
    auto refuse = [&d](const std::string& message)
    {
        d.Fail(message);
        d.m_percent.exchange(100.0f);
    };

    ProjectIO::Project output = d.m_output;
    if (!output.GetImpl())
        return refuse("no output project is set");
    const ProjectIO::ProjectStatus status = output.GetStatus();
    if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING)
        return refuse("the project is not open for writing blocks");
    const glm::ivec3 blockSize = output.GetBlockSize();
    const int levels = output.GetPyramidHeight();
    if (glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))) || levels < 0 || levels > 9)
        return refuse("the project has no block geometry yet");
    const Raster::DataType projectType =
        ProjectIO::DataTypeAndChannelToRasterType(output.GetDataType(), output.GetChannelCount());
    // Voxels are copied byte for byte: a fragment of another type would be written as garbage.
    if (!fragment.Valid() || fragment.GetDataType() != projectType)
        return refuse(Format("the fragment's voxel type (%d) differs from the project's (%d)",
                             int(fragment.GetDataType()), int(projectType)));
    if (timePoint < 0)
        return refuse(Format("time point %d is not valid", timePoint));
    if (!IsFinite(transform) || (!IsPureTranslation(transform) && glm::determinant(transform) == 0.0f))
        return refuse("the fragment's transform cannot be inverted");

    const uint64_t bpv = fragment.GetBytesPerVoxel();
    const uint64_t blockBytes = uint64_t(blockSize.x) * uint64_t(blockSize.y) * uint64_t(blockSize.z) * bpv;

    const uint64_t failedWrites = output.GetFailedWriteCount();
    try
    {
        if (d.m_pool->GetThreadIds().empty())
        {
            Platform::KeepHeapWithinAddressSpaceLimit();
            d.m_pool->Start(Platform::UsableProcessorCount());
        }
        FragmentBox box;
        Raster source;
        if (IsPureTranslation(transform))
        {
            box.minimum = glm::vec3(transform[3]);
            box.maximum = box.minimum + glm::vec3(fragment.GetSize());
            source = fragment;
        }
        else
        {
            box.minimum = glm::vec3(1e12f);
            box.maximum = glm::vec3(-1e24f);
            // The project's size in voxels, never beyond the tree's extent (also for an unusable voxel size).
            const glm::vec3 extent(blockSize * (1 << levels));
            glm::vec3 dimensions = output.GetProjectDimensions() / output.GetVoxelSize();
            for (int axis = 0; axis < 3; ++axis)
                if (!std::isfinite(dimensions[axis]))
                    dimensions[axis] = extent[axis];
            const glm::vec3 projectVoxels = glm::clamp(glm::trunc(dimensions), glm::vec3(0.0f), extent);
            const glm::vec3 size(fragment.GetSize());
            for (int corner = 0; corner < 8; ++corner)
            {
                const glm::vec3 point((corner & 1) ? size.x : 0.0f, (corner & 2) ? size.y : 0.0f,
                                      (corner & 4) ? size.z : 0.0f);
                const glm::vec3 moved = glm::vec3(transform * glm::vec4(point, 1.0f));
                // Clamped before the truncation, so that no float outside the int range is converted.
                const glm::vec3 clamped = glm::clamp(moved, glm::vec3(0.0f), glm::vec3(projectVoxels));
                const glm::vec3 truncated = glm::trunc(clamped);
                box.minimum = glm::min(box.minimum, truncated);
                box.maximum = glm::max(box.maximum, truncated);
            }
            if (glm::any(glm::lessThanEqual(box.maximum - box.minimum, glm::vec3(0.0f))))
            {
                // The fragment lies wholly outside the project: nothing to write.
                d.m_percent.exchange(100.0f);
                return;
            }
            MemoryReservation resampling = output.GetReserver().MakeAReservation(2 * blockBytes);
            source = Resample(output, fragment, transform, timePoint, levels, box);
            if (!source.Valid())
                return refuse("the project's content under the fragment could not be read");
        }

        // Leaves, one after the other: only those whose box meets the fragment box (faces included).
        const int64_t firstLeaf = OctreeBlocks::FirstBlockOfLevel(8, levels);
        const int blocksPerAxis = 1 << levels;
        const glm::vec3 b(blockSize);
        glm::ivec3 from(0), to(-1);
        for (int axis = 0; axis < 3; ++axis)
        {
            // Block k is touched when k*b <= maximum and (k+1)*b >= minimum.
            const double lower = std::ceil(double(box.minimum[axis]) / b[axis] - 1.0);
            const double upper = std::floor(double(box.maximum[axis]) / b[axis]);
            from[axis] = int(std::clamp(lower, 0.0, double(blocksPerAxis)));
            to[axis] = int(std::clamp(upper, -1.0, double(blocksPerAxis - 1)));
        }
        std::vector<int> leaves;
        for (int z = from.z; z <= to.z; ++z)
            for (int y = from.y; y <= to.y; ++y)
                for (int x = from.x; x <= to.x; ++x)
                    leaves.push_back(int(firstLeaf + OctreeBlocks::PathOfBlockCoordinates(8, levels, {x, y, z})));
        std::sort(leaves.begin(), leaves.end());

        std::vector<std::set<int>> parents(static_cast<size_t>(levels));
        for (int j : leaves)
        {
            if (d.Failed())
                break;
            const glm::vec3 o = GetBlockOffset(output, timePoint, levels, int(j - firstLeaf));
            Print(0, "offset for path %d is %f, %f, %f", j, double(o.x), double(o.y), double(o.z));
            if (glm::any(glm::lessThan(box.maximum, o)) || glm::any(glm::lessThan(o + b, box.minimum)))
                continue;
            MemoryReservation reservation = output.GetReserver().MakeAReservation(4 * blockBytes);
            Raster block = output.GetBlockSynchronous(timePoint, j, reservation, false);
            if (!block.Valid() || block.GetSize() != blockSize || block.GetDataType() != projectType)
            {
                d.Fail(Format("block %d of time point %d could not be read", j, timePoint));
                break;
            }
            const glm::vec3 lo = glm::max(o, box.minimum);
            const glm::vec3 hi = glm::min(o + b, box.maximum);
            const glm::ivec3 cropAt(glm::trunc(lo - box.minimum));
            const glm::ivec3 placeAt(glm::trunc(lo - o));
            const glm::ivec3 size = glm::min(glm::ivec3(glm::trunc(hi - lo)),
                                             glm::min(source.GetSize() - cropAt, blockSize - placeAt));
            if (glm::all(glm::greaterThan(size, glm::ivec3(0))))
                block.Place(source.Crop(cropAt, size), placeAt);
            if (!output.AddBlock(block, timePoint, j, reservation, true))
            {
                d.Fail(Format("the project refused block %d of time point %d", j, timePoint));
                break;
            }
            for (int m = j, level = 0; m != 0; ++level)
            {
                m = (m - 1) / 8;
                parents[size_t(level)].insert(m);
            }
        }
        output.Wait();

        for (const std::set<int>& level : parents)
        {
            if (d.Failed())
                break;
            for (int p : level)
                d.Queue([&d, output, p, timePoint, blockSize, blockBytes]() mutable
                        { BuildFragmentParent(d, output, p, timePoint, blockSize, blockBytes); });
            d.m_pool->WaitAll();
            output.Wait();
        }
        ConversionDetail::FailOnLostWrites(d, output, failedWrites);
    }
    catch (const std::exception& exception)
    {
        d.Fail(std::string("writing the fragment stopped: ") + exception.what());
    }
    catch (...)
    {
        d.Fail("writing the fragment stopped on an unknown exception");
    }
    if (d.Failed())
    {
        d.m_pool->WaitAll();
        output.Wait();
    }
    d.m_percent.exchange(100.0f);
}
