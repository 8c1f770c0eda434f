/*
 * Reads blocks of voxels from a chunked, multi-resolution Zarr image held in a store. The opening
 * calls end in OpenImage, which clears the previous image's state, creates the worker pool, parses
 * the metadata and checks the pyramid. ReadBlock returns an empty raster until that has succeeded
 * and set m_opened. It clips the request to the level, makes one task per channel and chunk, and
 * waits for them on a latch. A task uses ReadChunkRegion to build the key, fetch, decode and cut
 * out its part, and the single-channel results are combined at the end.
 */
#include "Foundation/Voxels/Readers/Zarr/ZarrReader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "Foundation/Voxels/Readers/Zarr/ZarrJson.h"
#include "TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace
{
// Counts the chunk tasks of one ReadBlock call, so that the call waits for its own tasks only.
class CallLatch
{
public:
    explicit CallLatch(int pending) : m_pending(pending) {}

    // The count changes under the same mutex that Wait tests it under, so the last notification
    // cannot slip in between a waiter's test and its sleep.
    void Done()
    {
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_condition.notify_all();
    }

    void Wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate makes spurious wake-ups harmless and lets a call return at once when the
        // tasks finished before it began to wait.
        m_condition.wait(lock, [this] { return m_pending <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_pending;
};

// Counts its task down exactly once: when the task has run, or when the pool drops or destroys it unrun.
class TaskTicket
{
public:
    explicit TaskTicket(std::shared_ptr<CallLatch> latch) : m_latch(std::move(latch)) {}
    // Covers a task that never reached its own Finish: the last reference to the ticket counts it
    // down, so ReadBlock does not wait forever.
    ~TaskTicket() { Finish(); }
    TaskTicket(const TaskTicket&) = delete;
    TaskTicket& operator=(const TaskTicket&) = delete;

    void Finish()
    {
        // The exchange returns false to the first caller only, so an explicit Finish followed by
        // the destructor lowers the latch once.
        if (!m_done.exchange(true))
            m_latch->Done();
    }

private:
    std::shared_ptr<CallLatch> m_latch;
    std::atomic<bool> m_done{false};
};
}

ZarrReader::ZarrReader() = default;

ZarrReader::~ZarrReader()
{
    // The pool's workers stop before the levels and the store they read go.
    m_pool.reset();
}

bool ZarrReader::OpenFile(const std::string& location, const std::string& cacheDir)
{
    // Cleared first, so that after a failed reopening ReadBlock refuses to read instead of using
    // half-replaced state.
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

// Takes the path of a file directly inside the store and opens its folder: "/data/a.zarr/.zattrs"
// opens "/data/a.zarr". The pyramid's downscale check is switched off before opening, because
// CheckPyramid runs as part of it, and it stays off for this reader.
bool ZarrReader::OpenFileDeprecated(const std::string& path)
{
    m_downscaleCheck = false;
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

// Takes a store that the caller has already opened: its Open is not called here. A null store is
// refused, and exceptions from the metadata end in false as in OpenFile.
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

// Exceptions are left to OpenFile, which calls this inside its try block.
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
    // Everything derived from an earlier image is reset before parsing, so a reader that is opened
    // again cannot mix two images.
    m_levels.clear();
    m_channelNames.clear();
    m_includedChannels.clear();
    m_imageRoot.clear();
    m_axes = Zarr::AxesInfo();
    m_axisCount = 0;
    m_voxelSize = glm::vec3(1.0f);
    m_voxelUnit.clear();

    m_pool = std::make_unique<TaskManager>();
    // Workers of a remote store mostly wait for transfers, hence four per hardware thread: 8
    // threads give 32 workers. hardware_concurrency may return 0 when the number is unknown, and
    // the max keeps at least 4. The pool is not started for a local store.
    if (m_store->GetStoreType() != Zarr::StoreType::LOCAL)
        m_pool->Start(4 * int(std::max(1u, std::thread::hardware_concurrency())));

    bool parsed = false;
    // The order decides for a store that holds both files: "zarr.json" wins and it is read as
    // version 3. With neither file, parsed stays false and opening fails.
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
    if (!parsed || !CheckPyramid())
        return false;
    // The first four channels at most are selected, since ReadBlock accepts no more than four: an
    // image of 6 channels starts with 0, 1, 2 and 3. CheckPyramid has already made sure that
    // m_levels[0] exists.
    for (int c = 0; c < std::min(m_levels[0].channels, 4); ++c)
        m_includedChannels.push_back(c);
    return true;
}

// Requires at least one level and sets m_treeK, which stays 4 unless z is halved along with x and
// y. Only the first two levels are compared; a single level, or a disabled check, passes with 4.
bool ZarrReader::CheckPyramid()
{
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
        // Rounding tolerates odd sizes: 1025 over 512 is about 2.002 and counts as 2, whereas 5
        // over 2 is 2.5 and rounds to 3, which is refused below.
        const float rx = std::round(float(full.x) / float(half.x));
        const float ry = std::round(float(full.y) / float(half.y));
        const float rz = std::round(float(full.z) / float(half.z));
        if (rx != 2.0f || ry != rx)
        {
            NotificationMessage("Downscaling in the X and Y dimensions is required.");
            return false;
        }
        // With z sizes 100 and 50 the ratio is 2 and m_treeK becomes 8; with 100 and 100 it is 1
        // and stays 4. An image without a z axis also keeps 4.
        if (m_axes.z >= 0 && rz == rx)
            m_treeK = 8;
    }
    return true;
}

// [SECTION] Reading

std::string ZarrReader::ChunkKey(const ZarrLevel& level, glm::ivec3 chunk, int channel, int frame) const
{
    // The indices follow the order of the axes in the array, not a fixed x, y, z order. For axes
    // t, c, z, y, x, separator "/", one channel and one frame per chunk, channel 2, frame 0 and
    // chunk (3, 4, 5), the part after the prefix is "0/2/5/4/3". Channel and frame are voxel
    // indices and are divided by the chunk shape here, while `chunk` already counts chunks.
    std::string key = level.chunkKeyPrefix;
    for (int p = 0; p < m_axes.count; ++p)
    {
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

// Returns `extent` voxels of one channel and frame, starting at `start` relative to the chunk's
// own corner. A missing chunk gives the level's fill value, and so does one that still fails after
// the last attempt, so a failed chunk does not make the whole block fail.
Raster ZarrReader::ReadChunkRegion(const ZarrLevel& level, glm::ivec3 chunk, glm::ivec3 start, glm::ivec3 extent,
                                   int channel, int frame) const
{
    const std::string key = ChunkKey(level, chunk, channel, frame);
    // A chunk may hold several channels or frames: with 4 channels per chunk, channel 6 lies in
    // chunk 1 (see ChunkKey) at position 2.
    const int channelInChunk = channel % level.chunkShape.c;
    const int frameInChunk = frame % level.chunkShape.t;
    const int attempts = std::max(1, m_store->GetReadAttempts());
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // The first attempt may be answered by a cache; later ones ask for a refetch, so a damaged
        // cached copy is not decoded again and again.
        QV::FileHandle handle = m_store->Get(key, attempt != 0);
        // No value under the key means an unwritten chunk, which Zarr defines as fill value, so
        // trying again is pointless.
        if (!handle.Valid())
            break;
        if (m_zarrVersion == 3)
        {
            Raster region = Zarr::DecodeChunkRegion(handle, level.codecs, start, extent, channelInChunk, frameInChunk);
            if (region.Valid() && region.GetSize() == extent)
                return region;
            continue;
        }
        // Version 2 chunks are stored at full size even at the edge of the array, so the decoded
        // length must match exactly: 64 x 64 x 64 samples of 2 bytes with one channel and one
        // frame are 524288 bytes. Any other length counts as a failed attempt.
        const uint64_t expected = Zarr::BytesPerSample(level.dataType) * level.chunkShape.Product();
        if (level.compressor && !level.compressor->Decode(handle, expected))
            continue;
        if (handle.GetSize() != expected)
            continue;
        Zarr::AxesInfo axes = m_axes;
        // Fortran order stores the first axis as the fastest, so the positions are mirrored: of 5
        // axes, position 4 becomes 0 and 1 becomes 3. Negative entries mark absent axes and must
        // stay negative.
        if (level.fortranOrder)
            for (int a = 0; a < 5; ++a)
                if (axes[a] >= 0)
                    axes[a] = axes.count - 1 - axes[a];
        Raster region = ZarrRaster(handle, level.dataType, level.chunkShape, axes)
                            .GetRaster(start, extent, {channelInChunk}, frameInChunk);
        if (!region.Valid())
            continue;
        // Bytes are swapped after the cut, so only the samples that are returned are converted.
        if (level.bigEndian)
            region.FixBigEndian();
        return region;
    }
    return Zarr::FillRaster(level.dataType, extent, level.fillValue);
}

// The block may reach beyond the level on any side, and `start` may be negative. A bad level,
// frame or size gives an empty raster, whereas a frame past the level's last one gives a block of
// zeros.
Raster ZarrReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int levelIndex)
{
    if (!m_opened || levelIndex < 0 || levelIndex >= int(m_levels.size()) || frame < 0 ||
        glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return Raster();
    const ZarrLevel& level = m_levels[size_t(levelIndex)];
    // The selection is copied, so the channel numbers and the number of rasters agree throughout
    // this call.
    const std::vector<int> channels = m_includedChannels;
    if (channels.empty() || channels.size() > 4)
    {
        READER_LOG(2, "Included Channels should always be >0 and <4");
        return Raster();
    }
    // Checked against storedChannels because SetIncludedChannels overwrites `channels` with the
    // size of the selection.
    for (const int channel : channels)
        if (channel < 0 || channel >= level.storedChannels)
            return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(level.dataType, ProjectIO::SingleChannel);
    if (int(type) < 0)
        return Raster();

    std::vector<Raster> rasters;
    for (size_t i = 0; i < channels.size(); ++i)
        rasters.push_back(Raster::ConstructEmpty(type, size));

    // Only the part inside the level is read; the rest of the block stays 0.
    const glm::ivec3 low = glm::max(start, glm::ivec3(0));
    // Along one axis, start -10 and size 64 in a level of 100 give low 0 and high 54. With chunks
    // of 32, first is 0 and last is 53 / 32 = 1, so two chunks are read. The -1 keeps a high of
    // exactly 64 from asking for chunk 2.
    const glm::ivec3 high = glm::min(start + size, level.size);
    if (frame < level.frames && glm::all(glm::lessThan(low, high)))
    {
        const glm::ivec3 chunkSize(level.chunkShape.x, level.chunkShape.y, level.chunkShape.z);
        const glm::ivec3 first = low / chunkSize;
        const glm::ivec3 last = (high - 1) / chunkSize;
        const glm::ivec3 count = last - first + 1;
        const int tasks = int(channels.size()) * count.x * count.y * count.z;
        // The latch must expect exactly as many tasks as the loops below create, or Wait would
        // return too early or never.
        auto latch = std::make_shared<CallLatch>(tasks);
        for (size_t i = 0; i < channels.size(); ++i)
            for (int cz = first.z; cz <= last.z; ++cz)
                for (int cy = first.y; cy <= last.y; ++cy)
                    for (int cx = first.x; cx <= last.x; ++cx)
                    {
                        auto ticket = std::make_shared<TaskTicket>(latch);
                        // The pointer stays valid because `rasters` no longer grows. Tasks of one
                        // channel share a raster but write separate parts of it, since chunks do
                        // not overlap.
                        Raster* target = &rasters[i];
                        const int channel = channels[i];
                        const glm::ivec3 chunk(cx, cy, cz);
                        // The task refers to `level` and the local rasters without owning them;
                        // this holds because ReadBlock does not leave before the latch is down.
                        // The ticket is shared since it cannot be copied itself.
                        auto work = [this, &level, ticket, target, channel, chunk, chunkSize, low, high, start,
                                     frame](std::function<void()>&) {
                            const glm::ivec3 chunkStart = chunk * chunkSize;
                            const glm::ivec3 from = glm::max(low, chunkStart);
                            const glm::ivec3 to = glm::min(high, chunkStart + chunkSize);
                            // Continuing the example, chunk 1 covers 32 to 64, so from is 32 and
                            // to is 54: 22 voxels are read from offset 0 of the chunk and placed
                            // at 32 - (-10) = 42 in the block.
                            Raster region = ReadChunkRegion(level, chunk, from - chunkStart, to - from, channel, frame);
                            if (region.Valid())
                            {
                                if (level.isSigned)
                                    region.FixSigned();
                                target->Place(region, from - start);
                            }
                            // Must come after Place: once the count reaches zero, ReadBlock goes
                            // on to use the rasters.
                            ticket->Finish();
                        };
                        if (m_pool)
                            m_pool->AddTask(new TaskManager::Task(std::move(work)));
                        else
                        {
                            std::function<void()> none;
                            work(none);
                        }
                    }
        latch->Wait();
    }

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

ProjectIO::DataType ZarrReader::GetDataType() const
{
    return m_levels.empty() ? ProjectIO::HALF_FLOAT : m_levels[0].dataType;
}

ProjectIO::Channels ZarrReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_levels.empty() ? 1 : m_levels[0].channels);
}

bool ZarrReader::HasSupportOfArbitraryReads() const
{
    // A chunk depth of 1 in the full-resolution level gives false.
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

// Every level's `channels` becomes the size of the selection, so GetChannelsCount reports what
// ReadBlock delivers. Selecting {4, 5} of 6 channels reports 2, and the raster holds channel 4
// first.
void ZarrReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    for (ZarrLevel& level : m_levels)
        level.channels = int(channels.size());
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
    std::vector<fs::path> prefixes;
    for (const ZarrLevel& level : m_levels)
        prefixes.push_back(level.arrayPath);
    m_store->ClearLocalCache(prefixes);
}

// [SECTION] Factories

DataProvider OpenZarr(const std::string& path)
{
    auto reader = std::make_shared<ZarrReader>();
    if (!reader->OpenFileDeprecated(path))
        return DataProvider();
    return DataProvider(reader);
}

DataProvider OpenZarrStore(const std::string& location)
{
    auto reader = std::make_shared<ZarrReader>();
    if (!reader->OpenFile(location, std::string()))
        return DataProvider();
    return DataProvider(reader);
}
