#include "Foundation/Voxels/Conversion/PlaneWiseConversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionDriverImpl.h"
#include "QV/QVAssert.h"

// Plane-wise protocol for one time point, on the thread that runs the conversion. The slabs (the steps of
// block layer i, slab t, in order) go through one or two slab rasters; with two, the planes of the next slab
// are read while the blocks of the current one are cut, and the pool never runs dry between the two.
//   Fill(s): zero what no plane of step s will cover in its raster (planes beyond the image's depth, rows
//     below the image, columns right of it: the rasters are reused, and every block cut from them must read
//     zero there), then queue one plane task per plane of the step inside the image; each reads its plane,
//     keeps the slab's rows and places them at its own z of the raster.
//   For each step s: wait for the plane tasks of s (its raster is complete); at a layer's first slab, when
//     parents are built in memory, wait for the cuts before it and make room for the assemblies the layer
//     starts (MakeRoomForNewParents); queue one block task per block of s (each crops its block and hands it
//     to the project); wait for the block tasks of the step that last used the other raster, then Fill(s + 1)
//     there. With one raster, the block tasks of s end before Fill(s + 1).
// Plane tasks of one step write disjoint planes; block tasks read disjoint boxes; a raster is filled only
// once every block task that reads it has ended.

namespace
{
using ConversionDetail::Format;

// Counts the tasks of one group still alive. A task holds a token in its closure, and the token counts the
// task done when the closure goes, so a task skipped after a failure, or never run, is counted as well.
class PlaneTaskGroup
{
public:
    PlaneTaskGroup() : m_state(std::make_shared<State>()) {}

    std::shared_ptr<void> Token()
    {
        {
            std::lock_guard lock(m_state->mutex);
            ++m_state->alive;
        }
        std::shared_ptr<State> state = m_state;
        return std::shared_ptr<void>(nullptr,
                                     [state](void*)
                                     {
                                         std::lock_guard lock(state->mutex);
                                         if (--state->alive == 0)
                                             state->ended.notify_all();
                                     });
    }

    void Wait()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ended.wait(lock, [this] { return m_state->alive == 0; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable ended;
        int alive = 0;
    };
    std::shared_ptr<State> m_state;
};

struct SlabLayout
{
    glm::ivec3 blockSize;
    glm::ivec3 imageSize;
    int levels;
    int split;
    int height;
};

// Plane q of block layer `layer`, rows of slab `slab`, into z = q of the slab raster.
void ReadPlane(ConversionDriver::Impl& d, DataProvider& input, ProjectIO::Project& output, Raster slab,
               const SlabLayout& layout, uint64_t planeBytes, int timePoint, int q, int layer, int slabIndex)
{
    MemoryReservation reservation = output.GetReserver().MakeAReservation(2 * planeBytes);
    // An open project (a time point appended to it) is fed from the source's first time point.
    const int sourceTimePoint = output.GetStatus() == ProjectIO::PS_CONVERTING ? timePoint : 0;
    const glm::ivec3 image = layout.imageSize;
    const int z = layout.blockSize.z * layer + q;
    // Only the slab's rows, straight into its plane q.
    const int top = layout.split > 0 ? layout.height * slabIndex : 0;
    const int rows = layout.split > 0 ? std::min(layout.height, image.y - top) : image.y;
    if (!input.ReadPlaneRows(z, sourceTimePoint, top, rows, slab, glm::ivec3(0, 0, q)))
        return d.Fail(Format("plane %d of time point %d could not be read from the source", z, sourceTimePoint));
    d.AddRead(uint64_t(rows) * uint64_t(image.x) * uint64_t(slab.GetBytesPerVoxel()));
}

// Block (column a, row l of the slab) of slab `slabIndex` of block layer `layer`.
void CutBlock(ConversionDriver::Impl& d, ProjectIO::Project& output, Raster slab, const SlabLayout& layout,
              int timePoint, int a, int l, int slabIndex, int layer)
{
    MemoryReservation reservation =
        output.GetReserver().MakeAReservation(ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask));
    const glm::ivec3 blockSize = layout.blockSize;
    // A slab that is exactly one block is read once and goes to the project as it is.
    Raster block = slab.GetSize() == blockSize ? slab : slab.Crop(glm::ivec3(blockSize.x * a, blockSize.y * l, 0), blockSize);
    if (!block.Valid())
        return d.Fail(Format("block (%d, %d, %d) could not be cut from its slab", a, l, layer));
    block.AssignMemoryReservation(reservation);
    const int row = slabIndex * (1 << (layout.levels - layout.split)) + l;
    const int path = ConversionDetail::FinestPath(glm::ivec3(a, row, layer), layout.levels);
    const glm::ivec3 origin = blockSize * glm::ivec3(a, row, layer);
    if (glm::any(glm::lessThan(layout.imageSize - origin, blockSize)))
        d.StorePadding(path, glm::max(glm::ivec3(0), blockSize + origin - layout.imageSize));
    ConversionDetail::CountNonFinite(d, block);
    const bool publish = output.GetStatus() != ProjectIO::PS_CONVERTING;
    ConversionDetail::HandOver(d, output, block, timePoint, path, reservation, publish, 1);
}
}  // namespace

namespace PlaneWiseConversion
{
uint64_t MemoryLimit(uint64_t freeRAM, uint64_t minimalNeededRAM)
{
    if (freeRAM <= minimalNeededRAM)
        return 0;
    const uint64_t spare = freeRAM - minimalNeededRAM;
    return spare / 3 * 2 + spare % 3 * 2 / 3;
}

SlabPlan PlanSlabs(uint64_t bytesPerVoxel, glm::ivec3 paddedExtent, int blockDepth, int levels, uint64_t limit)
{
    const auto layer = [&](int64_t height)
    { return bytesPerVoxel * uint64_t(paddedExtent.x) * uint64_t(blockDepth) * uint64_t(height); };
    SlabPlan plan;
    int64_t height = paddedExtent.y;
    int split = 0;
    uint64_t noted = layer(height);
    if (noted >= limit)
    {
        // Bounded by the levels: a slab must hold at least one block row.
        do
        {
            noted = layer(height);
            height = (height + 1) / 2;
            ++split;
        } while (noted >= limit && split <= levels);
    }
    plan.split = split;
    plan.height = int((height + 3) / 4 * 4);
    plan.layerBytes = noted;
    plan.fits = limit > 0 && noted < limit && split <= levels;
    return plan;
}
}  // namespace PlaneWiseConversion

void ConversionDriver::ProcessImagePlaneWise(int timePoint)
{
    Impl& d = *m_impl;
    DataProvider input = d.m_input;
    ProjectIO::Project output = d.m_output;
    const uint64_t bytesPerVoxel = input.GetBytesPerVoxel();
    const glm::ivec3 extent = d.m_paddedExtent;
    const glm::ivec3 blockSize = d.m_blockSize;
    const glm::ivec3 image = d.m_imageSize;
    const uint64_t planeBytes = bytesPerVoxel * uint64_t(extent.x) * uint64_t(extent.y);
    const uint64_t minimal = GetMinimalNeededRAM();
    const uint64_t freeRAM = d.FreeRAM();
    const uint64_t limit = PlaneWiseConversion::MemoryLimit(freeRAM, minimal);
    const PlaneWiseConversion::SlabPlan plan =
        PlaneWiseConversion::PlanSlabs(bytesPerVoxel, extent, blockSize.z, d.m_levels, limit);
    if (!plan.fits)
    {
        const uint64_t oneRow = bytesPerVoxel * uint64_t(extent.x) * uint64_t(blockSize.z) * uint64_t(blockSize.y);
        return d.Fail(Format("not enough free memory to read the source plane by plane: %llu bytes are free, the "
                             "conversion needs %llu bytes and a slab of one block row %llu bytes more",
                             static_cast<unsigned long long>(freeRAM), static_cast<unsigned long long>(minimal),
                             static_cast<unsigned long long>(oneRow)));
    }
    // Named as the check reports them in the log.
    const uint64_t layer_size = plan.layerBytes;
    const uint64_t maxSize = limit;
    TSASSERT(layer_size < maxSize, "Layer must fit cache size");
    const SlabLayout layout{blockSize, image, d.m_levels, plan.split, plan.height};
    const int m = plan.height;
    const uint64_t slabBytes = uint64_t(extent.x) * uint64_t(blockSize.z) * uint64_t(m) * bytesPerVoxel;
    const uint64_t blockRoom = ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask);
    const int blocksPerAxis = 1 << d.m_levels;
    const int slabCount = 1 << plan.split;
    const int rowsPerSlab = 1 << (d.m_levels - plan.split);
    const int steps = blocksPerAxis * slabCount;
    // A second raster lets reading and cutting overlap. Its pages are new memory the run touches once, as
    // much as one step reads: over fewer than four steps that costs more than the reading it hides. It is
    // taken only when both rasters fit the free memory's limit (a split layer was planned at twice a slab's
    // size already) and the budget's room beside the minimum and a block, so that a tight budget converts
    // with one raster as before.
    const MemoryReserver reserver = output.GetReserver();
    const uint64_t room = reserver.GetLimit() > reserver.GetUsed() ? reserver.GetLimit() - reserver.GetUsed() : 0;
    const bool overlap = steps >= 4 && 2 * slabBytes < limit && room >= 2 * slabBytes + minimal + blockRoom;
    const int rasterCount = overlap ? 2 : 1;
    // The parent assemblies reserved for the time point stay held beside the rasters, and a block cut from a
    // raster needs its own room beside them, however little memory is free.
    output.SetMinCacheSize(std::max(plan.layerBytes, uint64_t(rasterCount) * slabBytes) + minimal +
                           d.m_parentsFloor + blockRoom);

    Raster slabs[2];
    MemoryReservation slabReservations[2];
    for (int r = 0; r < rasterCount; ++r)
    {
        slabReservations[r] = reserver.MakeAReservation(slabBytes);
        // Planes fill the image part of every slab and the clears below zero the rest.
        slabs[r] = Raster::ConstructUnset(d.m_rasterType, glm::ivec3(extent.x, m, blockSize.z));
        slabs[r].AssignMemoryReservation(slabReservations[r]);
    }

    PlaneTaskGroup reads[2];
    PlaneTaskGroup cuts[2];
    const auto fill = [&](int step)
    {
        const int i = step / slabCount;
        const int t = step % slabCount;
        Raster& slab = slabs[step % rasterCount];
        // Rows of the image in this slab; a slab wholly below the image reads nothing.
        const int rows = std::clamp(image.y - m * t, 0, m);
        for (int q = 0; q < blockSize.z; ++q)
            if (q + i * blockSize.z >= image.z || rows == 0)
                slab.Clear(glm::ivec3(0, 0, q), glm::ivec3(extent.x, m, 1));
        if (rows < m)
            slab.Clear(glm::ivec3(0, rows, 0), glm::ivec3(extent.x, m - rows, blockSize.z));
        if (image.x < extent.x)
            slab.Clear(glm::ivec3(image.x, 0, 0), glm::ivec3(extent.x - image.x, m, blockSize.z));
        if (rows > 0)
            for (int q = 0; q < blockSize.z && q + i * blockSize.z < image.z; ++q)
                d.Queue([&d, input, output, slab, layout, planeBytes, timePoint, q, i, t,
                         token = reads[step % rasterCount].Token()]() mutable
                        { ReadPlane(d, input, output, slab, layout, planeBytes, timePoint, q, i, t); });
    };

    fill(0);
    for (int step = 0; step < steps; ++step)
    {
        const int i = step / slabCount;
        const int t = step % slabCount;
        const int raster = step % rasterCount;
        const int other = (step + 1) % rasterCount;
        reads[raster].Wait();
        if (d.Failed())
            return;
        // After the planes are read, so that the project's writers had that time to catch up; the parents the
        // cuts before complete hold their room as well, so those cuts end first.
        if (t == 0 && d.m_parentsInMemory)
        {
            cuts[other].Wait();
            MakeRoomForNewParents(i);
        }
        for (int a = 0; a < blocksPerAxis; ++a)
            for (int l = 0; l < rowsPerSlab; ++l)
                d.Queue([&d, output, slab = slabs[raster], layout, timePoint, a, l, t, i,
                         token = cuts[raster].Token()]() mutable
                        { CutBlock(d, output, slab, layout, timePoint, a, l, t, i); });
        // The next step's raster is the other one (or this one, alone): its cuts end before it is refilled.
        cuts[other].Wait();
        if (d.Failed())
            return;
        if (step + 1 < steps)
            fill(step + 1);
    }
    cuts[0].Wait();
    cuts[1].Wait();
}
