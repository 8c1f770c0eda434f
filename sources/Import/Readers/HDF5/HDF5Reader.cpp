/*
 * Opens an image file, keeps its description in members and then reads voxel blocks, histograms,
 * point lists and filaments on request. OpenFile has to succeed first, because the later reads
 * start from the handles m_file and m_dataSet, which it fills at its end. A block request goes
 * through the delivered channels, at most four, reads one raster per channel and combines them.
 * Sizes and extents are stored as text, so small parsing helpers turn them into numbers. Points
 * and vertices are moved by m_shift, which is found while opening.
 */
#include "Import/Readers/HDF5/HDF5Reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

#include "Import/Readers/ReaderLog.h"
#include "Volumes/VoxelUnit.h"

using HDF5Support::Handle;
using HDF5Support::hid_t;
using HDF5Support::hsize_t;

namespace
{
// Walks both ends inwards. Text of white space alone gives an empty string, because the second
// loop stops at begin.
std::string Trimmed(const std::string& text)
{
    size_t begin = 0;
    // The cast is needed because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = text.size();
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// The leading number of the text (after white space), as a stream would read it; nullopt without one.
template <class T>
std::optional<T> LeadingNumber(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    T value{};
    const char* begin = trimmed.data();
    // from_chars accepts a minus sign but no plus sign, so "+12" is read from its second
    // character.
    if (!trimmed.empty() && *begin == '+')
        ++begin;
    const auto [end, error] = std::from_chars(begin, trimmed.data() + trimmed.size(), value);
    // A number that does not fit T is refused too. Text after the number is ignored: "512 px"
    // gives 512.
    if (error != std::errc() || end == begin)
        return std::nullopt;
    return value;
}

// " um per voxel" gives "um"; blank text gives an empty string.
std::string FirstWord(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    size_t end = 0;
    while (end < trimmed.size() && !std::isspace(static_cast<unsigned char>(trimmed[end])))
        ++end;
    return trimmed.substr(0, end);
}

// The prefix brings its own space where the link name has one: "Channel " and 3 give "Channel 3",
// while "Points" and 0 give "Points0".
std::string Numbered(const char* prefix, int n)
{
    return prefix + std::to_string(n);
}

// Half-open overlap of [start, start + count) with [0, extent) on one axis.
struct Span
{
    int64_t begin = 0;
    int64_t end = 0;
    bool Empty() const { return end <= begin; }
};

// The sum is taken in 64 bits, so an int start and count cannot overflow. Start -5, count 20 and
// extent 10 give [0, 10); start 12 with the same extent puts begin past end, which Empty reports.
Span Clip(int64_t start, int64_t count, int64_t extent)
{
    return Span{std::max<int64_t>(start, 0), std::min<int64_t>(start + count, extent)};
}
}

HDF5Reader::HDF5Reader() = default;

HDF5Reader::~HDF5Reader() = default;

// Works on local handles and moves them into the members after the last check, so an early return
// closes whatever was opened. A missing group is not tested at once: opens below an invalid handle
// fail as well, and the first required item found absent ends the attempt.
bool HDF5Reader::OpenFile(const std::string& path)
{
    m_path = path;
    Handle file = HDF5Support::OpenFileReadOnly(path);
    std::string unavailable;
    // Asked after a failed open, to tell a module that cannot be loaded from a file that cannot be
    // read.
    if (!file && !HDF5Support::Available(&unavailable))
    {
        READER_LOG(2, "Can not open file! %s cannot be read: %s", path.c_str(), unavailable.c_str());
        return false;
    }
    if (!file)
    {
        TSASSERT_TEXT("-1 != mFileId", false, "Can not open file! %s is no readable HDF5 file", path.c_str());
        return false;
    }
    Handle dataSet = HDF5Support::OpenGroup(file.Get(), "DataSet");
    Handle dataSetInfo = HDF5Support::OpenGroup(file.Get(), "DataSetInfo");

    int levels = 0;
    std::vector<glm::tvec3<int>> levelSizes;
    // Levels are counted from 0 up to the first gap or the limit; a level after a gap is not seen.
    for (; levels < k_maxResolutionLayers; ++levels)
    {
        const Handle level = HDF5Support::OpenGroup(dataSet.Get(), "ResolutionLevel " + std::to_string(levels));
        if (!level)
            break;
        const Handle data = HDF5Support::OpenDataset(level.Get(), "TimePoint 0/Channel 0/Data");
        const std::vector<hsize_t> extents = data ? HDF5Support::GetExtents(data.Get()) : std::vector<hsize_t>();
        // Stored extents {64, 512, 1024} become 1024 x 512 x 64, each capped to fit an int. A
        // level without three-dimensional data still gets a zero entry, so that the index in the
        // list stays the level number.
        if (extents.size() == 3)
            levelSizes.emplace_back(int(std::min<hsize_t>(extents[2], INT32_MAX)),
                                    int(std::min<hsize_t>(extents[1], INT32_MAX)),
                                    int(std::min<hsize_t>(extents[0], INT32_MAX)));
        else
            levelSizes.emplace_back(0);
    }

    // This one dataset settles the voxel type for the whole file: later reads of other levels,
    // frames and channels are converted to it.
    const Handle data = HDF5Support::OpenDataset(dataSet.Get(), "ResolutionLevel 0/TimePoint 0/Channel 0/Data");
    if (!data)
    {
        READER_LOG(2, "%s holds no \"Data\" of level 0, time point 0, channel 0", path.c_str());
        return false;
    }
    {
        int typeClass = HDF5Support::k_noClass;
        size_t typeSize = 0;
        HDF5Support::GetElementType(data.Get(), typeClass, typeSize);
        // Integers of other widths, such as 8 bytes, end in the refusal below.
        if (typeClass == HDF5Support::k_integerClass && (typeSize == 1 || typeSize == 2 || typeSize == 4))
            m_dataType = typeSize == 1 ? ProjectIO::UINT8 : typeSize == 2 ? ProjectIO::UINT16 : ProjectIO::UINT32;
        else if (typeClass == HDF5Support::k_floatClass)
        {
            // The library converts wider floats on reading.
            if (typeSize != 4)
                READER_LOG(1, "Only 32b floats supported; %s is read as 32-bit floats", path.c_str());
            m_dataType = ProjectIO::FLOAT;
        }
        else
        {
            READER_LOG(2, "Data type is not supported (class %d, %zu bytes) in %s", int(typeClass), typeSize,
                           path.c_str());
            return false;
        }
    }

    const Handle timeInfo = HDF5Support::OpenGroup(dataSetInfo.Get(), "TimeInfo");
    const std::optional<std::string> timePoints = HDF5Support::ReadTextAttribute(timeInfo.Get(), "FileTimePoints");
    // A missing, unreadable or negative count becomes 0 frames and does not refuse the file;
    // otherwise valid block requests then get zeros.
    m_frameCount = std::max(0, LeadingNumber<int>(timePoints.value_or("")).value_or(0));

    const Handle image = HDF5Support::OpenGroup(dataSetInfo.Get(), "Image");
    const char* axes[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis)
    {
        const std::string text = HDF5Support::ReadTextAttribute(image.Get(), axes[axis]).value_or("");
        const std::optional<int> size = LeadingNumber<int>(text);
        // A missing attribute arrives as empty text and is refused here. A size of 0 is accepted.
        if (!size || *size < 0)
        {
            READER_LOG(2, "The image size \"%s\" of \"%s\" in %s is no number of voxels", text.c_str(),
                           axes[axis], path.c_str());
            return false;
        }
        m_size[axis] = *size;
    }
    // The data of level 0 are often padded to whole chunks, so larger than the image, but never smaller: a
    // size beyond them would be converted as zeros.
    const glm::tvec3<int> stored = levelSizes.empty() ? glm::tvec3<int>(0) : levelSizes.front();
    // One axis too large is enough: 500 declared with 512 stored passes, 513 with 512 stored does
    // not.
    if (glm::any(glm::greaterThan(m_size, stored)))
    {
        READER_LOG(2, "%s declares an image of %d x %d x %d voxels, but its data hold only %d x %d x %d",
                   path.c_str(), m_size.x, m_size.y, m_size.z, stored.x, stored.y, stored.z);
        return false;
    }

    int channels = 0;
    const Handle timePoint0 = HDF5Support::OpenGroup(dataSet.Get(), "ResolutionLevel 0/TimePoint 0");
    // Counts up to the first missing number, so channels 0, 1 and 3 count as two.
    for (;; ++channels)
    {
        if (!HDF5Support::HasLink(timePoint0.Get(), Numbered("Channel ", channels)))
            break;
    }
    if (channels == 0)
    {
        READER_LOG(2, "%s holds no channel", path.c_str());
        return false;
    }

    for (int axis = 0; axis < 3; ++axis)
    {
        const std::string index = std::to_string(axis);
        const float extMin =
            LeadingNumber<float>(HDF5Support::ReadTextAttribute(image.Get(), "ExtMin" + index).value_or("")).value_or(0.0f);
        const float extMax =
            LeadingNumber<float>(HDF5Support::ReadTextAttribute(image.Get(), "ExtMax" + index).value_or("")).value_or(0.0f);
        const float extent = LeadingNumber<float>(HDF5Support::ReadTextAttribute(image.Get(), axes[axis]).value_or(""))
                                 .value_or(0.0f);
        // Negated so that adding it moves the minimum corner to 0. With ExtMin 100, ExtMax 356 and
        // 512 voxels the shift is -100 and the voxel size (356 - 100) / 512 = 0.5.
        m_shift[axis] = -extMin;
        // An axis of zero voxels gets the size 0, which avoids a division by zero.
        m_voxelSize[axis] = extent != 0.0f ? (extMax - extMin) / extent : 0.0f;
    }
    // Words after the first are dropped before the unit is normalised.
    m_unit = VoxelUnit::Normalised(FirstWord(HDF5Support::ReadTextAttribute(image.Get(), "Unit").value_or("")));

    m_fileChannelNames.clear();
    for (int c = 0; c < channels; ++c)
    {
        const Handle group = HDF5Support::OpenGroup(dataSetInfo.Get(), Numbered("Channel ", c));
        // A missing name is kept as empty text, so that the list has one entry per channel and can
        // be indexed by channel.
        m_fileChannelNames.push_back(HDF5Support::ReadTextAttribute(group.Get(), "Name").value_or(""));
    }

    // No check follows, so the members filled from here on change together.
    m_file = std::move(file);
    m_dataSet = std::move(dataSet);
    m_dataSetInfo = std::move(dataSetInfo);
    m_resolutionLayers = levels;
    m_levelSizes = std::move(levelSizes);
    m_fileChannels = channels;
    // A selection holds channel indices of one file, so one made for an earlier file must not
    // carry over.
    m_channelSelection.clear();
    return true;
}

// Must agree in width with the raster type that ReadBlockOfChannel derives from the same
// m_dataType: its buffer is sized by the raster's bytes per voxel, and the library writes elements
// of this type into it. The default case serves UINT8.
HDF5Support::ValueType HDF5Reader::MemoryType() const
{
    switch (m_dataType)
    {
    case ProjectIO::UINT16: return HDF5Support::ValueType::UInt16;
    case ProjectIO::UINT32: return HDF5Support::ValueType::UInt32;
    case ProjectIO::FLOAT: return HDF5Support::ValueType::Float;
    default: return HDF5Support::ValueType::UInt8;
    }
}

// The list can be longer than four; ReadBlock and GetChannelNames cut it themselves.
std::vector<int> HDF5Reader::DeliveredChannels() const
{
    if (!m_channelSelection.empty())
        return m_channelSelection;
    std::vector<int> channels;
    for (int c = 0; c < m_fileChannels; ++c)
        channels.push_back(c);
    return channels;
}

// Callers must tell two results apart: an empty Raster means a refused request or a failed read,
// while a raster of zeros means that the file stores nothing at that place. ReadBlock gives up on
// the first and combines the second like other data.
Raster HDF5Reader::ReadBlockOfChannel(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int channel, int level)
{
    if (glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0 || level < 0 || channel < 0)
        return Raster();
    if (level >= m_resolutionLayers)
    {
        TSASSERT_TEXT("resolutionLayer >= 0 && resolutionLayer < resolutionLayers", false,
                      "Wrong resolution layer %d of %s, which has %d", level, m_path.c_str(), m_resolutionLayers);
        return Raster();
    }
    if (channel >= m_fileChannels)
    {
        READER_LOG(2, "%s has no channel %d", m_path.c_str(), channel);
        return Raster();
    }
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    Raster raster = Raster::ConstructEmpty(rasterType, size);
    // Answered before the file is touched: a frame past the last is all zeros, and a size of 0 has
    // nothing to read.
    if (frame >= m_frameCount || glm::any(glm::equal(size, glm::ivec3(0))))
        return raster;

    const std::string path = Numbered("ResolutionLevel ", level) + "/" + Numbered("TimePoint ", frame) + "/" +
                             Numbered("Channel ", channel) + "/Data";
    const Handle data = HDF5Support::OpenDataset(m_dataSet.Get(), path);
    // An absent dataset yields zeros, unlike one that exists but has the wrong shape or cannot be
    // read, which yields an empty Raster.
    if (!data)
        return raster;
    const std::vector<hsize_t> extents = HDF5Support::GetExtents(data.Get());
    if (extents.size() != 3)
    {
        READER_LOG(2, "\"%s\" of %s is not three-dimensional", path.c_str(), m_path.c_str());
        return Raster();
    }

    // A level with fewer planes than the request stands for a volume not halved in z that often: each of its
    // planes covers 2^level planes of the request.
    const int64_t repeat = int64_t(extents[0]) < int64_t(size.z) ? (int64_t(1) << std::min(level, 30)) : 1;
    // Rounded up so that a stored plane used only in part is read too. With 98 planes wanted at
    // level 2 and 25 stored, repeat is 4 and (98 + 3) / 4 = 25 planes are asked for.
    const int64_t planesWanted = (int64_t(size.z) + repeat - 1) / repeat;
    const Span zs = Clip(start.z, planesWanted, int64_t(extents[0]));
    const Span ys = Clip(start.y, size.y, int64_t(extents[1]));
    const Span xs = Clip(start.x, size.x, int64_t(extents[2]));
    // A box wholly outside the data is a valid request and stays zero.
    if (zs.Empty() || ys.Empty() || xs.Empty())
        return raster;

    // Slowest axis first, as ReadBox expects. The spans are known to be non-empty here, so the
    // casts to unsigned and the counts below cannot wrap.
    const hsize_t offsets[3] = {hsize_t(zs.begin), hsize_t(ys.begin), hsize_t(xs.begin)};
    const hsize_t counts[3] = {hsize_t(zs.end - zs.begin), hsize_t(ys.end - ys.begin), hsize_t(xs.end - xs.begin)};
    const size_t voxelBytes = raster.GetBytesPerVoxel();
    // Holds the clipped box, tightly packed, not the requested block: counts {2, 3, 4} with 2-byte
    // voxels need 48 bytes.
    std::vector<uint8_t> buffer(voxelBytes * counts[0] * counts[1] * counts[2]);
    if (!HDF5Support::ReadBox(data.Get(), MemoryType(), offsets, counts, buffer.data()))
    {
        READER_LOG(2, "Failed to read \"%s\" of %s", path.c_str(), m_path.c_str());
        return Raster();
    }

    const size_t rowBytes = voxelBytes * counts[2];
    // Where the clipped data begin within an output row. A start.x of -3 is clipped to 0, so three
    // voxels stay zero and the copy begins at the fourth.
    const int xOut = int(xs.begin - start.x);
    for (int i = 0; i < size.z; ++i)
    {
        // Maps an output plane to its stored plane: with repeat 4 and start.z 0, output planes 4
        // to 7 copy stored plane 1. Planes outside the clipped span keep their zeros.
        const int64_t plane = int64_t(start.z) + i / repeat;
        if (plane < zs.begin || plane >= zs.end)
            continue;
        for (int64_t y = ys.begin; y < ys.end; ++y)
        {
            // Both indices are relative to the clipped box. With counts {2, 3, 4} and 1-byte
            // voxels, the third row of the second plane begins at (1 * 3 + 2) * 4 = 20.
            const uint8_t* source =
                buffer.data() + (((plane - zs.begin) * int64_t(counts[1]) + (y - ys.begin)) * int64_t(rowBytes));
            // Copied row by row, because an output row can be longer than the clipped one.
            std::memcpy(raster.GetScanLinePtr(int(y - start.y), i) + voxelBytes * size_t(xOut), source, rowBytes);
        }
    }
    return raster;
}

// Reads each delivered channel as a raster of the same size and keeps their order. One failed
// channel makes the whole block empty, so a caller never gets a block with a channel silently left
// out because of a failed read.
Raster HDF5Reader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level)
{
    if (glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0 || level < 0)
        return Raster();
    const std::vector<int> channels = DeliveredChannels();
    std::vector<Raster> rasters;
    // The same limit of four as in GetChannelsCount; the two must change together.
    for (size_t i = 0; i < channels.size() && i < 4; ++i)
    {
        Raster raster = ReadBlockOfChannel(start, size, frame, channels[i], level);
        if (!raster.Valid())
            return Raster();
        rasters.push_back(std::move(raster));
    }
    return Raster::Combine(rasters);
}

// Level 0 is the full resolution.
Raster HDF5Reader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return ReadBlock(start, size, frame, 0);
}

glm::tvec3<int> HDF5Reader::GetSize() const
{
    return m_size;
}

int HDF5Reader::GetFrameCount() const
{
    return m_frameCount;
}

glm::tvec3<float> HDF5Reader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType HDF5Reader::GetDataType() const
{
    return m_dataType;
}

// The lower bound of 1 gives a reader without an open file a usable count as well.
ProjectIO::Channels HDF5Reader::GetChannelsCount() const
{
    const size_t count = m_channelSelection.empty() ? size_t(m_fileChannels) : m_channelSelection.size();
    return ProjectIO::Channels(std::clamp<size_t>(count, 1, 4));
}

// Neither the selection nor the limit of four affects this count.
int HDF5Reader::GetSourceChannelsCount() const
{
    return m_fileChannels;
}

bool HDF5Reader::HasSupportOfArbitraryReads() const
{
    return true;
}

int HDF5Reader::GetResolutionLayersCount() const
{
    return m_resolutionLayers;
}

std::vector<std::string> HDF5Reader::GetChannelNames()
{
    std::vector<std::string> names;
    const std::vector<int> channels = DeliveredChannels();
    for (size_t i = 0; i < channels.size() && i < 4; ++i)
    {
        const int c = channels[i];
        // SetIncludedChannels does not check its indices, so one outside the file gets an empty
        // name here in place of a read past the list.
        const std::string name = c >= 0 && c < int(m_fileChannelNames.size()) ? m_fileChannelNames[size_t(c)] : "";
        names.push_back("Channel " + std::to_string(c + 1) + ": " + name);
    }
    return names;
}

// The copy kept here is what DeliveredChannels uses. Indices are not checked: one that the file
// lacks shows up later, when ReadBlock returns an empty Raster.
void HDF5Reader::SetIncludedChannels(const std::vector<int>& channels)
{
    IReader::SetIncludedChannels(channels);
    m_channelSelection = channels;
}

// Gives the holder of an IReader access to the methods that only this class has.
HDF5Reader* HDF5Reader::GetNativeHDF5Reader()
{
    return this;
}

std::string HDF5Reader::GetVoxelUnit() const
{
    return m_unit;
}

// Zeros also come back for a level whose data were not three-dimensional when the file was opened.
glm::tvec3<int> HDF5Reader::GetLevelSize(int level) const
{
    if (level < 0 || level >= int(m_levelSizes.size()))
        return glm::tvec3<int>(0);
    return m_levelSizes[size_t(level)];
}

// Looks at stored histograms and reads no voxels, so the cost grows with frames times channels,
// not with the image size.
float HDF5Reader::GetDataRangeUsage()
{
    const Handle level0 = HDF5Support::OpenGroup(m_dataSet.Get(), "ResolutionLevel 0");
    // Starts below bin 0, so that the downward search also covers that bin.
    int highest = -1;
    for (int f = 0; f < m_frameCount; ++f)
        for (int c = 0; c < m_fileChannels; ++c)
        {
            const std::string path = Numbered("TimePoint ", f) + "/" + Numbered("Channel ", c) + "/Histogram";
            const Handle histogram = HDF5Support::OpenDataset(level0.Get(), path);
            if (!histogram)
                continue;
            const std::vector<hsize_t> extents = HDF5Support::GetExtents(histogram.Get());
            if (extents.size() != 1 || extents[0] != 256)
            {
                READER_LOG(1, "\"%s\" of %s is not a histogram of 256 bins; skipped", path.c_str(), m_path.c_str());
                continue;
            }
            std::vector<int64_t> bins;
            if (!HDF5Support::ReadWhole(histogram.Get(), HDF5Support::ValueType::Int64, bins, extents))
                continue;
            // Searches from the top and stops at the highest bin found so far, so a later
            // histogram can only raise the result.
            for (int bin = 255; bin > highest; --bin)
                if (bins[size_t(bin)] > 0)
                {
                    highest = bin;
                    break;
                }
        }
    // The factor is 1 / 255: a highest bin of 127 gives about 0.498. No filled bin and bin 0 alone
    // both give 0.
    return highest <= 0 ? 0.0f : float(highest) * 0.003921569f;
}

// Walks the groups "Points0", "Points1" and so on. The first missing number ends the walk, while a
// group whose coordinates are absent or unusable is skipped, so positions in the result need not
// match the group numbers.
std::vector<std::vector<glm::tvec3<float>>> HDF5Reader::GetCounts()
{
    std::vector<std::vector<glm::tvec3<float>>> lists;
    const Handle content = HDF5Support::OpenGroup(m_file.Get(), "Scene/Content");
    if (!content)
        return lists;
    for (int n = 0;; ++n)
    {
        const Handle points = HDF5Support::OpenGroup(content.Get(), Numbered("Points", n));
        if (!points)
            break;
        const Handle coords = HDF5Support::OpenDataset(points.Get(), "CoordsXYZR");
        if (!coords)
            continue;
        const std::vector<hsize_t> extents = HDF5Support::GetExtents(coords.Get());
        if (extents.size() != 2 || extents[1] < 4)
        {
            READER_LOG(1, "\"CoordsXYZR\" of \"Points%d\" in %s has no four columns; skipped", n, m_path.c_str());
            continue;
        }
        std::vector<float> values;
        if (!HDF5Support::ReadWhole(coords.Get(), HDF5Support::ValueType::Float, values, extents))
            continue;
        std::vector<glm::tvec3<float>> list;
        // The row stride is the stored column count, which may exceed four; with 5 columns, row 2
        // begins at value 10.
        const size_t columns = size_t(extents[1]);
        for (size_t row = 0; row < size_t(extents[0]); ++row)
            list.push_back(glm::tvec3<float>(values[row * columns], values[row * columns + 1],
                                             values[row * columns + 2]) +
                           m_shift);
        lists.push_back(std::move(list));
    }
    return lists;
}

// Gathers all filament groups into one graph, vertices before edges within each group. Vertices
// and segments are checked separately, so a filament without segments still adds its vertices.
SWCP::Graph HDF5Reader::GetSWCGraph()
{
    SWCP::Graph graph;
    const Handle content = HDF5Support::OpenGroup(m_file.Get(), "Scene/Content");
    if (!content)
        return graph;
    // Every filament numbers its vertices from 0 in the file; in the one graph of the whole file the ids of a
    // filament follow those of the filaments before it (its edges are moved alike), so that two filaments
    // never share a vertex id and no importer keyed by id loses one of them.
    int64_t firstId = 0;
    // The step also runs after a continue, so firstId is up to date whichever way a round ends. If
    // the first filament has 10 vertices, the second starts at 10 and its segment 0 to 1 becomes
    // the edge 10 to 11.
    for (int n = 0;; ++n, firstId = int64_t(graph.vertices.size()))
    {
        const Handle filaments = HDF5Support::OpenGroup(content.Get(), Numbered("Filaments", n));
        if (!filaments)
            break;
        const Handle graphs = HDF5Support::OpenGroup(filaments.Get(), "Graphs");
        if (!graphs)
            continue;
        const Handle vertices = HDF5Support::OpenDataset(graphs.Get(), "Vertices");
        const std::vector<hsize_t> vertexExtents =
            vertices ? HDF5Support::GetExtents(vertices.Get()) : std::vector<hsize_t>();
        std::vector<float> values;
        if (vertices && (vertexExtents.size() != 2 || vertexExtents[1] < 5))
            READER_LOG(1, "\"Vertices\" of \"Filaments%d\" in %s has no five columns; skipped", n, m_path.c_str());
        else if (vertices && HDF5Support::ReadWhole(vertices.Get(), HDF5Support::ValueType::Float, values, vertexExtents))
        {
            const size_t columns = size_t(vertexExtents[1]);
            for (size_t row = 0; row < size_t(vertexExtents[0]); ++row)
            {
                const float* v = values.data() + row * columns;
                // The id is the row number moved by firstId, which is what the edges below refer
                // to. The three coordinates are shifted; the fourth value is passed on unchanged.
                graph.vertices.emplace_back(firstId + int64_t(row), 0, double(v[0] + m_shift.x), double(v[1] + m_shift.y),
                                            double(v[2] + m_shift.z), v[3]);
            }
        }
        const Handle segments = HDF5Support::OpenDataset(graphs.Get(), "Segments");
        if (!segments)
            continue;
        const std::vector<hsize_t> segmentExtents = HDF5Support::GetExtents(segments.Get());
        std::vector<int64_t> links;
        if (segmentExtents.size() != 2 || segmentExtents[1] < 2)
            READER_LOG(1, "\"Segments\" of \"Filaments%d\" in %s has no two columns; skipped", n, m_path.c_str());
        else if (HDF5Support::ReadWhole(segments.Get(), HDF5Support::ValueType::Int64, links, segmentExtents))
        {
            const size_t columns = size_t(segmentExtents[1]);
            for (size_t row = 0; row < size_t(segmentExtents[0]); ++row)
                graph.edges.emplace_back(firstId + links[row * columns], firstId + links[row * columns + 1]);
        }
    }
    return graph;
}

// The reader is handed on only after a successful open, so a valid provider has a described file
// behind it.
DataProvider OpenHDF5(const std::string& path)
{
    auto reader = std::make_shared<HDF5Reader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
