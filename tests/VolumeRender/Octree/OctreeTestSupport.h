#pragma once

// Fixtures of the octree driver tests and benchmarks:
//   - real projects written with the store's API, whose every block is filled with one value made of its frame
//     and node (BlockValue), so that an upload can be checked by reading its texture back;
//   - projects of one frame whose voxels are a function of their place (MakeFunctionProject), for pictures
//     and analyses that are checked voxel by voxel;
//   - DelayedProject, a back-end that answers queued reads on its own thread once the test has advanced a
//     given number of frames, asks each read's still-wanted predicate first, records the order of requests,
//     and can lack blocks (not stored), refuse them (stored, but never read) or fail them (the read fails for
//     good, with the store's reason, as a damaged record does).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/VolumeTexture.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplInterface.h"

namespace OctreeTest
{

inline uint16_t BlockValue(int frame, int node)
{
    return static_cast<uint16_t>(frame * 1000 + node + 1);
}

inline Raster MakeValueBlock(const glm::ivec3& size, uint16_t value)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                row[x] = value;
        }
    return block;
}

inline int NodesOf(int treeK, int height)
{
    int count = 0, level = 1;
    for (int h = 0; h <= height; ++h, level *= treeK)
        count += level;
    return count;
}

// A finished native project (K = 8) of R16 blocks: `height` levels below the root, `frames` frames; nodes in
// `missing` are not stored.
inline boost::filesystem::path MakeValueProject(const boost::filesystem::path& folder, const std::string& name,
                                                int frames = 2, int height = 2, glm::ivec3 blockSize = glm::ivec3(16),
                                                const std::set<int>& missing = {})
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, blockSize, frames, height);
    const int nodes = NodesOf(8, height);
    for (int frame = 0; frame < frames; ++frame)
        for (int node = 0; node < nodes; ++node)
        {
            if (missing.count(node))
                continue;
            Raster block = MakeValueBlock(blockSize, BlockValue(frame, node));
            MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
            project.AddBlock(block, frame, node, reservation, false);
        }
    project.Wait();
    project.FinilizeConversion();
    return project.GetPathToTsjFile();
}

// Voxel (x, y, z) of the finest level, channel c.
using VoxelFunction = std::function<int(int x, int y, int z, int c)>;

struct Layout
{
    ProjectIO::DataType type = ProjectIO::UINT8;
    int channels = 1;
    int height = 1;
    int block = 16;
};

// A finished project of one frame (K = 8). Every level holds the finest voxel at its voxel's lower corner
// (decimation): voxel (x, y, z) of a block of level L stands for the finest voxel (x, y, z) x 2^(height - L) of
// its place.
inline boost::filesystem::path MakeFunctionProject(const boost::filesystem::path& folder, const std::string& name,
                                                   const Layout& layout, const VoxelFunction& value)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    const auto channels = ProjectIO::Channels(layout.channels);
    project.Init(layout.type, channels, glm::ivec3(layout.block), 1, layout.height);
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(layout.type, channels);
    const int nodes = OctreeDriver::NodeCount(8, layout.height);
    for (int node = 0; node < nodes; ++node)
    {
        const int level = OctreeDriver::NodeLevel(node, 8);
        const OctreeBlockCoordinate cell = OctreeBlockCoordinate::FromNodeId(node, 8, level);
        const int step = 1 << (layout.height - level);
        Raster block = Raster::ConstructEmpty(rasterType, glm::ivec3(layout.block));
        for (int z = 0; z < layout.block; ++z)
            for (int y = 0; y < layout.block; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < layout.block; ++x)
                    for (int c = 0; c < layout.channels; ++c)
                    {
                        const int v = value((cell.x * layout.block + x) * step, (cell.y * layout.block + y) * step,
                                            (cell.z * layout.block + z) * step, c);
                        if (layout.type == ProjectIO::UINT16)
                            reinterpret_cast<uint16_t*>(row)[x * layout.channels + c] = uint16_t(v);
                        else
                            row[x * layout.channels + c] = uint8_t(v);
                    }
            }
        MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
        project.AddBlock(block, 0, node, reservation, false);
    }
    project.Wait();
    project.FinilizeConversion();
    return project.GetPathToTsjFile();
}

// The first voxel of a 16-bit texture as stored on the GPU.
inline uint16_t FirstTexel(const VolumeTexture& texture)
{
    const glm::ivec3 size = texture.GetSize();
    std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z + 8);
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return texels[0];
}

class DelayedProject : public ProjectIO::ProjectImplInterface
{
public:
    struct Asked
    {
        int frame;
        int node;
        bool wanted;
    };

    DelayedProject(int treeK, int height, int frames, glm::ivec3 blockSize, int delayFrames)
        : m_treeK(treeK), m_height(height), m_frames(frames), m_blockSize(blockSize), m_delay(delayFrames)
    {
        m_reserver.Reset([] {}, [] {});
        m_reserver.SetLimit(uint64_t(1) << 30);
        m_worker = std::thread([this] { Run(); });
    }
    ~DelayedProject() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    // Test controls. Nodes lacked are not stored; nodes refused are stored but never read.
    void Lack(int node)
    {
        std::lock_guard lock(m_mutex);
        m_lacking.insert(node);
    }
    void Refuse(int node)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(node);
    }
    // A refused node is given from now on.
    void Admit(int node)
    {
        std::lock_guard lock(m_mutex);
        m_refused.erase(node);
    }
    // The block's read fails for good in that time point: asked for again it answers nothing at once, and the
    // failure's reason is known once the read was tried.
    void Fail(int frame, int node, const std::string& reason)
    {
        std::lock_guard lock(m_mutex);
        m_failing[{frame, node}] = reason;
    }
    // Every block shares one buffer (for tests that only count uploads).
    void ShareContent(bool share) { m_share = share; }
    // One frame passed: reads queued `delay` frames ago become due.
    void AdvanceFrame()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_clock;
        }
        m_wake.notify_all();
    }
    // Waits until no due read is left.
    void WaitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_busy && !HasDueLocked(); });
    }
    // Drops every answered block from the RAM cache.
    void DropCache()
    {
        std::lock_guard lock(m_mutex);
        m_cache.clear();
    }
    std::vector<std::pair<int, int>> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void ClearRequests()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    std::vector<Asked> AskedPredicates() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::thread::id WorkerId() const { return m_worker.get_id(); }
    std::set<std::thread::id> PredicateThreads() const
    {
        std::lock_guard lock(m_mutex);
        return m_predicateThreads;
    }

    // ---- the back-end ----
    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::tvec3<int>, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool load, std::function<bool()> stillWanted) override
    {
        std::lock_guard lock(m_mutex);
        const auto key = std::make_pair(frame, node);
        const auto found = m_cache.find(key);
        if (found != m_cache.end())
            return found->second;
        if (m_lacking.count(node) || m_failed.count(key) || frame < 0 || frame >= m_frames || node < 0 ||
            node >= NodesOf(m_treeK, m_height))
            return Raster();
        if (!load)
            return m_refused.count(node) ? Raster() : MakeBlock(frame, node);
        if (m_pending.count(key))
            return Raster();
        m_pending.insert(key);
        m_requests.push_back(key);
        m_queue.push_back({frame, node, m_clock + m_delay, std::move(stillWanted)});
        m_wake.notify_all();
        return Raster();
    }
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation, bool) override
    {
        return GetBlock(frame, node, false, {});
    }
    bool DoesBlockExist(int, int node) override
    {
        std::lock_guard lock(m_mutex);
        return !m_lacking.count(node);
    }
    std::string GetBlockFailure(int frame, int node) override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_failed.find({frame, node});
        return found == m_failed.end() ? std::string() : found->second;
    }
    void FinalizeConversion() override {}
    bool FreeBlock() override { return false; }
    void UpdateCacheSize() override {}
    void SetCacheSize(uint64_t bytes) override { m_cacheSize = bytes; }
    ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return m_reserver; }
    int GetFrameCount() override { return m_frames; }
    int GetPyramidHeight() override { return m_height; }
    int GetTreeK() override { return m_treeK; }
    glm::tvec3<int> GetBlockSize() override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() override { return ProjectIO::UINT16; }
    boost::filesystem::path GetPathToTsjFile() override { return {}; }
    uint64_t GetCacheSize() override { return m_cacheSize; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t bytes) override { m_maxCacheSize = bytes; }
    uint64_t GetMaxCacheSize() override { return m_maxCacheSize; }
    glm::tmat4x4<float> GetSWCTransform() override { return glm::tmat4x4<float>(1.0f); }
    glm::tvec3<float> GetVoxelSize() override { return glm::tvec3<float>(1.0f); }
    void CreateIndex() override {}

private:
    struct Queued
    {
        int frame;
        int node;
        int64_t due;
        std::function<bool()> stillWanted;
    };

    Raster MakeBlock(int frame, int node)
    {
        if (!m_share)
            return MakeValueBlock(m_blockSize, BlockValue(frame, node));
        if (!m_shared.Valid())
            m_shared = MakeValueBlock(m_blockSize, 1);
        return m_shared;
    }
    bool HasDueLocked() const
    {
        for (const Queued& queued : m_queue)
            if (queued.due <= m_clock)
                return true;
        return false;
    }
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_stop || HasDueLocked(); });
            if (m_stop)
                return;
            auto due = std::find_if(m_queue.begin(), m_queue.end(), [this](const Queued& q) { return q.due <= m_clock; });
            Queued item = std::move(*due);
            m_queue.erase(due);
            m_busy = true;
            lock.unlock();
            // The store asks the predicate before reading, on its own thread.
            const bool wanted = !item.stillWanted || item.stillWanted();
            lock.lock();
            m_predicateThreads.insert(std::this_thread::get_id());
            m_asked.push_back({item.frame, item.node, wanted});
            m_pending.erase({item.frame, item.node});
            const auto failing = m_failing.find({item.frame, item.node});
            if (wanted && failing != m_failing.end())
                m_failed[{item.frame, item.node}] = failing->second;
            else if (wanted && !m_refused.count(item.node))
                m_cache[{item.frame, item.node}] = MakeBlock(item.frame, item.node);
            m_busy = false;
            m_idle.notify_all();
        }
    }

    const int m_treeK;
    const int m_height;
    const int m_frames;
    const glm::ivec3 m_blockSize;
    const int m_delay;
    std::atomic<bool> m_share{false};
    Raster m_shared;
    MemoryReserver m_reserver;
    std::atomic<uint64_t> m_cacheSize{64 << 20};
    std::atomic<uint64_t> m_maxCacheSize{256 << 20};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_stop = false;
    bool m_busy = false;
    int64_t m_clock = 0;
    std::deque<Queued> m_queue;
    std::set<std::pair<int, int>> m_pending;
    std::map<std::pair<int, int>, Raster> m_cache;
    std::set<int> m_lacking;
    std::set<int> m_refused;
    std::map<std::pair<int, int>, std::string> m_failing;
    std::map<std::pair<int, int>, std::string> m_failed;
    std::vector<std::pair<int, int>> m_requests;
    std::vector<Asked> m_asked;
    std::set<std::thread::id> m_predicateThreads;
    std::thread m_worker;
};

inline std::shared_ptr<DelayedProject> MakeDelayed(ProjectIO::Project& handle, int treeK, int height, int frames,
                                                   glm::ivec3 blockSize, int delayFrames)
{
    auto backEnd = std::make_shared<DelayedProject>(treeK, height, frames, blockSize, delayFrames);
    backEnd->SetPointer(backEnd);
    handle = ProjectIO::Project(backEnd);
    return backEnd;
}

} // namespace OctreeTest
