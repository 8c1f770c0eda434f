/*
 * Serves boxes of voxels from TCF files through the HDF5 helpers. Opening settles on one kind of
 * data, RI or FL, lists the numbered datasets the file really holds, keeps them open, and stores
 * size, frame count, channels and sample type in members that later calls only read. A block read
 * takes one dataset per delivered channel for the wanted frame, clips the box to the image and
 * joins the single-channel rasters. A file must be opened before sizes or blocks mean anything; a
 * failed opening leaves size zero and no frames.
 */
#include "Import/Readers/TCF/TCFReader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Import/Readers/ReaderLog.h"
#include "Volumes/VoxelUnit.h"

using HDF5Support::Handle;
using HDF5Support::hid_t;
using HDF5Support::hsize_t;

namespace
{
// Pads to six digits, so frame 12 is "000012"; a longer number keeps all its digits.
std::string FrameName(int frame)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%06d", frame);
    return name;
}

std::string ChannelName(int channel)
{
    return "CH" + std::to_string(channel);
}

// What one listing collects: the function that spells a number as a link name, the exclusive upper
// limit, and the numbers accepted so far.
struct NumberedLinks
{
    std::string (*name)(int);
    int limit;
    std::vector<int> numbers;
};

// Skips to the first digit, parses the rest and spells the number again to compare. With
// ChannelName, "CH2" gives 2 and is kept, while "CH02" also gives 2 but is dropped because it
// would be spelt "CH2". A name without digits or with a number too large for int fails in
// from_chars.
void CollectNumbered(const char* name, NumberedLinks* links)
{
    const char* digits = name;
    while (*digits != '\0' && (*digits < '0' || *digits > '9'))
        ++digits;
    int number = -1;
    const char* end = digits + std::strlen(digits);
    const auto [stop, error] = std::from_chars(digits, end, number);
    // Only a name spelt exactly as the reader would spell its number.
    if (error == std::errc() && stop == end && number >= 0 && number < links->limit && links->name(number) == name)
        links->numbers.push_back(number);
}

// The numbers n below `limit` for which the group holds a link named name(n), in increasing order. The
// group's own links are listed, so a count taken from an attribute (any int) costs no more than they do.
std::vector<int> LinksNumbered(hid_t group, std::string (*name)(int), int limit)
{
    NumberedLinks links{name, limit, {}};
    for (const std::string& link : HDF5Support::LinkNames(group))
        CollectNumbered(link.c_str(), &links);
    // Listing by name would put "CH10" before "CH2"; callers turn positions in this list into
    // frame and channel indices, so the order must be numeric.
    std::sort(links.numbers.begin(), links.numbers.end());
    return links.numbers;
}
}

TCFReader::TCFReader() = default;

TCFReader::~TCFReader() = default;

bool TCFReader::OpenFile(const std::string& path)
{
    if (Open(path))
        return true;
    // Open may stop after it has stored datasets and sizes. With the frame count at 0, ReadBlock
    // treats every frame as past the last and reaches no dataset.
    m_riDatasets.clear();
    m_flDatasets.clear();
    m_flChannelGroups.clear();
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    return false;
}

bool TCFReader::Open(const std::string& path)
{
    m_path = path;
    m_file = HDF5Support::OpenFileReadOnly(path);
    std::string unavailable;
    // The library is asked about only after the file failed to open, so that a missing library is
    // logged with its reason and any other failure is just notified.
    if (!m_file && !HDF5Support::Available(&unavailable))
    {
        READER_LOG(2, "%s cannot be read: %s", path.c_str(), unavailable.c_str());
        NotificationMessage("Failed to open TCF file");
        return false;
    }
    if (!m_file)
    {
        NotificationMessage("Failed to open TCF file");
        return false;
    }
    m_data = HDF5Support::OpenGroup(m_file.Get(), "Data");
    m_riGroup = HDF5Support::OpenGroup(m_data.Get(), "3D");
    m_flGroup = HDF5Support::OpenGroup(m_data.Get(), "3DFL");
    if (!m_riGroup && !m_flGroup)
    {
        NotificationMessage("This TCF file has no 3D data.");
        return false;
    }
    // With only one of the two groups present there is nothing to ask: RI is taken when its group
    // opened, FL otherwise.
    m_riChosen = m_riGroup.Valid();
    if (m_riGroup && m_flGroup)
    {
        // The answer is an index into the button list: 1 is RI, 2 is FL. Cancel (0) and any value
        // outside the list end the opening.
        const int answer =
            Ask({"Cancel", "RI", "FL"}, "Which image type would you like to create a Tessaly project from?");
        if (answer != 1 && answer != 2)
        {
            READER_LOG(1, "Opening %s was cancelled at the choice between RI and FL data", path.c_str());
            return false;
        }
        m_riChosen = answer == 1;
    }
    const HDF5Support::hid_t group = m_riChosen ? m_riGroup.Get() : m_flGroup.Get();
    const char* axes[3] = {"X", "Y", "Z"};
    // An absent attribute leaves the member as it was, which in a new reader is size 0 and voxel
    // size 1. Negative sizes become 0.
    for (int axis = 0; axis < 3; ++axis)
    {
        if (const auto size = HDF5Support::ReadIntAttribute(group, std::string("Size") + axes[axis]))
            m_size[axis] = std::max(0, *size);
        if (const auto resolution = HDF5Support::ReadFloatAttribute(group, std::string("Resolution") + axes[axis]))
            m_voxelSize[axis] = *resolution;
    }
    // Counts as 1 when absent and 0 when negative. It only limits which frame numbers are
    // accepted; the datasets that open decide the real count.
    const int declaredFrames = std::max(0, HDF5Support::ReadIntAttribute(group, "DataCount").value_or(1));

    hid_t first = -1;
    int frames = declaredFrames;
    if (m_riChosen)
    {
        m_channelCount = 1;
        // With DataCount 5 and datasets 000000, 000001 and 000003, three are kept, and the file's
        // number 3 is served as frame 2.
        for (const int f : LinksNumbered(group, &FrameName, declaredFrames))
            if (Handle dataset = HDF5Support::OpenDataset(group, FrameName(f)))
                m_riDatasets.push_back(std::move(dataset));
        frames = int(m_riDatasets.size());
        if (!m_riDatasets.empty())
            first = m_riDatasets[0].Get();
    }
    else
    {
        const int declaredChannels = std::max(0, HDF5Support::ReadIntAttribute(group, "Channels").value_or(1));
        const std::vector<int> held = LinksNumbered(group, &ChannelName, declaredChannels);
        if (int(held.size()) < declaredChannels)
            READER_LOG(1, "%s declares %d channel groups but holds %zu; the others are left out", path.c_str(),
                       declaredChannels, held.size());
        for (const int c : held)
        {
            Handle channel = HDF5Support::OpenGroup(group, ChannelName(c));
            if (!channel)
            {
                READER_LOG(1, "Channel group \"CH%d\" of %s does not open; the channel is left out", c, path.c_str());
                continue;
            }
            std::vector<Handle> datasets;
            for (const int f : LinksNumbered(channel.Get(), &FrameName, declaredFrames))
                if (Handle dataset = HDF5Support::OpenDataset(channel.Get(), FrameName(f)))
                    datasets.push_back(std::move(dataset));
            // All channels share one frame count, so the shortest channel sets it: 10 declared
            // frames with 10 datasets in CH0 and 8 in CH1 give 8.
            frames = std::min(frames, int(datasets.size()));
            // Both lists grow together, so an index means the same channel in each. That index is
            // the channel number used from here on: if only CH0 and CH2 open, they are channels 0
            // and 1.
            m_flChannelGroups.push_back(std::move(channel));
            m_flDatasets.push_back(std::move(datasets));
        }
        m_channelCount = int(m_flDatasets.size());
        if (!m_flDatasets.empty() && !m_flDatasets[0].empty())
            first = m_flDatasets[0][0].Get();
    }
    // The first dataset stands for all of them when the sample type is determined below, so a file
    // without one is refused here.
    if (first < 0 || frames == 0 || m_channelCount == 0)
    {
        NotificationMessage("This TCF file has no 3D data.");
        return false;
    }
    if (frames < declaredFrames)
        READER_LOG(1, "%s declares %d frames but holds %d", path.c_str(), declaredFrames, frames);
    m_frameCount = frames;

    {
        // An element type other than a 1-byte or 2-byte integer leaves m_dataType alone; in a new
        // reader that is FLOAT, which the check further down takes as "no usable type".
        int typeClass = HDF5Support::k_noClass;
        size_t typeSize = 0;
        HDF5Support::GetElementType(first, typeClass, typeSize);
        if (typeClass == HDF5Support::k_integerClass && typeSize == 2)
            m_dataType = ProjectIO::UINT16;
        else if (typeClass == HDF5Support::k_integerClass && typeSize == 1)
            m_dataType = ProjectIO::UINT8;
    }
    // When present, this attribute overrides the element type: 0 means 16-bit and 1 means 8-bit.
    // Any other value, or one that cannot be read (-1), refuses the file.
    if (HDF5Support::HasAttribute(first, "ScalarType"))
    {
        const int scalarType = HDF5Support::ReadIntAttribute(first, "ScalarType").value_or(-1);
        if (scalarType == 0)
            m_dataType = ProjectIO::UINT16;
        else if (scalarType == 1)
            m_dataType = ProjectIO::UINT8;
        else
        {
            NotificationMessage("Unrecognized data type: %d", scalarType);
            return false;
        }
    }
    if (m_dataType == ProjectIO::FLOAT)
    {
        NotificationMessage("HDF5 data type is not supported. Must be uint8 or uint16");
        return false;
    }
    return true;
}

// Returns a raster of the full requested size even when the box reaches outside the image. An
// invalid raster means the read itself failed.
Raster TCFReader::ReadBlockSingleChannel(glm::tvec3<int> start, glm::tvec3<int> size, HDF5Support::hid_t dataset)
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    Raster raster = Raster::ConstructEmpty(type, size);
    // Only the part inside the image is read; the rest stays zero.
    const glm::i64vec3 lo = glm::max(glm::i64vec3(start), glm::i64vec3(0));
    // Computed in 64 bits because start + size may exceed int. For an image 100 wide, start.x =
    // -10 and size.x = 30 give lo.x = 0 and hi.x = 20: 20 voxels are read and land from voxel 10
    // of each raster row.
    const glm::i64vec3 hi = glm::min(glm::i64vec3(start) + glm::i64vec3(size), glm::i64vec3(m_size));
    // Must come before the counts are formed: they are unsigned, and a negative extent would wrap
    // to a huge number.
    if (glm::any(glm::lessThanEqual(hi, lo)))
        return raster;
    // HDF5 lists dimensions slowest first, hence z, y, x.
    const hsize_t offsets[3] = {hsize_t(lo.z), hsize_t(lo.y), hsize_t(lo.x)};
    const hsize_t counts[3] = {hsize_t(hi.z - lo.z), hsize_t(hi.y - lo.y), hsize_t(hi.x - lo.x)};
    const size_t voxelBytes = raster.GetBytesPerVoxel();
    std::vector<uint8_t> buffer(voxelBytes * counts[0] * counts[1] * counts[2]);
    const auto valueType = m_dataType == ProjectIO::UINT8 ? HDF5Support::ValueType::UInt8
                                                          : HDF5Support::ValueType::UInt16;
    if (!HDF5Support::ReadBox(dataset, valueType, offsets, counts, buffer.data()))
    {
        READER_LOG(2, "Failed to read block from tcf file");
        return Raster();
    }
    // The buffer is packed to the clipped width while the raster is as wide as the request, so
    // rows are copied one at a time, each shifted by the part cut off at the left, top and front.
    const size_t rowBytes = voxelBytes * counts[2];
    for (hsize_t z = 0; z < counts[0]; ++z)
        for (hsize_t y = 0; y < counts[1]; ++y)
            std::memcpy(raster.GetScanLinePtr(int(int64_t(lo.y + y) - start.y), int(int64_t(lo.z + z) - start.z)) +
                            voxelBytes * size_t(lo.x - start.x),
                        buffer.data() + (z * counts[1] + y) * rowBytes, rowBytes);
    return raster;
}

// An empty included list stands for all channels. The result stops at four, the most that
// ProjectIO::Channels is given here.
std::vector<int> TCFReader::DeliveredChannels() const
{
    std::vector<int> channels = GetIncludedChannels();
    if (channels.empty())
        for (int c = 0; c < m_channelCount; ++c)
            channels.push_back(c);
    if (channels.size() > 4)
        channels.resize(4);
    return channels;
}

// Builds one raster per channel and combines them in list order. RI data has the single channel 0
// and ignores the included list. A channel that fails makes the whole block empty, so no partial
// result is returned.
Raster TCFReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    if (glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0)
        return Raster();
    std::vector<Raster> rasters;
    for (const int channel : m_riChosen ? std::vector<int>{0} : DeliveredChannels())
    {
        if (frame >= m_frameCount)
        {
            rasters.push_back(Raster::ConstructEmpty(
                ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel), size));
            continue;
        }
        // The included list is not checked against the file before this point, so an index outside
        // it becomes a null pointer and is refused below.
        const std::vector<Handle>* datasets =
            m_riChosen ? &m_riDatasets
                       : (channel >= 0 && channel < int(m_flDatasets.size()) ? &m_flDatasets[size_t(channel)] : nullptr);
        if (datasets == nullptr || frame >= int(datasets->size()))
        {
            READER_LOG(2, "%s has no channel %d", m_path.c_str(), channel);
            return Raster();
        }
        Raster raster = ReadBlockSingleChannel(start, size, (*datasets)[size_t(frame)].Get());
        if (!raster.Valid())
            return Raster();
        rasters.push_back(std::move(raster));
    }
    return Raster::Combine(rasters);
}

glm::tvec3<int> TCFReader::GetSize() const
{
    return m_size;
}

int TCFReader::GetFrameCount() const
{
    return m_frameCount;
}

glm::tvec3<float> TCFReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType TCFReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels TCFReader::GetChannelsCount() const
{
    // The lower bound keeps the cast at one channel or more when nothing is delivered.
    return ProjectIO::Channels(std::clamp<size_t>(m_riChosen ? 1 : DeliveredChannels().size(), 1, 4));
}

int TCFReader::GetSourceChannelsCount() const
{
    // Not capped, unlike the delivered count: an FL file with six open channel groups reports 6
    // here and delivers at most 4.
    return m_riChosen ? 1 : m_channelCount;
}

bool TCFReader::HasSupportOfArbitraryReads() const
{
    return true;
}

std::string TCFReader::GetVoxelUnit() const
{
    return VoxelUnit::k_micrometre;
}

DataProvider OpenTCF(const std::string& path)
{
    auto reader = std::make_shared<TCFReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
