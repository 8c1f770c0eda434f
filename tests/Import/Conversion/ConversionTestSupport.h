#pragma once

// Shared pieces of the conversion tests: a probe into the driver's seams, a synthetic volume source, a
// project double that discards blocks, a scratch folder and reference computations of the octree.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <glm/glm.hpp>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Volumes/IReader.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "Volumes/RasterBufferPool.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "Support/ScratchFolder.h"

class ConversionDriverProbe
{
public:
    static ConversionDriver::Impl& Impl(ConversionDriver& driver) { return *driver.m_impl; }
    static std::weak_ptr<ConversionDriver::Impl> Weak(ConversionDriver& driver)
    {
        return driver.m_impl->shared_from_this();
    }
    static void SetFreeRAM(ConversionDriver& driver, uint64_t bytes)
    {
        driver.m_impl->m_freeRAMSource = [bytes] { return bytes; };
    }
    static void SetFreeDisk(ConversionDriver& driver, std::optional<uint64_t> bytes)
    {
        driver.m_impl->m_freeDiskSource = [bytes] { return bytes; };
    }
    static void SetMaxBlockVoxels(ConversionDriver& driver, uint64_t voxels) { driver.m_impl->m_maxBlockVoxels = voxels; }
    static void RunPlaneWise(ConversionDriver& driver, int timePoint) { driver.ProcessImagePlaneWise(timePoint); }
    static bool Mask(ConversionDriver& driver) { return driver.m_impl->m_mask; }
    static void AllowParentsInMemory(ConversionDriver& driver, bool allow)
    {
        driver.m_impl->m_allowParentsInMemory = allow;
    }
    static int ParentsReadBack(ConversionDriver& driver) { return driver.m_impl->m_parentsReadBack.load(); }
    // False hands plane-wise blocks to the project whole; true (the default) encodes them as their planes
    // are read where the project takes records.
    static void StreamBlocks(ConversionDriver& driver, bool stream) { driver.m_impl->m_streamBlocks = stream; }
    static int BlocksStreamed(ConversionDriver& driver) { return driver.m_impl->m_blocksStreamed.load(); }
    static int AssembliesFromBudget(ConversionDriver& driver) { return driver.m_impl->m_assembliesFromBudget.load(); }
    static std::map<int, glm::ivec3> Padding(ConversionDriver& driver)
    {
        std::lock_guard lock(driver.m_impl->m_paddingMutex);
        return driver.m_impl->m_padding;
    }
};

namespace ConversionTest
{
// Every conversion test runs with unset raster buffers filled with a pattern, so that a voxel a conversion
// leaves unwritten shows in the results instead of reading as a plausible zero.
inline const bool k_unsetBuffersShowAPattern = []
{
    RasterBufferPool::SetUnsetFill(0xA5);
    return true;
}();

namespace fs = boost::filesystem;

using ScratchFolder = TestSupport::BasicScratchFolder<fs::path>;

// Component c of voxel (x, y, z) of frame f: differs between neighbours, frames and channels.
inline uint32_t PatternValue(int x, int y, int z, int f, int c)
{
    return uint32_t(x * 7 + y * 13 + z * 29 + f * 53 + c * 41) % 251;
}

inline ProjectIO::DataType DataTypeOf(Raster::DataType type)
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
    return dataType;
}

inline int ChannelsOf(Raster::DataType type)
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
    return int(channels);
}

inline uint64_t ComponentBytes(Raster::DataType type)
{
    return Raster::GetBytesPerVoxel(type) / uint64_t(ChannelsOf(type));
}

// Fills `raster` with the pattern of the box that starts at `origin` (8-, 16- or 32-bit integer components;
// 16-bit labels for masks are the pattern modulo 5, so that groups have repeated labels).
inline void FillPattern(Raster& raster, glm::ivec3 origin, int frame, bool labels = false)
{
    const glm::ivec3 size = raster.GetSize();
    const int channels = ChannelsOf(raster.GetDataType());
    const uint64_t componentBytes = ComponentBytes(raster.GetDataType());
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    uint32_t v = PatternValue(origin.x + x, origin.y + y, origin.z + z, frame, c);
                    if (labels)
                        v %= 5;
                    else if (componentBytes == 2)
                        v = v * 257 + 3;
                    else if (componentBytes == 4)
                        v = v * 16777259u;
                    std::memcpy(row + (uint64_t(x) * channels + c) * componentBytes, &v, componentBytes);
                }
        }
}

// A volume source computed on the fly. It refuses boxes outside the image (the driver must not ask for
// them); without arbitrary reads it serves whole planes only, as plane readers do.
class SyntheticSource : public IReader
{
public:
    struct Options
    {
        Raster::DataType type = Raster::R8;
        glm::ivec3 size = glm::ivec3(0);
        int frames = 1;
        bool arbitrary = true;
        // Blocks are left zero instead of carrying the pattern: for large sources where only geometry counts.
        bool zeros = false;
        bool labels = false;
        // Each row one byte value (from its y, z and frame), written with memset: cheap enough for gigabytes.
        bool rowFill = false;
        // Reads after this many give an empty raster (or throw, with `throwOnFailure`); -1: never.
        int failAfterReads = -1;
        bool throwOnFailure = false;
        // Answers ReadsPlaneRowsApart (its rows are still cut from whole planes read with ReadBlock).
        bool rowsApart = false;
    };

    explicit SyntheticSource(Options options) : m_options(options) {}

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        const int read = m_reads.fetch_add(1);
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({start, size, frame});
        }
        if (m_onRead)
            m_onRead(read);
        if (m_options.failAfterReads >= 0 && read >= m_options.failAfterReads)
        {
            if (m_options.throwOnFailure)
                throw std::runtime_error("synthetic read failure");
            return Raster();
        }
        const glm::ivec3 image = m_options.size;
        if (frame < 0 || frame >= m_options.frames || glm::any(glm::lessThanEqual(size, glm::ivec3(0))) ||
            glm::any(glm::lessThan(start, glm::ivec3(0))) || glm::any(glm::greaterThan(start + size, image)))
            return Raster();
        if (!m_options.arbitrary && (start.x != 0 || start.y != 0 || size.x != image.x || size.y != image.y))
            return Raster();
        Raster block = Raster::ConstructEmpty(m_options.type, size);
        if (m_options.rowFill)
        {
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    std::memset(block.GetScanLinePtr(y, z), (start.y + y + 3 * (start.z + z) + frame) & 0xff,
                                block.GetScanLineSize());
        }
        else if (!m_options.zeros)
        {
            FillPattern(block, start, frame, m_options.labels);
        }
        return block;
    }
    glm::tvec3<int> GetSize() const override { return m_options.size; }
    int GetFrameCount() const override { return m_options.frames; }
    ProjectIO::DataType GetDataType() const override { return DataTypeOf(m_options.type); }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(ChannelsOf(m_options.type)); }
    bool HasSupportOfArbitraryReads() const override { return m_options.arbitrary; }
    bool ReadsPlaneRowsApart() const override { return m_options.rowsApart; }

    struct Box
    {
        glm::ivec3 start;
        glm::ivec3 size;
        int frame;
    };
    std::vector<Box> Boxes() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    int Reads() const { return m_reads.load(); }
    // Called with the read's number before it is served, on the reading thread.
    void SetOnRead(std::function<void(int)> onRead) { m_onRead = std::move(onRead); }

private:
    Options m_options;
    std::atomic<int> m_reads{0};
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::function<void(int)> m_onRead;
};

// A source of `options` behind a DataProvider, keeping the reader for inspection.
struct Source
{
    explicit Source(SyntheticSource::Options options) : reader(std::make_shared<SyntheticSource>(options)), provider(reader)
    {
    }
    std::shared_ptr<SyntheticSource> reader;
    DataProvider provider;
};

inline void RunToEnd(ConversionDriver& driver)
{
    for (int i = 0; i < 6000 && driver.GetPercentage() < 100.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline bool WaitExpired(const std::weak_ptr<ConversionDriver::Impl>& weak)
{
    for (int i = 0; i < 6000 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return weak.expired();
}
// A project that checks and discards blocks. It records what the driver asked of it and the driver's
// percentage at chosen moments (through `progress`); parents read back zero blocks.
class DiscardingProject : public ProjectIO::ProjectImplInterface
{
public:
    DiscardingProject()
    {
        m_reserver.Reset([] {}, [] {});
        m_reserver.SetLimit(uint64_t(64) << 30);
    }

    struct Added
    {
        int timePoint;
        int path;
        bool publish;
        float percent;
    };

    // How long the blocks handed over keep their reservations, as a writer that lags would: not at all, until
    // the next Wait, or until the conversion is finalised.
    enum class Hold { Nothing, UntilWait, UntilFinalised };

    std::function<float()> progress;
    // AddBlock answers false from this block on (counting from 0); -1: never.
    int refuseFrom = -1;
    Hold hold = Hold::Nothing;
    // Called on the thread that finalises.
    std::function<void()> onFinalize;
    // Called with each block's path as it is handed over, on the handing thread, before it is recorded.
    std::function<void(int path)> onAdd;

    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType dataType, ProjectIO::Channels channels, glm::tvec3<int> blockSize, int frameCount,
              int levels) override
    {
        std::lock_guard lock(m_mutex);
        ++m_initCount;
        m_dataType = dataType;
        m_channels = channels;
        m_blockSize = blockSize;
        m_frames = frameCount;
        m_levels = levels;
        m_status = ProjectIO::PS_CONVERTING;
    }
    void Terminate() override {}
    void Wait() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_waitsAt.push_back(m_added.size());
        }
        if (hold == Hold::UntilWait)
            ReleaseHeld();
    }
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish) override
    {
        const float percent = progress ? progress() : 0.0f;
        if (onAdd)
            onAdd(path);
        std::lock_guard lock(m_mutex);
        if (hold != Hold::Nothing)
            m_held.push_back({block, reservation});
        const int index = int(m_added.size());
        if (!block.Valid() || block.GetSize() != m_blockSize ||
            block.GetDataType() != ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels))
        {
            ++m_invalid;
            return false;
        }
        m_added.push_back({timePoint, path, publish, percent});
        return refuseFrom < 0 || index < refuseFrom;
    }
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int, int, bool, std::function<bool()>) override { return Raster(); }
    // One zero block serves every read: parents only read their children.
    Raster GetBlockSynchronous(int, int, MemoryReservation, bool) override
    {
        std::lock_guard lock(m_mutex);
        const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels);
        if (m_zeroBlock.GetSize() != m_blockSize || m_zeroBlock.GetDataType() != type)
            m_zeroBlock = Raster::ConstructEmpty(type, m_blockSize);
        return Raster::ConstructFromData(type, m_blockSize, m_zeroBlock.m_data);
    }
    void FinalizeConversion() override
    {
        ReleaseHeld();
        {
            std::lock_guard lock(m_mutex);
            m_finalisePercent = progress ? progress() : 0.0f;
            ++m_finaliseCount;
            m_status = ProjectIO::PS_VALID;
        }
        if (onFinalize)
            onFinalize();
    }
    bool FreeBlock() override { return false; }
    void UpdateCacheSize() override {}
    void SetCacheSize(uint64_t bytes) override { m_reserver.SetLimit(std::max(bytes, m_minCacheSize.load())); }
    ProjectIO::ProjectStatus GetStatus() override { return m_status; }
    MemoryReserver GetReserver() override { return m_reserver; }
    int GetFrameCount() override { return m_frames; }
    int GetPyramidHeight() override { return m_levels; }
    int GetTreeK() override { return 8; }
    glm::tvec3<int> GetBlockSize() override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() override { return m_channels; }
    ProjectIO::DataType GetDataType() override { return m_dataType; }
    boost::filesystem::path GetPathToTsjFile() override { return {}; }
    uint64_t GetCacheSize() override { return m_reserver.GetLimit(); }
    void SetMinCacheSize(uint64_t bytes) override
    {
        m_minCacheSize = bytes;
        m_minCacheSizes.push_back(bytes);
        if (m_reserver.GetLimit() < bytes)
            m_reserver.SetLimit(bytes);
    }
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() override { return 0; }
    glm::tmat4x4<float> GetSWCTransform() override { return glm::tmat4x4<float>(1.0f); }
    glm::tvec3<float> GetVoxelSize() override { return glm::tvec3<float>(1.0f); }
    void CreateIndex() override {}

    std::vector<Added> AddedBlocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_added;
    }
    // The number of blocks added by each Wait, in order.
    std::vector<size_t> WaitsAt() const
    {
        std::lock_guard lock(m_mutex);
        return m_waitsAt;
    }
    // Under the lock: the conversion's thread writes them, the test reads them.
    int InitCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_initCount;
    }
    int FinaliseCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_finaliseCount;
    }
    float FinalisePercent() const
    {
        std::lock_guard lock(m_mutex);
        return m_finalisePercent;
    }
    int InvalidBlocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_invalid;
    }
    glm::ivec3 BlockSize() const { return m_blockSize; }
    int Levels() const { return m_levels; }
    int Frames() const { return m_frames; }
    const std::vector<uint64_t>& MinCacheSizes() const { return m_minCacheSizes; }
    void SetStatus(ProjectIO::ProjectStatus status) { m_status = status; }

private:
    void ReleaseHeld()
    {
        std::vector<std::pair<Raster, MemoryReservation>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<Raster, MemoryReservation>> m_held;
    MemoryReserver m_reserver;
    std::atomic<uint64_t> m_minCacheSize{0};
    std::vector<uint64_t> m_minCacheSizes;
    std::atomic<ProjectIO::ProjectStatus> m_status{ProjectIO::PS_VALID};
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
    glm::ivec3 m_blockSize = glm::ivec3(0);
    int m_frames = 0;
    int m_levels = 0;
    int m_initCount = 0;
    int m_finaliseCount = 0;
    float m_finalisePercent = -1.0f;
    int m_invalid = 0;
    std::vector<Added> m_added;
    std::vector<size_t> m_waitsAt;
    Raster m_zeroBlock;
};

inline std::shared_ptr<DiscardingProject> MakeDiscardingProject(ProjectIO::Project& handle)
{
    auto project = std::make_shared<DiscardingProject>();
    project->SetPointer(project);
    handle = ProjectIO::Project(project);
    return project;
}

// Block-grid coordinates of a finest-level path in a tree of `levels` levels.
inline glm::ivec3 FinestCoordinates(int path, int levels)
{
    const int local = path - int(((int64_t(1) << (3 * levels)) - 1) / 7);
    glm::ivec3 coordinates(0);
    for (int bit = 0; bit < levels; ++bit)
        for (int axis = 0; axis < 3; ++axis)
            coordinates[axis] |= ((local >> (3 * bit + axis)) & 1) << bit;
    return coordinates;
}
inline uint32_t Component(const Raster& raster, int x, int y, int z, int c)
{
    const uint64_t componentBytes = ComponentBytes(raster.GetDataType());
    const int channels = ChannelsOf(raster.GetDataType());
    uint32_t value = 0;
    std::memcpy(&value, raster.GetScanLinePtr(y, z) + (uint64_t(x) * channels + c) * componentBytes, componentBytes);
    return value;
}

// The padding of every node, computed from the geometry alone: a finest node reaches beyond the image by
// max(0, block + origin - image); a parent by half the largest padding of its children.
inline std::map<int, glm::ivec3> ExpectedPadding(glm::ivec3 image, glm::ivec3 block, int levels)
{
    std::map<int, glm::ivec3> padding;
    const int first = int(((int64_t(1) << (3 * levels)) - 1) / 7);
    const int count = int(((int64_t(1) << (3 * (levels + 1))) - 1) / 7);
    for (int path = first; path < count; ++path)
    {
        const glm::ivec3 origin = FinestCoordinates(path, levels) * block;
        padding[path] = glm::max(glm::ivec3(0), block + origin - image);
    }
    for (int path = first - 1; path >= 0; --path)
    {
        glm::ivec3 largest(0);
        for (int i = 1; i <= 8; ++i)
            largest = glm::max(largest, padding[8 * path + i]);
        padding[path] = largest / 2;
    }
    return padding;
}

// The 2x2x2 reduction of eight children: per channel the rounded mean, or for labels a most frequent value;
// within `edge` voxels of the far end of an axis the first voxel of the pair is taken twice.
inline void ExpectReduction(const Raster children[8], const Raster& parent, glm::ivec3 edge, bool labels, int path)
{
    const glm::ivec3 block = parent.GetSize();
    const int channels = ChannelsOf(parent.GetDataType());
    const glm::ivec3 limit = block - edge;
    int mismatches = 0;
    for (int z = 0; z < block.z && mismatches < 5; ++z)
        for (int y = 0; y < block.y && mismatches < 5; ++y)
            for (int x = 0; x < block.x && mismatches < 5; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    uint32_t values[8];
                    uint64_t sum = 0;
                    for (int j = 0; j < 8; ++j)
                    {
                        const glm::ivec3 p(x, y, z);
                        glm::ivec3 source = 2 * p;
                        for (int axis = 0; axis < 3; ++axis)
                            if (p[axis] < limit[axis])
                                source[axis] += (j >> axis) & 1;
                        const glm::ivec3 child = source / block;
                        const int index = child.x + 2 * child.y + 4 * child.z;
                        const glm::ivec3 local = source - child * block;
                        values[j] = Component(children[index], local.x, local.y, local.z, c);
                        sum += values[j];
                    }
                    const uint32_t actual = Component(parent, x, y, z, c);
                    bool good = false;
                    if (labels)
                    {
                        int best = 0;
                        int actualCount = 0;
                        for (int j = 0; j < 8; ++j)
                        {
                            const int count = int(std::count(values, values + 8, values[j]));
                            best = std::max(best, count);
                            if (values[j] == actual)
                                actualCount = count;
                        }
                        good = actualCount == best;
                    }
                    else
                    {
                        good = actual == uint32_t((sum + 4) >> 3);
                    }
                    if (!good)
                    {
                        ++mismatches;
                        ADD_FAILURE() << "block " << path << " voxel (" << x << ", " << y << ", " << z << ") channel "
                                      << c << " is " << actual;
                    }
                }
}


// Every finest block of the project equals the zero-padded crop of the source, and every parent the 2x2x2
// reduction of its children as stored; blocks are read back through the store.
inline void ExpectProjectMatchesSource(ProjectIO::Project& project, const SyntheticSource::Options& source,
                                       const ConversionDetail::Geometry& g)
{
    const std::map<int, glm::ivec3> padding = ExpectedPadding(source.size, g.blockSize, g.levels);
    const uint64_t blockBytes =
        uint64_t(g.blockSize.x) * g.blockSize.y * g.blockSize.z * Raster::GetBytesPerVoxel(source.type);
    auto read = [&](int f, int path)
    {
        return project.GetBlockSynchronous(f, path, project.GetReserver().MakeAReservation(2 * blockBytes), false);
    };
    const int first = int(((int64_t(1) << (3 * g.levels)) - 1) / 7);
    for (int f = 0; f < source.frames; ++f)
    {
        for (int path = first; path < g.blockCountPerFrame; ++path)
        {
            const Raster leaf = read(f, path);
            ASSERT_TRUE(leaf.Valid()) << path;
            const glm::ivec3 origin = FinestCoordinates(path, g.levels) * g.blockSize;
            Raster expected = Raster::ConstructEmpty(source.type, g.blockSize);
            const glm::ivec3 inside = glm::clamp(source.size - origin, glm::ivec3(0), g.blockSize);
            if (glm::all(glm::greaterThan(inside, glm::ivec3(0))))
            {
                Raster crop = Raster::ConstructEmpty(source.type, inside);
                FillPattern(crop, origin, f, source.labels);
                expected.Place(crop, glm::ivec3(0));
            }
            ASSERT_EQ(leaf.GetDataSize(), expected.GetDataSize());
            EXPECT_EQ(std::memcmp(leaf.m_data.get(), expected.m_data.get(), leaf.GetDataSize()), 0)
                << "leaf " << path << " of time point " << f;
        }
        for (int path = first - 1; path >= 0; --path)
        {
            Raster children[8];
            glm::ivec3 edge(0);
            for (int i = 0; i < 8; ++i)
            {
                children[i] = read(f, 8 * path + 1 + i);
                ASSERT_TRUE(children[i].Valid());
                edge = glm::max(edge, padding.at(8 * path + 1 + i));
            }
            const Raster parent = read(f, path);
            ASSERT_TRUE(parent.Valid()) << path;
            ExpectReduction(children, parent, edge, source.labels, path);
        }
    }
}
}  // namespace ConversionTest
