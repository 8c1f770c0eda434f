/*
 * Serves zero-filled blocks in a voxel type derived from the stored data type and channels. The
 * stored size and frame count are only reported, never compared with a request, and the open
 * functions wrap a reader in a DataProvider.
 */
#include "Volumes/EmptyReader.h"

#include <new>

#include "Framework/QVAssert.h"

EmptyReader::EmptyReader() = default;

EmptyReader::EmptyReader(const glm::tvec3<int>& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                         int frames)
    : m_size(size), m_channels(channels), m_dataType(type), m_frameCount(frames)
{
}

EmptyReader::EmptyReader(const EmptyReader& other) = default;
EmptyReader& EmptyReader::operator=(const EmptyReader& other) = default;
EmptyReader::~EmptyReader() = default;

Raster EmptyReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    (void)start;
    // One negative component is enough to refuse, so (4, -1, 1) fails, while a zero component
    // passes on to the allocation.
    if (frame < 0 || glm::any(glm::lessThan(size, glm::tvec3<int>(0))))
    {
        Print(2, "EmptyReader::ReadBlock: refused frame %d, size (%d, %d, %d)", frame, size.x, size.y, size.z);
        return Raster();
    }
    // Only running out of memory becomes an empty Raster; other exceptions reach the caller.
    try
    {
        return Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels), size);
    }
    catch (const std::bad_alloc&)
    {
        Print(2, "EmptyReader::ReadBlock: no memory for a block of (%d, %d, %d) voxels", size.x, size.y, size.z);
        return Raster();
    }
}

glm::tvec3<int> EmptyReader::GetSize() const
{
    return m_size;
}

int EmptyReader::GetFrameCount() const
{
    return m_frameCount;
}

ProjectIO::DataType EmptyReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels EmptyReader::GetChannelsCount() const
{
    return m_channels;
}

bool EmptyReader::HasSupportOfArbitraryReads() const
{
    return true;
}

DataProvider OpenEmptyReader(const glm::tvec3<int>& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frames)
{
    return DataProvider(std::make_shared<EmptyReader>(size, channels, type, frames));
}

// A volume of size zero with one UINT8 channel and one frame. Unlike a default-made DataProvider,
// this handle is Valid.
DataProvider OpenEmptyReader()
{
    return DataProvider(std::make_shared<EmptyReader>());
}
