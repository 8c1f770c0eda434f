#pragma once

// LIFReader: the volume source over LIF container files. The XML description gives the geometry (the
// first "Dimensions" element's first three entries), the channels (the first "Channels" element) and the
// frame count ("TimeStampList"); frame f is the f-th non-empty memory block of the file.
//
// Voxels are found through the byte increments ("BytesInc") that the XML gives for each channel and
// dimension; a file of one channel without them is read as planes of rows one after another. Files of
// several channels without increments, and containers of versions other than 1 and 2, are refused.
//
// Only whole planes are served: blocks with start (0, 0, z) and size (width, height, n) inside the volume
// and frames that exist; anything else is refused with an empty Raster. ReadBlock may be called from
// several threads: the file position is shared, so reads hold the reader's lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/LIF/LIFContainer.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API LIFReader : public IReader
{
public:
    LIFReader();
    LIFReader(const LIFReader&) = delete;
    LIFReader& operator=(const LIFReader&) = delete;
    ~LIFReader() override;

    // False (logged) when the file cannot be used; the reader then has no volume.
    bool OpenFile(const std::string& path);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::string GetVoxelUnit() const override;

private:
    bool Open(const std::string& path);
    bool MapImageBlocks(LIF::ByteSource& source, uint64_t position);

    std::string m_path;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_channelCount = 0;
    // Channels the image describes; the first four are read.
    int m_sourceChannels = 0;
    int m_frameCount = 0;
    glm::tvec3<int> m_size{0};
    glm::tvec3<float> m_voxelSize{0.0f};
    std::string m_unit;
    QV::FileHandle m_file;
    uint64_t m_fileSize = 0;
    int m_version = 0;
    // Byte increments: of each delivered channel, and of x, y and z.
    std::vector<uint64_t> m_channelOffsets;
    glm::u64vec3 m_strides{0};
    // Data position of each frame's memory block.
    std::vector<uint64_t> m_frameOffsets;
    std::mutex m_mutex;
};

// A source over the LIF file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenLIF(const std::string& path);
