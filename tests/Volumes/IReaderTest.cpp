/*
 * Checks the answers that the IReader interface gives when a reader implements just the pure
 * operations, and then checks the conformance suite that the reader tests share. PlainReader
 * supplies the minimum and logs its reads, so a test can tell a default that forwards to the
 * reader from one that answers alone. The sampling tests swap the process-wide message box
 * presenter for a scripted one and put the old one back. The suite is run on a correct in-memory
 * reader and on two deliberately wrong ones, whose failures are intercepted and searched for the
 * expected wording.
 */
#include "Volumes/IReader.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <vector>

#include "ArrayReader.h"
#include "Platform/MessageBox.h"
#include "ReaderConformance.h"

namespace
{
// Provides only the pure operations, so every other answer is the interface's default. Records the
// arguments of each three-argument read.
class PlainReader : public IReader
{
public:
    PlainReader(ProjectIO::DataType type = ProjectIO::UINT8, ProjectIO::Channels channels = ProjectIO::SingleChannel)
        : m_type(type), m_channels(channels)
    {
    }

    using IReader::ReadBlock;
    // Declaring this overload would hide the four-argument ReadBlock of the interface, which is
    // why the using-declaration above is needed. The result is R8 whatever m_type says, so the
    // type and channel members influence the computed queries and not the block itself.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override
    {
        m_reads.push_back({start, size, frame});
        return Raster::ConstructEmpty(Raster::R8, size);
    }
    glm::tvec3<int> GetSize() const override { return glm::ivec3(8); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_type; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return true; }

    struct Read
    {
        glm::ivec3 start;
        glm::ivec3 size;
        int frame;
    };
    std::vector<Read> m_reads;
    ProjectIO::DataType m_type;
    ProjectIO::Channels m_channels;
};

TEST(IReaderDefaults, NeutralAnswers)
{
    PlainReader reader;
    // The two overloads have different neutral answers: zero when asked with a string, one when
    // asked without. The std::string is written out so that the intended overload is chosen.
    EXPECT_EQ(reader.GetVoxelDimensions(std::string("x")), glm::vec3(0.0f));
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(reader.GetResolutionLayersCount(), 1);
    EXPECT_EQ(reader.GetVolumeCount(), 1);
    EXPECT_EQ(reader.GetNIfTIAffine(), glm::mat4(0.0f)) << "all zeros, not the identity";
    EXPECT_EQ(reader.GetDCMBiasAndScale(), glm::vec4(0.0f));
    EXPECT_TRUE(reader.GetVolumeInfo().empty());
    EXPECT_TRUE(reader.GetWindowString().empty());
    EXPECT_TRUE(reader.GetContrastString().empty());
    EXPECT_TRUE(reader.GetVoxelUnit().empty());
    EXPECT_EQ(reader.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(reader.GetDefaultOpticalModel(), IReader::DEFAULT);
    // Selecting a volume is accepted quietly by the default and leaves the count at 1, even for an
    // index past it.
    reader.SetSelectedVolume(3);
    EXPECT_EQ(reader.GetVolumeCount(), 1);
}

TEST(IReaderDefaults, EnumerationValues)
{
    // The numbers are pinned as well as the names, so reordering the enumerators or inserting one
    // between them fails here.
    EXPECT_EQ(int(IReader::DEFAULT), 0);
    EXPECT_EQ(int(IReader::ABSORPTION), 1);
    EXPECT_EQ(int(IReader::MIP), 2);
    // Positional initialisation ties the test to the field order: the fourth string must land in
    // channelCount and the fifth in dimensions.
    const IReader::VolumeInfo info{"name", "comments", "date", "2", "1 x 2 x 3"};
    EXPECT_EQ(info.channelCount, "2");
    EXPECT_EQ(info.dimensions, "1 x 2 x 3");
}

TEST(IReaderDefaults, IncludedChannelsAreTheReadersOwnList)
{
    PlainReader reader;
    EXPECT_TRUE(reader.GetIncludedChannels().empty());
    reader.SetIncludedChannels({0, 2});
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 2}));
    // The copy is taken between the two assignments. If the list were shared between copies, it
    // would show {1} below.
    PlainReader copy = reader;
    reader.SetIncludedChannels({1});
    EXPECT_EQ(copy.GetIncludedChannels(), (std::vector<int>{0, 2}));
}

TEST(IReaderDefaults, ReadAtLevelReadsFullResolutionAndRefusesNegativeLevels)
{
    PlainReader reader;
    // Calling through the interface makes this the default level-aware overload. It must pass
    // start, size and frame on unchanged to the three-argument read; frame 7 arrives as 7 although
    // the reader reports one frame, so range checks are left to the reader.
    IReader& source = reader;
    const Raster block = source.ReadBlock(glm::ivec3(1, 2, 3), glm::ivec3(4, 5, 6), 7, 2);
    EXPECT_EQ(block.GetSize(), glm::ivec3(4, 5, 6));
    ASSERT_EQ(reader.m_reads.size(), 1u);
    EXPECT_EQ(reader.m_reads[0].start, glm::ivec3(1, 2, 3));
    EXPECT_EQ(reader.m_reads[0].size, glm::ivec3(4, 5, 6));
    EXPECT_EQ(reader.m_reads[0].frame, 7);

    EXPECT_FALSE(source.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0, -1).Valid());
    EXPECT_EQ(reader.m_reads.size(), 1u) << "a refused level must not reach the reader";
}

struct SizeCase
{
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
    glm::ivec3 size;
    uint64_t bytesPerVoxel;
    uint64_t dataSize;
};

TEST(IReaderDefaults, BytesPerVoxelAndBlockDataSize)
{
    // The expected size rounds the row width up to a multiple of four voxels. For {5, 2, 3} with
    // two 16-bit channels, 5 becomes 8 and the size is 4 * 8 * 2 * 3 = 192 bytes; a single
    // three-byte voxel takes 3 * 4 = 12. A zero width stays zero, so an empty block needs no
    // bytes.
    const SizeCase cases[] = {
        {ProjectIO::UINT16, ProjectIO::TwoChannels, {5, 2, 3}, 4, 4 * 8 * 3 * 2},
        {ProjectIO::UINT8, ProjectIO::SingleChannel, {4, 4, 4}, 1, 64},
        {ProjectIO::UINT8, ProjectIO::ThreeChannels, {1, 1, 1}, 3, 12},
        {ProjectIO::FLOAT, ProjectIO::FourChannels, {3, 2, 1}, 16, 16 * 4 * 2},
        {ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel, {9, 1, 1}, 2, 2 * 12},
        {ProjectIO::UINT32, ProjectIO::SingleChannel, {0, 5, 5}, 4, 0},
    };
    for (const SizeCase& c : cases)
    {
        PlainReader reader(c.type, c.channels);
        EXPECT_EQ(reader.GetBytesPerVoxel(), c.bytesPerVoxel) << int(c.type) << "/" << int(c.channels);
        EXPECT_EQ(reader.GetDataSizeForBlock(c.size), c.dataSize) << int(c.type) << "/" << int(c.channels);
    }
}

TEST(IReaderDefaults, BlockDataSizeCoversTheRasterOfEveryLayout)
{
    for (int t = 0; t < 20; ++t)
    {
        ProjectIO::DataType type;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(Raster::DataType(t), type, channels);
        PlainReader reader(type, channels);
        // Callers that allocate by this size need it to hold the whole raster, so the padded
        // estimate may be larger but not smaller. The odd widths 1, 3, 5 and 7 are those where the
        // padding matters.
        for (const glm::ivec3 size : {glm::ivec3(1), glm::ivec3(3, 2, 2), glm::ivec3(5, 1, 3), glm::ivec3(7, 7, 7)})
            EXPECT_GE(reader.GetDataSizeForBlock(size), Raster::ConstructEmpty(Raster::DataType(t), size).GetDataSize())
                << "raster type " << t;
    }
}

// A reader whose type is decided by an override that the defaults must consult.
class SixteenBitReader : public PlainReader
{
public:
    // The inherited m_type stays UINT8, so a default that used anything but the virtual query
    // would see 3 bytes per voxel for three channels instead of 3 * 2 = 6.
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
};

TEST(IReaderDefaults, ComputedAnswersUseTheReadersOwnQueries)
{
    SixteenBitReader reader;
    reader.m_channels = ProjectIO::ThreeChannels;
    EXPECT_EQ(reader.GetBytesPerVoxel(), 6u);
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
}

TEST(IReaderDefaults, GeneratedChannelNames)
{
    const std::vector<std::string> all{"Channel 1", "Channel 2", "Channel 3", "Channel 4"};
    for (int channels = 1; channels <= 4; ++channels)
    {
        PlainReader reader(ProjectIO::UINT8, ProjectIO::Channels(channels));
        EXPECT_EQ(reader.GetChannelNames(), std::vector<std::string>(all.begin(), all.begin() + channels));
    }
}

// Lets a test answer assertion dialogs from a script and inspect what was shown. The presenter is
// shared by the whole process, so SetUp keeps the one it replaces and TearDown restores it for the
// tests that follow.
class SamplingAssertions : public testing::Test
{
protected:
    void SetUp() override
    {
        m_presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    void TearDown() override { Platform::SetMessageBoxPresenter(m_previous); }

    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

// The three sites are checked in one test because an Ignore silences a site for the rest of the process.
TEST_F(SamplingAssertions, ReportOnceThenIgnoredSilently)
{
    PlainReader reader;
    // Answers are queued before the call that consumes them, one per expected dialog. The getter
    // and SetStitchMode are answered with Ignore, SetSampleMagnitude in between with Continue.
    m_presenter->QueueAnswer(Platform::MessageBoxAnswer::No);  // Ignore
    EXPECT_EQ(reader.GetSampleMagnitude(), 0.0f);
    m_presenter->QueueAnswer(Platform::MessageBoxAnswer::Cancel);  // Continue
    reader.SetSampleMagnitude(2.0f);
    m_presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
    reader.SetStitchMode(true);

    std::vector<Platform::MessageBoxRequest> shown = m_presenter->GetShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].text.find("Sampling not supported for this reader."), std::string::npos);
    EXPECT_NE(shown[0].text.find("false"), std::string::npos);
    EXPECT_NE(shown[0].caption.find("sources/Volumes/IReader"), std::string::npos) << shown[0].caption;
    EXPECT_NE(shown[1].text.find("Sampling not supported for this reader."), std::string::npos);
    EXPECT_NE(shown[2].text.find("Stitch mode is not supported for this reader."), std::string::npos);

    EXPECT_EQ(reader.GetSampleMagnitude(), 0.0f);
    reader.SetStitchMode(false);
    reader.SetSampleMagnitude(1.0f);
    // Three dialogs came from the first round. Of the repeated calls, the getter and SetStitchMode
    // are now silent and SetSampleMagnitude asks once more, giving 3 + 1 = 4.
    EXPECT_EQ(m_presenter->GetShown().size(), 4u) << "only the setter answered Continue may ask again";
}

// The suite itself: it passes a correct reader and catches one that delivers shifted blocks.
TEST(ReaderConformanceSuite, PassesTheInMemoryReader)
{
    for (const Raster::DataType type : {Raster::R8, Raster::RG16, Raster::RGB32, Raster::RGBAF, Raster::RHF})
    {
        SCOPED_TRACE(int(type));
        ArrayReader reader(type, glm::ivec3(6, 5, 4), 2);
        ProjectIO::DataType dataType;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
        // The reference is built from the reader's own frames, so the suite compares delivered
        // blocks with the source rasters without a second copy of the test data.
        ReaderConformance::Check(reader, {glm::ivec3(6, 5, 4), 2, dataType, channels,
                                          ReaderConformance::RasterVolume(reader.Frames())});
    }
}

// Delivers blocks one voxel too far left whenever the start has a positive x: a read at x 2
// returns the data from x 1. Reads starting at x 0 stay correct, so the suite has to try other
// starts to notice.
class ShiftedReader : public ArrayReader
{
public:
    ShiftedReader() : ArrayReader(Raster::R8, glm::ivec3(4), 1) {}
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override
    {
        if (start.x > 0)
            --start.x;
        return ArrayReader::ReadBlock(start, size, frame, level);
    }
};

// Correct inside the volume, but turns a refused read into a zero block unless the frame is
// negative. The size is clamped at zero first, because a refused request may carry negative
// extents that cannot be constructed.
class AnswersOutsideReader : public ArrayReader
{
public:
    AnswersOutsideReader() : ArrayReader(Raster::R8, glm::ivec3(4), 1) {}
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override
    {
        Raster block = ArrayReader::ReadBlock(start, size, frame, level);
        return block.Valid() || frame < 0 ? block : Raster::ConstructEmpty(Raster::R8, glm::max(size, glm::ivec3(0)));
    }
};

void CheckShifted()
{
    ShiftedReader reader;
    ReaderConformance::Check(reader, {glm::ivec3(4), 1, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                      ReaderConformance::RasterVolume(reader.Frames())});
}

void CheckAnswersOutside()
{
    AnswersOutsideReader reader;
    ReaderConformance::Check(reader, {glm::ivec3(4), 1, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                      ReaderConformance::RasterVolume(reader.Frames())});
}

// The failure messages that `check` raised, kept from the test's own result.
std::string FailuresOf(const std::function<void()>& check)
{
    testing::TestPartResultArray results;
    {
        // The inner scope matters: while the reporter lives, failures on this thread go to
        // `results` instead of failing the running test, and its destructor restores normal
        // reporting. Failures raised on other threads are not intercepted.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    std::string messages;
    for (int i = 0; i < results.size(); ++i)
        messages += std::string(results.GetTestPartResult(i).message()) + "\n";
    return messages;
}

TEST(ReaderConformanceSuite, CatchesWrongBlocksAndAnswersOutsideTheVolume)
{
    const std::string shifted = FailuresOf(CheckShifted);
    EXPECT_NE(shifted.find("reference"), std::string::npos) << shifted;
    const std::string outside = FailuresOf(CheckAnswersOutside);
    EXPECT_NE(outside.find("block outside the volume"), std::string::npos) << outside;
    // The absence of reference mismatches shows that the complaint concerns just the outside reads
    // and that the blocks inside the volume still compared equal.
    EXPECT_EQ(outside.find("reference"), std::string::npos) << outside;
}
}
