#pragma once

// EmptyReader: a volume with a size, a voxel layout and frames but no content: every block it reads is
// zeros of the requested size, also where the request lies outside the volume or beyond the last frame.
// Negative block sizes, frames and levels have no meaning and are refused with an empty Raster.

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

class TS_API EmptyReader : public IReader
{
public:
    EmptyReader();
    // Taken as given: values outside the enumerations make every read an empty Raster.
    EmptyReader(const glm::tvec3<int>& size, ProjectIO::Channels channels, ProjectIO::DataType type, int frames);
    EmptyReader(const EmptyReader& other);
    EmptyReader& operator=(const EmptyReader& other);
    virtual ~EmptyReader();

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;

private:
    glm::tvec3<int> m_size = glm::tvec3<int>(0);
    ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_frameCount = 1;
};

TS_API DataProvider OpenEmptyReader(const glm::tvec3<int>& size, ProjectIO::Channels channels,
                                    ProjectIO::DataType type, int frames = 1);
TS_API DataProvider OpenEmptyReader();
