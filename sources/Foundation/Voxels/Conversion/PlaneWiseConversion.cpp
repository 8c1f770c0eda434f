#include "Foundation/Voxels/Conversion/PlaneWiseConversion.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionDriverImpl.h"
#include "QV/QVAssert.h"

// Plane-wise protocol for one time point, on the thread that runs the conversion:
//   for each block layer i (bz planes), for each slab t of it:
//     1. zero what no plane will cover: planes beyond the image's depth, rows below the image, columns right
//        of it (the one slab raster is reused, and every block cut from it must read zero there);
//     2. queue one plane task per plane of the layer inside the image; each reads its plane, keeps the slab's
//        rows and places them at its own z of the slab;
//     3. wait for the pool (the slab is complete); at a layer's first slab, when parents are built in memory,
//        make room for the assemblies the layer starts (MakeRoomForNewParents);
//     4. queue one block task per block of the slab (each crops its block and hands it to the project), wait
//        for the pool again before the slab is refilled.
// Plane tasks of one slab write disjoint planes; block tasks read disjoint boxes; the two never overlap.

namespace
{
using ConversionDetail::Format;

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
    // The parent assemblies reserved for the time point stay held beside the slab, and a block cut from the
    // slab needs its own room beside both, however little memory is free.
    output.SetMinCacheSize(plan.layerBytes + minimal + d.m_parentsFloor +
                           ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask));

    const SlabLayout layout{blockSize, image, d.m_levels, plan.split, plan.height};
    const int m = plan.height;
    MemoryReservation slabReservation =
        output.GetReserver().MakeAReservation(uint64_t(extent.x) * uint64_t(blockSize.z) * uint64_t(m) * bytesPerVoxel);
    // Planes fill the image part of every slab and the clears below zero the rest.
    Raster slab = Raster::ConstructUnset(d.m_rasterType, glm::ivec3(extent.x, m, blockSize.z));
    slab.AssignMemoryReservation(slabReservation);

    const int blocksPerAxis = 1 << d.m_levels;
    const int slabs = 1 << plan.split;
    const int rowsPerSlab = 1 << (d.m_levels - plan.split);
    for (int i = 0; i < blocksPerAxis; ++i)
        for (int t = 0; t < slabs; ++t)
        {
            if (d.Failed())
                return;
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
                    d.Queue([&d, input, output, slab, layout, planeBytes, timePoint, q, i, t]() mutable
                            { ReadPlane(d, input, output, slab, layout, planeBytes, timePoint, q, i, t); });
            d.m_pool->WaitAll();
            if (d.Failed())
                return;
            // After the planes are read, so that the project's writers had that time to catch up.
            if (t == 0)
                MakeRoomForNewParents(i);

            for (int a = 0; a < blocksPerAxis; ++a)
                for (int l = 0; l < rowsPerSlab; ++l)
                    d.Queue([&d, output, slab, layout, timePoint, a, l, t, i]() mutable
                            { CutBlock(d, output, slab, layout, timePoint, a, l, t, i); });
            d.m_pool->WaitAll();
        }
}
