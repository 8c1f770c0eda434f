/*
 * Checks that a DataProvider, a handle around a shared IReader, answers exactly as the reader it
 * holds. A reader with unusual answers sits behind the handle, and queries, setters and block
 * reads are sent through the handle, through copies of it and through an interface reference, then
 * compared with the reader itself. Since copies share one reader, a setting made through one shows
 * in the others. Handles without a reader are tested apart: they must return fixed defaults and
 * log an error, with message boxes redirected to a recording presenter.
 */
#include "Volumes/DataProvider.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <memory>
#include <string>
#include <vector>

#include "ArrayReader.h"
#include "Platform/MessageBox.h"
#include "ReaderConformance.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

namespace
{
using TestSupport::LogCapture;

// Answers every operation with its own value and records what the setters received.
class RichReader : public ArrayReader
{
public:
    // Three levels, unequal voxel sizes and a unit, so that a handle answering with the
    // interface's defaults would be found out.
    RichReader() : ArrayReader(Raster::RGB16, glm::ivec3(8, 6, 4), 3)
    {
        m_levels = 3;
        m_voxelSize = glm::vec3(0.5f, 0.25f, 2.0f);
        m_unit = "um";
    }

    // Records the name to show that the argument arrives. Overriding this overload hides the one
    // without arguments, so the using declaration below is needed to bring it back.
    glm::tvec3<float> GetVoxelDimensions(std::string name) override
    {
        m_lastName = name;
        return glm::vec3(7.0f);
    }
    using ArrayReader::GetVoxelDimensions;
    bool HasSupportOfArbitraryReads() const override { return true; }
    // Deliberately not the 6 bytes of an RGB16 voxel: a handle that worked the size out from the
    // data type would differ from the reader.
    uint64_t GetBytesPerVoxel() const override { return 99; }
    // Independent of the voxel size too: a block of (3, 1, 1) gives 3000, where a product with the
    // 99 above would give 297.
    uint64_t GetDataSizeForBlock(glm::tvec3<int> size) const override { return uint64_t(size.x) * 1000; }
    float GetSampleMagnitude() const override { return m_magnitude; }
    void SetSampleMagnitude(float magnitude) override { m_magnitude = magnitude; }
    void SetStitchMode(bool stitch) override { m_stitch = stitch; }
    std::vector<std::string> GetChannelNames() override { return {"DAPI", "GFP", "RFP"}; }
    int GetVolumeCount() const override { return 4; }
    glm::tmat4x4<float> GetNIfTIAffine() override { return glm::mat4(2.0f); }
    glm::tvec4<float> GetDCMBiasAndScale() override { return glm::vec4(-1024.0f, 1.0f, 0.0f, 0.0f); }
    std::vector<VolumeInfo> GetVolumeInfo() const override { return {{"a", "b", "c", "3", "8 x 6 x 4"}}; }
    void SetSelectedVolume(int volume) override { m_selected = volume; }
    std::string GetWindowString() const override { return "40/400"; }
    std::string GetContrastString() const override { return "contrast"; }
    // Only an address to compare. This object is no HDF5Reader, so the pointer must not be
    // dereferenced.
    HDF5Reader* GetNativeHDF5Reader() override { return reinterpret_cast<HDF5Reader*>(this); }
    OpticalModel GetDefaultOpticalModel() const override { return MIP; }

    std::string m_lastName;
    float m_magnitude = 3.5f;
    bool m_stitch = false;
    int m_selected = -1;
};

// Every query of the interface, asked through an IReader reference.
void ExpectSameAnswers(IReader& handle, IReader& reader)
{
    EXPECT_EQ(handle.GetSize(), reader.GetSize());
    EXPECT_EQ(handle.GetFrameCount(), reader.GetFrameCount());
    EXPECT_EQ(handle.GetVoxelDimensions(std::string("x")), reader.GetVoxelDimensions(std::string("x")));
    EXPECT_EQ(handle.GetVoxelDimensions(), reader.GetVoxelDimensions());
    EXPECT_EQ(handle.GetDataType(), reader.GetDataType());
    EXPECT_EQ(handle.GetChannelsCount(), reader.GetChannelsCount());
    EXPECT_EQ(handle.HasSupportOfArbitraryReads(), reader.HasSupportOfArbitraryReads());
    EXPECT_EQ(handle.GetBytesPerVoxel(), reader.GetBytesPerVoxel());
    EXPECT_EQ(handle.GetDataSizeForBlock(glm::ivec3(3, 1, 1)), reader.GetDataSizeForBlock(glm::ivec3(3, 1, 1)));
    EXPECT_EQ(handle.GetResolutionLayersCount(), reader.GetResolutionLayersCount());
    EXPECT_EQ(handle.GetSampleMagnitude(), reader.GetSampleMagnitude());
    EXPECT_EQ(handle.GetChannelNames(), reader.GetChannelNames());
    EXPECT_EQ(handle.GetIncludedChannels(), reader.GetIncludedChannels());
    EXPECT_EQ(handle.GetVolumeCount(), reader.GetVolumeCount());
    EXPECT_EQ(handle.GetNIfTIAffine(), reader.GetNIfTIAffine());
    EXPECT_EQ(handle.GetDCMBiasAndScale(), reader.GetDCMBiasAndScale());
    // Stops here when the counts differ, because indexing an empty list below would be undefined.
    ASSERT_EQ(handle.GetVolumeInfo().size(), reader.GetVolumeInfo().size());
    EXPECT_EQ(handle.GetVolumeInfo()[0].dimensions, reader.GetVolumeInfo()[0].dimensions);
    EXPECT_EQ(handle.GetWindowString(), reader.GetWindowString());
    EXPECT_EQ(handle.GetContrastString(), reader.GetContrastString());
    EXPECT_EQ(handle.GetNativeHDF5Reader(), reader.GetNativeHDF5Reader());
    EXPECT_EQ(handle.GetVoxelUnit(), reader.GetVoxelUnit());
    EXPECT_EQ(handle.GetDefaultOpticalModel(), reader.GetDefaultOpticalModel());
}

TEST(DataProvider, EmptyHandleBecomesValidByAssignment)
{
    DataProvider empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.GetReader(), nullptr);
    // A handle built from a null pointer counts as empty, just like a default constructed one.
    EXPECT_FALSE(DataProvider(IReaderPtr()).Valid());

    auto reader = std::make_shared<ArrayReader>(Raster::R8, glm::ivec3(2), 1);
    const DataProvider held(reader);
    empty = held;
    EXPECT_TRUE(empty.Valid());
    EXPECT_EQ(empty.GetReader(), reader);
    // The local pointer, held and empty each own one reference, so assignment shares the reader
    // and does not clone it.
    EXPECT_EQ(reader.use_count(), 3);
}

TEST(DataProvider, ForwardsEveryQueryAlsoThroughAnInterfaceReference)
{
    auto reader = std::make_shared<RichReader>();
    DataProvider handle(reader);
    ExpectSameAnswers(handle, *reader);
    handle.GetVoxelDimensions(std::string("spacing"));
    EXPECT_EQ(reader->m_lastName, "spacing");
    // The const overload is a separate function and has to forward as well; it must give the
    // reader's voxel size, not the 7 of the overload with a name.
    const DataProvider& constHandle = handle;
    EXPECT_EQ(constHandle.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
}

TEST(DataProvider, ForwardsEverySetterToTheSharedReader)
{
    auto reader = std::make_shared<RichReader>();
    DataProvider first(reader);
    // Values are set through this copy and read back from the reader and from the first handle,
    // which works only if both handles share one reader.
    DataProvider second = first;
    IReader& viaInterface = second;
    viaInterface.SetSampleMagnitude(0.75f);
    viaInterface.SetStitchMode(true);
    viaInterface.SetSelectedVolume(2);
    // RichReader does not override this setter, so the selection is kept by its base class and
    // must still be visible through the first handle.
    viaInterface.SetIncludedChannels({0, 2});
    EXPECT_EQ(reader->m_magnitude, 0.75f);
    EXPECT_TRUE(reader->m_stitch);
    EXPECT_EQ(reader->m_selected, 2);
    EXPECT_EQ(first.GetIncludedChannels(), (std::vector<int>{0, 2}));
    EXPECT_EQ(first.GetSampleMagnitude(), 0.75f);
}

TEST(DataProvider, ReadsReachTheReaderWithTheirLevel)
{
    auto reader = std::make_shared<RichReader>();
    DataProvider handle(reader);
    IReader& viaInterface = handle;
    const glm::ivec3 start(0, 0, 0), size(8, 6, 4);

    // Each level is read three ways: from the reader, by the handle's own method and through the
    // interface.
    for (int level = 0; level < 3; ++level)
    {
        const Raster direct = reader->ReadBlock(start, size, 1, level);
        const Raster atResolution = handle.ReadBlockAtResolution(start, size, 1, level);
        const Raster throughInterface = viaInterface.ReadBlock(start, size, 1, level);
        ASSERT_TRUE(direct.Valid());
        // Sizes are rounded up. At level 2 the step is 4, so (8, 6, 4) becomes (11/4, 9/4, 7/4) =
        // (2, 2, 1) in integer division.
        EXPECT_EQ(direct.GetSize(), (size + (1 << level) - 1) / (1 << level));
        for (const Raster* read : {&atResolution, &throughInterface})
        {
            // Has to hold before memcmp, which reads as many bytes from both blocks as the direct
            // one has.
            ASSERT_EQ(read->GetSize(), direct.GetSize()) << "level " << level;
            EXPECT_EQ(std::memcmp(read->m_data.get(), direct.m_data.get(), direct.GetDataSize()), 0);
        }
    }
    // Exactly one read per request, at the level asked for. The direct reads are in the list too,
    // which makes three per level.
    EXPECT_EQ(reader->m_reads, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
}

TEST(DataProvider, PassesTheConformanceSuite)
{
    auto reader = std::make_shared<ArrayReader>(Raster::RGBA16, glm::ivec3(7, 5, 3), 2);
    reader->m_levels = 2;
    DataProvider handle(reader);
    const ReaderConformance::Expected expected{glm::ivec3(7, 5, 3), 2, ProjectIO::UINT16, ProjectIO::FourChannels,
                                               ReaderConformance::RasterVolume(reader->Frames())};
    ReaderConformance::Check(handle, expected);
    DataProvider copy = handle;
    // A DataProvider is itself an IReader, so a handle can hold another handle. Calls then pass
    // through two of them before they reach the reader.
    DataProvider nested(std::make_shared<DataProvider>(copy));
    ReaderConformance::Check(nested, expected);
}

// For handles without a reader, where a call may raise a message box. The presenter is swapped for
// the length of a test, so that boxes are recorded and can be counted.
class EmptyDataProvider : public testing::Test
{
protected:
    void SetUp() override
    {
        m_presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        // The setter returns the presenter it replaces. TearDown needs it to put things back for
        // the tests that follow.
        m_previous = Platform::SetMessageBoxPresenter(m_presenter);
    }
    void TearDown() override { Platform::SetMessageBoxPresenter(m_previous); }

    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previous;
};

TEST_F(EmptyDataProvider, AnswersTheDefaultsOfAnEmptyVolumeAndReports)
{
    // Created before the first call, so that the errors of every call below are captured.
    LogCapture log;
    DataProvider handle;
    IReader& viaInterface = handle;
    EXPECT_FALSE(handle.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
    EXPECT_FALSE(viaInterface.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0, 1).Valid());
    EXPECT_FALSE(handle.ReadBlockAtResolution(glm::ivec3(0), glm::ivec3(4), 0, 0).Valid());
    EXPECT_EQ(handle.GetSize(), glm::ivec3(0));
    EXPECT_EQ(handle.GetFrameCount(), 0);
    EXPECT_EQ(handle.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(handle.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_FALSE(handle.HasSupportOfArbitraryReads());
    EXPECT_EQ(handle.GetBytesPerVoxel(), 1u);
    EXPECT_EQ(handle.GetResolutionLayersCount(), 1);
    // The overloads differ on an empty handle: without a name the voxel size is 1 in each
    // direction, with a name it is 0.
    EXPECT_EQ(viaInterface.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(handle.GetVoxelDimensions(std::string("x")), glm::vec3(0.0f));
    EXPECT_EQ(std::as_const(handle).GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(handle.GetChannelNames(), (std::vector<std::string>{"Channel 1"}));
    EXPECT_EQ(handle.GetVolumeCount(), 1);
    // A matrix of zeros, not the identity; callers can take it as no affine present.
    EXPECT_EQ(handle.GetNIfTIAffine(), glm::mat4(0.0f));
    EXPECT_EQ(handle.GetDCMBiasAndScale(), glm::vec4(0.0f));
    EXPECT_TRUE(handle.GetVolumeInfo().empty());
    EXPECT_TRUE(handle.GetWindowString().empty());
    EXPECT_TRUE(handle.GetContrastString().empty());
    EXPECT_TRUE(handle.GetVoxelUnit().empty());
    EXPECT_EQ(handle.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(handle.GetDefaultOpticalModel(), IReader::DEFAULT);
    handle.SetSelectedVolume(1);
    // There is no reader to keep the selection, so the setter only reports and the following query
    // stays empty.
    handle.SetIncludedChannels({1, 2});
    EXPECT_TRUE(handle.GetIncludedChannels().empty()) << "an empty handle keeps no selection";
    EXPECT_TRUE(DataProvider().GetIncludedChannels().empty());
    EXPECT_EQ(handle.GetSampleMagnitude(), 0.0f);
    // Counted after all the calls above, so the single box also shows that the other queries and
    // setters only log.
    EXPECT_EQ(m_presenter->GetShown().size(), 1u) << "the interface's sampling assertion";

    // The text is searched for three of the calls: a query with its full message and error prefix,
    // a read, and a setter.
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: DataProvider::GetSize: the handle holds no reader"), std::string::npos) << text;
    EXPECT_NE(text.find("DataProvider::ReadBlockAtResolution"), std::string::npos);
    EXPECT_NE(text.find("DataProvider::SetIncludedChannels"), std::string::npos);
}

TEST(EmptyDataProviderSuite, PassesTheConformanceLayoutChecks)
{
    DataProvider handle;
    // The expected layout repeats the defaults of an empty handle: size 0, no frames, one UINT8
    // channel and no voxel source. The suite must cope with a volume that has nothing to read.
    ReaderConformance::Check(handle, {glm::ivec3(0), 0, ProjectIO::UINT8, ProjectIO::SingleChannel, {}});
}
}
