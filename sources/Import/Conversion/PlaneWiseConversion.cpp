#include "Import/Conversion/PlaneWiseConversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Volumes/RasterBufferPool.h"
#include "ProjectFileIO/RecordCodec.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

// Plane-wise protocol for one time point, on the thread that runs the conversion. The slabs (the steps of
// block layer i, slab t, in order) are read straight into the blocks they hold: a step's blocks come from
// a few block buffers that go round (BlockSlots), so that a buffer the project has written is filled again
// instead of new memory being touched; with two steps' worth of buffers, the planes of the next slab are
// read while the blocks of the current one are handed over.
//   Fill(s): take the blocks of step s and zero what no plane of step s will cover in them (planes beyond
//     the image's depth, rows below the image, columns right of it: the buffers are reused, and every block
//     must read zero there), then queue one plane task per plane of the step inside the image; each reads
//     the slab's rows of its plane and places them at its own z of every block of the step.
//   For each step s: wait for the plane tasks of s (its blocks are complete); at a layer's first slab, when
//     parents are built in memory, wait for the hand-overs before it and make room for the assemblies the
//     layer starts (MakeRoomForNewParents); queue one task per block of s (each hands its block to the
//     project); wait for the hand-overs of the step before (or, alone, of this one), then Fill(s + 1).
// Plane tasks of one step write disjoint planes; a block buffer is filled again only once the project has
// let go of the block it held.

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
    // The source reads part of a plane for the price of its rows (IReader::ReadsPlaneRowsApart): blocks
    // narrower than the image read their block row's parts of each plane straight into their own rows.
    bool rowWindows = false;
};

// The windows of one block row of a layer whose blocks are narrower than the image: column a of the image
// into targets[a] (those of blocks beyond the image's width are left out), from voxel (0, 0, z) on.
std::vector<IReader::RowWindow> BlockRowWindows(const SlabLayout& layout, const std::vector<Raster*>& targets, int z)
{
    std::vector<IReader::RowWindow> windows;
    for (size_t a = 0; a < targets.size(); ++a)
    {
        const int x = layout.blockSize.x * int(a);
        const int width = std::clamp(layout.imageSize.x - x, 0, layout.blockSize.x);
        if (width > 0)
            windows.push_back({x, width, targets[a], glm::ivec3(0, 0, z)});
    }
    return windows;
}

// The block buffers of a time point, of one size. A buffer comes back when the last copy of the block over
// it goes (the project lets go of a block once it has written it) and is handed out again; each keeps the
// budget's bytes it was made with until the time point ends, so that the buffers in use and those waiting
// to be used again count alike. At most `capacity` are made. When all of them are out, a run of few steps
// (`waitForWrites`) waits for the project's writes to give one back: there the buffers of the first step
// are all the new memory its blocks touch, and the wait is short. A longer run, whose writes the disk
// paces, does not wait for them: the block is then one of its own, paid from the budget as it goes, and
// its buffer returns to the raster pool. So is it when a project keeps its blocks beyond its Wait.
class BlockSlots
{
public:
    BlockSlots(ProjectIO::Project output, Raster::DataType type, glm::ivec3 blockSize, int capacity,
               bool waitForWrites)
        : m_output(std::move(output)), m_type(type), m_blockSize(blockSize), m_capacity(capacity),
          m_waitForWrites(waitForWrites), m_state(std::make_shared<State>())
    {
        m_bytes = Raster::GetBytesPerVoxel(type) * uint64_t(blockSize.x) * uint64_t(blockSize.y) *
                  uint64_t(blockSize.z);
    }

    ~BlockSlots()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->idle.clear();
    }

    BlockSlots(const BlockSlots&) = delete;
    BlockSlots& operator=(const BlockSlots&) = delete;

    // A block whose voxels hold whatever its previous use left (or the unset fill).
    Raster Take()
    {
        std::optional<Slot> slot = TakeIdle();
        if (!slot && m_made >= m_capacity && m_waitForWrites)
        {
            // Every buffer is out, with the project's writers or the hand-overs: they come back once the
            // blocks queued so far are written. A project that still holds them all keeps its blocks, and
            // is not waited for again.
            m_output.Wait();
            slot = TakeIdle();
            m_waitForWrites = slot.has_value();
        }
        if (!slot && m_made >= m_capacity)
        {
            MemoryReservation reservation = m_output.GetReserver().MakeAReservation(m_bytes);
            Raster block = Raster::ConstructUnset(m_type, m_blockSize);
            block.AssignMemoryReservation(reservation);
            return block;
        }
        if (!slot)
        {
            ++m_made;
            Slot made;
            made.reservation = m_output.GetReserver().MakeAReservation(m_bytes);
            made.buffer = RasterBufferPool::Allocate(m_bytes, RasterBufferPool::Contents::Unset);
            slot = std::move(made);
        }
        else if (const int fill = RasterBufferPool::GetUnsetFill(); fill >= 0)
            std::memset(slot->buffer.get(), fill, m_bytes);
        uint8_t* bytes = slot->buffer.get();
        std::shared_ptr<uint8_t> view(bytes, [state = m_state, slot = std::move(*slot)](uint8_t*) mutable
                                      { state->Return(std::move(slot)); });
        return Raster::ConstructFromData(m_type, m_blockSize, std::move(view));
    }

private:
    struct Slot
    {
        std::shared_ptr<uint8_t> buffer;
        MemoryReservation reservation;
    };
    struct State
    {
        std::mutex mutex;
        std::vector<Slot> idle;
        bool closed = false;

        void Return(Slot slot)
        {
            std::lock_guard lock(mutex);
            if (!closed)
                idle.push_back(std::move(slot));
        }
    };

    std::optional<Slot> TakeIdle()
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->idle.empty())
            return std::nullopt;
        Slot slot = std::move(m_state->idle.back());
        m_state->idle.pop_back();
        return slot;
    }

    ProjectIO::Project m_output;
    Raster::DataType m_type;
    glm::ivec3 m_blockSize;
    uint64_t m_bytes = 0;
    int m_capacity;
    bool m_waitForWrites;
    int m_made = 0;
    std::shared_ptr<State> m_state;
};

// The blocks of one step: column a, row l of the slab at a * rowsPerSlab + l.
using StepBlocks = std::vector<Raster>;

// Rows [first, first + count) of `source` (a plane of the image's width, at z 0), columns [x, x + width),
// into rows 0.. of plane z of `block`.
void PlaceRows(const Raster& source, int first, int count, int x, int width, Raster& block, int z)
{
    const uint64_t bytesPerVoxel = source.GetBytesPerVoxel();
    for (int y = 0; y < count; ++y)
        std::memcpy(block.GetScanLinePtr(y, z), source.GetScanLinePtr(first + y, 0) + bytesPerVoxel * uint64_t(x),
                    bytesPerVoxel * uint64_t(width));
}

// Plane q of block layer `layer`, rows of slab `slab`, into z = q of every block of the step.
void ReadPlane(ConversionDriver::Impl& d, DataProvider& input, ProjectIO::Project& output, StepBlocks& blocks,
               const SlabLayout& layout, uint64_t planeBytes, int timePoint, int q, int layer, int slabIndex)
{
    MemoryReservation reservation = output.GetReserver().MakeAReservation(2 * planeBytes);
    // An open project (a time point appended to it) is fed from the source's first time point.
    const int sourceTimePoint = output.GetStatus() == ProjectIO::PS_CONVERTING ? timePoint : 0;
    const glm::ivec3 image = layout.imageSize;
    const glm::ivec3 blockSize = layout.blockSize;
    const int z = blockSize.z * layer + q;
    // Only the slab's rows.
    const int top = layout.split > 0 ? layout.height * slabIndex : 0;
    const int rows = layout.split > 0 ? std::min(layout.height, image.y - top) : image.y;
    const int columns = 1 << layout.levels;
    const int rowsPerSlab = 1 << (layout.levels - layout.split);
    const auto failed = [&]
    { d.Fail(Format("plane %d of time point %d could not be read from the source", z, sourceTimePoint)); };
    if (columns == 1)
    {
        // Blocks as wide as the image take its rows as they are read.
        for (int l = 0; l < rowsPerSlab; ++l)
        {
            const int count = std::clamp(rows - blockSize.y * l, 0, blockSize.y);
            if (count > 0 && !input.ReadPlaneRows(z, sourceTimePoint, top + blockSize.y * l, count,
                                                  blocks[size_t(l)], glm::ivec3(0, 0, q)))
                return failed();
        }
    }
    else if (layout.rowWindows)
    {
        // Narrower blocks take their parts of each block row's rows straight from the source.
        std::vector<Raster*> targets(static_cast<size_t>(columns));
        for (int l = 0; l < rowsPerSlab; ++l)
        {
            const int count = std::clamp(rows - blockSize.y * l, 0, blockSize.y);
            for (int a = 0; a < columns; ++a)
                targets[size_t(a)] = &blocks[size_t(a * rowsPerSlab + l)];
            if (count > 0 && !input.ReadPlaneRowWindows(z, sourceTimePoint, top + blockSize.y * l, count,
                                                        BlockRowWindows(layout, targets, q)))
                return failed();
        }
    }
    else
    {
        // Narrower blocks take their parts of the rows from one plane's worth, read at once.
        Raster strip = Raster::ConstructUnset(d.m_rasterType, glm::ivec3(image.x, rows, 1));
        strip.AssignMemoryReservation(reservation);
        if (!input.ReadPlaneRows(z, sourceTimePoint, top, rows, strip, glm::ivec3(0)))
            return failed();
        for (int a = 0; a < columns; ++a)
        {
            const int width = std::clamp(image.x - blockSize.x * a, 0, blockSize.x);
            for (int l = 0; l < rowsPerSlab && width > 0; ++l)
            {
                const int count = std::clamp(rows - blockSize.y * l, 0, blockSize.y);
                if (count > 0)
                    PlaceRows(strip, blockSize.y * l, count, blockSize.x * a, width,
                              blocks[size_t(a * rowsPerSlab + l)], q);
            }
        }
    }
    d.AddRead(uint64_t(rows) * uint64_t(image.x) * uint64_t(Raster::GetBytesPerVoxel(d.m_rasterType)));
}

// Block (column a, row l of the slab) of slab `slabIndex` of block layer `layer`, complete, to the project.
void HandOverBlock(ConversionDriver::Impl& d, ProjectIO::Project& output, Raster block, const SlabLayout& layout,
                   int timePoint, int a, int l, int slabIndex, int layer)
{
    // The block's own bytes are its buffer's; this pays for its encoded form until the record is written.
    MemoryReservation reservation = output.GetReserver().MakeAReservation(
        ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask) - d.m_blockBytes);
    const glm::ivec3 blockSize = layout.blockSize;
    const int row = slabIndex * (1 << (layout.levels - layout.split)) + l;
    const int path = ConversionDetail::FinestPath(glm::ivec3(a, row, layer), layout.levels);
    const glm::ivec3 origin = blockSize * glm::ivec3(a, row, layer);
    if (glm::any(glm::lessThan(layout.imageSize - origin, blockSize)))
        d.StorePadding(path, glm::max(glm::ivec3(0), blockSize + origin - layout.imageSize));
    ConversionDetail::CountNonFinite(d, block);
    const bool publish = output.GetStatus() != ProjectIO::PS_CONVERTING;
    ConversionDetail::HandOver(d, output, block, timePoint, path, reservation, publish, 1);
}
// [SECTION] blocks streamed into their records

// The blocks of one streamed step (column a, row l of the slab at a * rowsPerSlab + l): each block's body is
// encoded as its planes are read, so no block is ever held raw; its share of the step's reservation pays for
// the record until the project has written it.
struct StreamedBlock
{
    std::unique_ptr<ProjectIO::BodyStream> body;
    MemoryReservation reservation;
    // The only block of a time point goes to the file as its chunks are compressed.
    std::shared_ptr<ProjectIO::StreamedRecord> written;
};
using StreamedStep = std::vector<StreamedBlock>;

// Planes q and q + 1 of block layer `layer` (the rows of slab `slabIndex`) into every block of the step: each
// block's two planes, zero beyond the image, go to its body stream and, while the run builds parents in
// memory, into its parent's assembly. Planes beyond the image's depth are read as zero; so are the blocks of
// a slab wholly below the image.
void StreamPlanePair(ConversionDriver::Impl& d, DataProvider& input, ProjectIO::Project& output, StreamedStep& blocks,
                     const SlabLayout& layout, int timePoint, int q, int layer, int slabIndex)
{
    const glm::ivec3 image = layout.imageSize;
    const glm::ivec3 blockSize = layout.blockSize;
    const int z = blockSize.z * layer + q;
    const int planes = std::clamp(image.z - z, 0, 2);
    const int top = layout.split > 0 ? layout.height * slabIndex : 0;
    const int rows = std::clamp(image.y - top, 0, layout.split > 0 ? layout.height : image.y);
    const int columns = 1 << layout.levels;
    const int rowsPerSlab = 1 << (layout.levels - layout.split);
    const Raster::DataType type = d.m_rasterType;
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    const uint64_t blockPlane = bytesPerVoxel * uint64_t(blockSize.x) * uint64_t(blockSize.y);
    // Blocks narrower than the image take their parts of the rows from both planes' rows, read at once, or,
    // where the source reads rows apart, straight into the blocks' pairs of planes one block row at a time; a
    // block as wide as the image (the only block of its layer) takes the rows as they are read.
    const bool windows = columns > 1 && planes > 0 && rows > 0 && layout.rowWindows;
    const bool strips = columns > 1 && planes > 0 && rows > 0 && !windows;
    const uint64_t stripBytes = strips ? bytesPerVoxel * uint64_t(image.x) * uint64_t(rows) * uint64_t(planes) : 0;
    // Pairs of planes: one for every block of a block row that the image reaches, or one for them all.
    const int reached = windows ? std::clamp((image.x + blockSize.x - 1) / blockSize.x, 1, columns) : 1;
    MemoryReservation reservation =
        output.GetReserver().MakeAReservation(stripBytes + 2 * blockPlane * uint64_t(reached));
    const auto failed = [&](int plane)
    { d.Fail(Format("plane %d of time point %d could not be read from the source", plane, timePoint)); };
    Raster strip;
    if (strips)
    {
        strip = Raster::ConstructUnset(type, glm::ivec3(image.x, rows, planes));
        for (int p = 0; p < planes; ++p)
            if (!input.ReadPlaneRows(z + p, timePoint, top, rows, strip, glm::ivec3(0, 0, p)))
                return failed(z + p);
    }
    std::vector<Raster> pairs(static_cast<size_t>(reached));
    std::vector<Raster*> targets(static_cast<size_t>(reached));
    for (int a = 0; a < reached; ++a)
    {
        pairs[size_t(a)] = Raster::ConstructUnset(type, glm::ivec3(blockSize.x, blockSize.y, 2));
        targets[size_t(a)] = &pairs[size_t(a)];
    }
    for (int l = 0; l < rowsPerSlab; ++l)
    {
        const int row = slabIndex * rowsPerSlab + l;
        const int firstRow = blockSize.y * row;
        const int count = std::clamp(image.y - firstRow, 0, blockSize.y);
        for (int p = 0; p < planes && windows && count > 0; ++p)
            if (!input.ReadPlaneRowWindows(z + p, timePoint, firstRow, count, BlockRowWindows(layout, targets, p)))
                return failed(z + p);
        for (int a = 0; a < columns; ++a)
        {
            const glm::ivec3 origin = blockSize * glm::ivec3(a, row, layer);
            const int width = std::clamp(image.x - origin.x, 0, blockSize.x);
            // A block beyond the image's width takes the last pair, which its block has been put from.
            Raster& pair = pairs[size_t(std::min(a, reached - 1))];
            for (int p = 0; p < 2; ++p)
            {
                const bool inside = p < planes && width > 0 && count > 0;
                if (inside && !strips && !windows)
                {
                    if (!input.ReadPlaneRows(z + p, timePoint, origin.y, count, pair, glm::ivec3(0, 0, p)))
                        return failed(z + p);
                }
                else if (inside && strips)
                    for (int y = 0; y < count; ++y)
                        std::memcpy(pair.GetScanLinePtr(y, p),
                                    strip.GetScanLinePtr(origin.y - top + y, p) + bytesPerVoxel * uint64_t(origin.x),
                                    bytesPerVoxel * uint64_t(width));
                // The pair's buffer is used again for other blocks: what no row covers is cleared each time.
                const int filledRows = inside ? count : 0;
                if (inside && width < blockSize.x)
                    pair.Clear(glm::ivec3(width, 0, p), glm::ivec3(blockSize.x - width, filledRows, 1));
                if (filledRows < blockSize.y)
                    pair.Clear(glm::ivec3(0, filledRows, p), glm::ivec3(blockSize.x, blockSize.y - filledRows, 1));
            }
            ConversionDetail::CountNonFinite(d, pair);
            const int path = ConversionDetail::FinestPath(glm::ivec3(a, row, layer), layout.levels);
            if (!blocks[size_t(a * rowsPerSlab + l)].body->Put(uint64_t(q) * blockPlane, pair.m_data.get(),
                                                               2 * blockPlane))
                return d.Fail(Format("block %d of time point %d could not be encoded", path, timePoint));
            if (d.m_parentsInMemory && path > 0 && !ConversionDetail::ReducePartIntoParent(d, output, pair, path, q))
                return d.Fail(Format("block %d of time point %d could not be reduced into its parent", path, timePoint));
        }
    }
    for (int p = 0; p < planes; ++p)
        d.AddRead(uint64_t(rows) * uint64_t(image.x) * bytesPerVoxel);
}

// Block (column a, row l of the slab) of slab `slabIndex` of block layer `layer`, every plane put, to the
// project as its record.
void HandOverStreamed(ConversionDriver::Impl& d, ProjectIO::Project& output, StreamedBlock& block,
                      const SlabLayout& layout, int timePoint, int a, int l, int slabIndex, int layer)
{
    const glm::ivec3 blockSize = layout.blockSize;
    const int row = slabIndex * (1 << (layout.levels - layout.split)) + l;
    const int path = ConversionDetail::FinestPath(glm::ivec3(a, row, layer), layout.levels);
    const glm::ivec3 origin = blockSize * glm::ivec3(a, row, layer);
    if (glm::any(glm::lessThan(layout.imageSize - origin, blockSize)))
        d.StorePadding(path, glm::max(glm::ivec3(0), blockSize + origin - layout.imageSize));
    // A body that barely compresses is stored raw, built beside its chunks: its raw bytes are paid for too.
    MemoryReservation rawRoom;
    if (block.body->HeldBytes() + 4 * ((d.m_blockBytes + ProjectIO::k_compressionChunkSize - 1) /
                                       ProjectIO::k_compressionChunkSize) >= d.m_blockBytes)
        rawRoom = output.GetReserver().MakeAReservation(d.m_blockBytes);
    auto record = std::make_shared<ProjectIO::RecordBuffer>();
    if (!block.body->Finish(*record))
        return d.Fail(Format("block %d of time point %d could not be encoded", path, timePoint));
    // The record holds what it needs of the stream.
    block.body.reset();
    ++d.m_blocksStreamed;
    if (block.written)
    {
        const bool finished = block.written->Finish(std::move(record), std::move(block.reservation));
        block.written.reset();
        if (!finished)
            return d.Fail(Format("the project refused block %d of time point %d", path, timePoint));
        return ConversionDetail::EncodedBlockStored(d, output, timePoint, path);
    }
    ConversionDetail::HandOverEncoded(d, output, std::move(record), timePoint, path, std::move(block.reservation));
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

uint64_t MemoryCap(uint64_t totalPhys, uint64_t addressSpace)
{
    return std::min(totalPhys, addressSpace) / 4;
}

uint64_t StreamedBytes(const StreamedShape& shape, int split, int steps)
{
    const int levels = shape.levels;
    const uint64_t blocks = (uint64_t(1) << levels) * (uint64_t(1) << (levels - split));
    // The slab's rows: the padded height halved `split` times, as PlanSlabs halves it.
    int64_t height = shape.paddedExtent.y;
    for (int i = 0; i < split; ++i)
        height = (height + 1) / 2;
    height = (height + 3) / 4 * 4;
    const uint64_t rows = shape.bytesPerVoxel * (uint64_t(shape.imageWidth) * uint64_t(height) * 2 +
                                                 2 * uint64_t(shape.blockSize.x) * uint64_t(shape.blockSize.y));
    return uint64_t(steps) * blocks * shape.recordBytes + uint64_t(shape.tasks) * rows + shape.fixedBytes;
}

StreamedPlan PlanStreamedSteps(const StreamedShape& shape, int split, uint64_t available, uint64_t budgetRoom)
{
    StreamedPlan plan;
    plan.split = std::clamp(split, 0, shape.levels);
    // Splitting stops at a slab of one block row; a run that needs more waits for its budget.
    while (plan.split < shape.levels && StreamedBytes(shape, plan.split, 1) > available)
        ++plan.split;
    int64_t height = shape.paddedExtent.y;
    for (int i = 0; i < plan.split; ++i)
        height = (height + 1) / 2;
    plan.height = int((height + 3) / 4 * 4);
    const int steps = (1 << shape.levels) * (1 << plan.split);
    const uint64_t two = StreamedBytes(shape, plan.split, 2);
    plan.overlap = steps >= 2 && two <= available && two <= budgetRoom;
    plan.heldBytes = plan.overlap ? two : StreamedBytes(shape, plan.split, 1);
    return plan;
}

int SplitForEarlyWrites(int levels)
{
    int split = 0;
    while (split < levels && (1 << (levels + split)) < 8)
        ++split;
    return split;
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
    const uint64_t blockRoom = ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask);
    const MemoryReserver reserver = output.GetReserver();
    const uint64_t room = reserver.GetLimit() > reserver.GetUsed() ? reserver.GetLimit() - reserver.GetUsed() : 0;
    const bool streamBlocks =
        d.m_streamBlocks && output.GetStatus() == ProjectIO::PS_CONVERTING && output.TakesEncodedBlocks();
    // Streamed steps hold what they compress to and the rows being read, not whole blocks: their plan may
    // split the layer further, so that a conversion of wide planes keeps within a quarter of the memory.
    PlaneWiseConversion::StreamedPlan streamedPlan;
    if (streamBlocks)
    {
        const MemoryStatus memory = GetMemoryStatus();
        PlaneWiseConversion::StreamedShape shape;
        shape.bytesPerVoxel = bytesPerVoxel;
        shape.paddedExtent = extent;
        shape.imageWidth = image.x;
        shape.blockSize = blockSize;
        shape.levels = d.m_levels;
        shape.recordBytes = ProjectIO::BodyStream::MaxHeldBytes(d.m_blockBytes);
        // The parents' assemblies, and one block's raw bytes beside its chunks while a record that does not
        // compress is finished.
        shape.fixedBytes = d.m_parentsFloor + blockRoom;
        shape.tasks = std::clamp(int(d.m_pool->GetThreadIds().size()), 1, std::max(1, blockSize.z / 2));
        const uint64_t available =
            std::min(limit, PlaneWiseConversion::MemoryCap(memory.totalPhys, memory.totalVirtual));
        // A source that reads part of a plane for the price of its rows is read in slabs of block rows where
        // the layers are few, so that the disk writes records all along instead of most of them at the end.
        const int earlySplit = input.ReadsPlaneRowsApart() ? PlaneWiseConversion::SplitForEarlyWrites(d.m_levels) : 0;
        streamedPlan = PlaneWiseConversion::PlanStreamedSteps(shape, std::max(plan.split, earlySplit), available,
                                                              room > minimal ? room - minimal : 0);
    }
    const int split = streamBlocks ? streamedPlan.split : plan.split;
    const int m = streamBlocks ? streamedPlan.height : plan.height;
    const SlabLayout layout{blockSize, image, d.m_levels, split, m, input.ReadsPlaneRowsApart()};
    const uint64_t slabBytes = uint64_t(extent.x) * uint64_t(blockSize.z) * uint64_t(m) * bytesPerVoxel;
    const int blocksPerAxis = 1 << d.m_levels;
    const int slabCount = 1 << split;
    const int rowsPerSlab = 1 << (d.m_levels - split);
    const int steps = blocksPerAxis * slabCount;
    const int blocksPerStep = blocksPerAxis * rowsPerSlab;

    if (streamBlocks)
    {
        // Each step's blocks are encoded as their planes are read, and handed over as records once the last
        // plane is in; the planes of the next step are read meanwhile when there is room for two. A step
        // reserves the records of its blocks at their largest; what they hold is what they compress to.
        const int elementSize = ProjectIO::ElementSizeOfRasterType(d.m_rasterType);
        const uint64_t recordRoom = ProjectIO::BodyStream::MaxHeldBytes(d.m_blockBytes);
        const uint64_t stepRoom = uint64_t(blocksPerStep) * recordRoom;
        const bool overlapStreamed = streamedPlan.overlap;
        output.SetMinCacheSize(streamedPlan.heldBytes + minimal);
        // Nor does the budget, which follows the free memory, grow beyond the quarter (or the plan's need).
        {
            const MemoryStatus memory = GetMemoryStatus();
            const uint64_t cap = PlaneWiseConversion::MemoryCap(memory.totalPhys, memory.totalVirtual);
            const uint64_t ceiling = std::max(cap, streamedPlan.heldBytes + minimal);
            if (ceiling < output.GetMaxCacheSize())
                output.GetImpl()->SetMaxCacheSize(ceiling);
        }
        std::shared_ptr<StreamedStep> streamed[2];
        PlaneTaskGroup pairs[2];
        PlaneTaskGroup handedOver[2];
        // The hand-overs of a step's records that the project writes (all but the streamed one): each has
        // asked for its place in the file once its task is done.
        PlaneTaskGroup asked[2];
        const auto start = [&](int step)
        {
            const int i = step / slabCount;
            const int t = step % slabCount;
            auto stepBlocks = std::make_shared<StreamedStep>(size_t(blocksPerStep));
            // One reservation for the whole step, waited for at once, then shared out block by block.
            const MemoryReservation whole = reserver.MakeAReservation(stepRoom);
            for (StreamedBlock& block : *stepBlocks)
            {
                block.body = std::make_unique<ProjectIO::BodyStream>(d.m_blockBytes, elementSize);
                block.reservation = whole.SplitOff(recordRoom);
                // The first block of every step (the only one of a time point of one block) goes to the file
                // as its chunks are compressed: its place comes once the records handed over before it have
                // theirs, and the step's other records follow it. The disk then writes along the step instead
                // of waiting for its end, which leaves less to the first and the last step.
                if (&block == &stepBlocks->front())
                    block.written = output.StreamBlock(
                        timePoint, ConversionDetail::FinestPath(glm::ivec3(0, t * rowsPerSlab, i), d.m_levels));
                if (block.written)
                    block.body->SetChunkSink([written = block.written](const uint8_t* data, uint64_t size)
                                             { return written->PutChunk(data, size); },
                                             [written = block.written](uint64_t at, uint8_t* out, uint64_t size)
                                             { return written->ReadChunks(at, out, size); });
            }
            streamed[step % 2] = stepBlocks;
            for (int q = 0; q < blockSize.z; q += 2)
                d.Queue([&d, input, output, stepBlocks, layout, timePoint, q, i, t,
                         token = pairs[step % 2].Token()]() mutable
                        { StreamPlanePair(d, input, output, *stepBlocks, layout, timePoint, q, i, t); });
        };
        start(0);
        for (int step = 0; step < steps; ++step)
        {
            const int i = step / slabCount;
            const int t = step % slabCount;
            const int current = step % 2;
            pairs[current].Wait();
            if (d.Failed())
                return;
            const std::shared_ptr<StreamedStep> stepBlocks = std::move(streamed[current]);
            for (int a = 0; a < blocksPerAxis; ++a)
                for (int l = 0; l < rowsPerSlab; ++l)
                {
                    const size_t index = size_t(a * rowsPerSlab + l);
                    std::shared_ptr<void> asking = (*stepBlocks)[index].written ? nullptr : asked[current].Token();
                    d.Queue([&d, output, stepBlocks, index, layout, timePoint, a, l, t, i,
                             token = handedOver[current].Token(), asking = std::move(asking)]() mutable
                            { HandOverStreamed(d, output, (*stepBlocks)[index], layout, timePoint, a, l, t, i); });
                }
            // Without room for two steps, the next one waits for this one's records to be handed over; with
            // it, for the step before's. The next step's streamed record is asked for once this step's records
            // have been: asked for before them, it would hold them back until the whole next step was read.
            handedOver[overlapStreamed ? 1 - current : current].Wait();
            if (d.Failed())
                return;
            asked[current].Wait();
            if (d.Failed())
                return;
            if (step + 1 == steps)
                break;
            // A layer that starts new parents takes their room from the parents handed over so far, which
            // hold it until the project has written them.
            const int next = step + 1;
            if (next % slabCount == 0 && d.m_parentsInMemory &&
                ConversionDetail::NewParentsOfLayer(next / slabCount, d.m_levels) != 0)
            {
                handedOver[current].Wait();
                MakeRoomForNewParents(next / slabCount);
            }
            start(next);
        }
        handedOver[0].Wait();
        handedOver[1].Wait();
        return;
    }

    // A second step's worth of block buffers lets reading and handing over overlap. Those buffers are new
    // memory the run touches once, as much as one step reads: over fewer than four steps that costs more
    // than the reading it hides, and one step's buffers, filled again once the project has written them,
    // touch no new memory at all. Two are taken only when both fit the free memory's limit (a split layer
    // was planned at twice a slab's size already) and the budget's room beside the minimum and a block, so
    // that a tight budget converts one step at a time.
    const bool overlap = steps >= 4 && 2 * slabBytes < limit && room >= 2 * slabBytes + minimal + blockRoom;
    const int stepsInFlight = overlap ? 2 : 1;
    // The parent assemblies reserved for the time point stay held beside the block buffers, and a block
    // handed over needs room for its encoded form beside them, however little memory is free.
    output.SetMinCacheSize(std::max(plan.layerBytes, uint64_t(stepsInFlight) * slabBytes) + minimal +
                           d.m_parentsFloor + blockRoom);

    BlockSlots slots(output, d.m_rasterType, blockSize, stepsInFlight * blocksPerStep, steps < 4);
    std::shared_ptr<StepBlocks> blocks[2];
    PlaneTaskGroup reads[2];
    PlaneTaskGroup handOvers[2];
    const auto fill = [&](int step)
    {
        const int i = step / slabCount;
        const int t = step % slabCount;
        auto stepBlocks = std::make_shared<StepBlocks>();
        stepBlocks->reserve(size_t(blocksPerStep));
        for (int a = 0; a < blocksPerAxis; ++a)
            for (int l = 0; l < rowsPerSlab; ++l)
            {
                Raster block = slots.Take();
                // What of the block lies beyond the image (columns, then rows, then planes) no plane covers.
                const glm::ivec3 origin = blockSize * glm::ivec3(a, t * rowsPerSlab + l, i);
                const glm::ivec3 inside = glm::clamp(image - origin, glm::ivec3(0), blockSize);
                const glm::ivec3 beyond = blockSize - inside;
                if (beyond.x > 0)
                    block.Clear(glm::ivec3(inside.x, 0, 0), glm::ivec3(beyond.x, blockSize.y, blockSize.z));
                if (beyond.y > 0)
                    block.Clear(glm::ivec3(0, inside.y, 0), glm::ivec3(inside.x, beyond.y, blockSize.z));
                if (beyond.z > 0)
                    block.Clear(glm::ivec3(0, 0, inside.z), glm::ivec3(inside.x, inside.y, beyond.z));
                stepBlocks->push_back(std::move(block));
            }
        blocks[step % stepsInFlight] = stepBlocks;
        // Rows of the image in this slab; a slab wholly below the image reads nothing.
        const int rows = std::clamp(image.y - m * t, 0, m);
        if (rows > 0)
            for (int q = 0; q < blockSize.z && q + i * blockSize.z < image.z; ++q)
                d.Queue([&d, input, output, stepBlocks, layout, planeBytes, timePoint, q, i, t,
                         token = reads[step % stepsInFlight].Token()]() mutable
                        { ReadPlane(d, input, output, *stepBlocks, layout, planeBytes, timePoint, q, i, t); });
    };

    fill(0);
    for (int step = 0; step < steps; ++step)
    {
        const int i = step / slabCount;
        const int t = step % slabCount;
        const int current = step % stepsInFlight;
        const int other = (step + 1) % stepsInFlight;
        reads[current].Wait();
        if (d.Failed())
            return;
        // After the planes are read, so that the project's writers had that time to catch up; the parents the
        // hand-overs before complete hold their room as well, so those hand-overs end first.
        if (t == 0 && d.m_parentsInMemory)
        {
            handOvers[other].Wait();
            MakeRoomForNewParents(i);
        }
        // The blocks go with their tasks: a buffer comes back once the project is done with its block.
        const std::shared_ptr<StepBlocks> stepBlocks = std::move(blocks[current]);
        for (int a = 0; a < blocksPerAxis; ++a)
            for (int l = 0; l < rowsPerSlab; ++l)
                d.Queue([&d, output, block = (*stepBlocks)[size_t(a * rowsPerSlab + l)], layout, timePoint, a, l,
                         t, i, token = handOvers[current].Token()]() mutable
                        { HandOverBlock(d, output, std::move(block), layout, timePoint, a, l, t, i); });
        stepBlocks->clear();
        // The next step's buffers may be those of the step before (or, alone, of this one): its blocks are
        // handed over before they are taken again.
        handOvers[other].Wait();
        if (d.Failed())
            return;
        if (step + 1 < steps)
            fill(step + 1);
    }
    handOvers[0].Wait();
    handOvers[1].Wait();
}
