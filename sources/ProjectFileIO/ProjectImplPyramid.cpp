/*
 * Lays a multi-resolution volume read through an IReader out as a quadtree or octree of equal
 * blocks, and loads blocks and masks on one serial queue. SetReader and BuildIndex must come
 * before any request. Each slot has an image stamp and a mask stamp: below k_inFlight means
 * cached, k_inFlight means a load is under way, k_notCached means neither. Requests mark the slot
 * under m_cacheMutex and queue a task, which reads without that lock and then stores its result or
 * resets the stamp. The mask file's own lock is taken before m_cacheMutex.
 */
#include "ProjectFileIO/ProjectImplPyramid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/PathTable.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/SerialTaskQueue.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{
constexpr int64_t k_groupVoxels = int64_t(1) << 26; // a group of K blocks aims at 64 Mi voxels (OME-Zarr)
constexpr uint64_t k_groupBytes = uint64_t(1) << 26; // and at 64 MiB (Imaris)
constexpr uint64_t k_thinBytes = uint64_t(1) << 28;  // below 256 MiB over the full depth: a quadtree

// For sizes of zero and up: 250 gives 252, and 252 stays 252.
int RoundUp4(int v)
{
    return (v + 3) / 4 * 4;
}

glm::ivec3 RoundUp4(glm::ivec3 v)
{
    return {RoundUp4(v.x), RoundUp4(v.y), RoundUp4(v.z)};
}

bool UsableSize(glm::ivec3 size, int levels, const char* format)
{
    if (levels < 1 || size.x <= 0 || size.y <= 0 || size.z <= 0)
    {
        Print(2, "%s: a pyramid of %d levels and size %d x %d x %d cannot be laid as a tree", format, levels, size.x,
              size.y, size.z);
        return false;
    }
    return true;
}

bool BlockFits(glm::ivec3 block, uint64_t bytesPerVoxel, const char* format)
{
    // A voxel size of 0 bytes is counted as 1, so the limit still applies when the reader's type
    // gives no size.
    const uint64_t bytes = uint64_t(block.x) * uint64_t(block.y) * uint64_t(block.z) * std::max<uint64_t>(bytesPerVoxel, 1);
    if (bytes > ProjectImplPyramid::k_maxBlockBytes)
    {
        Print(2, "%s: the block of %d x %d x %d voxels (%llu bytes) is larger than 1 GiB", format, block.x, block.y,
              block.z, static_cast<unsigned long long>(bytes));
        return false;
    }
    return true;
}

// Guards s_maskLocks, which is shared by all back-ends in the process. The map holds weak
// pointers, so a mutex lives as long as some back-end or caller keeps it.
std::mutex s_maskLocksMutex;
std::map<std::string, std::weak_ptr<std::mutex>> s_maskLocks;
} // namespace

// Two back-ends that open the same mask file must get the same mutex, so the key is the absolute,
// normalised path: "a/../m.tsk" and "m.tsk" meet in one entry. The caller has to keep the returned
// pointer for as long as it holds the lock.
std::shared_ptr<std::mutex> MaskFileLock(const fs::path& maskFile)
{
    boost::system::error_code error;
    fs::path absolute = fs::absolute(maskFile, error);
    if (error)
        absolute = maskFile;
    const std::string key = absolute.lexically_normal().string();
    std::lock_guard lock(s_maskLocksMutex);
    // Expired entries are cleared on each call, which keeps the map from growing with every mask
    // file ever used.
    for (auto it = s_maskLocks.begin(); it != s_maskLocks.end();)
        it = it->second.expired() ? s_maskLocks.erase(it) : std::next(it);
    std::shared_ptr<std::mutex> mutex = s_maskLocks[key].lock();
    if (!mutex)
    {
        mutex = std::make_shared<std::mutex>();
        s_maskLocks[key] = mutex;
    }
    return mutex;
}

// [SECTION] Index arithmetic

bool ProjectImplPyramid::ComputeZarrIndex(glm::ivec3 size, int levels, int k, uint64_t bytesPerVoxel,
                                          glm::ivec3& block, int& height)
{
    if (!UsableSize(size, levels, "OME-Zarr"))
        return false;
    if (k != 4 && k != 8)
    {
        Print(2, "OME-Zarr: a tree arity of %d cannot be used", k);
        return false;
    }
    // Size of the coarsest level, each halving rounded up so that no voxels are lost: 1001 gives
    // 501, then 251.
    glm::ivec3 c = size;
    for (int i = 1; i < levels; ++i)
        c = glm::ivec3((c.x + 1) / 2, (c.y + 1) / 2, (c.z + 1) / 2);
    glm::ivec3 b = c;
    // A quadtree does not split depth, so its blocks span the full z extent at every level.
    if (k == 4)
        b.z = size.z;
    int n = levels;
    // While a group of k blocks is below the target, the coarsest level is dropped and the block
    // doubled, so the root still covers the whole volume. For 1000 x 1000 x 100, 3 levels and k =
    // 4, the block starts at 250 x 250 x 100; its group has 25 million voxels, under 2^26, so it
    // becomes 500 x 500 x 100. That group has 100 million, and the loop ends with n = 2, a height
    // of 1.
    while (n > 1 && int64_t(b.x) * b.y * b.z * k < k_groupVoxels)
    {
        b.x *= 2;
        b.y *= 2;
        if (k == 8)
            b.z *= 2;
        --n;
    }
    b = RoundUp4(b);
    if (!BlockFits(b, bytesPerVoxel, "OME-Zarr"))
        return false;
    block = b;
    height = n - 1;
    return true;
}

// Like ComputeZarrIndex, but the arity is chosen here, the group target is in bytes and the levels
// halve by truncation. The outputs are written on success and left alone otherwise.
bool ProjectImplPyramid::ComputeImarisIndex(glm::ivec3 size, int levels, uint64_t bytesPerVoxel, glm::ivec3& block,
                                            int& height, int& k)
{
    if (!UsableSize(size, levels, "Imaris"))
        return false;
    const uint64_t b = std::max<uint64_t>(bytesPerVoxel, 1);
    glm::ivec3 c = size;
    for (int i = 1; i < levels; ++i)
        c = glm::ivec3(std::max(c.x / 2, 1), std::max(c.y / 2, 1), std::max(c.z / 2, 1));
    const int64_t z = size.z;
    glm::ivec3 blk = c;
    int arity = 8;
    // A quadtree is chosen when the coarsest x and y at full depth are small in bytes and the
    // depth is less than the geometric mean of that x and y. For 2048 x 2048 x 100 with 4 levels
    // and 2 bytes per voxel, the coarsest plane is 256 x 256: about 13 MB, and 10000 < 65536, so
    // the arity is 4.
    if (uint64_t(c.x) * uint64_t(c.y) * uint64_t(z) * b < k_thinBytes && z * z < int64_t(c.x) * c.y)
    {
        arity = 4;
        blk.z = int(z);
    }
    int h = levels;
    // Continuing that example, 4 blocks of 256 x 256 x 100 take 52,428,800 bytes, below 64 MiB, so
    // the block grows to 512 x 512 x 100. The next group is over the target, which leaves h = 3
    // and a height of 2.
    while (h > 1 && uint64_t(blk.x) * uint64_t(blk.y) * uint64_t(blk.z) * uint64_t(arity) * b < k_groupBytes)
    {
        blk.x *= 2;
        blk.y *= 2;
        if (arity == 8)
            blk.z *= 2;
        --h;
    }
    // Halving that truncates can leave the last voxels of an axis outside every leaf: grow the block until
    // the leaves cover the full-resolution extent.
    const int scale = 1 << (h - 1);
    // The full size divided by the leaves along the axis, rounded up. A width of 1001 with 3
    // levels truncates to 250, and 4 leaves of 250 reach just 1000; cover gives 251, rounded up to
    // 252, and 4 x 252 = 1008 takes in the last voxel.
    const glm::ivec3 cover((size.x + scale - 1) / scale, (size.y + scale - 1) / scale,
                           arity == 8 ? (size.z + scale - 1) / scale : size.z);
    blk = RoundUp4(glm::max(blk, cover));
    if (!BlockFits(blk, b, "Imaris"))
        return false;
    block = blk;
    height = h - 1;
    k = arity;
    return true;
}

// [SECTION] Construction and index

ProjectImplPyramid::ProjectImplPyramid(unsigned cachePercent, std::string formatName)
    : ProjectImplForeign(cachePercent), m_queue(std::make_unique<SerialTaskQueue>()),
      m_formatName(std::move(formatName))
{
}

ProjectImplPyramid::~ProjectImplPyramid()
{
    StopLoading();
}

// The queue is stopped before anything is dropped, since a load that finished later would put its
// raster back. The mask arrays keep their length, so slot numbers stay valid for later calls.
void ProjectImplPyramid::StopLoading()
{
    if (m_queue)
        m_queue->Stop();
    DropAllBlocks();
    // Declared before the lock so that it is destroyed after it: the rasters are freed once
    // m_cacheMutex has been released.
    std::vector<Raster> dropped;
    std::lock_guard lock(m_cacheMutex);
    dropped.swap(m_maskRasters);
    m_maskRasters.assign(dropped.size(), Raster());
    std::fill(m_maskStamps.begin(), m_maskStamps.end(), k_notCached);
}

void ProjectImplPyramid::SetReader(std::shared_ptr<IReader> reader, int treeK)
{
    m_reader = std::move(reader);
    m_treeK = treeK;
}

// Needs a reader, from which the frame count is taken. The mask arrays are sized after CreateSlots
// because they run parallel to m_stamps, one entry per slot.
bool ProjectImplPyramid::BuildIndex(glm::ivec3 blockSize, int height, int treeK)
{
    if (!m_reader || height < 0 || (treeK != 4 && treeK != 8))
        return false;
    m_blockSize = blockSize;
    m_pyramidHeight = height;
    m_treeK = treeK;
    const uint64_t nodes = NodesPerFrame(treeK, height);
    // Checked before the count is narrowed to int and the table filled. A full octree of height 9
    // has 153,391,689 nodes and passes; height 10 would have 1,227,133,513, more than 2^30.
    if (nodes == 0 || nodes > uint64_t(1) << 30)
    {
        Print(2, "%s: a tree of height %d has too many blocks", m_formatName.c_str(), height);
        return false;
    }
    m_pathTable.clear();
    FillTable(treeK, m_pathTable, 0, 0, glm::ivec3(0), int(nodes));
    if (!CreateSlots(treeK, m_reader->GetFrameCount()))
        return false;
    {
        std::lock_guard lock(m_cacheMutex);
        m_maskStamps.assign(m_stamps.size(), k_notCached);
        m_maskRasters.assign(m_stamps.size(), Raster());
        m_loggedSlots.clear();
    }
    InitMemoryReservation();
    return true;
}

// A table entry holds the block's grid position in x, y, z and its depth in w. Level 0 is the
// finest, so the root, at depth 0, lies at level m_pyramidHeight. With height 3, blocks of 256 and
// an entry of (2, 1, 0, 2), the level is 1 and the offset (512, 256, 0), in voxels of that level.
// A path not in the table gets the root's address.
bool ProjectImplPyramid::GetBlockAddress(int path, glm::ivec3& offset, int& level) const
{
    glm::ivec4 entry(0);
    if (const auto it = m_pathTable.find(path); it != m_pathTable.end())
        entry = it->second;
    level = m_pyramidHeight - entry.w;
    const bool inside = m_reader && level >= 0 && level < m_reader->GetResolutionLayersCount();
    // The check as each format's reader is held: by value in the Imaris back-end, by pointer in the other.
    if (m_formatName == "Imaris")
        TSASSERT_TEXT("resolution_level >= 0 && resolution_level < m_reader.GetResolutionLayersCount()", inside,
                      "Wrong resolution layer");
    else
        TSASSERT_TEXT("resolution_level >= 0 && resolution_level < m_reader->GetResolutionLayersCount()", inside,
                      "Wrong resolution layer");
    offset = glm::ivec3(entry.x * m_blockSize.x, entry.y * m_blockSize.y, entry.z * m_blockSize.z);
    return inside;
}

// [SECTION] Reader answers

int ProjectImplPyramid::GetFrameCount()
{
    return m_reader ? m_reader->GetFrameCount() : 0;
}

Channels ProjectImplPyramid::GetChannelCount()
{
    return m_reader ? m_reader->GetChannelsCount() : SingleChannel;
}

DataType ProjectImplPyramid::GetDataType()
{
    return m_reader ? m_reader->GetDataType() : UINT8;
}

glm::tvec3<float> ProjectImplPyramid::GetProjectDimensions(glm::tvec3<float> voxelSize)
{
    // The extent is that of the leaf grid, padding of the blocks included. A quadtree scales x and
    // y but not z: height 1, blocks of 500 x 500 x 100 and voxels of (1, 1, 2) give (1000, 1000,
    // 200).
    const float f = float(uint64_t(1) << std::clamp(m_pyramidHeight, 0, 62));
    const glm::vec3 block(m_blockSize);
    if (m_treeK == 8)
        return f * block * voxelSize;
    if (m_treeK == 4)
        return {f * block.x * voxelSize.x, f * block.y * voxelSize.y, block.z * voxelSize.z};
    return glm::vec3(0.0f);
}

// [SECTION] Block loads

void ProjectImplPyramid::Terminate()
{
    m_queue->Stop();
}

void ProjectImplPyramid::Wait()
{
    m_queue->WaitAll();
}

// The strong reference keeps the back-end alive while the task waits and runs, so tasks may
// capture a plain this. False means nothing was queued, and the caller must then undo any
// k_inFlight mark it has set.
bool ProjectImplPyramid::QueueTask(std::function<void()> task)
{
    std::shared_ptr<ProjectImplInterface> self = Lock();
    if (!self)
        return false;
    m_queue->AddTask(new FunctionTask([self, task = std::move(task)]() mutable {
        task();
        // The last handle may go here; the queue lets its own thread end then.
        self.reset();
    }));
    return true;
}

// A failed block is asked for again on later requests, so without this the same line could be
// logged at each one. Image and mask failures of a slot are tracked apart. Printing happens after
// the lock is released.
void ProjectImplPyramid::LogSlotOnce(size_t slot, bool mask, const std::string& line)
{
    {
        std::lock_guard lock(m_cacheMutex);
        if (!m_loggedSlots.insert({slot, mask}).second)
            return;
    }
    Print(2, "%s", line.c_str());
}

// Called after a successful read, so that a new failure of the slot is logged again.
void ProjectImplPyramid::ForgetSlotLog(size_t slot, bool mask)
{
    std::lock_guard lock(m_cacheMutex);
    m_loggedSlots.erase({slot, mask});
}

// Turns each way a read can fail, an exception derived from std::exception or a raster of the
// wrong size, into one logged line and an invalid raster. It does not touch the stamps; that is
// left to the caller.
Raster ProjectImplPyramid::ReadBox(int timePoint, int path, size_t slot)
{
    glm::ivec3 offset(0);
    int level = 0;
    GetBlockAddress(path, offset, level);
    Raster block;
    std::string problem;
    try
    {
        block = ReadRegion(offset, timePoint, level);
        if (!block.Valid() || block.GetSize() != m_blockSize)
            problem = "the reader gave no block of the block size";
    }
    catch (const std::exception& error)
    {
        problem = error.what();
    }
    if (!problem.empty())
    {
        LogSlotOnce(slot, false,
                    m_formatName + ": block " + std::to_string(path) + " of time point " + std::to_string(timePoint) +
                        " cannot be read (" + problem + "); it is asked again on the next request");
        return Raster();
    }
    ForgetSlotLog(slot, false);
    return block;
}

Raster ProjectImplPyramid::ReadRegion(glm::ivec3 offset, int timePoint, int level)
{
    return m_reader->ReadBlock(offset, m_blockSize, timePoint, level);
}

namespace
{
// The raster keeps a share of `reservation` of its own size; a reservation too small (none was possible, or
// the caller gave none) is left alone.
void Attach(Raster& raster, const MemoryReservation& reservation)
{
    if (raster.Valid() && reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);
}

// Twice a block's bytes from the budget, unless that can never fit (the budget would wait for ever).
MemoryReservation Reserve(ProjectImplForeign& backEnd, MemoryReserver& budget, uint64_t bytes)
{
    // Brings the limit up to date before the request is compared with it.
    backEnd.UpdateCacheSize();
    if (bytes == 0 || bytes >= budget.GetLimit())
        return MemoryReservation();
    return budget.MakeAReservation(static_cast<size_t>(bytes));
}
} // namespace

// Runs on the queue for a slot marked in flight. The memory is reserved before the read, so the
// budget has made room by the time the block is allocated. Every way out either stores the block
// or returns the slot to not cached; a slot left in flight would never be loaded again.
void ProjectImplPyramid::LoadTask(size_t slot, int timePoint, int path, const std::function<bool()>& stillWanted)
{
    if (stillWanted && !stillWanted())
    {
        ReturnToNotCached(slot);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    MemoryReservation reservation = Reserve(*this, m_budget, 2 * m_reader->GetDataSizeForBlock(m_blockSize));
    Raster block = ReadBox(timePoint, path, slot);
    if (!block.Valid())
    {
        ReturnToNotCached(slot);
        return;
    }
    Attach(block, reservation);
    StoreLoadedBlock(slot, std::move(block));
    if (m_logLoadTimes)
        Print(0, "Read block at path %d took: %d ms", path,
              int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                      .count()));
}

Raster ProjectImplPyramid::GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted)
{
    if (!m_reader)
        return Raster();
    return GetCachedBlock(timePoint, path, load, [&] {
        glm::ivec3 offset;
        int level = 0;
        // The results are not used here, as ReadBox works them out again in the task; the call
        // makes the resolution level check on the requesting thread.
        GetBlockAddress(path, offset, level);
        const size_t slot = size_t(timePoint) * m_blocksPerFrame + size_t(path);
        return QueueTask([this, slot, timePoint, path, stillWanted = std::move(stillWanted)] {
            LoadTask(slot, timePoint, path, stillWanted);
        });
    });
}

// Reads on the calling thread, bypassing the queue. A cached block is returned at once; otherwise
// the slot is marked in flight and the read happens without the lock, so other requests are not
// held up by the disk.
Raster ProjectImplPyramid::GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep)
{
    if (!m_reader)
        return Raster();
    size_t slot = 0;
    {
        std::lock_guard lock(m_cacheMutex);
        if (!SlotOf(timePoint, path, slot))
            return Raster();
        if (m_stamps[slot] < k_inFlight)
            return m_rasters[slot];
        m_stamps[slot] = k_inFlight;
    }
    Raster block = ReadBox(timePoint, path, slot);
    Attach(block, reservation);
    std::lock_guard lock(m_cacheMutex);
    // The lock was released during the read, so the slot arrays may have been resized meanwhile.
    if (slot >= m_stamps.size())
        return block;
    // A kept block gets a fresh stamp and joins m_heap. Without keep, or after a failed read, the
    // slot is emptied and the caller holds the block, if there is one.
    if (keep && block.Valid())
    {
        m_stamps[slot] = m_loadCounter++;
        m_rasters[slot] = block;
        m_heap.push_back(slot);
    }
    else
    {
        m_stamps[slot] = k_notCached;
        m_rasters[slot] = Raster();
    }
    return block;
}

// [SECTION] Mask file and paths

fs::path ProjectImplPyramid::MaskPathFor(const std::string& experiment) const
{
    const std::string path = MaskFilePath(m_maskFolder.string(), m_maskStem, experiment);
    return path.empty() ? fs::path() : fs::path(path);
}

void ProjectImplPyramid::SetMaskFolder(const fs::path& folder, const std::string& stem)
{
    m_maskFolder = folder;
    m_maskStem = stem;
}

glm::ivec3 ProjectImplPyramid::GetMaskBlockSize() const
{
    return MaskBlockSize(m_blockSize);
}

fs::path ProjectImplPyramid::GetPathToTskFile()
{
    std::lock_guard lock(m_cacheMutex);
    return m_maskPath;
}

void ProjectImplPyramid::SetPathToTskFile(std::string experiment)
{
    const fs::path path = MaskPathFor(experiment);
    bool changed = false;
    {
        std::lock_guard lock(m_cacheMutex);
        changed = path != m_maskPath;
        m_maskPath = path;
    }
    // A file still open under another experiment's name would otherwise go on serving that experiment.
    if (changed)
        CloseTskFile();
}

// The lock pointer is fetched under m_cacheMutex, which is then released so that the file lock can
// be taken first, the same order as in ReadMaskRecord. Taking them the other way round could
// deadlock with a read in progress.
void ProjectImplPyramid::CloseTskFile()
{
    std::shared_ptr<std::mutex> fileLock;
    {
        std::lock_guard lock(m_cacheMutex);
        fileLock = m_maskFileLock;
    }
    if (!fileLock)
        return;
    std::lock_guard fileGuard(*fileLock);
    std::lock_guard lock(m_cacheMutex);
    // Between the two locks a read may have switched to another mask file; its handle is then left
    // open.
    if (m_maskFileLock == fileLock)
    {
        m_maskFile.reset();
        m_maskFileOpenPath.clear();
    }
}

// Reads one mask record, its position given by record, and checks that it belongs to the block
// asked for. Must be called without m_cacheMutex held. NoFile means no path or no file that opens,
// Unreadable a bad record. With reported set, mismatches also raise assertions.
ProjectImplPyramid::MaskRead ProjectImplPyramid::ReadMaskRecord(int timePoint, int path, uint64_t record, Raster& mask,
                                                                bool reported)
{
    const glm::ivec3 maskSize = GetMaskBlockSize();
    // Record 0 stands for a block with no mask data: an empty mask is built and no file is needed.
    if (record == 0)
    {
        mask = Raster::ConstructEmpty(Raster::R16, maskSize);
        TSASSERT_TEXT("raster.Valid() || GetBlockSize() == glm::ivec3()", mask.Valid() || maskSize == glm::ivec3(),
                      "Got invalid raster block");
        return MaskRead::Ok;
    }
    fs::path maskPath;
    {
        std::lock_guard lock(m_cacheMutex);
        maskPath = m_maskPath;
    }
    if (maskPath.empty())
        return MaskRead::NoFile;
    // The process-wide lock of the file first, then the cache lock only for a moment.
    std::shared_ptr<std::mutex> fileLock = MaskFileLock(maskPath);
    std::lock_guard fileGuard(*fileLock);
    std::unique_ptr<FileInterface> file;
    {
        // The open handle is moved out of the member for the read, so m_cacheMutex need not be
        // held during disk access. A handle opened for a different path is not used, and the file
        // is opened anew.
        std::lock_guard lock(m_cacheMutex);
        if (m_maskFileOpenPath == maskPath && m_maskFile)
            file = std::move(m_maskFile);
        m_maskFileLock = fileLock;
    }
    if (!file)
    {
        if (FileSystemInterface::Default().OpenFile(maskPath.string(), FileOpenMode::ReadOnly, file) != 0)
            return MaskRead::NoFile;
    }
    Record r;
    bool ok = r.ReadHeader(*file, record);
    if (!ok && reported)
        Print(0, "%s block size greater than expected", m_formatName.c_str());
    if (ok && reported)
    {
        TSASSERT_TEXT("r.header.pyramidPath == path", r.m_path == path, "Block path %d is not valid", r.m_path);
        TSASSERT_TEXT("r.header.timepoint == 0", r.m_timePoint == timePoint, "Time point %d is not valid",
                      r.m_timePoint);
    }
    // The header is compared before the body is read, so a record of another block or of the wrong
    // length never becomes a mask raster.
    if (ok && (r.m_timePoint != timePoint || r.m_path != path || uint64_t(r.m_bodySize) != MaskBodySize(maskSize)))
    {
        Print(1, "%s mask record at %llu names block %d of time point %d with %d bytes, not block %d of time point %d",
              m_formatName.c_str(), static_cast<unsigned long long>(record), r.m_path, r.m_timePoint, r.m_bodySize,
              path, timePoint);
        ok = false;
    }
    if (ok)
        ok = r.ReadBody(*file);
    {
        // The handle goes back even when the record was bad, to spare the next read an open. If a
        // handle is already there, this one closes on return.
        std::lock_guard lock(m_cacheMutex);
        if (!m_maskFile)
        {
            m_maskFile = std::move(file);
            m_maskFileOpenPath = maskPath;
        }
    }
    if (!ok || !r.m_body)
        return MaskRead::Unreadable;
    mask = Raster::ConstructFromData(Raster::R16, maskSize, r.m_body);
    TSASSERT_TEXT("maskRaster.Valid() || maskBlockSize == glm::ivec3()", mask.Valid() || maskSize == glm::ivec3(),
                  "Got invalid mask raster block");
    return mask.Valid() ? MaskRead::Ok : MaskRead::Unreadable;
}

// [SECTION] Mask requests

void ProjectImplPyramid::DropSlotExtras(size_t slot)
{
    // Takes no lock itself, so the caller must hold m_cacheMutex. The test covers a slot beyond
    // the mask arrays, as before BuildIndex has sized them.
    if (slot < m_maskStamps.size())
    {
        m_maskStamps[slot] = k_notCached;
        m_maskRasters[slot] = Raster();
    }
}

uint64_t ProjectImplPyramid::GetMaskStamp(int timePoint, int path)
{
    std::lock_guard lock(m_cacheMutex);
    // The path is checked against the frame by itself, because the combined index could still be
    // in range: with 73 blocks per frame, path 73 of time point 0 would land on the root of time
    // point 1.
    if (timePoint < 0 || path < 0 || size_t(path) >= m_blocksPerFrame ||
        uint64_t(timePoint) * m_blocksPerFrame + uint64_t(path) >= m_maskStamps.size())
        return k_notCached;
    return m_maskStamps[size_t(timePoint) * m_blocksPerFrame + size_t(path)];
}

Raster ProjectImplPyramid::GetMaskBlockRaster(int timePoint, int path)
{
    std::lock_guard lock(m_cacheMutex);
    size_t slot = 0;
    if (!SlotOf(timePoint, path, slot) || slot >= m_maskRasters.size())
        return Raster();
    return m_maskRasters[slot];
}

// Loads a mask, preceded by the image when withImage is set, in one queued task. The image is
// stored before the mask is read, so a failed mask leaves a usable image behind.
void ProjectImplPyramid::MaskTask(size_t slot, int timePoint, int path, uint64_t record, bool withImage,
                                  const std::function<bool()>& stillWanted)
{
    // Resets just those stamps that are still in flight; an image already stored by this task has
    // a lower stamp and is kept.
    const auto giveUp = [&] {
        std::lock_guard lock(m_cacheMutex);
        if (m_maskStamps[slot] == k_inFlight)
            m_maskStamps[slot] = k_notCached;
        if (withImage && m_stamps[slot] == k_inFlight)
            m_stamps[slot] = k_notCached;
    };
    if (stillWanted && !stillWanted())
    {
        giveUp();
        return;
    }
    if (withImage)
    {
        MemoryReservation reservation = Reserve(*this, m_budget, 2 * m_reader->GetDataSizeForBlock(m_blockSize));
        Raster block = ReadBox(timePoint, path, slot);
        if (!block.Valid())
        {
            giveUp();
            return;
        }
        Attach(block, reservation);
        StoreLoadedBlock(slot, std::move(block));
    }
    Raster mask;
    const MaskRead read = ReadMaskRecord(timePoint, path, record, mask);
    if (read != MaskRead::Ok)
    {
        LogSlotOnce(slot, true,
                    m_formatName + ": mask block " + std::to_string(path) + " at " + std::to_string(record) +
                        (read == MaskRead::NoFile ? " has no readable mask file" : " cannot be read") +
                        "; it is asked again on the next request");
        giveUp();
        return;
    }
    ForgetSlotLog(slot, true);
    // The mask already exists at this point, so its own size is reserved rather than twice that.
    Attach(mask, Reserve(*this, m_budget, mask.GetDataSize()));
    std::lock_guard lock(m_cacheMutex);
    // The stamp has changed if the mask was deleted or closed during the read, for example by
    // DeleteMaskBlocks; the result is then dropped instead of bringing an outdated mask back.
    if (m_maskStamps[slot] != k_inFlight)
        return;
    // A mask loaded together with its image takes the image's stamp, so the two count as equally
    // old. If the image has gone in the meantime, the current counter value is used.
    m_maskStamps[slot] = withImage && m_stamps[slot] < k_inFlight ? m_stamps[slot] : m_loadCounter;
    m_maskRasters[slot] = std::move(mask);
}

// A mask that is already cached is read again, which is how a changed record gets in; one in
// flight is left alone. The old raster stays available from GetMaskBlockRaster until the new one
// replaces it.
void ProjectImplPyramid::RequestMaskBlock(int timePoint, int path, uint64_t maskRecord, bool load,
                                          std::function<bool()> stillWanted)
{
    size_t slot = 0;
    {
        std::lock_guard lock(m_cacheMutex);
        if (!SlotOf(timePoint, path, slot) || slot >= m_maskStamps.size() || !load || m_maskStamps[slot] == k_inFlight)
            return;
        m_maskStamps[slot] = k_inFlight;
    }
    // The stale flag shares the value with the record's position and must be removed before it is
    // used to read the file.
    const uint64_t record = maskRecord & ~k_maskStaleBit;
    if (!QueueTask([this, slot, timePoint, path, record, stillWanted = std::move(stillWanted)] {
            MaskTask(slot, timePoint, path, record, false, stillWanted);
        }))
    {
        std::lock_guard lock(m_cacheMutex);
        m_maskStamps[slot] = k_notCached;
    }
}

// Returns the image once both image and mask are cached; the mask itself is fetched with
// GetMaskBlockRaster. If one of them is missing, just that one is requested, and if both are, a
// single task loads the pair. Callers repeat the call until it gives a valid raster.
Raster ProjectImplPyramid::GetBlockWithMask(int timePoint, int path, uint64_t maskRecord, bool load,
                                            std::function<bool()> stillWanted)
{
    if (!m_reader)
        return Raster();
    size_t slot = 0;
    uint64_t a = k_notCached;
    uint64_t b = k_notCached;
    {
        std::lock_guard lock(m_cacheMutex);
        if (!SlotOf(timePoint, path, slot) || slot >= m_maskStamps.size())
            return Raster();
        a = m_stamps[slot];
        b = m_maskStamps[slot];
        if (a < k_inFlight && b < k_inFlight)
            return m_rasters[slot];
    }
    const uint64_t record = maskRecord & ~k_maskStaleBit;
    if (b < k_inFlight)
        return GetBlock(timePoint, path, load, std::move(stillWanted));
    if (a < k_inFlight)
    {
        RequestMaskBlock(timePoint, path, record, load, std::move(stillWanted));
        return Raster();
    }
    // Without a mask record the image is loaded by itself. Once it is cached, the next call takes
    // the branch above, which requests an empty mask.
    if (record == 0)
        return GetBlock(timePoint, path, load, std::move(stillWanted));
    glm::ivec3 offset;
    int level = 0;
    GetBlockAddress(path, offset, level);
    if (!load || a == k_inFlight)
        return Raster();
    {
        std::lock_guard lock(m_cacheMutex);
        // Looked at again because the lock was released since the stamps were copied, and another
        // thread may have started a load of this slot.
        if (m_stamps[slot] == k_inFlight || m_maskStamps[slot] == k_inFlight)
            return Raster();
        m_stamps[slot] = k_inFlight;
        m_maskStamps[slot] = k_inFlight;
    }
    if (!QueueTask([this, slot, timePoint, path, record, stillWanted = std::move(stillWanted)] {
            MaskTask(slot, timePoint, path, record, true, stillWanted);
        }))
    {
        // No task will run to clear the marks, so both are taken back here.
        std::lock_guard lock(m_cacheMutex);
        m_stamps[slot] = k_notCached;
        m_maskStamps[slot] = k_notCached;
    }
    return Raster();
}

// Serves time point 0. A cached mask is returned with its stamp renewed, which makes it count as
// recently loaded.
Raster ProjectImplPyramid::GetMaskBlockSynchronous(int path, uint64_t maskRecord, MemoryReservation reservation,
                                                   bool keep)
{
    size_t slot = 0;
    {
        std::lock_guard lock(m_cacheMutex);
        if (!SlotOf(0, path, slot) || slot >= m_maskStamps.size())
            return Raster();
        if (m_maskStamps[slot] < k_inFlight)
        {
            m_maskStamps[slot] = m_loadCounter++;
            return m_maskRasters[slot];
        }
        m_maskStamps[slot] = k_inFlight;
    }
    Raster mask;
    // Values 0 and 1 both mean that there is no record, and both give an empty mask.
    const uint64_t record = maskRecord < 2 ? 0 : maskRecord & ~k_maskStaleBit;
    const MaskRead read = ReadMaskRecord(0, path, record, mask, true);
    std::lock_guard lock(m_cacheMutex);
    if (read != MaskRead::Ok)
    {
        TSASSERT(false, "Failed to read block %llu", static_cast<unsigned long long>(record));
        m_maskStamps[slot] = k_notCached;
        return Raster();
    }
    Attach(mask, reservation);
    if (keep)
    {
        m_maskStamps[slot] = m_loadCounter++;
        m_maskRasters[slot] = mask;
        m_heap.push_back(slot);
    }
    else
    {
        m_maskStamps[slot] = k_notCached;
    }
    return mask;
}

// Collects the distinct non-zero ids found in the mask of the root block, in ascending order:
// voxels 0, 5, 3, 5 give {3, 5}. The file chosen here stays the current mask file afterwards. With
// stem "a", the suffix "_b" selects a_b.tsk and an empty suffix leads back to a.tsk unless the
// current file already has that stem.
std::vector<unsigned short> ProjectImplPyramid::GetAllMaskIDs(const std::string& suffix)
{
    fs::path path;
    {
        std::lock_guard lock(m_cacheMutex);
        path = m_maskPath;
    }
    if (!suffix.empty())
    {
        const std::string name = m_maskStem + suffix + ".tsk";
        if (!IsSafeName(name))
        {
            Print(1, "%s: the mask file suffix \"%s\" does not give a safe file name", m_formatName.c_str(),
                  suffix.c_str());
            return {};
        }
        path = m_maskFolder / name;
    }
    else if (path.stem().string() != m_maskStem)
    {
        path = m_maskFolder / (m_maskStem + ".tsk");
    }
    bool changed = false;
    {
        std::lock_guard lock(m_cacheMutex);
        changed = path != m_maskPath;
        m_maskPath = path;
    }
    // Called outside the lock because CloseTskFile takes the file lock before m_cacheMutex.
    if (changed)
        CloseTskFile();

    boost::system::error_code error;
    if (!fs::is_regular_file(path, error))
        return {};
    const MaskFile::OpenResult opened = MaskFile::Open(path.string(), MaskOpenMode::ReadOnly);
    if (opened.m_status != MaskFileStatus::Ok || !opened.m_file)
        return {};
    const uint64_t root = opened.m_file->GetEntry(0, 0);
    if (root <= 1)
        return {};
    const Raster mask = GetMaskBlockSynchronous(0, root, MemoryReservation(), false);
    // The rows are read as 16-bit values below, so any other voxel type is refused.
    if (!mask.Valid() || mask.GetDataType() != Raster::R16)
        return {};
    // One flag for each value a 16-bit id can take, so the lookup needs no bounds check.
    std::vector<bool> seen(65536, false);
    std::vector<unsigned short> ids;
    const glm::ivec3 size = mask.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const auto* row = reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
            {
                const uint16_t id = row[x];
                if (id != 0 && !seen[id])
                {
                    seen[id] = true;
                    ids.push_back(id);
                }
            }
        }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Image blocks stay cached. A mask load still running finds its stamp no longer in flight and
// discards its result. As in StopLoading, the old rasters are freed after the lock is released.
void ProjectImplPyramid::DeleteAllMaskBlocks()
{
    std::vector<Raster> dropped;
    std::lock_guard lock(m_cacheMutex);
    dropped.swap(m_maskRasters);
    m_maskRasters.assign(dropped.size(), Raster());
    std::fill(m_maskStamps.begin(), m_maskStamps.end(), k_notCached);
}

// Paths outside the index are skipped and repeated ones do no harm. The image blocks of the slots
// are not touched.
void ProjectImplPyramid::DeleteMaskBlocks(const std::vector<int>& paths, int timePoint)
{
    std::lock_guard lock(m_cacheMutex);
    for (int path : paths)
    {
        size_t slot = 0;
        if (!SlotOf(timePoint, path, slot) || slot >= m_maskStamps.size())
            continue;
        m_maskStamps[slot] = k_notCached;
        m_maskRasters[slot] = Raster();
    }
}

} // namespace ProjectIO
