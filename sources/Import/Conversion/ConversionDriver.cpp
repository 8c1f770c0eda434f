#include "Import/Conversion/ConversionDriver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Import/Conversion/PlaneWiseConversion.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/RasterBufferPool.h"
#include "Platform/DiskSpace.h"
#include "Platform/MemoryStatus.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

// Run protocol (Start), in the order the calling thread takes the steps:
//   1. refuse a run that cannot be made (no input or project, an empty or too large source, a project whose
//      estimated size exceeds the free space of its file system) - before Init;
//   2. restart the private pool with one worker per hardware thread, set the budget's floor and its ceiling
//      (BudgetCeiling: what the run can use at most), Init the project;
//   3. per time point: queue every finest-level block (Process or ProcessImagePlaneWise) and wait for the
//      pool. When the budget can hold the parent assemblies that may wait for children at once, every block
//      handed over is also reduced into its octant of its parent, and the last child of a parent hands the
//      parent over in turn, so the root is done with the last finest block. Otherwise wait twice for the
//      project's writers, then queue the parents level by level, deepest first, with a barrier (pool idle,
//      project idle) before each coarser level, since those parents read their children back through the
//      project;
//   4. wait for the pool; finalise the project unless the run failed; set 100 percent.
// A failure (refused block, unreadable source, exception in a task) is recorded once; later tasks skip their
// work, so a failed run ends quickly, and the project is left unfinalised.

namespace
{
using ConversionDetail::Format;

// The driver implementation the calling thread works for (a pool task or the conversion thread), so that the
// last handle going away on such a thread does not wait for the conversion it is part of.
thread_local const ConversionDriver::Impl* t_workingFor = nullptr;

class WorkingForScope
{
public:
    explicit WorkingForScope(const ConversionDriver::Impl* impl) : m_previous(t_workingFor) { t_workingFor = impl; }
    ~WorkingForScope() { t_workingFor = m_previous; }
    WorkingForScope(const WorkingForScope&) = delete;
    WorkingForScope& operator=(const WorkingForScope&) = delete;

private:
    const ConversionDriver::Impl* m_previous;
};

// What the handles share: the implementation, and the wait for a running conversion when the last handle
// goes (the conversion thread and the tasks hold the implementation directly, not this).
struct Owner
{
    std::shared_ptr<ConversionDriver::Impl> impl;
    ~Owner()
    {
        if (impl)
            impl->JoinUnlessOwnThread();
    }
};

glm::ivec3 RoundUpTo4(glm::i64vec3 size)
{
    return glm::ivec3((size + int64_t(3)) / int64_t(4) * int64_t(4));
}

uint64_t Voxels(glm::i64vec3 size)
{
    return uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
}

int HardwareThreads()
{
    return Platform::UsableProcessorCount();
}

// The block at `origin`, zero beyond the image. Only the part inside the image is asked of the source, so a
// source need not pad reads itself, and a block wholly outside the image is not read at all.
Raster ReadFinestBlock(DataProvider& input, glm::ivec3 origin, glm::ivec3 blockSize, glm::ivec3 imageSize,
                       int timePoint, Raster::DataType type)
{
    const glm::ivec3 inside = glm::clamp(imageSize - origin, glm::ivec3(0), blockSize);
    if (glm::any(glm::equal(inside, glm::ivec3(0))))
        return Raster::ConstructEmpty(type, blockSize);
    Raster read = input.ReadBlock(origin, inside, timePoint);
    if (inside == blockSize)
        return read;
    if (!read.Valid() || read.GetSize() != inside || read.GetDataType() != type)
        return Raster();
    Raster block = Raster::ConstructEmpty(type, blockSize);
    block.Place(read, glm::ivec3(0));
    return block;
}
}  // namespace

// [SECTION] octree and memory arithmetic

namespace ConversionDetail
{
int ConfiguredMaxBlockSide()
{
    const int configured = ConfigManager::GetIntVariable("maxBlockSide");
    // Sides are multiples of 4: a limit that is not one would be overstepped by the rounding.
    return configured > 0 ? std::max(4, configured / 4 * 4) : k_maxBlockSide;
}

namespace
{
bool BlockTooLarge(const glm::i64vec3& size, uint64_t maxBlockVoxels, int maxBlockSide)
{
    const int64_t side = std::max<int64_t>(4, maxBlockSide);
    return Voxels(size) > maxBlockVoxels || size.x > side || size.y > side || size.z > side;
}
} // namespace

Geometry ComputeGeometry(glm::ivec3 imageSize, uint64_t maxBlockVoxels, int maxBlockSide)
{
    Geometry geometry;
    if (glm::any(glm::lessThanEqual(imageSize, glm::ivec3(0))))
        return geometry;
    maxBlockVoxels = std::max<uint64_t>(maxBlockVoxels, 1);
    glm::i64vec3 size(imageSize);
    int levels = 0;
    while (BlockTooLarge(size, maxBlockVoxels, maxBlockSide))
    {
        size = (size + int64_t(1)) / int64_t(2);
        ++levels;
    }
    // Nine levels below the root keep the node numbers of a time point (8^10 / 7) within an int.
    if (levels > 9)
        return geometry;
    const glm::i64vec3 block(RoundUpTo4(size));
    const glm::i64vec3 extent = block * (int64_t(1) << levels);
    if (extent.x > INT_MAX || extent.y > INT_MAX || extent.z > INT_MAX)
        return geometry;
    geometry.blockSize = glm::ivec3(block);
    geometry.levels = levels;
    geometry.paddedExtent = glm::ivec3(extent);
    geometry.blockCountPerFrame = int(((int64_t(1) << (3 * (levels + 1))) - 1) / 7);
    geometry.valid = true;
    return geometry;
}

uint64_t MinimalNeededRAM(glm::ivec3 imageSize, uint64_t bytesPerVoxel, uint64_t maxBlockVoxels, int maxBlockSide)
{
    glm::i64vec3 size(glm::max(imageSize, glm::ivec3(0)));
    bool halved = false;
    while (BlockTooLarge(size, std::max<uint64_t>(maxBlockVoxels, 1), maxBlockSide) && Voxels(size) > 1)
    {
        // A side of one voxel (a single plane) stays one: the blocks hold it.
        size = glm::max(size / int64_t(2), glm::i64vec3(std::min<int64_t>(1, Voxels(size))));
        halved = true;
    }
    return Voxels(size) * bytesPerVoxel * 3 * (halved ? 8 : 1);
}

uint64_t EstimatedProjectBytes(int frames, int blockCountPerFrame, uint64_t blockBytes)
{
    const uint64_t blocks = uint64_t(std::max(frames, 0)) * uint64_t(std::max(blockCountPerFrame, 0));
    if (blockBytes != 0 && blocks > UINT64_MAX / blockBytes)
        return UINT64_MAX;
    return blocks * blockBytes;
}

uint64_t BudgetCeiling(uint64_t estimate, uint64_t blockBytes, bool mask, uint64_t minimalNeededRAM)
{
    const uint64_t parts[] = {estimate, estimate, ParentReservation(blockBytes, mask), minimalNeededRAM};
    uint64_t sum = 0;
    for (const uint64_t part : parts)
    {
        if (part > UINT64_MAX - sum)
            return UINT64_MAX;
        sum += part;
    }
    return sum;
}

int64_t TotalWork(int frames, int blockCountPerFrame)
{
    return int64_t(frames) * (2 * int64_t(blockCountPerFrame) - blockCountPerFrame / 8);
}

uint64_t FinestReservation(uint64_t n, bool mask)
{
    return mask ? 2 * n : 2 * (n + n / 255) + 32;
}

uint64_t ParentReservation(uint64_t n, bool mask)
{
    return mask ? 17 * n : 17 * (n + n / 255 + 16);
}

uint64_t NewParentsOfLayer(int layer, int levels)
{
    uint64_t count = 0;
    for (int level = 0; level < levels; ++level)
        if (layer % (1 << (levels - level)) == 0)
            count += uint64_t(1) << (2 * level);
    return count;
}

uint64_t PendingParentBound(int levels, bool planeWise)
{
    if (levels <= 0)
        return 0;
    if (planeWise)
        return ((uint64_t(1) << (2 * levels)) - 1) / 3;
    return ((uint64_t(1) << (3 * levels)) - 1) / 7;
}

glm::ivec3 ChildrenPadding(int parent, glm::ivec3 blockSize, glm::ivec3 imageSize, int levels)
{
    // Level and block-grid coordinates of the parent.
    int level = 0;
    int64_t first = 0;
    while (level < levels && parent >= first + (int64_t(1) << (3 * level)))
    {
        first += int64_t(1) << (3 * level);
        ++level;
    }
    const int64_t index = parent - first;
    glm::ivec3 padding(0);
    for (int axis = 0; axis < 3; ++axis)
    {
        int64_t coordinate = 0;
        for (int bit = 0; bit < level; ++bit)
            coordinate |= ((index >> (3 * bit + axis)) & 1) << bit;
        // The child with the largest padding is the upper one, and so on down to the finest level; finest
        // padding grows with the position, and each level above halves the largest of its children.
        const int below = levels - level - 1;
        const int64_t finest = ((2 * coordinate + 2) << below) - 1;
        int64_t value = std::max<int64_t>(0, int64_t(blockSize[axis]) * (finest + 1) - imageSize[axis]);
        for (int step = 0; step < below; ++step)
            value /= 2;
        padding[axis] = int(value);
    }
    return padding;
}

int FinestPath(glm::ivec3 blockCoordinates, int levels)
{
    int path = 0;
    for (int bit = 0; bit < levels; ++bit)
        for (int axis = 0; axis < 3; ++axis)
            path |= ((blockCoordinates[axis] >> bit) & 1) << (3 * bit + axis);
    return int(((int64_t(1) << (3 * levels)) - 1) / 7) + path;
}
}  // namespace ConversionDetail

// [SECTION] implementation state

// The workers start with a run (Run, AddTimepoint, AddImageFragment), after the heap is kept within an
// address-space limit; a driver that only answers questions makes no threads.
ConversionDriver::Impl::Impl() : m_pool(std::make_unique<TaskManager>(0))
{
}

ConversionDriver::Impl::~Impl()
{
    // The last reference may go on the conversion thread itself (its run has returned by then); a thread
    // cannot join itself, and it ends right after this.
    if (m_thread && m_thread->joinable())
    {
        if (m_thread->get_id() == std::this_thread::get_id())
            m_thread->detach();
        else
            m_thread->join();
    }
}

void ConversionDriver::Impl::ResetRunState()
{
    m_percent.exchange(0.0f);
    m_doneWork = 0;
    m_readBytes = 0;
    {
        std::lock_guard lock(m_rateMutex);
        m_firstFraction = -1.0;
    }
    {
        std::lock_guard lock(m_errorMutex);
        m_failed = false;
        m_error.clear();
    }
    for (std::atomic<uint64_t>& count : m_nonFinite)
        count = 0;
    std::lock_guard lock(m_paddingMutex);
    m_padding.clear();
}

void ConversionDriver::Impl::Fail(const std::string& message)
{
    Print(2, "Conversion failed: %s", message.c_str());
    std::lock_guard lock(m_errorMutex);
    if (!m_failed.load())
    {
        m_error = message;
        m_failed = true;
    }
}

void ConversionDriver::Impl::AddWork(int units)
{
    const int done = m_doneWork.fetch_add(units) + units;
    m_percent.exchange(float(done * 98.0 / std::max(m_totalWork, 1)));
    NoteProgress();
}

void ConversionDriver::Impl::AddRead(uint64_t bytes)
{
    m_readBytes.fetch_add(bytes);
    NoteProgress();
}

double ConversionDriver::Impl::DoneFraction() const
{
    const double block = double(std::max<uint64_t>(m_blockBytes, 1));
    const double total = double(std::max(m_totalWork, 1)) + double(m_totalReadBytes) / block;
    const double done = double(m_doneWork.load()) + double(std::min(m_readBytes.load(), m_totalReadBytes)) / block;
    return std::clamp(done / total, 0.0, 1.0);
}

void ConversionDriver::Impl::NoteProgress()
{
    std::lock_guard lock(m_rateMutex);
    if (m_firstFraction < 0.0)
    {
        m_firstFraction = DoneFraction();
        m_firstFractionUs = GetTimeUs();
    }
}

float ConversionDriver::Impl::RemainingSeconds() const
{
    constexpr float k_unknown = 1e9f;
    if (m_percent.load() >= 100.0f)
        return 0.0f;
    const double fraction = DoneFraction();
    const uint64_t now = GetTimeUs();
    double first = 0.0;
    uint64_t since = 0;
    {
        std::lock_guard lock(m_rateMutex);
        if (m_firstFraction < 0.0)
            return k_unknown;
        first = m_firstFraction;
        since = m_firstFractionUs;
    }
    // The rate since the first progress, which leaves out the time the run took to start. Until there is
    // progress beyond the first, no rate is known: the time from the start to the first read says nothing
    // of the reads to come.
    const double seconds = now > since ? double(now - since) * 1e-6 : 0.0;
    if (fraction > first && seconds > 0.0)
        return float((1.0 - fraction) * seconds / (fraction - first));
    return k_unknown;
}

void ConversionDriver::Impl::StorePadding(int path, glm::ivec3 padding)
{
    std::lock_guard lock(m_paddingMutex);
    m_padding[path] = padding;
}

glm::ivec3 ConversionDriver::Impl::TakeChildPadding(int path)
{
    std::lock_guard lock(m_paddingMutex);
    return m_padding.try_emplace(path, glm::ivec3(0)).first->second;
}

uint64_t ConversionDriver::Impl::FreeRAM() const
{
    return m_freeRAMSource ? m_freeRAMSource() : GetMemoryStatus().availPhys;
}

void ConversionDriver::Impl::Queue(std::function<void()> work)
{
    std::shared_ptr<Impl> self = shared_from_this();
    m_pool->AddTask(new TaskManager::Task(
        [self, work = std::move(work)](std::function<void()>&) mutable
        {
            // Taken out of the task so that, should this be the last reference, the implementation (and its
            // pool) goes while the task runs, which the pool allows, not when the worker destroys the task.
            std::shared_ptr<Impl> impl = std::move(self);
            std::function<void()> body = std::move(work);
            WorkingForScope scope(impl.get());
            if (impl->Failed())
                return;
            try
            {
                body();
            }
            catch (const std::exception& exception)
            {
                impl->Fail(std::string("a conversion task failed: ") + exception.what());
            }
            catch (...)
            {
                impl->Fail("a conversion task failed with an unknown exception");
            }
        }));
}

void ConversionDriver::Impl::JoinUnlessOwnThread()
{
    std::lock_guard lock(m_threadMutex);
    if (!m_thread || !m_thread->joinable())
        return;
    if (m_thread->get_id() == std::this_thread::get_id() || t_workingFor == this)
        return;
    m_thread->join();
}

// [SECTION] tasks

namespace
{
// The finest-level block of `path`, whose box starts at `origin`.
void ConvertFinestBlock(ConversionDriver::Impl& d, DataProvider& input, ProjectIO::Project& output,
                        glm::ivec3 blockSize, glm::ivec3 origin, int timePoint, int path)
{
    MemoryReservation reservation =
        output.GetReserver().MakeAReservation(ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask));
    Raster block = ReadFinestBlock(input, origin, blockSize, d.m_imageSize, timePoint, d.m_rasterType);
    if (!block.Valid() || block.GetSize() != blockSize || block.GetDataType() != d.m_rasterType)
        return d.Fail(Format("the source gave no block at (%d, %d, %d) of time point %d", origin.x, origin.y,
                             origin.z, timePoint));
    block.AssignMemoryReservation(reservation);
    const glm::ivec3 inside = glm::clamp(d.m_imageSize - origin, glm::ivec3(0), blockSize);
    d.AddRead(uint64_t(inside.x) * uint64_t(inside.y) * uint64_t(inside.z) * uint64_t(block.GetBytesPerVoxel()));
    if (glm::any(glm::lessThan(d.m_imageSize - origin, blockSize)))
        d.StorePadding(path, glm::max(glm::ivec3(0), blockSize + origin - d.m_imageSize));
    ConversionDetail::CountNonFinite(d, block);
    const bool publish = output.GetStatus() != ProjectIO::PS_CONVERTING;
    ConversionDetail::HandOver(d, output, block, timePoint, path, reservation, publish, 1);
}

}  // namespace

void ConversionDetail::CountNonFinite(ConversionDriver::Impl& d, const Raster& block)
{
    int channels = 0;
    bool half = false;
    switch (block.GetDataType())
    {
    case Raster::RF: channels = 1; break;
    case Raster::RGF: channels = 2; break;
    case Raster::RGBF: channels = 3; break;
    case Raster::RGBAF: channels = 4; break;
    case Raster::RHF: channels = 1, half = true; break;
    case Raster::RGHF: channels = 2, half = true; break;
    case Raster::RGBHF: channels = 3, half = true; break;
    case Raster::RGBAHF: channels = 4, half = true; break;
    default: return;
    }
    std::array<uint64_t, 4> counts{};
    const glm::ivec3 size = block.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = block.GetScanLinePtr(y, z);
            for (size_t i = 0; i < size_t(size.x) * size_t(channels); ++i)
            {
                bool finite = true;
                if (half)
                {
                    uint16_t bits;
                    std::memcpy(&bits, row + 2 * i, 2);
                    // All exponent bits set: an infinity or a NaN.
                    finite = (bits & 0x7c00u) != 0x7c00u;
                }
                else
                {
                    float value;
                    std::memcpy(&value, row + 4 * i, 4);
                    finite = std::isfinite(value);
                }
                if (!finite)
                    ++counts[i % size_t(channels)];
            }
        }
    for (int c = 0; c < channels; ++c)
        if (counts[size_t(c)] != 0)
            d.m_nonFinite[size_t(c)] += counts[size_t(c)];
}

// [SECTION] parents built in memory

namespace
{
// The bytes of one assembly. They come from the run's up-front share, which holds every assembly that can
// wait for children at once, provided that the parents already handed over have been written (the plane-wise
// run waits for that before each layer that starts new assemblies: see MakeRoomForNewParents). Should the
// share still be short, the assembly waits for the budget instead of running on bytes nobody counted.
MemoryReservation TakeAssemblyReservation(ConversionDriver::Impl& d, ProjectIO::Project& output)
{
    const uint64_t bytes = ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask);
    {
        std::lock_guard lock(d.m_pendingMutex);
        if (d.m_parentsReservation.GetSize() >= bytes)
            return d.m_parentsReservation.MakeAReservation(bytes);
    }
    ++d.m_assembliesFromBudget;
    return output.GetReserver().MakeAReservation(bytes);
}

// The assembly of `parent`, made by the first child that reaches it.
std::shared_ptr<ConversionDriver::Impl::PendingParent> AssemblyOf(ConversionDriver::Impl& d, ProjectIO::Project& output,
                                                                  int parent)
{
    std::shared_ptr<ConversionDriver::Impl::PendingParent> entry;
    {
        std::lock_guard lock(d.m_pendingMutex);
        std::shared_ptr<ConversionDriver::Impl::PendingParent>& slot = d.m_pendingParents[parent];
        if (!slot)
            slot = std::make_shared<ConversionDriver::Impl::PendingParent>();
        entry = slot;
    }
    // Allocated outside the lock; the eight octants together write every voxel.
    std::call_once(entry->made,
                   [&]
                   {
                       entry->reservation = TakeAssemblyReservation(d, output);
                       entry->assembly = Raster::ConstructUnset(d.m_rasterType, d.m_blockSize);
                       entry->assembly.AssignMemoryReservation(entry->reservation);
                       if (d.m_streamParents)
                       {
                           entry->stream = std::make_unique<ProjectIO::BodyStream>(
                               d.m_blockBytes, ProjectIO::ElementSizeOfRasterType(d.m_rasterType));
                           entry->planeParts.reset(new std::atomic<int>[size_t(d.m_blockSize.z)]());
                       }
                   });
    return entry;
}

void ReduceIntoParent(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& block, int timePoint,
                      int path, bool publish);

// Counts child `path` in; the child that completes its parent's assembly hands the parent over.
void ArriveAtParent(ConversionDriver::Impl& d, ProjectIO::Project& output, int timePoint, int path, bool publish)
{
    const int parent = (path - 1) / 8;
    std::shared_ptr<ConversionDriver::Impl::PendingParent> entry = AssemblyOf(d, output, parent);
    if (entry->arrived.fetch_add(1, std::memory_order_acq_rel) + 1 < 8)
        return;

    {
        std::lock_guard lock(d.m_pendingMutex);
        d.m_pendingParents.erase(parent);
    }
    glm::ivec3 largest(0);
    for (int i = 0; i < 8; ++i)
        largest = glm::max(largest, d.TakeChildPadding(8 * parent + 1 + i));
    d.StorePadding(parent, largest / 2);
    Raster assembled = std::move(entry->assembly);
    MemoryReservation reservation = entry->reservation;
    std::unique_ptr<ProjectIO::BodyStream> stream = std::move(entry->stream);
    entry.reset();
    if (!stream)
        return ConversionDetail::HandOver(d, output, assembled, timePoint, parent, reservation, publish, 8);
    // Every plane of the parent has been encoded as it became final; the record goes to the project, and the
    // assembly on into the grandparent's.
    auto record = std::make_shared<ProjectIO::RecordBuffer>();
    if (!stream->Finish(*record))
        return d.Fail(Format("block %d of time point %d could not be encoded", parent, timePoint));
    stream.reset();
    if (!output.AddEncodedBlock(std::move(record), timePoint, parent, reservation))
        return d.Fail(Format("the project refused block %d of time point %d", parent, timePoint));
    d.AddWork(8);
    if (parent > 0)
        ReduceIntoParent(d, output, assembled, timePoint, parent, publish);
}

// Reduces `block` (child `path`) into its parent's assembly; the child that completes the assembly hands the
// parent over.
void ReduceIntoParent(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& block, int timePoint,
                      int path, bool publish)
{
    if (!ConversionDetail::ReducePartIntoParent(d, output, block, path, 0))
        return d.Fail(Format("block %d of time point %d could not be reduced into its parent", path, timePoint));
    ArriveAtParent(d, output, timePoint, path, publish);
}
}  // namespace

bool ConversionDetail::ReducePartIntoParent(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& part,
                                            int path, int firstPlane)
{
    const int parent = (path - 1) / 8;
    const int child = (path - 1) % 8;
    const glm::ivec3 blockSize = d.m_blockSize;
    std::shared_ptr<ConversionDriver::Impl::PendingParent> entry = AssemblyOf(d, output, parent);
    // As the parent task reduces the double-size assembly of the children: the edge that keeps padding out
    // counts from the parent's far end (see BuildParent). A part of 2n planes from plane 2k of the child
    // gives planes k .. k + n - 1 of its octant, reading its odd planes where the whole child would.
    const glm::ivec3 padding = ChildrenPadding(parent, blockSize, d.m_imageSize, d.m_levels);
    const glm::ivec3 upper = Raster::GetMask(child);
    glm::ivec3 edge = upper * padding + (1 - upper) * glm::max(glm::ivec3(0), padding - blockSize / 2);
    const int first = firstPlane / 2;
    const int planes = part.GetSize().z / 2;
    edge.z = planes - std::clamp(blockSize.z / 2 - edge.z - first, 0, planes);
    const glm::ivec3 at = upper * (blockSize / 2) + glm::ivec3(0, 0, first);
    if (!part.DownSample2XInto(entry->assembly, at, edge, d.m_mask))
        return false;
    if (!entry->stream)
        return true;
    // A plane of the parent is final once the four children of its half have given their parts to it.
    const uint64_t planeBytes = entry->assembly.GetBytesPerVoxel() * uint64_t(blockSize.x) * uint64_t(blockSize.y);
    for (int z = at.z; z < at.z + planes; ++z)
        if (entry->planeParts[size_t(z)].fetch_add(1, std::memory_order_acq_rel) + 1 == 4 &&
            !entry->stream->Put(uint64_t(z) * planeBytes, entry->assembly.GetScanLinePtr(0, z), planeBytes))
            return false;
    return true;
}

void ConversionDetail::HandOverEncoded(ConversionDriver::Impl& d, ProjectIO::Project& output,
                                       std::shared_ptr<ProjectIO::RecordBuffer> record, int timePoint, int path,
                                       MemoryReservation reservation)
{
    if (!output.AddEncodedBlock(std::move(record), timePoint, path, std::move(reservation)))
        return d.Fail(Format("the project refused block %d of time point %d", path, timePoint));
    EncodedBlockStored(d, output, timePoint, path);
}

void ConversionDetail::EncodedBlockStored(ConversionDriver::Impl& d, ProjectIO::Project& output, int timePoint,
                                          int path)
{
    d.AddWork(1);
    if (d.m_parentsInMemory && path > 0)
        ArriveAtParent(d, output, timePoint, path, false);
}

void ConversionDetail::HandOver(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& block,
                                int timePoint, int path, MemoryReservation reservation, bool publish, int workUnits)
{
    if (!output.AddBlock(block, timePoint, path, reservation, publish))
        return d.Fail(Format("the project refused block %d of time point %d", path, timePoint));
    d.AddWork(workUnits);
    if (d.m_parentsInMemory && path > 0)
        ReduceIntoParent(d, output, block, timePoint, path, publish);
}

// [SECTION] the parent task

// The parent of path `path`: each of its eight children, read back from the project, is reduced 2x2x2 into
// its octant of the parent. The 2x2x2 groups never straddle two children (block edges are even), so this gives
// the voxels of reducing the double-size assembly of the children, without building that assembly. The edge
// that keeps padding out of the reduction counts from the parent's far end: an octant in the upper half of an
// axis keeps all of it, one in the lower half what of it reaches past the half.
void ConversionDetail::BuildParent(ConversionDriver::Impl& d, ProjectIO::Project& output, int path, int timePoint,
                                   bool mask, bool publish)
{
    const uint64_t n = d.m_blockBytes;
    ++d.m_parentsReadBack;
    MemoryReservation reservation =
        output.GetReserver().MakeAReservation(ConversionDetail::ParentReservation(n, mask));
    MemoryReservation childrenPart = reservation.MakeAReservation(8 * n);
    for (int i = 0; i < 8; ++i)
    {
        const int leaf = 8 * path + 1 + i;
        TSASSERT_TEXT("leaf < m_impl->m_blockCountPerFrame", leaf < d.m_blockCountPerFrame, "Leaf %d out of bounds",
                      leaf);
        if (leaf >= d.m_blockCountPerFrame)
        {
            Print(2, "Out of bounds while downsampling. path: %d", path);
            return d.Fail(Format("child %d of block %d lies outside the tree", leaf, path));
        }
    }
    glm::ivec3 padding(0);
    for (int i = 0; i < 8; ++i)
        padding = glm::max(padding, d.TakeChildPadding(8 * path + 1 + i));
    d.StorePadding(path, padding / 2);

    const glm::ivec3 blockSize = d.m_blockSize;
    const Raster::DataType type = d.m_rasterType;
    auto reduceChild = [&output, timePoint, padding, mask, blockSize, type](int leaf, int child,
                                                                           MemoryReservation part)
    {
        const Raster block = output.GetBlockSynchronous(timePoint, leaf, part, false);
        TSASSERT(block.Valid(), "Block %d is not ready. Out of order processing", leaf);
        if (!block.Valid() || block.GetSize() != blockSize || block.GetDataType() != type)
            return Raster();
        const glm::ivec3 upper = Raster::GetMask(child);
        const glm::ivec3 edge = upper * padding + (1 - upper) * glm::max(glm::ivec3(0), padding - blockSize / 2);
        return block.DownSample2X(edge, mask);
    };

    // The root is built while every other worker is idle, so it reads and reduces four children at once;
    // four read parts of 2n + 8 fit beside the children's part in the parent's reservation. Parts are carved
    // here, on the task's thread, which owns the reservation.
    Raster octants[8];
    const int together = path == 0 ? 4 : 1;
    for (int first = 0; first < 8; first += together)
    {
        std::vector<std::future<Raster>> reads;
        for (int i = first + 1; i < first + together; ++i)
            reads.push_back(std::async(std::launch::async, reduceChild, 8 * path + 1 + i, i,
                                       reservation.MakeAReservation(2 * n + 8)));
        octants[first] = reduceChild(8 * path + 1 + first, first, reservation.MakeAReservation(2 * n + 8));
        for (int i = first + 1; i < first + together; ++i)
            octants[i] = reads[size_t(i - first - 1)].get();
        for (int i = first; i < first + together; ++i)
        {
            if (!octants[i].Valid())
                return d.Fail(Format("block %d of time point %d could not be read back from the project",
                                     8 * path + 1 + i, timePoint));
            octants[i].AssignMemoryReservation(childrenPart);
        }
    }

    Raster parent = Raster::ConstructEmpty(type, blockSize);
    parent.AssignMemoryReservation(reservation);
    for (int i = 0; i < 8; ++i)
    {
        parent.Place(octants[i], Raster::GetMask(i) * (blockSize / 2));
        octants[i] = Raster();
    }
    if (!parent.Valid())
    {
        TSASSERT(false, "Attempting to create block at path %d, but result was invalid!", path);
        return d.Fail(Format("block %d of time point %d could not be built from its children", path, timePoint));
    }
    if (!output.AddBlock(parent, timePoint, path, reservation, publish))
        return d.Fail(Format("the project refused block %d of time point %d", path, timePoint));
    d.AddWork(8);
}

// [SECTION] handles

ConversionDriver::ConversionDriver(bool mask)
{
    auto owner = std::make_shared<Owner>();
    owner->impl = std::make_shared<Impl>();
    owner->impl->m_mask = mask;
    Impl* impl = owner->impl.get();
    m_impl = std::shared_ptr<Impl>(std::move(owner), impl);
}

ConversionDriver::ConversionDriver(const ConversionDriver& other, bool mask) : m_impl(other.m_impl)
{
    m_impl->m_mask = mask;
}

ConversionDriver::ConversionDriver(std::shared_ptr<Impl> impl) : m_impl(std::move(impl))
{
}

ConversionDriver& ConversionDriver::operator=(const ConversionDriver& other) = default;

ConversionDriver::~ConversionDriver() = default;

void ConversionDriver::SetInput(DataProvider input)
{
    m_impl->m_input = std::move(input);
}

void ConversionDriver::SetOutput(ProjectIO::Project output)
{
    m_impl->m_output = std::move(output);
}

// [SECTION] memory and progress queries

void ConversionDriver::SetRAMLimit(uint64_t bytes)
{
    // Through the project, which marks the limit as chosen: a bare reserver limit would be replaced by the
    // store's own estimate at the next reservation.
    if (m_impl->m_input.Valid())
        m_impl->m_output.SetCacheSize(bytes);
}

uint64_t ConversionDriver::GetRAMLimit()
{
    return m_impl->m_input.Valid() ? m_impl->m_output.GetCacheSize() : 0;
}

uint64_t ConversionDriver::GetFreeRAM()
{
    return m_impl->FreeRAM();
}

uint64_t ConversionDriver::GetMaxBlockSize()
{
    return m_impl->m_maxBlockVoxels;
}

uint64_t ConversionDriver::GetMinimalNeededRAM()
{
    DataProvider& input = m_impl->m_input;
    if (!input.Valid())
        return 0;
    return ConversionDetail::MinimalNeededRAM(input.GetSize(), input.GetBytesPerVoxel(), m_impl->m_maxBlockVoxels,
                                              ConversionDetail::ConfiguredMaxBlockSide());
}

uint64_t ConversionDriver::GetEstimatedProjectSize()
{
    DataProvider& input = m_impl->m_input;
    if (!input.Valid())
        return 0;
    const ConversionDetail::Geometry geometry = ConversionDetail::ComputeGeometry(
        input.GetSize(), m_impl->m_maxBlockVoxels, ConversionDetail::ConfiguredMaxBlockSide());
    if (!geometry.valid)
        return 0;
    const uint64_t blockBytes = uint64_t(geometry.blockSize.x) * uint64_t(geometry.blockSize.y) *
                                uint64_t(geometry.blockSize.z) * input.GetBytesPerVoxel();
    return ConversionDetail::EstimatedProjectBytes(input.GetFrameCount(), geometry.blockCountPerFrame, blockBytes);
}

std::string ConversionDriver::CheckDiskSpace(const std::string& folder)
{
    const uint64_t estimate = GetEstimatedProjectSize();
    const Platform::DiskSpace space = Platform::GetDiskSpace(folder);
    std::optional<uint64_t> freeDisk;
    if (m_impl->m_freeDiskSource)
        freeDisk = m_impl->m_freeDiskSource();
    else if (space.known)
        freeDisk = space.freeBytes;
    if (!freeDisk || estimate <= *freeDisk)
        return std::string();
    return Format("the project would take an estimated %s (%llu bytes), but %s has only %s (%llu bytes) free",
                  Platform::FormatBytes(estimate).c_str(), static_cast<unsigned long long>(estimate),
                  Platform::DescribeDisk(space, folder).c_str(), Platform::FormatBytes(*freeDisk).c_str(),
                  static_cast<unsigned long long>(*freeDisk));
}

float ConversionDriver::GetPercentage()
{
    return m_impl->m_percent.load();
}

float ConversionDriver::GetElapsedTime()
{
    return float(double(int64_t(GetTimeMs()) - m_impl->m_startTime.load()) * 0.001);
}

float ConversionDriver::GetRemainingTime()
{
    return m_impl->RemainingSeconds();
}

std::string ConversionDriver::GetError() const
{
    std::lock_guard lock(m_impl->m_errorMutex);
    return m_impl->m_error;
}

// [SECTION] the run

void ConversionDriver::StartAsynchronous()
{
    Impl& impl = *m_impl;
    std::lock_guard lock(impl.m_threadMutex);
    const int64_t now = int64_t(GetTimeMs());
    if (impl.m_thread && impl.m_thread->joinable())
    {
        // A start from the conversion thread itself is refused as std::thread refuses joining itself, but before
        // the join: the thread sanitizer's join ends the process on it instead of returning the error.
        if (impl.m_thread->get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "the conversion cannot start again from its own thread");
        impl.m_thread->join();
    }
    impl.m_startTime = now;
    impl.m_startTimeSet = true;
    // Pollers must not take the previous run's 100 percent or error for this run's before its thread starts.
    impl.ResetRunState();
    std::shared_ptr<Impl> self = impl.shared_from_this();
    impl.m_thread = std::make_shared<std::thread>(
        [self]() mutable
        {
            // The run holds the implementation but not the handles' owner, so dropping the last handle on
            // this thread never waits for this thread.
            ConversionDriver run(std::move(self));
            WorkingForScope scope(run.m_impl.get());
            try
            {
                run.Start();
            }
            catch (const std::exception& exception)
            {
                run.m_impl->Fail(std::string("the conversion thread failed: ") + exception.what());
                run.m_impl->m_percent.exchange(100.0f);
            }
            catch (...)
            {
                run.m_impl->Fail("the conversion thread failed with an unknown exception");
                run.m_impl->m_percent.exchange(100.0f);
            }
        });
}

void ConversionDriver::Start()
{
    try
    {
        Run();
    }
    catch (const std::exception& exception)
    {
        m_impl->Fail(std::string("the conversion stopped: ") + exception.what());
    }
    catch (...)
    {
        m_impl->Fail("the conversion stopped on an unknown exception");
    }
    if (m_impl->Failed())
    {
        // Tasks still queued skip their work once the run has failed.
        m_impl->m_pool->WaitAll();
        m_impl->m_percent.exchange(100.0f);
    }
}

namespace
{
// One warning for the whole run: the values stay as the source has them, and the volume shows them as empty.
void ReportNonFinite(ConversionDriver::Impl& d)
{
    std::string counts;
    for (size_t c = 0; c < d.m_nonFinite.size(); ++c)
        if (const uint64_t n = d.m_nonFinite[c].load(); n != 0)
            counts += ConversionDetail::Format("%s%llu in channel %d", counts.empty() ? "" : ", ",
                                               static_cast<unsigned long long>(n), int(c) + 1);
    if (!counts.empty())
        Print(1, "The source holds voxels that are not numbers (NaN) or infinite: %s; they are stored as they are, "
                 "count as 0 in the reduced levels and are shown as empty",
              counts.c_str());
}
} // namespace

void ConversionDriver::Run()
{
    Impl& d = *m_impl;
    if (!d.m_startTimeSet.exchange(false))
        d.m_startTime = int64_t(GetTimeMs());
    d.ResetRunState();

    // Everything the project must not be initialised with is refused here, before Init.
    auto refuse = [&d](const std::string& message)
    {
        d.Fail(message);
        d.m_percent.exchange(100.0f);
    };
    DataProvider input = d.m_input;
    ProjectIO::Project output = d.m_output;
    if (!input.Valid())
        return refuse("no input is set");
    if (!output.GetImpl() || output.GetStatus() == ProjectIO::PS_INVALID)
        return refuse("no valid output project is set");
    const glm::ivec3 imageSize = input.GetSize();
    const int frames = input.GetFrameCount();
    if (glm::any(glm::lessThanEqual(imageSize, glm::ivec3(0))) || frames <= 0)
        return refuse(Format("the source is empty (%d x %d x %d voxels, %d time points)", imageSize.x, imageSize.y,
                             imageSize.z, frames));
    const ProjectIO::DataType dataType = input.GetDataType();
    const ProjectIO::Channels channels = input.GetChannelsCount();
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(dataType, channels);
    if (int(rasterType) < 0)
        return refuse(Format("the source's voxel type (data type %d, %d channels) cannot be stored", int(dataType),
                             int(channels)));
    const ConversionDetail::Geometry geometry = ConversionDetail::ComputeGeometry(imageSize, d.m_maxBlockVoxels, ConversionDetail::ConfiguredMaxBlockSide());
    const int64_t totalWork = ConversionDetail::TotalWork(frames, geometry.blockCountPerFrame);
    if (!geometry.valid || totalWork > INT_MAX)
        return refuse(Format("the source is too large to convert (%d x %d x %d voxels, %d time points)", imageSize.x,
                             imageSize.y, imageSize.z, frames));

    const uint64_t blockBytes = uint64_t(geometry.blockSize.x) * uint64_t(geometry.blockSize.y) *
                                uint64_t(geometry.blockSize.z) * input.GetBytesPerVoxel();
    const uint64_t estimate = GetEstimatedProjectSize();
    if (const std::string room = CheckDiskSpace(output.GetPathToTsjFile().parent_path().string()); !room.empty())
        return refuse(room);

    // Under an address-space limit the budget follows the address space left, which the heaps of the workers
    // started here would otherwise take in reservations and freed blocks the budget never sees.
    Platform::KeepHeapWithinAddressSpaceLimit();
    d.m_pool->Start(HardwareThreads());
    output.SetMinCacheSize(GetMinimalNeededRAM());
    // A run never holds more than every block twice (raw and compressed), one parent being built from its
    // children, and its minimum: the budget need not exceed that, however much memory is free.
    const uint64_t ceiling = ConversionDetail::BudgetCeiling(estimate, blockBytes, d.m_mask, GetMinimalNeededRAM());
    if (ceiling < output.GetMaxCacheSize())
        output.GetImpl()->SetMaxCacheSize(ceiling);
    d.m_imageSize = imageSize;
    if (!d.m_mask)
        output.SetUnpaddedImageDimensions(imageSize);
    d.m_blockSize = geometry.blockSize;
    d.m_levels = geometry.levels;
    d.m_paddedExtent = geometry.paddedExtent;
    d.m_blockCountPerFrame = geometry.blockCountPerFrame;
    d.m_totalWork = int(totalWork);
    d.m_totalReadBytes = uint64_t(frames) * uint64_t(imageSize.x) * uint64_t(imageSize.y) * uint64_t(imageSize.z) *
                         input.GetBytesPerVoxel();
    d.m_rasterType = rasterType;
    d.m_blockBytes = blockBytes;

    const uint64_t failedWrites = output.GetFailedWriteCount();
    output.Init(dataType, channels, d.m_blockSize, frames, d.m_levels);
    if (output.GetStatus() != ProjectIO::PS_CONVERTING)
        return refuse("the project could not be prepared for the conversion");
    // Buffers freed by one block are reused by the next, within the project's budget.
    std::optional<RasterBufferPool::BudgetScope> bufferBudget(std::in_place, output.GetReserver());

    const int blockCount = d.m_blockCountPerFrame;
    for (int f = 0; f < frames && !d.Failed(); ++f)
    {
        const bool arbitrary = input.HasSupportOfArbitraryReads();
        PrepareParentsInMemory(!arbitrary);
        if (arbitrary)
            Process(0, 0, glm::ivec3(0), f);
        else
        {
            ProcessImagePlaneWise(f);
            // The planes of the last time point are read: the pool's idle buffers go back to the
            // system while the blocks handed over are still being written, not after the last of them (a
            // buffer asked for later is mapped anew).
            if (f + 1 == frames)
                d.Queue([] { RasterBufferPool::Trim(); });
        }
        d.m_pool->WaitAll();
        if (d.m_parentsInMemory)
        {
            // Every parent of the time point was built as its last child came in.
            const bool complete = d.m_pendingParents.empty();
            EndParentsInMemory();
            if (!complete && !d.Failed())
                d.Fail(Format("parents of time point %d were left incomplete", f));
            continue;
        }
        output.Wait();
        output.Wait();

        int barrier = 0;
        bool first = true;
        for (int j = (blockCount - 1) / 8 - 1; j >= 0; --j)
        {
            if (first)
            {
                barrier = j / 8 - 1;
                first = false;
            }
            if (j == barrier || j == 0)
            {
                d.m_pool->WaitAll();
                output.Wait();
                Print(0, "Passing level barrier with path of %d.", j);
                barrier = barrier / 8 - 1;
            }
            d.Queue([&d, output, f, j]() mutable { ConversionDetail::BuildParent(d, output, j, f, d.m_mask, false); });
        }
    }

    d.m_pool->WaitAll();
    EndParentsInMemory();
    ConversionDetail::FailOnLostWrites(d, output, failedWrites);
    if (d.Failed())
    {
        // Whatever was queued is written, but the project stays a conversion in progress, which reopens as
        // interrupted.
        output.Wait();
    }
    else
    {
        ReportNonFinite(d);
        // Every block is written: the pool's buffers go back to the system (for a large volume that takes as
        // long as the finalisation's sync waits for the disk) on a worker while the project is finalised.
        d.Queue([&bufferBudget] { bufferBudget.reset(); });
        output.FinilizeConversion();
        d.m_pool->WaitAll();
        const ProjectIO::ProjectStatus status = output.GetStatus();
        if (status == ProjectIO::PS_CONVERTING || status == ProjectIO::PS_INVALID ||
            status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED)
            d.Fail("the project could not be finalised");
    }
    d.m_percent.exchange(100.0f);
}

void ConversionDriver::PrepareParentsInMemory(bool planeWise)
{
    Impl& d = *m_impl;
    EndParentsInMemory();
    if (d.m_levels == 0 || !d.m_allowParentsInMemory)
        return;
    // The assemblies that can be waiting at once are reserved up front, beside what the run needs anyway
    // (and, read plane by plane, the slab); a budget that cannot hold them keeps the read-back parents.
    const uint64_t parents = ConversionDetail::PendingParentBound(d.m_levels, planeWise);
    const uint64_t bytes = parents * ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask);
    uint64_t slab = 0;
    if (planeWise)
    {
        const uint64_t bytesPerVoxel = d.m_input.GetBytesPerVoxel();
        const PlaneWiseConversion::SlabPlan plan = PlaneWiseConversion::PlanSlabs(
            bytesPerVoxel, d.m_paddedExtent, d.m_blockSize.z, d.m_levels,
            PlaneWiseConversion::MemoryLimit(d.FreeRAM(), GetMinimalNeededRAM()));
        slab = uint64_t(d.m_paddedExtent.x) * uint64_t(d.m_blockSize.z) * uint64_t(plan.height) * bytesPerVoxel;
    }
    const MemoryReserver reserver = d.m_output.GetReserver();
    const uint64_t limit = reserver.GetLimit();
    const uint64_t used = reserver.GetUsed();
    const uint64_t needed = bytes + slab + GetMinimalNeededRAM();
    if (used > limit || limit - used < needed)
    {
        Print(0, "Parents are read back from the project: the budget of %llu bytes cannot hold %llu bytes of "
                 "parent assemblies beside the conversion",
              static_cast<unsigned long long>(limit), static_cast<unsigned long long>(bytes));
        return;
    }
    d.m_parentsReservation = reserver.MakeAReservation(bytes);
    d.m_streamParents = d.m_streamBlocks && d.m_output.GetStatus() == ProjectIO::PS_CONVERTING &&
                        d.m_output.TakesEncodedBlocks();
    d.m_parentsInMemory = true;
    // The assemblies stay reserved until the time point ends, and its blocks cannot be had without room
    // beside them: the budget, which follows the free memory, must not shrink below both.
    d.m_parentsFloor = bytes;
    d.m_output.SetMinCacheSize(GetMinimalNeededRAM() + bytes);
}

void ConversionDriver::MakeRoomForNewParents(int layer)
{
    Impl& d = *m_impl;
    if (!d.m_parentsInMemory)
        return;
    // Parents already handed over hold their part of the share until the project has written them; the
    // assemblies still waiting for children, and the new ones, fit beside them only once they have gone.
    const uint64_t needed = ConversionDetail::NewParentsOfLayer(layer, d.m_levels) *
                            ConversionDetail::FinestReservation(d.m_blockBytes, d.m_mask);
    if (needed == 0 || d.m_parentsReservation.GetSize() >= needed)
        return;
    d.m_output.Wait();
}

void ConversionDriver::EndParentsInMemory()
{
    Impl& d = *m_impl;
    bool wasInMemory = false;
    {
        std::lock_guard lock(d.m_pendingMutex);
        wasInMemory = d.m_parentsInMemory.exchange(false);
        d.m_streamParents = false;
        d.m_pendingParents.clear();
        d.m_parentsReservation = MemoryReservation();
        d.m_parentsFloor = 0;
    }
    if (wasInMemory)
        d.m_output.SetMinCacheSize(GetMinimalNeededRAM());
}

void ConversionDriver::Process(int path, int depth, glm::ivec3 offset, int timePoint)
{
    Impl& d = *m_impl;
    if (8 * int64_t(path) + 1 < d.m_blockCountPerFrame)
    {
        const glm::ivec3 step = d.m_paddedExtent / (1 << (depth + 1));
        for (int i = 0; i < 8; ++i)
            Process(8 * path + 1 + i, depth + 1, offset + Raster::GetMask(i) * step, timePoint);
        return;
    }
    d.Queue([&d, input = d.m_input, output = d.m_output, blockSize = d.m_blockSize, offset, timePoint,
             path]() mutable { ConvertFinestBlock(d, input, output, blockSize, offset, timePoint, path); });
}

std::string ConversionDetail::Format(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

void ConversionDetail::FailOnLostWrites(ConversionDriver::Impl& d, ProjectIO::Project& output, uint64_t failedBefore)
{
    output.Wait();
    const uint64_t failed = output.GetFailedWriteCount() - failedBefore;
    if (failed != 0)
        d.Fail(Format("%llu block writes to the project failed", static_cast<unsigned long long>(failed)));
}
