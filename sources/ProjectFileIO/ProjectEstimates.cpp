// The project's identity hash and its cheap estimates, all made from the root blocks alone: the block hash
// (one root record per time point), and the total gray value and the 256-bin histogram of time point 0's
// root block. The estimates run on the process-wide worker pool; a task holds only a weak reference to the
// back-end, so a project closed meanwhile is left alone.

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/packing.hpp>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

namespace ProjectIO
{
namespace
{
constexpr const char* k_histogramKey = "estimatedHistogram";
constexpr int k_histogramBins = 256;

class Blake2b
{
public:
    Blake2b() { crypto_generichash_init(&m_state, nullptr, 0, 32); }
    void Add(const void* bytes, size_t size)
    {
        crypto_generichash_update(&m_state, static_cast<const uint8_t*>(bytes), size);
    }
    void AddInt(int32_t value)
    {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4); // little-endian on every supported platform, as the volume file
        Add(raw, 4);
    }
    std::string HexDigest()
    {
        uint8_t digest[32];
        crypto_generichash_final(&m_state, digest, sizeof digest);
        static constexpr char k_hex[] = "0123456789abcdef";
        std::string text;
        for (uint8_t byte : digest)
        {
            text += k_hex[byte >> 4];
            text += k_hex[byte & 15];
        }
        return text;
    }

private:
    crypto_generichash_state m_state;
};

// The bytes of every row of a raster (row padding left out), in storage order.
void AddRasterRows(Blake2b& hash, const Raster& block)
{
    const glm::ivec3 size = block.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            hash.Add(block.GetScanLinePtr(y, z), block.GetScanLineSize());
}

bool IsReadable(ProjectStatus status)
{
    return status == PS_VALID || status == PS_CONVERTING;
}

// Calls visit(channel, value as double, bin) for every finite voxel component of the block. Bins follow the
// top byte of the integer types and [0, 1] mapped onto 0..255 for the floating-point ones.
template<class Visit> void ForEachComponent(const Raster& block, DataType dataType, int channels, Visit visit)
{
    const glm::ivec3 size = block.GetSize();
    const uint64_t element = Raster::GetBytesPerVoxel(block.GetDataType()) / static_cast<uint64_t>(channels);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = block.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const uint8_t* at = row + (static_cast<uint64_t>(x) * channels + c) * element;
                    double value = 0.0;
                    int bin = 0;
                    switch (dataType)
                    {
                    case UINT8:
                        value = *at;
                        bin = *at;
                        break;
                    case UINT16:
                    {
                        uint16_t v;
                        std::memcpy(&v, at, 2);
                        value = v;
                        bin = v >> 8;
                        break;
                    }
                    case UINT32:
                    {
                        uint32_t v;
                        std::memcpy(&v, at, 4);
                        value = v;
                        bin = static_cast<int>(v >> 24);
                        break;
                    }
                    case HALF_FLOAT:
                    case FLOAT:
                    {
                        float v;
                        if (dataType == FLOAT)
                            std::memcpy(&v, at, 4);
                        else
                        {
                            uint16_t half;
                            std::memcpy(&half, at, 2);
                            v = glm::unpackHalf1x16(half);
                        }
                        if (!std::isfinite(v))
                            continue;
                        value = v;
                        bin = static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
                        break;
                    }
                    default:
                        return;
                    }
                    visit(c, value, bin);
                }
        }
}

// Time point 0's root block with the project's data type and channel count, or an empty raster.
Raster ReadRootBlock(Project& project)
{
    if (!IsReadable(project.GetStatus()) || !project.DoesBlockExist(0, 0))
        return Raster();
    Raster root = project.GetBlock(0, 0, false);
    const Raster::DataType expected = DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    if (!root.Valid() || root.GetDataType() != expected)
        return Raster();
    return root;
}

void RunOnWorker(const Project& project, std::function<void(Project&)> work)
{
    std::weak_ptr<ProjectImplInterface> weak = project.GetImpl();
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [weak, work = std::move(work)](std::function<void()>&)
        {
            std::shared_ptr<ProjectImplInterface> impl = weak.lock();
            if (!impl)
                return;
            Project held(std::move(impl));
            work(held);
        }));
}

void StoreTotalGrayValue(Project& project)
{
    Raster root = ReadRootBlock(project);
    if (!root.Valid())
        return;
    const int channels = static_cast<int>(project.GetChannelCount());
    std::vector<double> sums(static_cast<size_t>(channels), 0.0);
    ForEachComponent(root, project.GetDataType(), channels, [&](int c, double value, int) { sums[c] += value; });

    // Each root voxel stands for K^H voxels of the finest level.
    const double scale = std::pow(static_cast<double>(project.GetTreeK()), project.GetPyramidHeight());
    DBAccessor db = project.GetDBAccessor();
    for (int c = 0; c < channels; ++c)
    {
        const double total = sums[c] * scale;
        uint64_t stored = 0;
        if (total >= 18446744073709549568.0) // the largest double below 2^64
            stored = std::numeric_limits<uint64_t>::max();
        else if (total > 0.0)
            stored = static_cast<uint64_t>(total);
        db.SetValue<uint64_t>(ProjectMeta::k_grayLevelEstimateKeyPrefix + std::to_string(c + 1), stored);
    }
}

void StoreHistogram(Project& project)
{
    Raster root = ReadRootBlock(project);
    if (!root.Valid())
        return;
    const int channels = static_cast<int>(project.GetChannelCount());
    std::vector<glm::vec4> bins(k_histogramBins, glm::vec4(0.0f));
    ForEachComponent(root, project.GetDataType(), channels,
                     [&](int c, double, int bin) { bins[static_cast<size_t>(bin)][c] += 1.0f; });
    project.GetDBAccessor().SetValueInExperiment<std::vector<glm::vec4>>(k_histogramKey, bins);
}

bool IsHistogramMissing(const std::vector<glm::vec4>& bins)
{
    return std::all_of(bins.begin(), bins.end(), [](const glm::vec4& bin) { return bin == glm::vec4(0.0f); });
}
} // namespace

void Project::CreateBlockHash() const
{
    if (!m_impl || !IsReadable(m_impl->GetStatus()))
        return;
    Blake2b hash;
    // Only the native back-end has a volume file while it is readable: its records are hashed as stored.
    if (std::shared_ptr<VolumeFile> file = m_impl->GetVolumeFile())
    {
        const MainHeader main = file->GetMainHeader();
        for (int value : {main.m_blockSize.x, main.m_blockSize.y, main.m_blockSize.z, main.m_frameCount,
                          main.m_levels, main.m_channels, main.m_dataType})
            hash.AddInt(value);
        for (int t = 0; t < file->GetFrameCount(); ++t)
        {
            Record record;
            if (file->ReadRecord(t, 0, record) != VolumeFile::ReadOutcome::Ok)
                continue;
            hash.AddInt(record.m_bodySize);
            hash.AddInt(record.m_timePoint);
            hash.AddInt(record.m_path);
            hash.AddInt(static_cast<int32_t>(record.m_check));
            hash.Add(record.m_body.get(), static_cast<size_t>(record.m_bodySize));
        }
    }
    else
    {
        // Back-ends without records of their own: the same geometry, then the voxels of each root block.
        const glm::ivec3 blockSize = GetBlockSize();
        for (int value : {blockSize.x, blockSize.y, blockSize.z, GetFrameCount(), GetPyramidHeight(),
                          static_cast<int>(GetChannelCount()), static_cast<int>(GetDataType())})
            hash.AddInt(value);
        for (int t = 0; t < GetFrameCount(); ++t)
        {
            if (!DoesBlockExist(t, 0))
                continue;
            Raster root = GetBlock(t, 0, false);
            if (root.Valid())
                AddRasterRows(hash, root);
        }
    }
    m_impl->SetBlockHash(hash.HexDigest());
}

void Project::EstimateTotalGrayValue() const
{
    if (!m_impl || !IsReadable(m_impl->GetStatus()) || !DoesBlockExist(0, 0))
        return;
    if (GetTotalGrayLevelEstimate(0) != 0)
        return;
    RunOnWorker(*this, StoreTotalGrayValue);
}

void Project::EstimateHistogram() const
{
    if (!m_impl || !IsReadable(m_impl->GetStatus()) || !DoesBlockExist(0, 0))
        return;
    const std::vector<glm::vec4> stored =
        GetDBAccessor().GetVectorInExperiment<glm::vec4>(k_histogramKey, std::vector<glm::vec4>());
    if (!IsHistogramMissing(stored))
        return;
    RunOnWorker(*this, StoreHistogram);
}

} // namespace ProjectIO
