#pragma once

// ZarrReader: one OME-Zarr image (a multiscale pyramid of Zarr arrays, storage format 2 or 3) as a volume
// source. The first multiscale is read; its axes are x and y with optional z, channel and time; plates and
// wells are refused. Level 0 is the full resolution; GetTreeK tells how the levels nest (8: each halves x,
// y and z; 4: x and y only).
//
// Blocks are assembled from chunks on the reader's own pool; ReadBlock may be called from many threads at
// once and each call waits for its own chunk tasks only. Regions are clipped to the level's size: voxels
// past the edge (and frames past the last) are 0, and signed samples are shifted to unsigned
// (Raster::FixSigned) inside the level only.
//
// What a chunk read meets (the store's Zarr::ReadStatus) decides the block:
//   absent                 the chunk holds the fill value, silently (the format's meaning of a missing key);
//   damaged                the chunk is there but does not decode (a wrong size, a checksum that does not
//                          match, a broken stream) or its file may not be used: it holds the fill value, a
//                          warning names its key and why (at most ten at once, then one a second), and
//                          GetDamagedChunkCount counts it;
//   not fetched            the store gave up on it after its retries: the block read fails (an empty
//                          Raster), an error names the key, the redacted URL and the answer, and
//                          GetReadFailure keeps the first such text.
//
// Paths taken from the metadata (a dataset's "path", a bioformats2raw series) must be relative keys inside
// the store; anything else refuses the open. Every failed open leaves a reader whose reads give empty
// Rasters.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/Zarr/ZarrCodecs.h"
#include "Import/Readers/Zarr/ZarrRaster.h"
#include "Import/Readers/Zarr/ZarrStore.h"
#include "TsApi.h"

class TaskManager;
class ZarrBlockPool;

namespace Json
{
class Value;
}

// One resolution level (one array of the image).
struct TS_API ZarrLevel
{
    // Key of the array's folder in the store ("0", "s0/1").
    std::string arrayPath;
    // In front of every chunk key: empty, or "c" and the separator (format 3 "default" key encoding).
    std::string chunkKeyPrefix;
    glm::ivec3 size{0, 0, 1};
    // Set to the included channel count by SetIncludedChannels.
    int channels = 1;
    // The array's extent along c, which channel indices are checked against.
    int storedChannels = 1;
    int frames = 1;
    Zarr::Dimensions chunkShape;
    std::string separator = "/";
    ProjectIO::DataType dataType = ProjectIO::HALF_FLOAT;
    bool isSigned = false;
    // An integer, or a float's bits in the low 32 bits.
    int64_t fillValue = 0;
    // Format 2 only.
    Zarr::CodecPtr compressor;
    bool fortranOrder = false;
    bool bigEndian = false;
    // Format 3 only.
    Zarr::CodecPipeline codecs;
};

class TS_API ZarrReader : public IReader
{
public:
    ZarrReader();
    // A reader whose chunk work runs on `pool`, which it shares and never stops (many short-lived readers,
    // one set of workers); a null pool is the same as the default.
    explicit ZarrReader(std::shared_ptr<TaskManager> pool);
    ZarrReader(const ZarrReader&) = delete;
    ZarrReader& operator=(const ZarrReader&) = delete;
    ~ZarrReader() override;

    // `location`: the image's group (a local folder; remote locations have no store in this build).
    // `cacheDir`: where a remote store keeps its chunk cache (empty: a temporary folder).
    bool OpenFile(const std::string& location, const std::string& cacheDir);
    bool OpenFile(const std::string& location);
    // Opens the folder holding a ".zattrs" or "zarr.json" file, without the check that levels halve x and y.
    bool OpenFileDeprecated(const std::string& path);
    // Opens the image at the root of a store that is already open (a store of the caller's own kind).
    bool OpenStore(Zarr::StorePtr store);
    // Creates and opens a store for the location into this reader; its result.
    bool DoesFileExist(const std::string& location, const std::string& cacheDir);
    bool DoesFileExist(const std::string& location);

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    // Not limited to 4 until SetIncludedChannels is called.
    ProjectIO::Channels GetChannelsCount() const override;
    // True when level 0's chunks are deeper than one plane.
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    // Also sets every level's channel count to the list's length.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    // "nm", "µm" (UTF-8), "mm", "cm", "m" or empty.
    std::string GetVoxelUnit() const override;
    // (0, 1, bits, -2^(bits - 1)) for signed samples (SignedSamples.h), zeros otherwise.
    glm::tvec4<float> GetDCMBiasAndScale() override;
    // A custom axis read as z; space axes of different units brought to one.
    std::vector<std::string> GetReadingNotes() const override;

    int GetTreeK() const { return m_treeK; }
    int GetZarrVersion() const { return m_zarrVersion; }
    const Zarr::AxesInfo& GetAxes() const { return m_axes; }
    const std::vector<ZarrLevel>& GetLevels() const { return m_levels; }

    // Chunks that exist but held the fill value because they could not be used, since the open.
    uint64_t GetDamagedChunkCount() const { return m_damagedChunks.load(); }
    // Why the first failed block read failed (the chunk, the redacted URL, the answer); empty while none did.
    std::string GetReadFailure() const;

    // Forwarded to the store; the cache operations need an opened reader.
    Zarr::StoreType GetStoreType() const;
    boost::filesystem::path GetLocalPath() const;
    uint64_t GetLocalCacheSize() const;
    uint64_t GetLocalCacheLimit() const;
    void SetLocalCacheLimit(uint64_t bytes);
    void ClearLocalCache();

private:
    bool Open(const std::string& location, const std::string& cacheDir);
    bool OpenImage();
    bool OpenVersion3();
    bool OpenVersion2();
    // A metadata document. False when there is none or it cannot be used; a document that is there but
    // cannot be read, is over k_maxMetadataBytes or is no JSON says so (NotificationMessage) and sets
    // `reported`, so that the caller shows no message of its own.
    bool ReadJson(const std::string& key, Json::Value& value, bool* reported = nullptr) const;
    // The image root ("0", or the one series of a bioformats2raw layout); empty on refusal.
    std::string ResolveBioformatsLayout(const Json::Value& group);
    bool ParseMultiscales(const Json::Value& object);
    bool ParseLegacyMultiscales(const Json::Value& multiscale);
    bool AddLevels(const Json::Value& multiscale);
    void ReadChannelNames(const Json::Value& object);
    bool ParseShape(const Json::Value& shape, ZarrLevel& level);
    bool ParseChunkShape(const Json::Value& chunks, ZarrLevel& level);
    bool ParseArrayMetadataV2(const Json::Value& array, ZarrLevel& level);
    bool ParseArrayMetadataV3(const Json::Value& array, ZarrLevel& level);
    bool CheckPyramid();

    std::string ChunkKey(const ZarrLevel& level, glm::ivec3 chunk, int channel, int frame) const;
    // The box [start, start + extent) of chunk `chunk`, for one channel and frame of the level, written into
    // `target` (that channel's raster of the block) at `at`; the fill value where the chunk is absent or
    // damaged. False, with `failure` set, when the store could not fetch it.
    bool ReadChunkInto(const ZarrLevel& level, glm::ivec3 chunk, glm::ivec3 start, glm::ivec3 extent, int channel,
                       int frame, Raster& target, glm::ivec3 at, std::string& failure) const;
    void ReportDamagedChunk(const std::string& key, const std::string& reason) const;

    int m_axisCount = 0;
    Zarr::AxesInfo m_axes;
    std::vector<std::string> m_channelNames;
    glm::vec3 m_voxelSize{1.0f};
    std::string m_voxelUnit;
    std::vector<std::string> m_readingNotes;
    int m_treeK = 8;
    int m_zarrVersion = 2;
    std::vector<ZarrLevel> m_levels;
    Zarr::StorePtr m_store;
    std::string m_imageRoot;
    std::shared_ptr<TaskManager> m_pool;
    // Given at construction; when set, every open uses it instead of starting workers of its own.
    std::shared_ptr<TaskManager> m_sharedPool;
    int m_poolWorkers = 0;
    std::shared_ptr<ZarrBlockPool> m_blockPool;
    bool m_downscaleCheck = true;
    bool m_opened = false;
    std::vector<int> m_includedChannels;
    mutable std::atomic<uint64_t> m_damagedChunks{0};
    mutable std::mutex m_failureMutex;
    std::string m_readFailure;
    // Damaged-chunk warnings: a burst, then one a second; the ones held back are counted into the next.
    mutable int m_warningBurst = 0;
    mutable uint64_t m_lastWarningMs = 0;
    mutable uint64_t m_heldBackWarnings = 0;
};

// Reader over the folder holding a ".zattrs" or "zarr.json" file; an empty handle when it does not open.
TS_API DataProvider OpenZarr(const std::string& path);
// Reader over a store location (a group folder); an empty handle when it does not open.
TS_API DataProvider OpenZarrStore(const std::string& location);
