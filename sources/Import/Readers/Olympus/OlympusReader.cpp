/*
 * Reads image volumes through the Olympus library interface, which hands out handles that must be
 * released again. OpenFile connects an accessor, measures the first area of the first group and
 * keeps only the accessor and the file open. ReadBlock then walks the groups, levels and areas of
 * that file, asks for one image per plane and image channel, and interleaves the samples into a
 * raster. Delivered decides which channels take part, for reading as well as for the reported
 * count and names. One mutex per reader guards its handles; a separate global one guards the count
 * of readers that keeps the library initialized.
 */
#include "Import/Readers/Olympus/OlympusReader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Import/Readers/ReaderLog.h"

using Platform::OlympusHandle;
using Platform::OlympusValue;

namespace
{
// Guards s_instanceCount together with the Initialize and Terminate calls it triggers, so that a
// reader being built cannot slip in between the count reaching zero and the library being shut
// down.
std::mutex s_instanceMutex;
int s_instanceCount = 0;

// Decodes UTF-8 by the lead byte, which gives the number of bytes that follow. For E2 82 AC the
// lead announces 2 more and the mask 0x3F >> 2 keeps its low four bits (2); shifting in 02 and 2C
// gives 0x20AC.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = lead;
        size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // A sequence cut off by the end of the text is taken byte by byte.
        if (i + extra >= text.size())
            extra = 0;
        if (extra > 0)
            code = lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000)
        {
            // Code points above 0xFFFF need two UTF-16 units, a surrogate pair: 0x1F600 leaves
            // 0xF600, whose upper bits (0x3D) give 0xD83D and whose lower ten bits (0x200) give
            // 0xDE00.
            code -= 0x10000;
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        }
        else
            out.push_back(char16_t(code));
    }
    return out;
}

// Each UTF-16 unit narrowed to its low byte.
std::string LowBytes(const std::u16string& text)
{
    std::string out;
    for (const char16_t unit : text)
        out.push_back(char(unit & 0xFF));
    return out;
}

// The value holds a pointer to the text, not the text itself, starting at byte 8. It can be null,
// which Texts turns into an empty string. The memcpy avoids reading a pointer through a byte array
// of another type.
const char16_t* TextOf(const OlympusValue& value)
{
    const char16_t* text = nullptr;
    std::memcpy(&text, value.bytes + 8, sizeof(text));
    return text;
}

// Single numbers sit at byte 8, hence the default; the "size" value of "ImageSize" carries two,
// the width at 8 and the height at 12.
int32_t IntOf(const OlympusValue& value, size_t at = 8)
{
    int32_t number = 0;
    std::memcpy(&number, value.bytes + at, sizeof(number));
    return number;
}

// One property of an area with its values of one name; released when it goes.
class Property
{
public:
    // A property the library does not give leaves the handle at 0, and Values and Texts then
    // return nothing, so callers need no check before asking. The parameter is passed only when it
    // has a name; it narrows the query, for example to one axis or one channel.
    Property(Platform::IOlympusLibrary& library, OlympusHandle accessor, OlympusHandle area, const char16_t* name,
             const char16_t* parameterName = nullptr, const std::u16string& parameterValue = u"")
        : m_library(library), m_accessor(accessor)
    {
        Platform::OlympusParameter parameter{parameterName, parameterValue.c_str()};
        if (library.GetAreaProperty(accessor, area, name, parameterName ? &parameter : nullptr, &m_handle) != 0)
            m_handle = 0;
    }
    ~Property()
    {
        if (m_handle != 0)
            m_library.ReleaseProperty(m_accessor, m_handle);
    }
    // A copy would release the same handle a second time.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool Exists() const { return m_handle != 0; }
    // The values; `status` is the count query's status.
    std::vector<OlympusValue> Values(const char16_t* valueName, int* status = nullptr) const
    {
        // Asks twice: first without a buffer for the count, then for the values themselves. A
        // missing property gives status 1 without a call to the library, which ReadArea relies on
        // for channels that have no list. Counts above 1 << 20 (1048576) are refused before
        // anything is allocated.
        std::vector<OlympusValue> values;
        int count = 0;
        const int countStatus = m_handle ? m_library.GetPropertyValue(m_accessor, m_handle, valueName, nullptr, 0, &count) : 1;
        if (status != nullptr)
            *status = countStatus;
        if (countStatus != 0 || count <= 0 || count > 1 << 20)
            return values;
        values.resize(size_t(count));
        if (m_library.GetPropertyValue(m_accessor, m_handle, valueName, values.data(), count, &count) != 0)
            values.clear();
        // The second call writes the count again; if it reports fewer values than the first, the
        // unfilled rest is cut off. Taking the smaller number means the vector can never grow
        // here.
        values.resize(std::min(values.size(), size_t(std::max(count, 0))));
        return values;
    }
    std::vector<std::u16string> Texts(const char16_t* valueName, int* status = nullptr) const
    {
        std::vector<std::u16string> texts;
        // The texts are copied while the property is still held, so the strings returned do not
        // depend on its handle.
        for (const OlympusValue& value : Values(valueName, status))
            texts.push_back(TextOf(value) ? std::u16string(TextOf(value)) : std::u16string());
        return texts;
    }

private:
    Platform::IOlympusLibrary& m_library;
    OlympusHandle m_accessor;
    OlympusHandle m_handle = 0;
};
}

// The first reader alive initializes the library and the last one destroyed terminates it, so any
// number of readers can share it.
OlympusReader::OlympusReader() : m_library(Platform::GetOlympusLibrary())
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instanceCount++ == 0)
        m_library->Initialize(0);
}

// The accessor is closed before the count drops, because closing calls the library and must come
// before Terminate. The inner scope frees m_mutex first, so the two mutexes are not held together.
OlympusReader::~OlympusReader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseAccessor();
    }
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (--s_instanceCount == 0)
        m_library->Terminate();
}

// Runs from the file outward, since Close and Disconnect both need the accessor that is released
// last. Zeroed handles make a repeated call do nothing, and a zero m_file is what tells ReadBlock
// that no file is open. The caller holds m_mutex.
void OlympusReader::CloseAccessor()
{
    if (m_file != 0)
        m_library->Close(m_accessor, m_file);
    if (m_accessor != 0)
    {
        m_library->Disconnect(m_accessor);
        m_library->ReleaseAccessor(&m_accessor);
    }
    m_file = 0;
    m_accessor = 0;
}

// Fills `area` by querying one property after another. What the library does not give stays at its
// default and the result is still true, so OpenFile checks the width, height and channels itself.
// Channels and names are appended, so `area` must be new. The handle still belongs to the caller,
// who releases it.
bool OlympusReader::ReadArea(OlympusHandle handle, Area& area)
{
    area.handle = handle;
    Platform::IOlympusLibrary& library = *m_library;
    {
        const Property size(library, m_accessor, handle, u"ImageSize");
        const std::vector<OlympusValue> values = size.Values(u"size");
        if (!values.empty())
        {
            area.width = IntOf(values[0], 8);
            area.height = IntOf(values[0], 12);
        }
    }
    {
        const Property axes(library, m_accessor, handle, u"Axes");
        for (const std::u16string& name : axes.Texts(u"axisName"))
        {
            const Property info(library, m_accessor, handle, u"AxisInfo", u"axisName", name);
            if (!info.Exists())
                continue;
            // An axis that has its info but no "maxSize" counts as present with size 0, which
            // differs from an axis that is absent: OpenFile gives the first 0 planes or frames,
            // the second 1.
            const std::vector<OlympusValue> maxSize = info.Values(u"maxSize");
            const int size = maxSize.empty() ? 0 : IntOf(maxSize[0]);
            if (name == u"ZSTACK")
                area.layout.hasZ = true, area.layout.zSize = size;
            else if (name == u"TIMELAPSE")
                area.layout.hasTime = true, area.layout.timeSize = size;
            else if (name == u"LAMBDA")
                area.layout.hasLambda = true, area.layout.lambdaSize = size;
        }
    }
    {
        const Property enabled(library, m_accessor, handle, u"EnabledChannelIdList");
        for (const std::u16string& id : enabled.Texts(u"id"))
        {
            Channel channel{id, {}};
            const Property list(library, m_accessor, handle, u"ImageChannelIdList", u"channelId", id);
            int status = 0;
            const std::vector<std::u16string> ids = list.Texts(u"id", &status);
            // Status 1, which Values also reports when there is no list property at all, means
            // that the channel is its own single image channel. Any other status takes the listed
            // ids, even when there are none.
            channel.imageChannels = status == 1 ? std::vector<std::u16string>{id} : ids;
            for (const std::u16string& imageChannel : channel.imageChannels)
            {
                const Property info(library, m_accessor, handle, u"ChannelInfo", u"channelId", imageChannel);
                if (!info.Exists())
                    continue;
                const std::vector<std::u16string> names = info.Texts(u"name");
                const std::vector<OlympusValue> depth = info.Values(u"depth");
                // Names and depths grow together, with an empty name or a 0 for what is unknown,
                // so that one index means the same image channel in both.
                area.names.push_back(names.empty() ? std::u16string() : names[0]);
                area.depths.push_back(depth.empty() ? 0 : IntOf(depth[0]));
            }
            area.channels.push_back(std::move(channel));
        }
    }
    {
        const Property rois(library, m_accessor, handle, u"ImagingROIList");
        for (const std::u16string& id : rois.Texts(u"id"))
        {
            const Property info(library, m_accessor, handle, u"ImagingROIInfo", u"roiId", id);
            const std::vector<std::u16string> types = info.Texts(u"type");
            const std::u16string type = types.empty() ? std::u16string() : types[0];
            // The flags gather over all regions of the area; AxisPositions later decides by the
            // first kind that it tests for.
            area.layout.pointROI |= type == u"PointROI";
            area.layout.multiPointROI |= type == u"MultiPointROI";
            area.layout.mappingROI |= type == u"MappingROI";
            area.layout.lineROI |= type == u"LineROI" || type == u"FreeLineROI";
        }
    }
    return true;
}

// Everything describing the previous file is cleared before the first step that can fail, so a
// failed open leaves a size of 0, no frames and no channels. A reader can be opened again with
// another path, as the old accessor is closed first.
bool OlympusReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseAccessor();
    m_path = path;
    m_size = glm::ivec3(0);
    m_frames = 0;
    m_enabledChannels = 0;
    m_channelNames.clear();
    IReader::SetIncludedChannels({});
    if (!m_library->IsAvailable())
    {
        READER_LOG(2, "%s cannot be read: %s is not available", path.c_str(), m_library->GetName().c_str());
        return false;
    }
    const std::u16string wide = Utf16(path);
    // The steps depend on each other and stop at the first that fails; CloseAccessor then undoes
    // whatever was reached, going by which handles are not 0.
    if (m_library->GetAccessor(wide.c_str(), &m_accessor) != 0 || m_accessor == 0 || m_library->Connect(m_accessor) != 0 ||
        m_library->Open(m_accessor, wide.c_str(), 0, &m_file) != 0 || m_file == 0)
    {
        READER_LOG(2, "The Olympus library cannot open %s", path.c_str());
        CloseAccessor();
        return false;
    }
    // The first area at level 0 of the first group sets the size, frame count, sample type and
    // channels reported for the whole file. Its handles are released once it is read, and
    // ReadBlock fetches them anew.
    OlympusHandle group = 0, areaHandle = 0;
    if (m_library->GetGroup(m_accessor, m_file, 0, &group) != 0 || group == 0 ||
        m_library->GetArea(m_accessor, group, 0, 0, &areaHandle) != 0 || areaHandle == 0)
    {
        READER_LOG(2, "%s holds no image area", path.c_str());
        if (group != 0)
            m_library->ReleaseGroup(m_accessor, group);
        CloseAccessor();
        return false;
    }
    Area area;
    ReadArea(areaHandle, area);
    m_library->ReleaseArea(m_accessor, areaHandle);
    m_library->ReleaseGroup(m_accessor, group);

    if (area.width <= 0 || area.height <= 0 || area.channels.empty())
    {
        READER_LOG(2, "%s describes an image of %d x %d pixels and %zu channels", path.c_str(), area.width,
                       area.height, area.channels.size());
        CloseAccessor();
        return false;
    }
    // Without a z axis the image is one plane, and without a time axis one frame.
    m_size = glm::ivec3(area.width, area.height, area.layout.hasZ ? std::max(area.layout.zSize, 0) : 1);
    m_frames = area.layout.hasTime ? std::max(area.layout.timeSize, 0) : 1;
    // The depth is the bytes per sample of the first image channel: 2 gives UINT16, 4 gives
    // UINT32. Any other depth, including an unknown one (0), is delivered as FLOAT; ReadBlock
    // narrows 8-byte samples to suit.
    const int depth = area.depths.empty() ? 0 : area.depths[0];
    m_dataType = depth == 1 ? ProjectIO::UINT8 : depth == 2 ? ProjectIO::UINT16 : depth == 4 ? ProjectIO::UINT32 : ProjectIO::FLOAT;
    m_enabledChannels = int(area.channels.size());
    for (size_t i = 0; i < area.channels.size(); ++i)
        m_channelNames.push_back(i < area.names.size() ? LowBytes(area.names[i]) : std::string());
    // A raster voxel holds at most four channels, so a file with 6 starts with channels 0 to 3
    // included; SetIncludedChannels can choose others later.
    std::vector<int> included;
    for (int c = 0; c < std::min(m_enabledChannels, 4); ++c)
        included.push_back(c);
    IReader::SetIncludedChannels(included);
    return true;
}

// Builds the axis positions that GetImage needs to find one image, for lambda step k, plane z and
// frame t. The region kinds are tested in a fixed order, point before mapping before line, and the
// first match wins. An area without such regions, with 20 planes, 5 frames and no lambda, gives
// for z = 3 and t = 2 the plane position 3 followed by the time position 2.
std::vector<Platform::OlympusAxisPosition> OlympusReader::AxisPositions(const AreaLayout& layout, int k, int z, int t)
{
    using Position = Platform::OlympusAxisPosition;
    const Position time{k_time, 0, t}, plane{k_z, 0, z}, lambda{k_lambda, 0, k};
    if (layout.pointROI || layout.multiPointROI)
        return {time};
    if (layout.mappingROI)
        return layout.hasZ ? std::vector<Position>{plane, time} : std::vector<Position>{time};
    if (!layout.lineROI)
    {
        if (layout.lambdaSize > 0)
        {
            std::vector<Position> positions{lambda};
            if (layout.zSize > 0)
                positions.push_back(plane);
            if (layout.timeSize > 0)
                positions.push_back(time);
            return positions;
        }
        if (layout.timeSize > 0)
            return layout.zSize > 0 ? std::vector<Position>{plane, time} : std::vector<Position>{time};
        // An image with neither planes nor frames is still asked for by a time position.
        return layout.zSize > 0 ? std::vector<Position>{plane} : std::vector<Position>{time};
    }
    if (layout.hasLambda)
        return {};
    if (layout.hasZ)
        return layout.hasTime ? std::vector<Position>{plane, time} : std::vector<Position>{plane};
    if (layout.hasTime)
        return {time};
    return {};
}

// Turns the included channels into the list that is really read. Sorting comes first because
// std::unique only drops equal neighbours. With 4 enabled channels, {5, 2, 2, -1} becomes {-1, 2,
// 2, 5}, then {-1, 2, 5}, then {2}.
std::vector<int> OlympusReader::Delivered() const
{
    std::vector<int> channels = GetIncludedChannels();
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    channels.erase(std::remove_if(channels.begin(), channels.end(), [this](int c) { return c < 0 || c >= m_enabledChannels; }),
                   channels.end());
    if (channels.size() > 4)
        channels.resize(4);
    return channels;
}

// A negative size, a negative frame, a closed file or no channel to deliver gives a default
// Raster. A request that merely lies outside the image or past the last frame gives a raster of
// the full size, left as ConstructEmpty made it, and so do images that cannot be read.
Raster OlympusReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0 || m_file == 0)
        return Raster();
    const std::vector<int> delivered = Delivered();
    if (delivered.empty())
        return Raster();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::Channels(delivered.size()));
    Raster result = Raster::ConstructEmpty(type, size);
    if (frame >= m_frames)
        return result;
    const size_t voxelBytes = result.GetBytesPerVoxel();
    // Channels are interleaved within a voxel: two UINT16 channels make 4 bytes, so a sample has 2
    // and the second channel starts at byte 2.
    const size_t sampleBytes = voxelBytes / delivered.size();
    // The part of the block inside the image.
    const int64_t x0 = std::max(start.x, 0), y0 = std::max(start.y, 0);
    // The sums are made in 64 bits so that a large start plus size cannot overflow. A block from x
    // = -10 with width 100 over an image 64 wide gives x0 = 0 and x1 = 64.
    const int64_t x1 = std::min<int64_t>(int64_t(start.x) + size.x, m_size.x);
    const int64_t y1 = std::min<int64_t>(int64_t(start.y) + size.y, m_size.y);
    if (x1 <= x0 || y1 <= y0)
        return result;
    const Platform::OlympusRect rect{x0, y0, x1 - x0, y1 - y0};
    // The fewest bytes an image body may have to cover the rectangle: 64 x 64 samples of 2 bytes
    // need 8192.
    const int64_t wanted = rect.width * rect.height * int64_t(sampleBytes);

    int groups = 0;
    m_library->GetNumOfGroups(m_accessor, m_file, &groups);
    for (int g = 0; g < groups; ++g)
    {
        OlympusHandle group = 0;
        if (m_library->GetGroup(m_accessor, m_file, g, &group) != 0 || group == 0)
            continue;
        int levels = 0;
        m_library->GetNumOfLevels(m_accessor, group, &levels);
        for (int level = 0; level < levels; ++level)
        {
            int areas = 0;
            m_library->GetNumOfArea(m_accessor, group, level, &areas);
            for (int a = 0; a < areas; ++a)
            {
                OlympusHandle handle = 0;
                if (m_library->GetArea(m_accessor, group, level, a, &handle) != 0 || handle == 0)
                    continue;
                Area area;
                // Each area is described afresh, because its axes and channels need not be those
                // of the area OpenFile measured.
                ReadArea(handle, area);
                const int lambdas = area.layout.hasLambda ? std::max(area.layout.lambdaSize, 1) : 1;
                const int planes = area.layout.hasZ ? area.layout.zSize : 1;
                // Planes before 0 and past the area's last are passed over. With start.z = -2,
                // plane 0 of the file lands in plane 2 of the raster.
                for (int k = 0; k < lambdas; ++k)
                    for (int z = std::max(start.z, 0); z < start.z + size.z && z < planes; ++z)
                    {
                        const auto positions = AxisPositions(area.layout, k, z, frame);
                        // The position of the channel within a voxel. Delivered is sorted and l
                        // only rises, so the slot matches the channel's index in that list.
                        size_t slot = 0;
                        for (int l = 0; l < int(area.channels.size()) && slot < delivered.size(); ++l)
                        {
                            if (std::find(delivered.begin(), delivered.end(), l) == delivered.end())
                                continue;
                            for (const std::u16string& imageChannel : area.channels[size_t(l)].imageChannels)
                            {
                                OlympusHandle image = 0;
                                if (m_library->GetImage(m_accessor, handle, imageChannel.c_str(), positions.data(),
                                                        int(positions.size()), &image) != 0)
                                    image = 0;
                                TSASSERT_TEXT("m_hImage != NULL", image != 0, "No image of a channel of %s",
                                              m_path.c_str());
                                if (image == 0)
                                    continue;
                                // This first call has no buffer and only asks for the size, which
                                // is checked before memory is taken: at least `wanted`, at most 1
                                // << 34 bytes (16 GiB).
                                int64_t bytes = 0;
                                const int status = m_library->GetImageBody(m_accessor, image, rect, nullptr, 0, &bytes);
                                std::vector<uint8_t> body;
                                if (status != 0 || bytes < wanted || bytes > (int64_t(1) << 34))
                                    READER_LOG(2, "Error:GetImageBody: error code: %d (%lld bytes for %lld)", status,
                                                   (long long)bytes, (long long)wanted);
                                else
                                {
                                    // A failed allocation must not leave the loops, or the image,
                                    // area and group handles would not be released. It costs only
                                    // this image.
                                    try
                                    {
                                        body.resize(size_t(bytes));
                                    }
                                    catch (const std::exception& error)
                                    {
                                        const char* what = error.what();
                                        READER_LOG(2, "exception %s", what && *what ? what : "Unknown exception");
                                    }
                                    // After a failed allocation the body is still empty while
                                    // `bytes` is above 0, so the comparison stops the library from
                                    // being called with a buffer that is too short.
                                    if (body.size() != size_t(bytes) ||
                                        m_library->GetImageBody(m_accessor, image, rect, body.data(), bytes, &bytes) != 0)
                                        body.clear();
                                }
                                // The samples now lie in `body`, so the image can go before they
                                // are copied, and the skips below need no release of their own.
                                m_library->ReleaseImage(m_accessor, image);
                                if (body.empty())
                                    continue;
                                // Samples of the body: as wide as the raster's, or doubles for a float image.
                                const size_t stride = body.size() / size_t(rect.width * rect.height);
                                // For 64 x 64 samples a body of 32768 bytes gives a stride of 8,
                                // taken as doubles if the raster is FLOAT. Other widths that
                                // differ from the raster's are skipped, since copying them would
                                // misread the samples.
                                if (stride != sampleBytes && !(stride == 8 && m_dataType == ProjectIO::FLOAT))
                                {
                                    READER_LOG(2, "Image body of %zu bytes a sample in %s; skipped", stride,
                                                   m_path.c_str());
                                    continue;
                                }
                                for (int64_t row = 0; row < rect.height; ++row)
                                {
                                    // Skips the part of the block that lies before the image, then
                                    // moves to the channel's slot: with start.x = -10, 4 bytes a
                                    // voxel, 2 a sample and slot 1, a row starts at byte 10 * 4 +
                                    // 2 = 42.
                                    uint8_t* target = result.GetScanLinePtr(int(y0 - start.y + row), z - start.z) +
                                                      size_t(x0 - start.x) * voxelBytes + slot * sampleBytes;
                                    // Rows of the body follow each other without padding,
                                    // rect.width samples apart.
                                    const uint8_t* source = body.data() + size_t(row * rect.width) * stride;
                                    for (int64_t col = 0; col < rect.width; ++col)
                                    {
                                        // Source samples are adjacent while target samples lie a
                                        // whole voxel apart, so each is copied alone and the other
                                        // channels are left untouched.
                                        if (stride == sampleBytes)
                                            std::memcpy(target + size_t(col) * voxelBytes, source + size_t(col) * stride,
                                                        sampleBytes);
                                        else
                                        {
                                            double wide = 0.0;
                                            std::memcpy(&wide, source + size_t(col) * stride, sizeof(wide));
                                            const float narrow = float(wide);
                                            std::memcpy(target + size_t(col) * voxelBytes, &narrow, sizeof(narrow));
                                        }
                                    }
                                }
                            }
                            // Advances even when no image of the channel could be read, so that
                            // the channels after it keep their places.
                            ++slot;
                        }
                    }
                m_library->ReleaseArea(m_accessor, handle);
            }
        }
        m_library->ReleaseGroup(m_accessor, group);
    }
    return result;
}

glm::tvec3<int> OlympusReader::GetSize() const
{
    return m_size;
}

int OlympusReader::GetFrameCount() const
{
    return m_frames;
}

ProjectIO::DataType OlympusReader::GetDataType() const
{
    return m_dataType;
}

// Never reports fewer than one channel, even when none is delivered, for example after a failed
// open.
ProjectIO::Channels OlympusReader::GetChannelsCount() const
{
    return ProjectIO::Channels(std::clamp<size_t>(Delivered().size(), 1, 4));
}

// Counts the enabled channels of the file, whichever are included, so it can exceed the four that
// a raster holds.
int OlympusReader::GetSourceChannelsCount() const
{
    return m_enabledChannels;
}

// ReadBlock clips any start and size to the image by itself.
bool OlympusReader::HasSupportOfArbitraryReads() const
{
    return true;
}

// The names come in the order of the channels within a voxel. Delivered drops indexes outside the
// enabled channels, and OpenFile stores one name for each of those, so the lookup stays in range.
std::vector<std::string> OlympusReader::GetChannelNames()
{
    std::vector<std::string> names;
    for (const int c : Delivered())
        names.push_back(m_channelNames[size_t(c)]);
    return names;
}

// A failed open gives an empty DataProvider, not one over an unusable reader; the reader is then
// destroyed on return.
DataProvider OpenOlympus(const std::string& path)
{
    auto reader = std::make_shared<OlympusReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
