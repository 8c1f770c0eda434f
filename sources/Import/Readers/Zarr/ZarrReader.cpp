/*
 * Opens OME-Zarr images of version 2 or 3 from a store and reads blocks of voxels from their
 * resolution levels. Opening resets the reader, parses the metadata, checks the pyramid and tells
 * the store which arrays to expect. ReadBlock then splits a block into one job per channel and
 * chunk, shared between the calling thread and pool helpers, and each job decodes its chunk
 * straight into that channel's raster. A chunk that is absent or cannot be decoded becomes the
 * fill value, while one the store fails to fetch makes the whole block fail. The remaining queries
 * answer mostly from the first level or pass through to the store.
 */
#include "Import/Readers/SignedSamples.h"
#include "Import/Readers/Zarr/ZarrReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/Zarr/ZarrJson.h"
#include "Framework/QVSystem.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace
{
// One ReadBlock call: its chunk jobs, taken one at a time by the calling thread and by helper tasks on the
// reader's pool, and the count of jobs not yet done, which only this call waits for. A helper that starts
// after the jobs are gone finds nothing to do, so a call never waits for the tasks of another.
struct BlockCall
{
    struct Job
    {
        // Index into both targets and channels, which run in parallel.
        size_t target;
        // Position in the chunk grid, not in voxels.
        glm::ivec3 chunk;
    };

    std::vector<Raster> targets;
    std::vector<int> channels;
    std::vector<Job> jobs;
    // Index of the next job to hand out; it runs past the end once the jobs are gone.
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    // Guarded by the mutex once helpers exist; it has to equal the number of jobs before the first
    // Run.
    size_t remaining = 0;
    // Set by the first chunk the store could not fetch: the block fails, so the jobs left are skipped.
    std::atomic<bool> failed{false};
    // Written once, under the mutex, by the job that sets the flag above; read after Wait.
    std::string failure;

    template <typename Work>
    void Run(const Work& work)
    {
        // The atomic increment gives each index to exactly one thread, so no job runs twice.
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            std::string why;
            bool read = true;
            try
            {
                // After a failure the work is skipped but the job still passes through the count
                // below, otherwise Wait would never return.
                read = failed.load() || work(jobs[i], why);
            }
            catch (...)
            {
                // The job's region keeps its zeros; the count must still go down.
            }
            std::lock_guard lock(mutex);
            // The exchange returns the old value, so only the first failing job stores its reason.
            if (!read && !failed.exchange(true))
                failure = why;
            if (--remaining == 0)
                done.notify_all();
        }
    }

    void Wait()
    {
        std::unique_lock lock(mutex);
        // The predicate also covers the case where the last job ended before the wait began.
        done.wait(lock, [this] { return remaining == 0; });
    }
};

// 2 MiB, used as the alignment of pooled blocks, as the unit their sizes are rounded to and as the
// smallest block worth pooling.
constexpr uint64_t k_hugePage = uint64_t(2) << 20;
}

// Memory of block rasters this reader handed out and their users released, kept for the next blocks: a
// fresh block is faulted in and zeroed by the kernel page by page, which cost more than decoding its
// chunks. The pool outlives the reader while rasters from it are alive.
class ZarrBlockPool
{
public:
    // What the pool keeps at most; anything beyond goes back to the allocator.
    static constexpr uint64_t k_maxKeptBytes = uint64_t(256) << 20;

    ~ZarrBlockPool()
    {
        // Each raster's deleter holds the pool, so by now no block is still out and the free list
        // is all there is to release.
        for (const Entry& entry : m_free)
            std::free(entry.memory);
    }

    // Returns memory with whatever contents it has, possibly those of an earlier block, or null
    // when the allocation fails. Only an exact size matches; blocks of one shape round to the same
    // size and so find each other's memory.
    void* Take(uint64_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < m_free.size(); ++i)
                if (m_free[i].bytes == bytes)
                {
                    void* memory = m_free[i].memory;
                    m_keptBytes -= bytes;
                    m_free.erase(m_free.begin() + std::ptrdiff_t(i));
                    return memory;
                }
        }
        // The size has to be a multiple of the alignment, which the caller's rounding provides.
        // The lock is already released, so a slow allocation does not hold up other threads.
        void* memory = std::aligned_alloc(size_t(k_hugePage), size_t(bytes));
        // Only a hint to the kernel; if it is refused the memory works just as well, so the result
        // is not checked.
        if (memory != nullptr)
            ::madvise(memory, size_t(bytes), MADV_HUGEPAGE);
        return memory;
    }

    // The size must be the one passed to Take, or later matches and the byte count go wrong. With
    // 250 MiB kept, an 8 MiB block would exceed the 256 MiB limit and is freed.
    void Give(void* memory, uint64_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_keptBytes + bytes <= k_maxKeptBytes)
            {
                m_free.push_back({memory, bytes});
                m_keptBytes += bytes;
                return;
            }
        }
        std::free(memory);
    }

private:
    struct Entry
    {
        void* memory;
        uint64_t bytes;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_free;
    // Sum of the sizes in the free list; blocks in use are not counted.
    uint64_t m_keptBytes = 0;
};

namespace
{
// A block raster: zero-filled, or left as it comes when every voxel will be written (and rows have no
// padding), which spares writing the block twice. Blocks of a few MB come from the pool, on huge pages.
Raster NewBlock(Raster::DataType type, glm::ivec3 size, bool covered, const std::shared_ptr<ZarrBlockPool>& pool)
{
    const uint64_t rowBytes = Raster::GetBytesPerVoxel(type) * uint64_t(size.x);
    const uint64_t bytes = rowBytes * uint64_t(size.y) * uint64_t(size.z);
    // Row lengths that are not a multiple of 4 go the ordinary way: 5 samples of 2 bytes make 10,
    // which leaves a remainder of 2.
    if (rowBytes % 4 != 0 || bytes < k_hugePage || !pool)
        return Raster::ConstructEmpty(type, size);
    // Rounds up to whole huge pages: 3,000,000 bytes become 4,194,304.
    const uint64_t rounded = (bytes + k_hugePage - 1) / k_hugePage * k_hugePage;
    void* memory = pool->Take(rounded);
    if (memory == nullptr)
        return Raster::ConstructEmpty(type, size);
    // Pooled memory may still show an old block, so the parts no job writes must be cleared. The
    // tail added by the rounding is not part of the raster.
    if (!covered)
        std::memset(memory, 0, size_t(bytes));
    // The deleter returns the memory with its rounded size, and its copy of the pool pointer keeps
    // the pool alive as long as the raster.
    std::shared_ptr<uint8_t> data(static_cast<uint8_t*>(memory),
                                  [pool, rounded](uint8_t* p) { pool->Give(p, rounded); });
    return Raster::ConstructFromData(type, size, data);
}
}

ZarrReader::ZarrReader() : m_blockPool(std::make_shared<ZarrBlockPool>()) {}

ZarrReader::ZarrReader(std::shared_ptr<TaskManager> pool) : ZarrReader()
{
    // The delegated constructor has already made the block pool; this pool is the one that runs
    // the helper tasks.
    m_sharedPool = std::move(pool);
}

ZarrReader::~ZarrReader()
{
    // The pool's workers stop before the levels and the store they read go. A shared pool goes on: a helper
    // task of this reader that starts late finds its call's jobs taken and touches nothing of the reader.
    m_pool.reset();
}

bool ZarrReader::OpenFile(const std::string& location, const std::string& cacheDir)
{
    // Cleared first, so that ReadBlock refuses to work after an attempt that fails or throws.
    m_opened = false;
    try
    {
        m_opened = Open(location, cacheDir);
    }
    catch (const std::exception& error)
    {
        // Metadata of the wrong kinds are refused member by member; this keeps anything missed from escaping.
        READER_LOG(2, "The OME-Zarr metadata of %s could not be read: %s", location.c_str(), error.what());
        m_opened = false;
    }
    return m_opened;
}

bool ZarrReader::OpenFile(const std::string& location)
{
    return OpenFile(location, std::string());
}

bool ZarrReader::OpenFileDeprecated(const std::string& path)
{
    // Lets CheckPyramid accept any ratio between the levels; the tree factor then stays at 4.
    m_downscaleCheck = false;
    // The path names an entry inside the image's directory, and it is the directory that gets
    // opened: for a/b.zarr/.zattrs that is a/b.zarr.
    return OpenFile(fs::path(path).parent_path().string(), std::string());
}

bool ZarrReader::DoesFileExist(const std::string& location, const std::string& cacheDir)
{
    return Zarr::CreateStore(location, m_store, cacheDir);
}

bool ZarrReader::DoesFileExist(const std::string& location)
{
    return DoesFileExist(location, std::string());
}

// Opens an image from a store the caller has already made; a null store is refused. From there on
// it follows the same path as OpenFile.
bool ZarrReader::OpenStore(Zarr::StorePtr store)
{
    m_opened = false;
    m_store = std::move(store);
    if (!m_store)
        return false;
    try
    {
        m_opened = OpenImage();
    }
    catch (const std::exception& error)
    {
        READER_LOG(2, "The OME-Zarr metadata could not be read: %s", error.what());
        m_opened = false;
    }
    return m_opened;
}

bool ZarrReader::Open(const std::string& location, const std::string& cacheDir)
{
    if (!Zarr::CreateStore(location, m_store, cacheDir))
    {
        NotificationMessage("Unable to open zarr store at path: %s", location.c_str());
        return false;
    }
    return OpenImage();
}

bool ZarrReader::OpenImage()
{
    // A reader can be opened again, so everything taken from the previous image goes first; levels
    // left over would mix with the new ones.
    m_levels.clear();
    m_channelNames.clear();
    m_includedChannels.clear();
    m_imageRoot.clear();
    m_axes = Zarr::AxesInfo();
    m_axisCount = 0;
    m_voxelSize = glm::vec3(1.0f);
    m_voxelUnit.clear();
    m_readingNotes.clear();

    m_damagedChunks.store(0);
    {
        std::lock_guard lock(m_failureMutex);
        m_readFailure.clear();
    }
    if (m_sharedPool)
    {
        // A shared pool is used as it is: its thread count sets the number of helpers, and it is
        // not started here because others may be running on it.
        m_pool = m_sharedPool;
        m_poolWorkers = int(m_pool->GetThreadIds().size());
    }
    else
    {
        m_pool = std::make_shared<TaskManager>();
        m_poolWorkers = int(m_pool->GetThreadIds().size());
    }
    if (!m_sharedPool && m_store->GetStoreType() != Zarr::StoreType::LOCAL)
    {
        // For a store that is not local, the reader's own pool is started with as many workers as
        // the transfers allowed at a time.
        m_poolWorkers = Zarr::RemoteTransfers();
        m_pool->Start(m_poolWorkers);
    }

    bool parsed = false;
    // Version 3 metadata win when both kinds are present; with neither, parsed stays false and the
    // opening fails. The version set here also selects the decoding in ReadChunkInto.
    if (m_store->Exists("zarr.json"))
    {
        m_zarrVersion = 3;
        parsed = OpenVersion3();
    }
    else if (m_store->Exists(".zattrs"))
    {
        m_zarrVersion = 2;
        parsed = OpenVersion2();
    }
    // CheckPyramid refuses an empty list of levels, which the access to the first level below
    // depends on.
    if (!parsed || !CheckPyramid())
        return false;
    // A block combines at most four channels, so an image with six starts with 0, 1, 2 and 3.
    for (int c = 0; c < std::min(m_levels[0].channels, 4); ++c)
        m_includedChannels.push_back(c);
    std::vector<std::string> arrayPaths;
    uint64_t maxChunkBytes = 0;
    for (const ZarrLevel& level : m_levels)
    {
        arrayPaths.push_back(level.arrayPath);
        // Decoded size, not the size in the store: a chunk of 64 x 64 x 64 two-byte samples with
        // one channel and frame counts 524,288 bytes.
        maxChunkBytes = std::max(maxChunkBytes, Zarr::BytesPerSample(level.dataType) * level.chunkShape.Product());
    }
    m_store->SetLevels(arrayPaths, maxChunkBytes);
    return true;
}

bool ZarrReader::CheckPyramid()
{
    // Stays 4 when only x and y halve from level to level and becomes 8 when z halves too. Going
    // from 1024 x 1024 x 100 to 512 x 512 x 50 gives 8; to 512 x 512 x 100 it gives 4.
    m_treeK = 4;
    if (m_levels.empty())
    {
        NotificationMessage("Unable to locate multiscale arrays. Aborting");
        return false;
    }
    if (m_downscaleCheck && m_levels.size() >= 2)
    {
        const glm::ivec3 full = m_levels[0].size;
        const glm::ivec3 half = m_levels[1].size;
        // Rounding accepts odd sizes: 1025 over 512 is about 2.002 and counts as 2. Only the first
        // two levels are compared.
        const float rx = std::round(float(full.x) / float(half.x));
        const float ry = std::round(float(full.y) / float(half.y));
        const float rz = std::round(float(full.z) / float(half.z));
        if (rx != 2.0f || ry != rx)
        {
            NotificationMessage("Downscaling in the X and Y dimensions is required.");
            return false;
        }
        if (m_axes.z >= 0 && rz == rx)
            m_treeK = 8;
    }
    return true;
}

// [SECTION] Reading

std::string ZarrReader::ChunkKey(const ZarrLevel& level, glm::ivec3 chunk, int channel, int frame) const
{
    // Writes one index per dimension, in the array's own order. With order t, c, z, y, x, prefix
    // "c/", separator "/", two frames and one channel per chunk, frame 5, channel 1 and chunk (3,
    // 4, 0) give c/2/1/0/4/3.
    std::string key = level.chunkKeyPrefix;
    for (int p = 0; p < m_axes.count; ++p)
    {
        // Stays 0 for a dimension that is none of the five axes. An absent axis is -1 and never
        // equals p.
        int index = 0;
        if (p == m_axes.t)
            index = frame / level.chunkShape.t;
        else if (p == m_axes.c)
            index = channel / level.chunkShape.c;
        else if (p == m_axes.z)
            index = chunk.z;
        else if (p == m_axes.y)
            index = chunk.y;
        else if (p == m_axes.x)
            index = chunk.x;
        if (p > 0)
            key += level.separator;
        key += std::to_string(index);
    }
    return level.arrayPath + "/" + key;
}

bool ZarrReader::ReadChunkInto(const ZarrLevel& level, glm::ivec3 chunk, glm::ivec3 start, glm::ivec3 extent,
                               int channel, int frame, Raster& target, glm::ivec3 at, std::string& failure) const
{
    // False means only that the store failed to fetch the chunk, with the reason in failure. In
    // every other case the box ends up written, with decoded samples or with the fill value, and
    // the result is true.
    const std::string key = ChunkKey(level, chunk, channel, frame);
    // The key already selects the chunk, so only the remainder is left: with 4 channels per chunk,
    // channel 6 is number 2 in the second chunk.
    const int channelInChunk = channel % level.chunkShape.c;
    const int frameInChunk = frame % level.chunkShape.t;
    const int attempts = std::max(1, m_store->GetReadAttempts());
    std::string damage;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // The flag is false on the first attempt and true on each repeat after a failed decode.
        Zarr::ReadResult read = m_store->Read(key, attempt != 0);
        if (read.status == Zarr::ReadStatus::FAILED)
        {
            failure = "chunk " + key + " could not be read: " + read.failure;
            return false;
        }
        // An absent chunk is normal in Zarr and stands for the fill value. Clearing the damage of
        // an earlier attempt keeps it from being reported.
        if (read.status == Zarr::ReadStatus::ABSENT)
        {
            damage.clear();
            break;
        }
        // Another attempt is not made for this status; the chunk is reported and filled.
        if (read.status == Zarr::ReadStatus::UNUSABLE)
        {
            damage = read.failure;
            break;
        }
        QV::FileHandle& handle = read.value;
        // Drops a message left by earlier decoding, so that the one taken after a failure belongs
        // to this attempt.
        Zarr::TakeDecodeFailure();
        if (m_zarrVersion == 3)
        {
            if (Zarr::DecodeBytes(handle, level.codecs) &&
                level.codecs.arrayBytes->DecodeInto(handle, target, at, start, extent, channelInChunk, frameInChunk,
                                                    level.isSigned))
                return true;
        }
        else
        {
            // A version 2 chunk has to decode to its full shape, even at the edge of the array;
            // any other size counts as damage.
            const uint64_t expected = Zarr::BytesPerSample(level.dataType) * level.chunkShape.Product();
            if ((!level.compressor || level.compressor->Decode(handle, expected)) &&
                (handle.GetSize() == expected ||
                 Zarr::DecodeFailure("it decodes to " + std::to_string(handle.GetSize()) +
                                     " bytes where the chunk holds " + std::to_string(expected) + " bytes")))
            {
                Zarr::AxesInfo axes = m_axes;
                // Fortran order stores the first dimension fastest, which is the same as reversing
                // the positions: z, y, x at 0, 1, 2 become 2, 1, 0. The change is made on a copy,
                // as the other levels share m_axes.
                if (level.fortranOrder)
                    for (int a = 0; a < 5; ++a)
                        if (axes[a] >= 0)
                            axes[a] = axes.count - 1 - axes[a];
                if (ZarrRaster(handle, level.dataType, level.chunkShape, axes)
                        .CopyInto(target, at, start, extent, channelInChunk, frameInChunk, level.bigEndian,
                                  level.isSigned))
                    return true;
            }
        }
        // Reached only when this attempt did not decode or copy; the loop then reads the chunk
        // again while attempts remain.
        damage = Zarr::TakeDecodeFailure();
        if (damage.empty())
            damage = "it does not decode";
    }
    if (!damage.empty())
        ReportDamagedChunk(key, damage);
    // Covers the whole box, so samples that a failed attempt may have left there are overwritten
    // as well.
    Raster fill = Zarr::FillRaster(level.dataType, extent, level.fillValue);
    // Decoded signed samples carry the sign offset, so the fill value needs it too; otherwise it
    // would be off by half the value range.
    if (level.isSigned)
        fill.FixSigned();
    target.Place(fill, at);
    return true;
}

void ZarrReader::ReportDamagedChunk(const std::string& key, const std::string& reason) const
{
    constexpr int k_burst = 10;
    // Counts every damaged chunk, including those whose warning is held back below.
    ++m_damagedChunks;
    // Logged under the lock too, so that the pieces of two warnings never interleave.
    std::lock_guard lock(m_failureMutex);
    const uint64_t now = GetTimeMs();
    // After ten warnings, each less than a second after the one before, further ones are only
    // counted until a second has passed since the last one logged. If 50 chunks fail at once, 10
    // are logged and 40 held back, and the next warning a second later mentions the 40.
    if (m_warningBurst >= k_burst && now - m_lastWarningMs < 1000)
    {
        ++m_heldBackWarnings;
        return;
    }
    m_warningBurst = now - m_lastWarningMs >= 1000 ? 1 : m_warningBurst + 1;
    m_lastWarningMs = now;
    const uint64_t heldBack = m_heldBackWarnings;
    m_heldBackWarnings = 0;
    if (heldBack == 0)
        READER_LOG(1, "Chunk %s cannot be used (%s); it holds the fill value", key.c_str(), reason.c_str());
    else
        READER_LOG(1, "Chunk %s cannot be used (%s); it holds the fill value (and %llu more since the last warning)",
                   key.c_str(), reason.c_str(), static_cast<unsigned long long>(heldBack));
}

std::string ZarrReader::GetReadFailure() const
{
    // Returns a copy made under the lock, because a ReadBlock on another thread may be storing a
    // failure.
    std::lock_guard lock(m_failureMutex);
    return m_readFailure;
}

Raster ZarrReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int levelIndex)
{
    // Bad arguments give an empty raster; a start outside the level is allowed and handled by the
    // clipping below.
    if (!m_opened || levelIndex < 0 || levelIndex >= int(m_levels.size()) || frame < 0 ||
        glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return Raster();
    const ZarrLevel& level = m_levels[size_t(levelIndex)];
    const std::vector<int> channels = m_includedChannels;
    if (channels.empty() || channels.size() > 4)
    {
        READER_LOG(2, "Included Channels should always be >0 and <4");
        return Raster();
    }
    // Compares with the stored count, because SetIncludedChannels overwrites the level's other
    // channel count with the length of the list.
    for (const int channel : channels)
        if (channel < 0 || channel >= level.storedChannels)
            return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(level.dataType, ProjectIO::SingleChannel);
    if (int(type) < 0)
        return Raster();

    // Only the part inside the level is read; the rest of the block stays 0.
    const glm::ivec3 low = glm::max(start, glm::ivec3(0));
    // With start x -8, size 32 and a level 100 wide, x is read from 0 to 24 and the first 8
    // columns stay 0.
    const glm::ivec3 high = glm::min(start + size, level.size);
    // A frame past the end of the level, or a block wholly outside it, gives a block of zeros
    // rather than a failure.
    const bool anyInside = frame < level.frames && glm::all(glm::lessThan(low, high));
    const bool covered = anyInside && low == start && high == start + size;

    // Shared because a helper task may start after this method has returned and still looks at the
    // job counter.
    auto call = std::make_shared<BlockCall>();
    call->channels = channels;
    for (size_t i = 0; i < channels.size(); ++i)
    {
        call->targets.push_back(NewBlock(type, size, covered, m_blockPool));
        if (!call->targets.back().Valid())
            return Raster();
    }
    if (anyInside)
    {
        const glm::ivec3 chunkSize(level.chunkShape.x, level.chunkShape.y, level.chunkShape.z);
        const glm::ivec3 first = low / chunkSize;
        // The upper bound is exclusive, hence the -1: with chunks of 64 and a bound of 128 the
        // last chunk is 1, not 2.
        const glm::ivec3 last = (high - 1) / chunkSize;
        // Jobs of different channels write to different rasters and those of one channel to boxes
        // that do not overlap, so the copies need no lock.
        for (size_t i = 0; i < channels.size(); ++i)
            for (int cz = first.z; cz <= last.z; ++cz)
                for (int cy = first.y; cy <= last.y; ++cy)
                    for (int cx = first.x; cx <= last.x; ++cx)
                        call->jobs.push_back({i, glm::ivec3(cx, cy, cz)});
        // Set without the mutex, as no other thread knows the call yet.
        call->remaining = call->jobs.size();
        // The level and the reader are captured without ownership. That holds because work runs
        // only for a job it was given, and this method does not return before all jobs are counted
        // off.
        const auto work = [this, &level, call = call.get(), chunkSize, low, high, start,
                           frame](const BlockCall::Job& job, std::string& failure) {
            // Intersects the chunk with the clipped block. For chunks of 64 and a block from x 50
            // to 100, chunk 1 gives 64 to 100: 36 samples from offset 0 in the chunk, placed at 14
            // in the target.
            const glm::ivec3 chunkStart = job.chunk * chunkSize;
            const glm::ivec3 from = glm::max(low, chunkStart);
            const glm::ivec3 to = glm::min(high, chunkStart + chunkSize);
            return ReadChunkInto(level, job.chunk, from - chunkStart, to - from, call->channels[job.target], frame,
                                 call->targets[job.target], from - start, failure);
        };
        // Helpers on the pool share the jobs with this thread; each holds the call alive while it runs.
        if (m_pool)
        {
            // One fewer than the jobs, since this thread takes part as well. At least one job
            // exists here, so the subtraction cannot wrap.
            const size_t helpers = std::min(call->jobs.size() - 1, size_t(m_poolWorkers));
            for (size_t h = 0; h < helpers; ++h)
                m_pool->AddTask(new TaskManager::Task([call, work](std::function<void()>&) { call->Run(work); }));
        }
        call->Run(work);
        // This thread has run out of jobs, but helpers may still be busy with theirs and writing
        // to the targets.
        call->Wait();
        if (call->failed.load())
        {
            READER_LOG(2, "A block of level %d could not be read: %s", levelIndex, call->failure.c_str());
            std::lock_guard lock(m_failureMutex);
            // Keeps the first failure since the image was opened; later ones are only logged.
            if (m_readFailure.empty())
                m_readFailure = call->failure;
            return Raster();
        }
    }

    std::vector<Raster>& rasters = call->targets;
    switch (rasters.size())
    {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    }
}

Raster ZarrReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // Level 0 is the one at full resolution.
    return ReadBlock(start, size, frame, 0);
}

// [SECTION] Queries

glm::tvec3<int> ZarrReader::GetSize() const
{
    return m_levels.empty() ? glm::ivec3(0) : m_levels[0].size;
}

int ZarrReader::GetFrameCount() const
{
    return m_levels.empty() ? 1 : m_levels[0].frames;
}

glm::tvec3<float> ZarrReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

glm::tvec4<float> ZarrReader::GetDCMBiasAndScale()
{
    // Signed samples reach the rasters with the sign offset added, so callers need a record of
    // that shift for the sample's bit width; unsigned data get zeros.
    if (m_levels.empty() || !m_levels[0].isSigned)
        return glm::tvec4<float>(0.0f);
    const ProjectIO::DataType type = m_levels[0].dataType;
    return SignedSamples::ShiftRecord(type == ProjectIO::UINT8 ? 8 : type == ProjectIO::UINT16 ? 16 : 32);
}

ProjectIO::DataType ZarrReader::GetDataType() const
{
    return m_levels.empty() ? ProjectIO::HALF_FLOAT : m_levels[0].dataType;
}

ProjectIO::Channels ZarrReader::GetChannelsCount() const
{
    // Follows SetIncludedChannels, so after a selection this is the number of selected channels,
    // not of those stored.
    return ProjectIO::Channels(m_levels.empty() ? 1 : m_levels[0].channels);
}

bool ZarrReader::HasSupportOfArbitraryReads() const
{
    return !m_levels.empty() && m_levels[0].chunkShape.z > 1;
}

int ZarrReader::GetResolutionLayersCount() const
{
    return int(m_levels.size());
}

std::vector<std::string> ZarrReader::GetChannelNames()
{
    if (m_channelNames.empty())
        return IReader::GetChannelNames();
    return m_channelNames;
}

std::vector<int> ZarrReader::GetIncludedChannels() const
{
    return m_includedChannels;
}

void ZarrReader::SetIncludedChannels(const std::vector<int>& channels)
{
    // The list is taken as given; ReadBlock is what turns down an empty or too long one, or a
    // channel that is not stored.
    m_includedChannels = channels;
    for (ZarrLevel& level : m_levels)
        level.channels = int(channels.size());
}

std::vector<std::string> ZarrReader::GetReadingNotes() const
{
    return m_readingNotes;
}

std::string ZarrReader::GetVoxelUnit() const
{
    return m_voxelUnit;
}

Zarr::StoreType ZarrReader::GetStoreType() const
{
    return m_store ? m_store->GetStoreType() : Zarr::StoreType::UNKNOWN;
}

fs::path ZarrReader::GetLocalPath() const
{
    return m_store ? m_store->GetLocalPath() : fs::path();
}

uint64_t ZarrReader::GetLocalCacheSize() const
{
    return m_store ? m_store->GetLocalCacheSize() : 0;
}

uint64_t ZarrReader::GetLocalCacheLimit() const
{
    return m_store ? m_store->GetLocalCacheLimit() : 0;
}

void ZarrReader::SetLocalCacheLimit(uint64_t bytes)
{
    if (m_store)
        m_store->SetLocalCacheLimit(bytes);
}

void ZarrReader::ClearLocalCache()
{
    if (!m_store)
        return;
    // Limits the clearing to the arrays of this image's levels, as the prefixes are their paths.
    std::vector<fs::path> prefixes;
    for (const ZarrLevel& level : m_levels)
        prefixes.push_back(level.arrayPath);
    m_store->ClearLocalCache(prefixes);
}

// [SECTION] Factories

DataProvider OpenZarr(const std::string& path)
{
    auto reader = std::make_shared<ZarrReader>();
    // A failed opening drops the reader and hands back a default-made provider.
    if (!reader->OpenFileDeprecated(path))
        return DataProvider();
    return DataProvider(reader);
}

DataProvider OpenZarrStore(const std::string& location)
{
    // Unlike OpenZarr, this takes the location of the image itself and leaves the check of the
    // downscaling as the reader sets it.
    auto reader = std::make_shared<ZarrReader>();
    if (!reader->OpenFile(location, std::string()))
        return DataProvider();
    return DataProvider(reader);
}
