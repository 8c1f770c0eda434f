/*
 * Serves the first image described in a LIF file as a volume with frames and channels. OpenLIF
 * creates a reader and OpenFile runs Open, which parses the XML into sizes, strides and channel
 * offsets; MapImageBlocks then ties each frame to a memory block. ReadBlock adds those offsets up
 * to find a row, copies the samples out channel by channel and combines the channels into one
 * Raster. The geometry is settled while opening and only read afterwards, whereas the file
 * position is shared between calls, so ReadBlock takes the lock before it reads.
 */
#include "Import/Readers/LIF/LIFReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <pugixml.hpp>

#include "Import/Readers/ReaderLog.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace
{
// Presents the open file handle as the ByteSource that the container functions and ReadBlock read
// through. It keeps a reference, so the handle must outlive it, and it moves the handle's position
// without locking, which leaves it to the caller to keep reads apart.
class LifFileSource : public LIF::ByteSource
{
public:
    LifFileSource(QV::FileHandle& file, uint64_t size) : m_file(file), m_size(size) {}
    uint64_t GetSize() const override { return m_size; }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override
    {
        // Comparing count with the bytes left avoids the sum position + count, which could wrap.
        // With 100 bytes, position 90 and count 20, 20 > 10 refuses the read.
        if (position > m_size || count > m_size - position)
            return false;
        m_file.Seek(size_t(position));
        return count == 0 || m_file.Read(static_cast<char*>(buffer), count);
    }

private:
    QV::FileHandle& m_file;
    uint64_t m_size;
};

// Searches the tree depth first, so the first match in document order wins at whatever depth it
// lies. Without a match the result is a null node, whose attributes read as their defaults and
// which has no children; Open relies on this instead of testing each lookup.
pugi::xml_node LifFirstElement(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
}

// Text and comment nodes between the elements are dropped, so an index into the result counts
// elements only.
std::vector<pugi::xml_node> ElementChildren(const pugi::xml_node& node)
{
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element)
            children.push_back(child);
    return children;
}

// A number at the start of the text, read without the process locale.
template <class T>
std::optional<T> LifNumber(const char* text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // first: " +2.5" is parsed from "2.5".
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '+')
        ++text;
    T value{};
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // A value out of the type's range also ends here. Text after the number is accepted, since
    // stop need not reach the end.
    if (error != std::errc() || stop == text)
        return std::nullopt;
    return value;
}
}

LIFReader::LIFReader() = default;

LIFReader::~LIFReader() = default;

// Open can fail after it has already filled in geometry, so its result is checked in this one
// place and the cleanup covers each of its early exits.
bool LIFReader::OpenFile(const std::string& path)
{
    if (Open(path))
        return true;
    // A refused file leaves no volume behind, whatever the description had filled in.
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    m_channelCount = 0;
    m_sourceChannels = 0;
    m_frameOffsets.clear();
    return false;
}

bool LIFReader::Open(const std::string& path)
{
    m_path = path;
    m_file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!m_file.Valid())
    {
        READER_LOG(2, "ERROR: Could not open specified LIF file %s", path.c_str());
        return false;
    }
    m_fileSize = m_file.GetSize();
    LifFileSource source(m_file, m_fileSize);
    LIF::Header header;
    std::string error;
    if (!LIF::ReadHeader(source, header, error))
    {
        READER_LOG(2, "%s is no LIF file: %s", path.c_str(), error.c_str());
        return false;
    }
    // A wrong test value is only logged; whether the file can be used is decided by the version
    // and image checks below.
    if (header.testValue != LIF::k_testValue)
        READER_LOG(2, "Incorrect test byte read before header of LIF file. Metadata is not guaranteed.");

    // The nodes collected below are handles into this document, so it has to live until the end of
    // Open.
    pugi::xml_document document;
    document.load_buffer(header.xml.data(), header.xml.size());

    // Text without this element or attribute gives version 0 and is refused just below. The
    // version also sets the width of the block sizes in MapMemoryBlocks.
    m_version = LifFirstElement(document, "LMSDataContainerHeader").attribute("Version").as_int(0);
    if (m_version != 1 && m_version != 2)
    {
        READER_LOG(2, "%s is a LIF container of version %d; only versions 1 and 2 can be read", path.c_str(),
                       m_version);
        return false;
    }

    const std::vector<pugi::xml_node> channels = ElementChildren(LifFirstElement(document, "Channels"));
    if (channels.empty())
    {
        READER_LOG(2, "%s describes no channel", path.c_str());
        return false;
    }
    m_sourceChannels = int(channels.size());
    m_channelCount = std::min<int>(m_sourceChannels, 4);
    // The last channel's resolution sets the sample type for the whole image: 8 bits or fewer, or
    // a missing value, give UINT8, 12 gives UINT16 and 32 gives UINT32.
    const int resolution = channels.back().attribute("Resolution").as_int(0);
    m_dataType = resolution <= 8 ? ProjectIO::UINT8 : resolution <= 16 ? ProjectIO::UINT16 : ProjectIO::UINT32;
    const uint64_t sampleBytes = m_dataType == ProjectIO::UINT8 ? 1 : m_dataType == ProjectIO::UINT16 ? 2 : 4;

    const std::vector<pugi::xml_node> dimensions = ElementChildren(LifFirstElement(document, "Dimensions"));
    m_voxelSize = glm::vec3(1.0f);
    // Depth starts at 1 so that an image with only two dimensions becomes a single plane, while a
    // missing width or height stays 0 and is refused below.
    m_size = glm::ivec3(0, 0, 1);
    // Stays true only while each dimension and delivered channel looked at has a BytesInc; a
    // single missing one makes the given strides unusable as a set.
    bool increments = true;
    glm::u64vec3 strides(0);
    for (size_t j = 0; j < 3 && j < dimensions.size(); ++j)
    {
        const pugi::xml_node& dimension = dimensions[j];
        m_size[int(j)] = std::max(0, dimension.attribute("NumberOfElements").as_int(0));
        const std::optional<float> length = LifNumber<float>(dimension.attribute("Length").as_string(""));
        // Length covers the whole axis, so a length of 0.5 over 1000 elements gives 0.0005 per
        // voxel. The sign is dropped, and an unreadable length leaves the size at 1.
        if (length && m_size[int(j)] > 0)
            m_voxelSize[int(j)] = std::fabs(*length) / float(m_size[int(j)]);
        if (j == 0)
            m_unit = VoxelUnit::Normalised(dimension.attribute("Unit").as_string(""));
        const pugi::xml_attribute bytesInc = dimension.attribute("BytesInc");
        increments = increments && bytesInc;
        strides[int(j)] = bytesInc.as_ullong(0);
    }
    if (m_size.x <= 0 || m_size.y <= 0)
    {
        READER_LOG(2, "%s describes an image of %d x %d voxels", path.c_str(), m_size.x, m_size.y);
        return false;
    }
    m_channelOffsets.clear();
    for (int c = 0; c < m_channelCount; ++c)
    {
        const pugi::xml_attribute bytesInc = channels[size_t(c)].attribute("BytesInc");
        increments = increments && bytesInc;
        m_channelOffsets.push_back(bytesInc.as_ullong(0));
    }
    // Without a third dimension the planes are taken to follow each other, one plane being the row
    // stride times the height.
    if (dimensions.size() < 3)
        strides.z = strides.y * uint64_t(m_size.y);
    if (!increments)
    {
        // With one channel a dense layout can be assumed; with several, nothing tells whether
        // samples, rows or planes of the channels alternate.
        if (m_channelCount > 1)
        {
            READER_LOG(2, "%s holds %d channels without byte increments, so their voxels cannot be found",
                           path.c_str(), m_channelCount);
            return false;
        }
        // One channel: planes of rows, one after another.
        strides = glm::u64vec3(sampleBytes, sampleBytes * uint64_t(m_size.x), sampleBytes * uint64_t(m_size.x) * uint64_t(m_size.y));
        m_channelOffsets.assign(1, 0);
    }
    m_strides = strides;

    const std::vector<pugi::xml_node> stamps = ElementChildren(LifFirstElement(document, "TimeStampList"));
    // A file without time stamps still has one frame. The count is capped before the cast so that
    // it fits an int.
    m_frameCount = std::max<int>(1, int(std::min<size_t>(stamps.size(), INT32_MAX)));

    // This has to come last: the check of the block sizes uses the version, sample type, size,
    // strides, channel offsets and frame count set above.
    return MapImageBlocks(source, header.blocksPosition);
}

bool LIFReader::MapImageBlocks(LIF::ByteSource& source, uint64_t position)
{
    std::vector<LIF::MemoryBlock> blocks;
    std::string error;
    if (!LIF::MapMemoryBlocks(source, position, m_version, blocks, error))
    {
        READER_LOG(2, "The memory blocks of %s cannot be mapped: %s", m_path.c_str(), error.c_str());
        return false;
    }
    // The bytes a frame spans: its last voxel of its last channel, one sample wide.
    const uint64_t sampleBytes = m_dataType == ProjectIO::UINT8 ? 1 : m_dataType == ProjectIO::UINT16 ? 2 : 4;
    // Computed in long double because strides come from the file and 64-bit products could wrap to
    // a small number. For 512 x 512 x 10 dense 8-bit voxels it is 511 + 511 * 512 + 9 * 262144 + 0
    // + 1 = 2621440 bytes.
    const long double last = (long double)(m_size.x - 1) * m_strides.x + (long double)(m_size.y - 1) * m_strides.y +
                             (long double)(m_size.z - 1) * m_strides.z +
                             *std::max_element(m_channelOffsets.begin(), m_channelOffsets.end()) + sampleBytes;
    m_frameOffsets.clear();
    for (const LIF::MemoryBlock& block : blocks)
    {
        // Skipping empty blocks keeps the index in m_frameOffsets equal to the frame number.
        if (block.size == 0)
            continue;
        // Only the blocks that serve as frames must be large enough. Later ones are recorded too,
        // but ReadBlock refuses frame numbers that would reach them.
        if (int(m_frameOffsets.size()) < m_frameCount && (long double)block.size < last)
        {
            READER_LOG(2, "Memory block %zu of %s holds %llu bytes, fewer than its image needs", m_frameOffsets.size(),
                           m_path.c_str(), (unsigned long long)block.size);
            return false;
        }
        m_frameOffsets.push_back(block.position);
    }
    if (int(m_frameOffsets.size()) < m_frameCount)
    {
        READER_LOG(2, "%s describes %d frames but holds %zu memory blocks of image data", m_path.c_str(), m_frameCount,
                       m_frameOffsets.size());
        return false;
    }
    return true;
}

Raster LIFReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // The sum is formed in 64 bits so that a large start.z cannot overflow. A reader without a
    // volume has width 0 and is refused as well.
    if (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z < 1 || start.z < 0 ||
        int64_t(start.z) + size.z > m_size.z || frame < 0 || frame >= m_frameCount || m_size.x <= 0)
        return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    const size_t sampleBytes = Raster::GetBytesPerVoxel(type);
    // A row as it lies in the file: contiguous samples, or samples m_strides.x apart.
    const uint64_t rowSpan = uint64_t(m_size.x - 1) * m_strides.x + sampleBytes;
    // An empty buffer marks the dense case, where rows go straight into the raster. For
    // interleaved samples it holds the span from the first to the last sample: 4 one-byte samples
    // 3 bytes apart need 3 * 3 + 1 = 10 bytes.
    std::vector<uint8_t> row(m_strides.x == sampleBytes ? 0 : size_t(rowSpan));
    LifFileSource source(m_file, m_fileSize);
    std::vector<Raster> rasters;
    // Held until the last channel is read, because each row is a seek followed by a read on the
    // one shared handle.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int c = 0; c < m_channelCount; ++c)
    {
        Raster raster = Raster::ConstructEmpty(type, size);
        for (int i = 0; i < size.z; ++i)
            for (int y = 0; y < m_size.y; ++y)
            {
                // The offsets are independent and simply add up, so the same sum serves
                // interleaved channels and channels stored as separate rows or planes.
                const uint64_t position = m_frameOffsets[size_t(frame)] + m_channelOffsets[size_t(c)] +
                                          uint64_t(y) * m_strides.y + uint64_t(start.z + i) * m_strides.z;
                uint8_t* target = raster.GetScanLinePtr(y, i);
                bool read;
                if (row.empty())
                    read = source.ReadAt(position, target, size_t(rowSpan));
                else
                {
                    read = source.ReadAt(position, row.data(), row.size());
                    for (int x = 0; read && x < m_size.x; ++x)
                        std::memcpy(target + size_t(x) * sampleBytes, row.data() + size_t(x) * m_strides.x, sampleBytes);
                }
                // One failed row discards the whole request, so a caller does not receive a partly
                // filled block.
                if (!read)
                {
                    READER_LOG(2, "Failed to read plane %d of frame %d from %s", start.z + i, frame, m_path.c_str());
                    return Raster();
                }
            }
        rasters.push_back(std::move(raster));
    }
    // The rasters are in channel order, each holding one channel of the requested planes.
    return Raster::Combine(rasters);
}

glm::tvec3<int> LIFReader::GetSize() const
{
    return m_size;
}

int LIFReader::GetFrameCount() const
{
    return m_frameCount;
}

glm::tvec3<float> LIFReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType LIFReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels LIFReader::GetChannelsCount() const
{
    // At least one channel is reported even when no file is open and the count is 0.
    return ProjectIO::Channels(std::clamp(m_channelCount, 1, 4));
}

int LIFReader::GetSourceChannelsCount() const
{
    // Can exceed GetChannelsCount: an image with 6 channels gives 6 here, while 4 are delivered.
    return m_sourceChannels;
}

bool LIFReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::string LIFReader::GetVoxelUnit() const
{
    return m_unit;
}

DataProvider OpenLIF(const std::string& path)
{
    auto reader = std::make_shared<LIFReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
