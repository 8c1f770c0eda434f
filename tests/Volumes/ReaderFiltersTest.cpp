/*
 * Wraps in-memory sources in the reader filters and compares the blocks that come back with the
 * matching Raster operation applied to the sources' whole frames. A table pairs filter factories
 * with their Raster counterparts, and one test feeds its rows through the shared conformance
 * check. Later tests pin down channel order, the order of source reads, clamping, what is taken
 * from the first source, and what copies share. The last group runs in a fixture that replaces the
 * message box presenter and captures the log, because there a refused input is recognised by an
 * empty result together with its message.
 */
#include "Volumes/ReaderFilters.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArrayReader.h"
#include "Volumes/EmptyReader.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "ReaderConformance.h"
#include "Support/LogCapture.h"

namespace
{
// The three extents differ, so code that swaps two axes gives a wrong size or a wrong voxel
// instead of passing by symmetry.
const glm::ivec3 k_size(6, 5, 3);
constexpr int k_frames = 2;

// An in-memory source that also answers the values a filter takes from its first source.
class DescribedReader : public ArrayReader
{
public:
    // The seed also names the source: seed 1 becomes "source1", which then appears in the window
    // and contrast strings and in the read log. A null readLog turns logging off.
    DescribedReader(Raster::DataType type, int seed, std::vector<std::string>* readLog = nullptr)
        : ArrayReader(type, k_size, k_frames, seed), m_name("source" + std::to_string(seed)), m_readLog(readLog)
    {
        // These members are inherited, so they are assigned in the body and not in the initialiser
        // list. The four levels are there to differ from the single level a filter has to report.
        m_voxelSize = glm::vec3(0.5f, 0.5f, 3.0f);
        m_unit = "mm";
        m_levels = 4;
    }
    // Adds one log entry per block read before delegating, which makes the order of a filter's
    // source reads visible. Declaring this override hides the base's other ReadBlock overloads,
    // hence the using declaration after it.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override
    {
        if (m_readLog)
            m_readLog->push_back(m_name);
        return ArrayReader::ReadBlock(start, size, frame, level);
    }
    using ArrayReader::ReadBlock;
    // A matrix with 3 on the diagonal is neither zero nor identity, so a default answer cannot be
    // mistaken for the source's.
    glm::tmat4x4<float> GetNIfTIAffine() override { return glm::mat4(3.0f); }
    glm::tvec4<float> GetDCMBiasAndScale() override { return glm::vec4(1.0f, 2.0f, 3.0f, 4.0f); }
    std::string GetWindowString() const override { return "window " + m_name; }
    std::string GetContrastString() const override { return "contrast " + m_name; }
    OpticalModel GetDefaultOpticalModel() const override { return ABSORPTION; }
    // This name and the volume count of 5 are answers a filter must not pass on; the query test
    // expects "Channel 1" and 1 instead.
    std::vector<std::string> GetChannelNames() override { return {"own name"}; }
    int GetVolumeCount() const override { return 5; }

    std::string m_name;
    // Not owned and possibly null. The vector has to outlive the reader's last block read.
    std::vector<std::string>* m_readLog;
};

DataProvider Source(Raster::DataType type, int seed = 0)
{
    return DataProvider(std::make_shared<DescribedReader>(type, seed));
}

// The cast is unchecked, so only handles whose reader is a DescribedReader may be passed. The
// reference points into that reader, so the caller must keep another handle to it once this
// by-value copy is gone.
const std::vector<Raster>& FramesOf(DataProvider handle)
{
    return static_cast<DescribedReader&>(*handle.GetReader()).Frames();
}

// [SECTION] Block results against the Raster operation on the source's own volume

struct FilterCase
{
    const char* name;
    // One source is made per entry, with its position as the seed.
    std::vector<Raster::DataType> sources;
    // Takes the handles in the order of the source types above.
    std::function<DataProvider(std::vector<DataProvider>)> make;
    // The filter's whole frame, computed from the sources' whole frames.
    std::function<Raster(std::vector<Raster>)> reference;
    // Checked twice: against the type the reference operation yields, and against what the filter
    // reports.
    Raster::DataType result;
};

std::vector<FilterCase> FilterCases()
{
    using V = std::vector<DataProvider>;
    using R = std::vector<Raster>;
    // Combining adds up channels: R8, R8 and RG8 give 1 + 1 + 2 = 4, hence RGBA8. Conversions
    // change the component type but keep the channel count, so RG16 becomes RG8. The chain goes
    // from RG16 to R16 by extraction, stays R16 through the inversion and ends as R8.
    return {
        {"Combine2", {Raster::R16, Raster::R16}, [](V s) { return Combine2(s[0], s[1]); },
         [](R r) { return Raster::Combine(r[0], r[1]); }, Raster::RG16},
        {"Combine2 of two and one", {Raster::RG8, Raster::R8}, [](V s) { return Combine2(s[0], s[1]); },
         [](R r) { return Raster::Combine(r[0], r[1]); }, Raster::RGB8},
        {"Combine3", {Raster::R8, Raster::R8, Raster::RG8}, [](V s) { return Combine3(s[0], s[1], s[2]); },
         [](R r) { return Raster::Combine(r[0], r[1], r[2]); }, Raster::RGBA8},
        {"Combine4", {Raster::RF, Raster::RF, Raster::RF, Raster::RF},
         [](V s) { return Combine4(s[0], s[1], s[2], s[3]); },
         [](R r) { return Raster::Combine(r[0], r[1], r[2], r[3]); }, Raster::RGBAF},
        {"ExtractChannel", {Raster::RGB16}, [](V s) { return ExtractChannel(s[0], 2); },
         [](R r) { return r[0].ExtractChannel(2); }, Raster::R16},
        {"Invert 8-bit", {Raster::RGBA8}, [](V s) { return Invert(s[0]); }, [](R r) { return r[0].Inverse(); },
         Raster::RGBA8},
        {"Invert float", {Raster::RF}, [](V s) { return Invert(s[0]); }, [](R r) { return r[0].Inverse(); },
         Raster::RF},
        {"ConvertTo8Bit", {Raster::RG16}, [](V s) { return ConvertTo8Bit(s[0]); },
         [](R r) { return r[0].ConvertTo8Bit(); }, Raster::RG8},
        {"ConvertTo8Bit from float", {Raster::RF}, [](V s) { return ConvertTo8Bit(s[0]); },
         [](R r) { return r[0].ConvertTo8Bit(); }, Raster::R8},
        {"ConvertTo16Bit", {Raster::RGB32}, [](V s) { return ConvertTo16Bit(s[0]); },
         [](R r) { return r[0].ConvertTo16Bit(); }, Raster::RGB16},
        {"ConvertToFloat", {Raster::R16}, [](V s) { return ConvertToFloat(s[0]); },
         [](R r) { return r[0].ConvertToFloat(); }, Raster::RF},
        {"ApplyTransform", {Raster::R16}, [](V s) { return ApplyTransform(s[0], 1.5f, -100.0f); },
         [](R r) { return r[0].LinearTransform(1.5f, -100.0f); }, Raster::R16},
        {"chain", {Raster::RG16}, [](V s) { return ConvertTo8Bit(Invert(ExtractChannel(s[0], 1))); },
         [](R r) { return r[0].ExtractChannel(1).Inverse().ConvertTo8Bit(); }, Raster::R8},
    };
}

TEST(ReaderFilters, BlocksEqualTheOperationOnTheSourceVolume)
{
    for (const FilterCase& c : FilterCases())
    {
        // The rows share the same assertion lines, so only this trace tells which one failed.
        SCOPED_TRACE(c.name);
        std::vector<DataProvider> sources;
        for (size_t i = 0; i < c.sources.size(); ++i)
            sources.push_back(Source(c.sources[i], int(i)));
        // The factory gets a copy of the vector, so the handles remain available below for
        // computing the reference from the same readers.
        DataProvider filter = c.make(sources);
        ASSERT_TRUE(filter.Valid());

        std::vector<Raster> expectedFrames;
        // The reference is built frame by frame: frame f of the result depends only on frame f of
        // the sources.
        for (int f = 0; f < k_frames; ++f)
        {
            std::vector<Raster> sourceFrames;
            for (DataProvider& source : sources)
                sourceFrames.push_back(FramesOf(source)[size_t(f)]);
            expectedFrames.push_back(c.reference(sourceFrames));
            // Checks the table row itself first, so that a wrong result type in the table is not
            // blamed on the filter.
            ASSERT_EQ(expectedFrames.back().GetDataType(), c.result);
        }
        ProjectIO::DataType dataType;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(c.result, dataType, channels);
        ReaderConformance::Check(filter, {k_size, k_frames, dataType, channels,
                                          ReaderConformance::RasterVolume(expectedFrames)});
        // Bytes per voxel must follow the result type and not the source's: RG16 converted to RG8
        // has to report 2, not 4.
        EXPECT_EQ(filter.GetBytesPerVoxel(), Raster::GetBytesPerVoxel(c.result));
    }
}

TEST(ReaderFilters, PassOnAnAnsweringSourcesOutsideBlocks)
{
    // The 8-bit zeros of the empty reader invert to 255, which is why the expected volume is a
    // constant. Reads outside the volume are expected to be answered as well, because this source
    // answers them.
    DataProvider inverted = Invert(OpenEmptyReader(glm::ivec3(4, 3, 2), ProjectIO::SingleChannel, ProjectIO::UINT8, 2));
    ReaderConformance::Check(inverted, {glm::ivec3(4, 3, 2), 2, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                        [](int, glm::ivec3, int) { return 255.0; },
                                        ReaderConformance::OutsideReads::Answered});
}

// [SECTION] Values named by the filters' contract

Raster Block(DataProvider& handle)
{
    // Asks for the full k_size of frame 0, whatever size the handle itself reports.
    return handle.ReadBlock(glm::ivec3(0), k_size, 0);
}

TEST(ReaderFilters, Combine2PutsTheFirstSourcesChannelFirst)
{
    DataProvider first = Source(Raster::R16, 1), second = Source(Raster::R16, 2);
    DataProvider combined = Combine2(first, second);
    EXPECT_EQ(combined.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(combined.GetDataType(), ProjectIO::UINT16);
    const Raster block = Block(combined);
    // Three different non-zero coordinates inside 6 x 5 x 3, so mixed-up axes would land on
    // another voxel.
    const glm::ivec3 voxel(4, 3, 2);
    EXPECT_EQ(ReaderConformance::ComponentAt(block, voxel, 0), ReaderConformance::ComponentAt(FramesOf(first)[0], voxel, 0));
    // Component 1 of the result is compared with component 0 of the second source, which has just
    // that one channel.
    EXPECT_EQ(ReaderConformance::ComponentAt(block, voxel, 1), ReaderConformance::ComponentAt(FramesOf(second)[0], voxel, 0));
}

TEST(ReaderFilters, CombinersReadTheirSourcesLastToFirst)
{
    // Declared before the readers that hold its address, so it is destroyed after them.
    std::vector<std::string> log;
    auto source = [&log](int seed) { return DataProvider(std::make_shared<DescribedReader>(Raster::R8, seed, &log)); };
    DataProvider two = Combine2(source(1), source(2));
    DataProvider three = Combine3(source(1), source(2), source(3));
    DataProvider four = Combine4(source(1), source(2), source(3), source(4));
    // The blocks are read one filter after the other so that their entries do not interleave.
    Block(two);
    Block(three);
    Block(four);
    // Nine entries are 2 + 3 + 4: a source is read once per block, and building the filters reads
    // nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"source2", "source1", "source3", "source2", "source1", "source4",
                                              "source3", "source2", "source1"}));
}

TEST(ReaderFilters, ExtractChannelKeepsTheTypeAndTakesOneComponent)
{
    DataProvider source = Source(Raster::RGB16);
    // The channel index counts from zero, so 2 selects the third channel of RGB16.
    DataProvider third = ExtractChannel(source, 2);
    EXPECT_EQ(third.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(third.GetDataType(), ProjectIO::UINT16);
    const glm::ivec3 voxel(5, 0, 1);
    EXPECT_EQ(ReaderConformance::ComponentAt(Block(third), voxel, 0),
              ReaderConformance::ComponentAt(FramesOf(source)[0], voxel, 2));
}

TEST(ReaderFilters, ConvertTo8BitDescribesTheConvertedBlocks)
{
    DataProvider source = Source(Raster::RGB16);
    DataProvider converted = ConvertTo8Bit(source);
    EXPECT_EQ(converted.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(converted.GetBytesPerVoxel(), 3u);
    // A row of 5 voxels is counted as 8 here, so the expected size is 3 bytes x 8 x 2 x 3 = 144
    // and not 3 x 5 x 2 x 3 = 90.
    EXPECT_EQ(converted.GetDataSizeForBlock(glm::ivec3(5, 2, 3)), 3u * 8 * 2 * 3);
    // Wrapping must leave the source's own description alone: still 16-bit, with 3 channels x 2
    // bytes = 6 bytes per voxel.
    EXPECT_EQ(source.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(source.GetBytesPerVoxel(), 6u);
}

TEST(ReaderFilters, ApplyTransformClampsToTheType)
{
    DataProvider source = Source(Raster::R8);
    Raster frame = FramesOf(source)[0];  // shares the source's buffer
    // Writing through the shared buffer plants known values in the reader, so this has to happen
    // before the transformed block is read.
    frame.GetScanLinePtr(0, 0)[0] = 200;
    frame.GetScanLinePtr(0, 0)[1] = 3;
    DataProvider transformed = ApplyTransform(source, 2.0f, 10.0f);
    EXPECT_EQ(transformed.GetDataType(), ProjectIO::UINT8);
    const Raster block = Block(transformed);
    // 200 x 2 + 10 = 410 does not fit into 8 bits and is clamped to 255 instead of wrapping round
    // to 154.
    EXPECT_EQ(block.GetScanLinePtr(0, 0)[0], 255);
    // 3 x 2 + 10 = 16 is in range and comes through unchanged, which shows that scale and offset
    // are both applied.
    EXPECT_EQ(block.GetScanLinePtr(0, 0)[1], 16);
}

TEST(ReaderFilters, DoubleInversionGivesTheSourceBack)
{
    // An 8-bit 0 becomes 255 and then 0 again. The comparison is byte for byte, so the round trip
    // must lose nothing at any of these widths.
    for (const Raster::DataType type : {Raster::R8, Raster::RG16, Raster::RGBA32})
    {
        DataProvider source = Source(type);
        DataProvider twice = Invert(Invert(source));
        const Raster block = Block(twice);
        const Raster original = FramesOf(source)[0];
        // Must stop the test on a mismatch, because memcmp below reads the original's byte count
        // from both buffers.
        ASSERT_EQ(block.GetDataSize(), original.GetDataSize());
        EXPECT_EQ(std::memcmp(block.m_data.get(), original.m_data.get(), original.GetDataSize()), 0) << int(type);
    }
}

// [SECTION] What a filter answers for itself and what it takes from its first source

TEST(ReaderFilters, QueriesComeFromTheFirstSourceOrTheFilterItself)
{
    // The other source given to Combine2 has seed 2, so an answer taken from the wrong source
    // would read "source2".
    DataProvider first = Source(Raster::RG8, 1);
    for (DataProvider filter : {Combine2(first, Source(Raster::RG8, 2)), ExtractChannel(first, 0), Invert(first),
                                ConvertTo16Bit(first), ApplyTransform(first, 1.0f, 0.0f)})
    {
        IReader& viaInterface = filter;
        EXPECT_EQ(viaInterface.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 3.0f));
        EXPECT_EQ(filter.GetVoxelUnit(), "mm");
        EXPECT_EQ(filter.GetSize(), k_size);
        EXPECT_EQ(filter.GetFrameCount(), k_frames);
        EXPECT_TRUE(filter.HasSupportOfArbitraryReads());
        EXPECT_EQ(filter.GetWindowString(), "window source1");
        EXPECT_EQ(filter.GetContrastString(), "contrast source1");
        EXPECT_EQ(filter.GetDCMBiasAndScale(), glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));
        EXPECT_EQ(filter.GetNIfTIAffine(), glm::mat4(3.0f));
        EXPECT_EQ(filter.GetDefaultOpticalModel(), IReader::ABSORPTION);

        // From here on the filter answers for itself: the source would say 4 levels and 5 volumes.
        EXPECT_EQ(filter.GetResolutionLayersCount(), 1);
        EXPECT_EQ(filter.GetVolumeCount(), 1);
        EXPECT_EQ(filter.GetVoxelDimensions(std::string("x")), glm::vec3(0.0f));
        const std::vector<std::string> names = filter.GetChannelNames();
        // Has to be an ASSERT, since the next line reads the first name.
        ASSERT_EQ(names.size(), size_t(filter.GetChannelsCount()));
        EXPECT_EQ(names[0], "Channel 1");
    }
}

TEST(ReaderFilters, ALevelIsIgnoredAndTheFullResolutionBlockRead)
{
    DataProvider source = Source(Raster::R16);
    DataProvider filter = Invert(source);
    IReader& viaInterface = filter;
    // Frame 1 at level 2 is requested once through the interface and once through the handle; both
    // must give the full-resolution block.
    const Raster atLevel = viaInterface.ReadBlock(glm::ivec3(0), k_size, 1, 2);
    const Raster viaHandle = filter.ReadBlockAtResolution(glm::ivec3(0), k_size, 1, 2);
    const Raster reference = FramesOf(source)[1].Inverse();
    for (const Raster* block : {&atLevel, &viaHandle})
    {
        ASSERT_EQ(block->GetSize(), k_size);
        EXPECT_EQ(std::memcmp(block->m_data.get(), reference.m_data.get(), reference.GetDataSize()), 0);
    }
    // Two reads reached the source, both recorded as 0. The frame asked for was 1, so these zeros
    // are the level, not the frame.
    EXPECT_EQ(static_cast<DescribedReader&>(*source.GetReader()).m_reads, (std::vector<int>{0, 0}));
}

TEST(ReaderFilters, ChannelSelectionStaysWithTheFilter)
{
    DataProvider source = Source(Raster::RGB8);
    DataProvider filter = ConvertTo16Bit(source);
    // The selection is stored in the filter; were it handed down, the source's own list would no
    // longer be empty.
    filter.SetIncludedChannels({0, 2});
    EXPECT_EQ(filter.GetIncludedChannels(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(source.GetIncludedChannels().empty());
}

TEST(ReaderFilters, CopiesShareSourcesAndArguments)
{
    auto source = std::make_shared<DescribedReader>(Raster::R8, 0);
    // Uses the concrete class and not the factory, because copying, assigning and moving the
    // filter object is what is tested.
    LinearTransform original(source, 2.0f, 10.0f);
    original.SetIncludedChannels({1});
    const Raster expected = original.ReadBlock(glm::ivec3(0), k_size, 0);

    LinearTransform copy(original);
    EXPECT_TRUE(copy.GetIncludedChannels().empty()) << "copy construction starts with an empty selection";
    // Scale 0 and offset 0 would turn every voxel into 0, so a matching block proves that
    // assignment replaced the arguments.
    LinearTransform assigned(source, 0.0f, 0.0f);
    assigned = original;
    EXPECT_EQ(assigned.GetIncludedChannels(), (std::vector<int>{1})) << "assignment copies the selection";
    LinearTransform moved(std::move(copy));
    for (LinearTransform* filter : {&assigned, &moved})
    {
        const Raster block = filter->ReadBlock(glm::ivec3(0), k_size, 0);
        EXPECT_EQ(std::memcmp(block.m_data.get(), expected.m_data.get(), expected.GetDataSize()), 0);
    }
    // The four owners are the local pointer, original, assigned and moved. The moved-from copy
    // must have given up its share, otherwise the count would be 5.
    EXPECT_EQ(source.use_count(), 4);

    ChannelExtracter extracter(std::make_shared<DescribedReader>(Raster::RGB8, 0), 1);
    ChannelExtracter extracterCopy(extracter);
    const Raster a = extracter.ReadBlock(glm::ivec3(0), k_size, 0), b = extracterCopy.ReadBlock(glm::ivec3(0), k_size, 0);
    EXPECT_EQ(std::memcmp(a.m_data.get(), b.m_data.get(), a.GetDataSize()), 0);
}

// [SECTION] Faulty inputs

class FilterFailures : public testing::Test
{
protected:
    void SetUp() override
    {
        m_presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        // The call returns the presenter it replaces, which is kept for TearDown.
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
        // Cleared last, so that the tests search only what their own calls logged.
        m_log.Clear();
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would keep using the scripted presenter.
        Platform::SetMessageBoxPresenter(m_previous);
    }
    // Joins the text of all boxes shown so far in the test. A message stays findable once it has
    // appeared, which is why the successive checks look for different texts.
    std::string Boxes() const
    {
        std::string text;
        for (const Platform::MessageBoxRequest& request : m_presenter->GetShown())
            text += request.text;
        return text;
    }
    TestSupport::LogCapture m_log;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

TEST_F(FilterFailures, FactoriesGivenAnEmptyHandleGiveAnEmptyHandle)
{
    const DataProvider empty, full = Source(Raster::R8);
    // The empty handle takes the last position here and in Combine3, and the first in Combine4, so
    // a check of one fixed argument would not do.
    EXPECT_FALSE(Combine2(full, empty).Valid());
    EXPECT_FALSE(Combine3(full, full, empty).Valid());
    EXPECT_FALSE(Combine4(empty, full, full, full).Valid());
    EXPECT_FALSE(ExtractChannel(empty, 0).Valid());
    EXPECT_FALSE(Invert(empty).Valid());
    EXPECT_FALSE(ConvertTo8Bit(empty).Valid());
    EXPECT_FALSE(ConvertTo16Bit(empty).Valid());
    EXPECT_FALSE(ConvertToFloat(empty).Valid());
    EXPECT_FALSE(ApplyTransform(empty, 1.0f, 0.0f).Valid());
    // The log line names the factory that refused; the whole log is printed if it is not found.
    EXPECT_NE(m_log.Find("E: Combine2: a source handle holds no reader"), std::string::npos) << m_log.Text();
    EXPECT_NE(m_log.Find("ApplyTransform"), std::string::npos);
}

TEST_F(FilterFailures, MismatchedSourcesFailAtReadTime)
{
    DataProvider eightBit = Source(Raster::R8), sixteenBit = Source(Raster::R16);
    // Building the filter succeeds despite the mismatch. The types are compared only when a block
    // is combined, so the failure shows up as an invalid block and a message box.
    DataProvider mixed = Combine2(eightBit, sixteenBit);
    EXPECT_EQ(mixed.GetDataType(), ProjectIO::UINT8) << "the first source's type";
    EXPECT_FALSE(Block(mixed).Valid());
    EXPECT_NE(Boxes().find("Different datatypes!"), std::string::npos);

    // Only the reported size differs here, not the type: 2 x 2 x 2 against 6 x 5 x 3. The filter
    // takes its size from the first source.
    DataProvider small = OpenEmptyReader(glm::ivec3(2), ProjectIO::SingleChannel, ProjectIO::UINT8);
    DataProvider sized = Combine2(Source(Raster::R8), small);
    EXPECT_EQ(sized.GetSize(), k_size);
    EXPECT_TRUE(Block(sized).Valid()) << "the empty reader answers any block size";

    // 2 + 2 + 1 = 5 channels. The count is still reported as the plain sum, while the bytes per
    // voxel fall to 0 and the block is refused.
    DataProvider tooMany = Combine3(Source(Raster::RG8), Source(Raster::RG8), Source(Raster::R8));
    EXPECT_EQ(int(tooMany.GetChannelsCount()), 5);
    EXPECT_EQ(tooMany.GetBytesPerVoxel(), 0u);
    EXPECT_FALSE(Block(tooMany).Valid());
    EXPECT_NE(Boxes().find("Too many channels. 4 is maximum!"), std::string::npos);

    // RG8 has channels 0 and 1, so index 2 is the first one out of range. The factory accepts it
    // and the read fails.
    DataProvider beyond = ExtractChannel(Source(Raster::RG8), 2);
    EXPECT_FALSE(Block(beyond).Valid());
    EXPECT_NE(Boxes().find("Wrong channel to extract"), std::string::npos);

    DataProvider halfFloat = ConvertTo8Bit(Source(Raster::RHF));
    EXPECT_FALSE(Block(halfFloat).Valid());
    EXPECT_NE(Boxes().find("Data type not supported"), std::string::npos);
}

TEST_F(FilterFailures, AFilterWithoutASourceAnswersAnEmptyVolume)
{
    // Constructs the class directly, because the factory would return an empty handle and the
    // filter's own handling of a null source would not be reached.
    ColorInverse orphan{IReaderPtr()};
    EXPECT_EQ(orphan.GetSize(), glm::ivec3(0));
    EXPECT_EQ(orphan.GetFrameCount(), 0);
    EXPECT_FALSE(orphan.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
    // With only the second source missing, the filter still describes two channels but gives an
    // invalid block.
    ChannelCombiner2 halfMade(std::make_shared<DescribedReader>(Raster::R8, 0), nullptr);
    EXPECT_EQ(halfMade.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_FALSE(halfMade.ReadBlock(glm::ivec3(0), k_size, 0).Valid());
    EXPECT_NE(m_log.Find("E: ReaderFilter: the filter was made without a source"), std::string::npos) << m_log.Text();
}
}
