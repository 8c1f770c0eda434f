#pragma once

// CZIReader: the volume source over CZI files. It reads the file's segments itself (CZIStructures.h):
// the metadata XML for the image description, and the sub-block directory, which it turns into an index
// from (channel, frame, plane) to the sub-blocks covering that plane. A plane is assembled from all its
// sub-blocks (mosaic tiles included), each placed by its position relative to the bounding box of all
// sub-blocks; a later sub-block of the directory covers an earlier one where they overlap.
//
// Only whole planes are served: blocks with start (0, 0, z) and size (width, height, n) inside the volume
// and frames that exist; anything else is refused with an empty Raster. Channels: the included list (the
// first min(SizeC, 4) channels after opening), combined in list order.
//
// Refused at opening, with a notification: pixel types other than Gray8, Gray16 and Gray32, and sub-blocks
// compressed otherwise than stored (0) or by Zstandard (5, 6). Sub-blocks of a reduced scale (pyramid
// levels, whose stored size differs from their size) are left out.
//
// Threads: ReadBlock may be called from several threads. The file position is shared, so each sub-block's
// bytes are read under the reader's lock; decoding and placement run outside it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/CZI/CZIStructures.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API CZIReader : public IReader
{
public:
    struct SubBlockInfo
    {
        CZI::SubBlock subBlock;
        std::vector<CZI::DimensionEntry> dimensionEntries;
        int32_t zEntryIndex = -1;
        int32_t timeEntryIndex = -1;
        int32_t channelEntryIndex = -1;
        // Absolute position of the pixel data.
        uint64_t offset = 0;
        int32_t compression = 0;

        int32_t Start(int32_t index) const { return index < 0 ? 0 : dimensionEntries[size_t(index)].start; }
        int32_t Size(int32_t index) const { return index < 0 ? 1 : dimensionEntries[size_t(index)].size; }
    };

    CZIReader();
    CZIReader(const CZIReader&) = delete;
    CZIReader& operator=(const CZIReader&) = delete;
    ~CZIReader() override;

    // Reads the description and builds the sub-block index; false (logged or notified) when the file is
    // unusable, and the reader then has no volume.
    bool OpenFile(const std::string& path);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    // The length of the included list, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;

private:
    using Key = std::tuple<int32_t, int32_t, int32_t>;

    bool BuildIndex(CZI::ByteSource& source, int64_t directoryPosition);
    // Places the rows of plane `z` of the record that fall into the block; false when its pixels fail.
    bool PlaceRecord(const SubBlockInfo& record, int z, glm::ivec3 blockStart, Raster& target, int targetZ);

    std::string m_path;
    std::vector<std::string> m_channelNames;
    int32_t m_channelCount = 1;
    int32_t m_frameCount = 0;
    glm::tvec3<int> m_size{0};
    glm::tvec3<float> m_voxelSize{0.0f};
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    glm::tvec3<int> m_boxMin{0};
    glm::tvec3<int> m_boxMax{0};
    std::map<Key, std::vector<SubBlockInfo>> m_index;
    CZI::FileHeader m_fileHeader;
    QV::FileHandle m_file;
    uint64_t m_fileSize = 0;
    std::mutex m_mutex;
};

// A source over the CZI file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenCZI(const std::string& path);
