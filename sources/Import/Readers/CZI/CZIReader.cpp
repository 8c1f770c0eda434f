/*
 * Opens a CZI file as a volume source. OpenFile reads the header, takes channels, frames, voxel
 * size and sample type from the XML metadata, and has BuildIndex turn the sub-block directory into
 * a map from channel, frame and plane to tiles. ReadBlock looks planes up in that map, and
 * PlaceRecord reads or decodes a tile and copies the part that overlaps the target. Opening must
 * succeed before blocks are read, since it sets the image size, the box around the tiles and the
 * index.
 */
#include "Import/Readers/CZI/CZIReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <pugixml.hpp>

#include "Import/Readers/ReaderLog.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace
{
// The reader's file as a byte source; every read seeks, so it holds the reader's lock.
class FileSource : public CZI::ByteSource
{
public:
    // The size is taken once at opening: asking the file for it moves the shared position.
    FileSource(QV::FileHandle& file, std::mutex& mutex, uint64_t size) : m_file(file), m_mutex(mutex), m_size(size) {}
    uint64_t GetSize() const override { return m_size; }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override
    {
        // Testing the position first keeps the subtraction from wrapping. With a size of 100,
        // position 90 and count 20 fail because 20 > 10, while position + count could overflow for
        // a corrupt 64-bit position.
        if (position > m_size || count > m_size - position)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_file.Seek(size_t(position));
        return count == 0 || m_file.Read(static_cast<char*>(buffer), count);
    }

private:
    // Both references are borrowed from the reader, so a source must not outlive it; OpenFile and
    // PlaceRecord each make one on the stack.
    QV::FileHandle& m_file;
    std::mutex& m_mutex;
    uint64_t m_size;
};

// Searches the whole subtree depth first, so a match may lie at any depth. No match, or an empty
// root, gives an empty node, which is why calls can be nested and text read from the result
// without a check.
pugi::xml_node FirstElement(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
}

// A missing element gives 0, because the text of an empty node yields the default; OpenFile turns
// that 0 into one channel.
int64_t ElementInt(const pugi::xml_node& root, const char* name)
{
    return FirstElement(root, name).text().as_llong(0);
}

size_t BytesPerSample(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 ? 1 : type == ProjectIO::UINT16 ? 2 : 4;
}
}

CZIReader::CZIReader() = default;

CZIReader::~CZIReader() = default;

// The sample type has to be known before BuildIndex runs, since the tile sizes are checked against
// it. The size is cleared first and set again only at the end of BuildIndex, so after a failed
// opening ReadBlock returns an empty Raster.
bool CZIReader::OpenFile(const std::string& path)
{
    m_path = path;
    m_index.clear();
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    m_file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!m_file.Valid())
    {
        READER_LOG(2, "Could not open the CZI file %s", path.c_str());
        return false;
    }
    m_fileSize = m_file.GetSize();
    FileSource source(m_file, m_mutex, m_fileSize);
    if (CZI::ReadSegmentKind(source, 0) != CZI::k_fileHeader)
    {
        READER_LOG(1, "WARNING: Input file does not start with a ZISRAWFILE segment.");
        return false;
    }
    std::string error;
    if (!CZI::ReadFileHeader(source, m_fileHeader, error))
    {
        READER_LOG(1, "WARNING: %s in %s", error.c_str(), path.c_str());
        return false;
    }
    if (m_fileHeader.directoryPosition == 0)
    {
        READER_LOG(1, "WARNING: Missing subblock position.");
        return false;
    }
    if (m_fileHeader.metadataPosition == 0)
    {
        READER_LOG(1, "WARNING: Missing metadata position.");
        return false;
    }
    std::string xml;
    bool wrongIdentifier = false;
    // The sign is tested before the cast, as -1 would turn into a huge unsigned position.
    // ReadMetadata is then not called, and the empty error text selects the message about the
    // negative position.
    if (m_fileHeader.metadataPosition < 0 ||
        !CZI::ReadMetadata(source, uint64_t(m_fileHeader.metadataPosition), xml, wrongIdentifier, error))
    {
        READER_LOG(2, "The metadata of %s cannot be read: %s", path.c_str(),
                       error.empty() ? "its position is negative" : error.c_str());
        return false;
    }
    // A wrong segment name alone does not stop the opening; the metadata that was read is still
    // used.
    if (wrongIdentifier)
        std::printf("WARNING: wrong metadata position.");

    pugi::xml_document document;
    document.load_buffer(xml.data(), xml.size());

    const int64_t sizeC = ElementInt(document, "SizeC");
    // The count is capped before it is narrowed from 64 bits, so 5000000000 becomes INT32_MAX
    // instead of a wrapped value.
    m_channelCount = sizeC < 2 ? 1 : int32_t(std::min<int64_t>(sizeC, INT32_MAX));
    m_channelNames.clear();
    // Starting inside Information keeps a Channels element from elsewhere in the document out. A
    // channel without a Name adds an empty string, so that positions in the list stay equal to
    // channel numbers.
    const pugi::xml_node channels = FirstElement(FirstElement(document, "Information"), "Channels");
    for (const pugi::xml_node& channel : channels.children())
        if (channel.type() == pugi::node_element)
            m_channelNames.push_back(channel.attribute("Name").as_string(""));
    std::vector<int> included;
    // ReadBlock combines at most four channels, so a file with six starts with 0 to 3 selected.
    for (int c = 0; c < std::min(m_channelCount, 4); ++c)
        included.push_back(c);
    SetIncludedChannels(included);
    const pugi::xml_node sizeT = FirstElement(document, "SizeT");
    // Without SizeT there is one frame, and a count of 0 or less is raised to 1, so frame 0 stays
    // valid.
    m_frameCount = sizeT ? int32_t(std::clamp<int64_t>(sizeT.text().as_llong(1), 1, INT32_MAX)) : 1;

    for (int axis = 0; axis < 3; ++axis)
    {
        const char id[2] = {char('X' + axis), '\0'};
        const pugi::xml_node distance = document.find_node([&id](const pugi::xml_node& node) {
            return node.type() == pugi::node_element && std::strcmp(node.name(), "Distance") == 0 &&
                   std::strcmp(node.attribute("Id").as_string(), id) == 0;
        });
        // The number sits in the first child of Distance. A value of 6.5e-7 becomes 0.65, and a
        // missing element gives 0.
        const float value = float(distance.first_child().text().as_double(0.0) * 1e6);
        m_voxelSize[axis] = value;
    }
    // A file without a Z distance arrives here with 0; 1 keeps the voxel depth usable. NaN needs
    // its own test because it compares unequal to everything.
    if (m_voxelSize.z == 0.0f || std::isnan(m_voxelSize.z))
        m_voxelSize.z = 1.0f;

    // The element is kept beside its text because an absent PixelType means 8 bits, while one that
    // is present with another name is refused.
    const pugi::xml_node pixelType = FirstElement(document, "PixelType");
    const std::string typeText = pixelType.text().as_string("");
    if (typeText == "Gray16")
        m_dataType = ProjectIO::UINT16;
    else if (typeText == "Gray32")
        m_dataType = ProjectIO::UINT32;
    else if (typeText == "Gray8" || !pixelType)
        m_dataType = ProjectIO::UINT8;
    else
    {
        NotificationMessage("The CZI file %s holds pixels of type \"%s\". Only Gray8, Gray16 and Gray32 images can be "
                            "read.",
                            path.c_str(), typeText.c_str());
        return false;
    }

    if (!BuildIndex(source, m_fileHeader.directoryPosition))
    {
        m_index.clear();
        m_size = glm::ivec3(0);
        m_frameCount = 0;
        return false;
    }
    return true;
}

// Works in three passes: check the directory entries, find the box enclosing the kept tiles, then
// file each tile under every channel, frame and plane it covers. Entries without dimensions and
// pyramid levels are skipped, while an unreadable segment or impossible size fails the opening.
// The box and size are set only after the checks have passed.
bool CZIReader::BuildIndex(CZI::ByteSource& source, int64_t directoryPosition)
{
    std::vector<CZI::DirectoryEntry> entries;
    std::string error;
    bool wrongIdentifier = false;
    if (directoryPosition < 0 || !CZI::ReadDirectory(source, uint64_t(directoryPosition), entries, wrongIdentifier, error))
    {
        READER_LOG(2, "The sub-block directory of %s cannot be read: %s", m_path.c_str(),
                       error.empty() ? "its position is negative" : error.c_str());
        return false;
    }
    if (wrongIdentifier)
        std::printf("WARNING: Incorrect directory segment ID.");

    std::vector<SubBlockInfo> records;
    const size_t sampleBytes = BytesPerSample(m_dataType);
    for (const CZI::DirectoryEntry& entry : entries)
    {
        if (entry.head.dimensionCount == 0)
        {
            std::printf("WARNING: Segment has no dimension entries, skipping...\n");
            continue;
        }
        // Refusing here reports the method at opening rather than at the first block that meets
        // such a tile. The test precedes the pyramid test, so a reduced tile with another method
        // also refuses the file.
        if (entry.head.compression != 0 && entry.head.compression != 5 && entry.head.compression != 6)
        {
            NotificationMessage("The CZI file %s holds image data compressed by method %d. Only uncompressed and "
                                "Zstandard-compressed images can be read.",
                                m_path.c_str(), entry.head.compression);
            return false;
        }
        CZI::SubBlockSegment segment;
        if (entry.head.filePosition < 0 ||
            !CZI::ReadSubBlockSegment(source, uint64_t(entry.head.filePosition), entry.head.dimensionCount, segment, error))
        {
            READER_LOG(2, "A sub-block of %s cannot be read: %s", m_path.c_str(),
                           error.empty() ? "its position is negative" : error.c_str());
            return false;
        }
        if (segment.wrongIdentifier)
            std::printf("WARNING: Incorrect sub-block segment ID.");

        SubBlockInfo record;
        record.subBlock = segment.subBlock;
        record.dimensionEntries = segment.dimensions;
        // Only the position of the pixels is kept; PlaceRecord loads them on demand.
        record.offset = segment.dataPosition;
        record.compression = entry.head.compression;
        // Entries 0 and 1 serve as x and y by position, so the search starts at 2. Only the first
        // letter of a name is compared, and the last of several equal ones wins.
        for (size_t i = 2; i < record.dimensionEntries.size(); ++i)
        {
            const char name = record.dimensionEntries[i].name[0];
            if (name == 'Z')
                record.zEntryIndex = int32_t(i);
            else if (name == 'T')
                record.timeEntryIndex = int32_t(i);
            else if (name == 'C')
                record.channelEntryIndex = int32_t(i);
        }
        if (record.dimensionEntries.size() < 2)
        {
            READER_LOG(1, "A sub-block of %s has no x and y entries; skipped", m_path.c_str());
            continue;
        }
        const CZI::DimensionEntry& x = record.dimensionEntries[0];
        const CZI::DimensionEntry& y = record.dimensionEntries[1];
        // Pyramid levels store fewer pixels than they cover; the full-resolution tiles are what is read.
        if (x.storedSize != x.size || y.storedSize != y.size)
            continue;
        const int32_t planes = record.Size(record.zEntryIndex);
        bool sane = x.size > 0 && y.size > 0 && planes > 0 && record.Size(record.timeEntryIndex) > 0 &&
                    record.Size(record.channelEntryIndex) > 0;
        // The ends are summed in 64 bits: a start of 2147483000 with a size of 1000 ends at
        // 2147484000, above INT32_MAX, and is refused. The box pass below can therefore add the
        // same values as plain ints.
        int64_t ends[3] = {int64_t(x.start) + x.size, int64_t(y.start) + y.size,
                           int64_t(record.Start(record.zEntryIndex)) + planes};
        for (const int64_t end : ends)
            sane = sane && end <= INT32_MAX;
        // Two-byte samples in 3 planes of 1024 x 1024 give 6291456 bytes. Overflow is detected
        // because a wrapped product could look small enough to pass the tests below, and the
        // positive sizes checked above make the unsigned casts exact.
        uint64_t expected = sampleBytes;
        sane = sane && !__builtin_mul_overflow(expected, uint64_t(x.size), &expected) &&
               !__builtin_mul_overflow(expected, uint64_t(y.size), &expected) &&
               !__builtin_mul_overflow(expected, uint64_t(planes), &expected);
        // Stored pixels must be in the file; compressed ones may not decode to more than a sane plane stack.
        if (sane && record.compression == 0)
            sane = uint64_t(record.subBlock.dataSize) >= expected || record.subBlock.dataSize == 0;
        // The ceiling is 16 GiB, which bounds the decoded size that PlaceRecord passes to
        // DecodePixels.
        if (sane && record.compression != 0)
            sane = expected <= (uint64_t(1) << 34);
        if (!sane)
        {
            READER_LOG(2, "A sub-block of %s declares sizes that its data cannot hold", m_path.c_str());
            return false;
        }
        records.push_back(std::move(record));
    }
    if (records.empty())
    {
        READER_LOG(2, "%s holds no sub-block of full-resolution image data", m_path.c_str());
        return false;
    }

    // The extreme initial values let the first record set both corners. The upper corner is
    // exclusive: tiles 1024 wide at x 0 and 1024 give 0 and 2048, hence a width of 2048.
    glm::ivec3 lo(INT_MAX), hi(INT_MIN);
    for (const SubBlockInfo& record : records)
    {
        const CZI::DimensionEntry& x = record.dimensionEntries[0];
        const CZI::DimensionEntry& y = record.dimensionEntries[1];
        const int32_t z = record.Start(record.zEntryIndex);
        lo = glm::min(lo, glm::ivec3(x.start, y.start, z));
        hi = glm::max(hi, glm::ivec3(x.start + x.size, y.start + y.size, z + record.Size(record.zEntryIndex)));
    }
    // Both corners fit in 32 bits but their distance may not: -2000000000 to 2000000000 spans
    // 4000000000.
    const glm::i64vec3 extent = glm::i64vec3(hi) - glm::i64vec3(lo);
    if (glm::any(glm::greaterThan(extent, glm::i64vec3(INT32_MAX))))
    {
        READER_LOG(2, "The tiles of %s span more than the largest image", m_path.c_str());
        return false;
    }
    m_boxMin = lo;
    m_boxMax = hi;
    m_size = glm::ivec3(extent);

    // Planes are keyed from the smallest z start, so a stack that starts above 0 still reads from plane 0.
    for (const SubBlockInfo& record : records)
        for (int32_t t = 0; t < record.Size(record.timeEntryIndex); ++t)
            for (int32_t c = 0; c < record.Size(record.channelEntryIndex); ++c)
                for (int32_t z = 0; z < record.Size(record.zEntryIndex); ++z)
                    m_index[Key(record.Start(record.channelEntryIndex) + c, record.Start(record.timeEntryIndex) + t,
                                record.Start(record.zEntryIndex) - lo.z + z)]
                        .push_back(record);
    return true;
}

// Copies what plane z of one tile shares with the block into slice targetZ. Tile positions are
// first made relative to the box corner, so a tile at x 1024 in a box starting at 1000 has origin
// 24. No overlap counts as success with nothing written; false means a failed read or decode.
bool CZIReader::PlaceRecord(const SubBlockInfo& record, int z, glm::ivec3 blockStart, Raster& target, int targetZ)
{
    const CZI::DimensionEntry& xEntry = record.dimensionEntries[0];
    const CZI::DimensionEntry& yEntry = record.dimensionEntries[1];
    const glm::ivec3 origin(xEntry.start - m_boxMin.x, yEntry.start - m_boxMin.y,
                            record.Start(record.zEntryIndex) - m_boxMin.z);
    // Turns a plane of the volume into a plane of the tile: for a tile starting at plane 4, z 6 is
    // its plane 2.
    const int plane = z - origin.z;
    const glm::ivec3 blockEnd = blockStart + glm::ivec3(target.GetSize().x, target.GetSize().y, 1);
    // Clips the tile to the block with exclusive ends, which keeps the row copies inside both
    // buffers. A tile over x 900 to 1100 and a block over 0 to 1000 share 900 to 1000, or 100
    // samples.
    const int x0 = std::max(origin.x, blockStart.x), x1 = std::min(origin.x + xEntry.size, blockEnd.x);
    const int y0 = std::max(origin.y, blockStart.y), y1 = std::min(origin.y + yEntry.size, blockEnd.y);
    if (x1 <= x0 || y1 <= y0 || plane < 0 || plane >= record.Size(record.zEntryIndex))
        return true;

    const size_t sampleBytes = BytesPerSample(m_dataType);
    const size_t rowBytes = sampleBytes * size_t(xEntry.size);
    const size_t planeBytes = rowBytes * size_t(yEntry.size);
    const size_t expected = planeBytes * size_t(record.Size(record.zEntryIndex));
    FileSource source(m_file, m_mutex, m_fileSize);
    std::vector<uint8_t> pixels;
    std::string error;
    if (record.compression == 0)
    {
        // Stored planes are read on their own; the index checked that they lie inside the data.
        pixels.resize(planeBytes);
        if (!source.ReadAt(record.offset + uint64_t(plane) * planeBytes, pixels.data(), planeBytes))
        {
            READER_LOG(2, "Failed to read a sub-block of %s", m_path.c_str());
            return false;
        }
    }
    else
    {
        // Compressed data is read and decoded whole, whichever plane is wanted, so a tile of 10
        // planes is decoded again for each plane ReadBlock asks of it.
        std::vector<uint8_t> stored(size_t(record.subBlock.dataSize));
        if (!source.ReadAt(record.offset, stored.data(), stored.size()))
        {
            READER_LOG(2, "Failed to read a sub-block of %s", m_path.c_str());
            return false;
        }
        const bool decodedWell = CZI::DecodePixels(record.compression, stored.data(), stored.size(), expected, pixels, error);
        // The message is tested apart from the result, so a decode that succeeds with a message is
        // logged and still used.
        if (!error.empty())
            READER_LOG(2, "%s", error.c_str());
        if (!decodedWell)
            return false;
    }
    // Stored data holds the one plane read; decoded data holds all planes of the sub-block.
    const uint8_t* planePixels = pixels.data() + (record.compression == 0 ? 0 : size_t(plane) * planeBytes);
    // Rows are copied singly because tile and target may differ in width. With 2-byte samples, a
    // tile at origin 24 and a block starting at 0, each row lands 48 bytes into the scan line.
    for (int y = y0; y < y1; ++y)
        std::memcpy(target.GetScanLinePtr(y - blockStart.y, targetZ) + size_t(x0 - blockStart.x) * sampleBytes,
                    planePixels + size_t(y - origin.y) * rowBytes + size_t(x0 - origin.x) * sampleBytes,
                    size_t(x1 - x0) * sampleBytes);
    return true;
}

// Serves whole planes: x and y must cover the full image, while z may be any range inside it. The
// end of that range is summed in 64 bits so that a large start cannot overflow. Each selected
// channel fills its own raster, and these are combined in the order of the selection.
Raster CZIReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    if (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z < 1 || start.z < 0 ||
        int64_t(start.z) + size.z > m_size.z || frame < 0 || frame >= m_frameCount || m_size.x <= 0)
        return Raster();
    const std::vector<int> included = GetIncludedChannels();
    if (included.empty() || included.size() > 4)
        return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    std::vector<Raster> rasters;
    for (const int channel : included)
    {
        Raster raster = Raster::ConstructEmpty(type, size);
        for (int i = 0; i < size.z; ++i)
        {
            const int z = start.z + i;
            // A plane without tiles is not an error; it stays as ConstructEmpty made it.
            const auto found = m_index.find(Key(channel, frame, z));
            if (found == m_index.end())
                continue;
            // Tiles are placed in directory order, so where two overlap the later one covers the
            // earlier. One without data is passed over.
            for (const SubBlockInfo& record : found->second)
            {
                // A sub-block spanning several channels or frames is taken as the one of its start.
                if (record.subBlock.dataSize == 0 || record.Start(record.channelEntryIndex) != channel ||
                    (record.timeEntryIndex >= 0 && record.Start(record.timeEntryIndex) != frame))
                    continue;
                if (!PlaceRecord(record, z, glm::ivec3(0, 0, z), raster, i))
                    return Raster();
            }
        }
        rasters.push_back(std::move(raster));
    }
    // The check of the selection above leaves one to four rasters, so the default case means four.
    switch (rasters.size())
    {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    }
}

glm::tvec3<int> CZIReader::GetSize() const
{
    return m_size;
}

int CZIReader::GetFrameCount() const
{
    return m_frameCount;
}

glm::tvec3<float> CZIReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType CZIReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels CZIReader::GetChannelsCount() const
{
    // An empty selection still reports one channel, and more than four report four.
    return ProjectIO::Channels(std::clamp<size_t>(GetIncludedChannels().size(), 1, 4));
}

// Counts the channels of the file whatever the selection, unlike GetChannelsCount.
int CZIReader::GetSourceChannelsCount() const
{
    return m_channelCount;
}

bool CZIReader::HasSupportOfArbitraryReads() const
{
    // Must agree with ReadBlock, which refuses a block narrower or lower than the full plane.
    return false;
}

std::vector<std::string> CZIReader::GetChannelNames()
{
    // One name per delivered channel, so that names and channels stay paired under a selection.
    std::vector<std::string> names;
    // The fallback name counts from 1: channel 2 in a file that lists two channels becomes
    // "Channel 3". A listed channel with an empty name keeps it.
    for (const int channel : GetIncludedChannels())
        names.push_back(channel >= 0 && size_t(channel) < m_channelNames.size() ? m_channelNames[size_t(channel)]
                                                                               : "Channel " + std::to_string(channel + 1));
    // Keeps the list within the four channels that GetChannelsCount can report.
    if (names.size() > 4)
        names.resize(4);
    return names;
}

// A failed opening gives an empty handle, so the caller does not receive a partly opened reader.
DataProvider OpenCZI(const std::string& path)
{
    auto reader = std::make_shared<CZIReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
