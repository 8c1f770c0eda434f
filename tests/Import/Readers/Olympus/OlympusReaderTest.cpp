/*
 * Tests a microscope file reader against a simulated vendor library that computes its pixels from
 * a formula, so no sample file or real library is needed. The fixture swaps the fake in before
 * each test and puts the previous library back afterwards. A reader opens "cells.vsi", walks from
 * accessor to file, group and area through handles, then asks for properties and images, which the
 * fake builds on request and counts until they are released. Tests reshape the fake through its
 * public fields before opening, and compare what the reader returns with the same formula the fake
 * used.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/Olympus/OlympusReader.h"
#include "Import/Readers/ReaderRegistry.h"

using MicroscopeTest::LogCapture;
using Platform::OlympusHandle;
using Platform::OlympusValue;

namespace
{
// Sample of enabled channel `channel` at (x, y) of plane z, frame t.
uint32_t Sample(int channel, int x, int y, int z, int t)
{
    // The largest value at the default sizes is 6 + 12 + 22 + 29 + 202 = 271, which no longer fits
    // one byte, so a reader that drops the high byte of a 16-bit sample is caught.
    return uint32_t(x + 3 * y + 11 * z + 29 * t + 101 * channel);
}

// A simulated library serving one file ("cells.vsi") of one group, level and area.
class FakeOlympusLibrary : public Platform::IOlympusLibrary
{
public:
    // These public fields are the knobs a test turns. Properties are built from them at the time
    // of each request, so changes belong before OpenFile.
    int width = 7, height = 5;
    // The map iterates in key order, so TIMELAPSE is reported before ZSTACK whatever order is
    // written here.
    std::map<std::u16string, int> axes{{u"ZSTACK", 3}, {u"TIMELAPSE", 2}};
    // Enabled channel ids; a channel listed in `ownImageChannel` answers status 1 to its image-channel list.
    std::vector<std::u16string> channels{u"c0", u"c1", u"c2"};
    std::u16string ownImageChannel = u"c1";
    // U+0141 does not fit in one byte; its low byte is 0x41, the letter A, so the second name is
    // expected back as "ChA".
    std::vector<std::u16string> names{u"DAPI", u"Ch\u0141", u"GFP"};
    int depth = 2;
    // While this is empty the ROI list property gets no "id" entry at all, so reading it answers
    // status 1 instead of a count of zero.
    std::vector<std::u16string> roiTypes;
    int initializes = 0, terminates = 0, liveProperties = 0, liveImages = 0;
    std::vector<std::vector<Platform::OlympusAxisPosition>> imageQueries;

    std::string GetName() const override { return "the simulated Olympus library"; }
    bool IsAvailable() const override { return true; }
    // The comma operator does the side effect first and then yields 0, the success status; the
    // one-line stubs below use the same form to fill their output handle or count.
    int Initialize(int) override { return ++initializes, 0; }
    int Terminate() override { return ++terminates, 0; }
    // Only "cells.vsi" gets a handle; another path leaves the accessor at 0 and returns status 3,
    // which drives the failed-open test.
    int GetAccessor(const char16_t* path, OlympusHandle* accessor) override
    {
        *accessor = std::u16string(path) == u"cells.vsi" ? 7 : 0;
        return *accessor ? 0 : 3;
    }
    int Connect(OlympusHandle) override { return 0; }
    int Open(OlympusHandle, const char16_t*, int, OlympusHandle* file) override { return *file = 8, 0; }
    int GetNumOfGroups(OlympusHandle, OlympusHandle, int* count) override { return *count = 1, 0; }
    int GetGroup(OlympusHandle, OlympusHandle, int, OlympusHandle* group) override { return *group = 9, 0; }
    int GetNumOfLevels(OlympusHandle, OlympusHandle, int* count) override { return *count = 1, 0; }
    int GetNumOfArea(OlympusHandle, OlympusHandle, int, int* count) override { return *count = 1, 0; }
    int GetArea(OlympusHandle, OlympusHandle, int, int, OlympusHandle* area) override { return *area = 10, 0; }
    int GetAreaProperty(OlympusHandle, OlympusHandle, const char16_t* name, const Platform::OlympusParameter* parameter,
                        OlympusHandle* property) override
    {
        // The optional parameter selects the item a property is about, such as an axis name, a
        // channel id or an ROI id; without one the value is empty.
        const std::u16string n(name), value = parameter ? std::u16string(parameter->value) : u"";
        Values values;
        if (n == u"ImageSize")
            values[u"size"] = {Pair(width, height)};
        else if (n == u"Axes")
            for (const auto& [axis, size] : axes)
                values[u"axisName"].push_back(Text(axis));
        else if (n == u"AxisInfo")
            values[u"maxSize"] = {Int(axes.at(value))};
        else if (n == u"EnabledChannelIdList")
            for (const auto& id : channels)
                values[u"id"].push_back(Text(id));
        else if (n == u"ImageChannelIdList")
        {
            // Channel "c0" gets the single image channel "c0i". The channel in `ownImageChannel`
            // leaves "id" out, and GetPropertyValue turns that missing key into status 1.
            if (value != ownImageChannel)
                values[u"id"] = {Text(value + u"i")};
        }
        else if (n == u"ChannelInfo")
        {
            // The digit at index 1 is the channel number, so "c2" selects names[2]. Ids must keep
            // this one-letter, one-digit start, and `names` needs an entry for each.
            const size_t index = size_t(value[1] - u'0');
            values[u"name"] = {Text(names[index])};
            values[u"depth"] = {Int(depth)};
        }
        else if (n == u"ImagingROIList")
            for (size_t i = 0; i < roiTypes.size(); ++i)
                values[u"id"].push_back(Text(u"roi" + std::u16string(1, char16_t(u'0' + i))));
        else if (n == u"ImagingROIInfo")
            values[u"type"] = {Text(roiTypes[size_t(value[3] - u'0')])};
        else
            return 5;
        // A handle is issued only once the name is recognised; the early return for an unknown
        // name leaves nothing to release and the live count unchanged.
        m_properties[++m_next] = std::move(values);
        ++liveProperties;
        *property = m_next;
        return 0;
    }
    // Supports asking twice: with null `values` only the count is set, and then the caller passes
    // an array. The count is the full number of values even if `capacity` cuts the copy short.
    int GetPropertyValue(OlympusHandle, OlympusHandle property, const char16_t* name, OlympusValue* values, int capacity,
                         int* count) override
    {
        const Values& all = m_properties.at(property);
        const auto found = all.find(name);
        // An image-channel list that is not there answers status 1.
        if (found == all.end())
            return 1;
        *count = int(found->second.size());
        for (int i = 0; values != nullptr && i < capacity && i < *count; ++i)
            values[i] = found->second[size_t(i)];
        return 0;
    }
    int ReleaseProperty(OlympusHandle, OlympusHandle property) override
    {
        // erase returns 0 for a handle already gone, so a second release does not lower the count
        // and cannot hide a leak elsewhere.
        liveProperties -= int(m_properties.erase(property));
        return 0;
    }
    int GetImage(OlympusHandle, OlympusHandle, const char16_t* channelId, const Platform::OlympusAxisPosition* positions,
                 int count, OlympusHandle* image) override
    {
        // Copies the positions, since a test looks at them after the caller's array may be gone.
        imageQueries.emplace_back(positions, positions + count);
        int z = 0, t = 0;
        // The conditional picks which variable to assign: kind 1 sets z, kind 0 sets t, and other
        // kinds go to a sink. Positions {1, 2} and {0, 1} give z = 2 and t = 1; an axis not
        // mentioned stays 0.
        for (int i = 0; i < count; ++i)
            (positions[i].kind == 1 ? z : positions[i].kind == 0 ? t : m_unused) = int(positions[i].index);
        // Works for both id forms, as "c0i" and "c1" each carry the channel digit at index 1.
        const int channel = channelId[1] - u'0';
        m_images[++m_next] = {channel, z, t};
        ++liveImages;
        *image = m_next;
        return 0;
    }
    int GetImageBody(OlympusHandle, OlympusHandle image, const Platform::OlympusRect& rect, uint8_t* buffer, int64_t,
                     int64_t* size) override
    {
        const size_t bytes = size_t(depth == 8 ? 8 : depth);
        *size = rect.width * rect.height * int64_t(bytes);
        // A null buffer is a size query: for a full 7 x 5 plane at depth 2 it answers 70 bytes.
        if (buffer == nullptr)
            return 0;
        const auto [channel, z, t] = m_images.at(image);
        for (int64_t y = 0; y < rect.height; ++y)
            for (int64_t x = 0; x < rect.width; ++x)
            {
                // The rectangle's origin is added back, so a partial read yields the values of the
                // plane position it covers, packed row by row without padding.
                const uint32_t value = Sample(channel, int(rect.x + x), int(rect.y + y), z, t);
                // Depth 8 is written as doubles. Other depths copy the leading bytes of a
                // four-byte integer, so they must not exceed 4 and rely on little-endian order.
                if (depth == 8)
                {
                    const double wide = value;
                    std::memcpy(buffer + (y * rect.width + x) * 8, &wide, 8);
                }
                else
                    std::memcpy(buffer + (y * rect.width + x) * int64_t(bytes), &value, bytes);
            }
        return 0;
    }
    int ReleaseImage(OlympusHandle, OlympusHandle image) override
    {
        liveImages -= int(m_images.erase(image));
        return 0;
    }
    int ReleaseArea(OlympusHandle, OlympusHandle) override { return 0; }
    int ReleaseGroup(OlympusHandle, OlympusHandle) override { return 0; }
    int Close(OlympusHandle, OlympusHandle) override { return 0; }
    int Disconnect(OlympusHandle) override { return 0; }
    int ReleaseAccessor(OlympusHandle* accessor) override { return *accessor = 0, 0; }

private:
    using Values = std::map<std::u16string, std::vector<OlympusValue>>;
    OlympusValue Text(const std::u16string& text)
    {
        // Each string has its own allocation because the value holds a raw pointer to its
        // characters. Growing the vector moves only the owners, and the text outlives the property
        // that listed it.
        m_texts.push_back(std::make_unique<std::u16string>(text));
        OlympusValue value;
        const char16_t* pointer = m_texts.back()->c_str();
        std::memcpy(value.bytes + 8, &pointer, sizeof(pointer));
        return value;
    }
    // The zero second half makes the eight payload bytes read as the same non-negative number in
    // 32 or 64 bits on a little-endian machine.
    static OlympusValue Int(int32_t number) { return Pair(number, 0); }
    static OlympusValue Pair(int32_t a, int32_t b)
    {
        OlympusValue value;
        std::memcpy(value.bytes + 8, &a, 4);
        std::memcpy(value.bytes + 12, &b, 4);
        return value;
    }
    std::vector<std::unique_ptr<std::u16string>> m_texts;
    std::map<OlympusHandle, Values> m_properties;
    std::map<OlympusHandle, std::tuple<int, int, int>> m_images;
    // Properties and images draw from one counter that starts at 101, so their handles never clash
    // with each other or with the fixed 7 to 10.
    OlympusHandle m_next = 100;
    int m_unused = 0;
};

class OlympusReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { m_old = Platform::SetOlympusLibrary(m_library); }
    void TearDown() override
    {
        // Readers are locals of the test bodies and are destroyed before this runs, so a count
        // above zero here means a property or image was never released.
        Platform::SetOlympusLibrary(m_old);
        EXPECT_EQ(m_library->liveProperties, 0);
        EXPECT_EQ(m_library->liveImages, 0);
    }

    std::shared_ptr<FakeOlympusLibrary> m_library = std::make_shared<FakeOlympusLibrary>();
    std::shared_ptr<Platform::IOlympusLibrary> m_old;
};

TEST_F(OlympusReaderTest, ConformsWithZerosOutside)
{
    OlympusReader reader;
    ASSERT_TRUE(reader.OpenFile("cells.vsi"));
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(7, 5, 3);
    expected.frames = 2;
    expected.dataType = ProjectIO::UINT16;
    expected.channels = ProjectIO::ThreeChannels;
    expected.outside = ReaderConformance::OutsideReads::Answered;
    expected.reference = [](int t, glm::ivec3 v, int c) {
        // Positions beyond the volume or the frame range are expected to read as zero, matching
        // the Answered setting above.
        if (t < 0 || t >= 2 || glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, glm::ivec3(7, 5, 3))))
            return 0.0;
        return double(Sample(c, v.x, v.y, v.z, t));
    };
    ReaderConformance::Check(reader, expected);
    // Names keep each UTF-16 unit's low byte; channel 1 answers its own image channel.
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"DAPI", "Ch\x41", "GFP"}));

    // {2, 0}: channel 0 fills component 0 and channel 2 component 1.
    reader.SetIncludedChannels({2, 0});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    const Raster block = reader.ReadBlock(glm::ivec3(1, 1, 1), glm::ivec3(2, 2, 1), 1);
    ASSERT_TRUE(block.Valid());
    // The block starts at (1, 1, 1), so offset (1, 0, 0) is voxel (2, 1, 1) of frame 1: 2 + 3 + 11
    // + 29 = 45 for channel 0, and 45 + 202 = 247 for channel 2.
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1, 0, 0), 0), Sample(0, 2, 1, 1, 1));
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1, 0, 0), 1), Sample(2, 2, 1, 1, 1));
}

TEST_F(OlympusReaderTest, DescriptionEdgeCases)
{
    // With no axes the depth and frame count must both fall back to 1.
    m_library->axes.clear();
    m_library->depth = 8;
    m_library->channels = {u"c0"};
    OlympusReader reader;
    ASSERT_TRUE(reader.OpenFile("cells.vsi"));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(7, 5, 1));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
    // Without axes the image is asked for at (time, 0).
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(7, 5, 1), 0);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, glm::ivec3(3, 2, 0), 0), double(Sample(0, 3, 2, 0, 0)));
    // These two assertions stop the test before back() or [0] could touch an empty vector.
    ASSERT_FALSE(m_library->imageQueries.empty());
    ASSERT_EQ(m_library->imageQueries.back().size(), 1u);
    EXPECT_EQ(m_library->imageQueries.back()[0].kind, OlympusReader::k_time);
}

TEST_F(OlympusReaderTest, LibraryIsInitialisedByTheFirstReaderAndTerminatedAfterTheLast)
{
    {
        // Held by pointer so it can be destroyed while `second` is still alive; the closing brace
        // then ends the last reader. No file is opened, so construction alone must initialise the
        // library.
        auto first = std::make_unique<OlympusReader>();
        OlympusReader second;
        EXPECT_EQ(m_library->initializes, 1);
        first.reset();
        EXPECT_EQ(m_library->terminates, 0);
    }
    EXPECT_EQ(m_library->initializes, 1);
    EXPECT_EQ(m_library->terminates, 1);
}

TEST_F(OlympusReaderTest, AxisPositionsByROIKindsAndAxes)
{
    using Layout = OlympusReader::AreaLayout;
    // Uses distinct indices, 4 for lambda, 5 for z and 6 for time, so a swapped argument shows up,
    // and flattens the result to pairs that compare in order.
    const auto kinds = [](const Layout& layout) {
        std::vector<std::pair<int, int64_t>> out;
        for (const auto& p : OlympusReader::AxisPositions(layout, 4, 5, 6))
            out.emplace_back(p.kind, p.index);
        return out;
    };
    using P = std::vector<std::pair<int, int64_t>>;
    const P time{{0, 6}}, zTime{{1, 5}, {0, 6}}, z{{1, 5}}, none{};
    Layout point;
    // Has a z axis on purpose: a point ROI is still expected to ask for time alone.
    point.pointROI = true, point.hasZ = true, point.zSize = 3;
    Layout mapping;
    mapping.mappingROI = true, mapping.hasZ = true, mapping.zSize = 3;
    Layout mappingNoZ;
    mappingNoZ.mappingROI = true;
    Layout lambda;
    lambda.hasLambda = true, lambda.lambdaSize = 2, lambda.hasTime = true, lambda.timeSize = 4;
    Layout zAndTime;
    zAndTime.hasZ = true, zAndTime.zSize = 3, zAndTime.hasTime = true, zAndTime.timeSize = 4;
    Layout zOnly;
    zOnly.hasZ = true, zOnly.zSize = 3;
    // The same axes as `lambda`, yet the line ROI is expected to give no positions.
    Layout lineLambda = lambda;
    lineLambda.lineROI = true;
    Layout lineZ = zAndTime;
    lineZ.lineROI = true;
    Layout lineTime;
    lineTime.lineROI = true, lineTime.hasTime = true, lineTime.timeSize = 2;
    Layout lineNothing;
    // Differs from the plain Layout{} case: without axes a line ROI yields nothing, while an
    // ordinary area still yields time.
    lineNothing.lineROI = true;
    const std::pair<Layout, P> cases[] = {
        {point, time},        {mapping, zTime},   {mappingNoZ, time},     {lambda, P{{2, 4}, {0, 6}}},
        {zAndTime, zTime},    {zOnly, z},         {Layout{}, time},       {lineLambda, none},
        {lineZ, zTime},       {lineTime, time},   {lineNothing, none},
    };
    // The index printed on failure counts along the table from 0, so case 7 is `lineLambda`.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(kinds(cases[i].first), cases[i].second) << "case " << i;
}

TEST_F(OlympusReaderTest, WithoutTheLibraryNothingOpens)
{
    LogCapture log;
    EXPECT_FALSE(OpenOlympus("other.vsi").Valid());
    EXPECT_NE(log.Text().find("The Olympus library cannot open other.vsi"), std::string::npos);
    // Removes the library altogether, unlike the refused path above. TearDown still restores the
    // earlier one, and the capture keeps collecting, so both messages are searched for in the same
    // log.
    Platform::SetOlympusLibrary(nullptr);
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::OIR, {"cells.oir"}, false).Valid());
    EXPECT_NE(log.Text().find("the Olympus image-data access library (Idaldll) is not available"), std::string::npos);
}
}
