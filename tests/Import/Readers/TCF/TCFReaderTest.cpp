/*
 * Tests the TCF reader on files made by a Python script, with the user's answers to its question
 * simulated. Value repeats the formula by which the script fills the voxels, so the expected data
 * need no stored copy. The fixture installs a scripted presenter that supplies queued answers and
 * records the messages shown. The tests cover the choice between the two kinds of data, gaps in
 * the numbering of frames and channels, oversized counts and files that have to be refused.
 */
#include <gtest/gtest.h>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/MicroscopeTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TCF/TCFReader.h"
#include "Platform/MessageBox.h"

using MicroscopeTest::LogCapture;

namespace
{
// A named array and not a literal in place, because a string literal cannot be a template
// argument.
constexpr char k_script[] = "Import/Readers/TCF/make_tcf_files.py";
// Three different sizes, so that exchanged axes cannot go unnoticed.
const glm::ivec3 k_size(11, 7, 5);

// The voxels make_tcf_files.py writes into dataset "%06d" of `t` of channel group `c`.
double Value(int t, int c, glm::ivec3 v)
{
    // Has to stay equal to the formula in the script. The remainder is below 251 and so fits 8
    // bits, which lets the same values serve for 8-bit and 16-bit data.
    return (v.x * 3 + v.y * 7 + v.z * 11 + t * 13 + c * 17) % 251;
}

bool Inside(glm::ivec3 v)
{
    return glm::all(glm::greaterThanEqual(v, glm::ivec3(0))) && glm::all(glm::lessThan(v, k_size));
}

class TCFReaderTest : public MicroscopeTest::ScriptFiles<k_script>
{
protected:
    void SetUp() override
    {
        ScriptFiles::SetUp();
        // Replaces the real presenter, so no test waits for a user. The fixture is built anew for
        // each test, and so each starts with no messages shown.
        m_old = Platform::SetMessageBoxPresenter(m_presenter);
    }
    void TearDown() override { Platform::SetMessageBoxPresenter(m_old); }

    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter =
        std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    std::shared_ptr<Platform::IMessageBoxPresenter> m_old;
};

TEST_F(TCFReaderTest, RefractiveIndexOnlyOpensWithoutAQuestion)
{
    TCFReader reader;
    ASSERT_TRUE(reader.OpenFile(File("ri-only.tcf")));
    EXPECT_TRUE(m_presenter->GetShown().empty());
    // Frame 1 is missing: frames 1 and 2 read "000002" and "000003", and only three frames remain.
    const int names[] = {0, 2, 3};
    ReaderConformance::Expected expected;
    expected.size = k_size;
    expected.frames = 3;
    expected.dataType = ProjectIO::UINT16;
    expected.outside = ReaderConformance::OutsideReads::Answered;
    expected.reference = [&names](int t, glm::ivec3 v, int) {
        // The frame is checked before it is used as an index into names. Reads outside the volume
        // or the frames are answered with zeros.
        return t >= 0 && t < 3 && Inside(v) ? Value(names[t], 0, v) : 0.0;
    };
    ReaderConformance::Check(reader, expected);
    // The two bytes are the UTF-8 form of the Greek letter mu. The escape ends before the "m",
    // which is no hexadecimal digit.
    EXPECT_EQ(reader.GetVoxelUnit(), "\xCE\xBCm");
    const glm::vec3 voxel = reader.GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 0.1f);
    EXPECT_FLOAT_EQ(voxel.z, 0.4f);
}

TEST_F(TCFReaderTest, TheQuestionChoosesTheData)
{
    // RI: the 8-bit refractive-index volume.
    {
        // The answers stand for the buttons by position. With the captions Cancel, RI and FL, Yes
        // is the first button, No the second and Cancel the third, so No chooses RI here and
        // Cancel chooses FL further down.
        m_presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
        TCFReader reader;
        ASSERT_TRUE(reader.OpenFile(File("both.tcf")));
        const auto shown = m_presenter->GetShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Which image type would you like to create a Tessaly project from?\n");
        EXPECT_EQ(shown[0].buttonCaptions, (std::vector<std::string>{"Cancel", "RI", "FL"}));
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    }
    // FL: "ScalarType" 0 on 8-bit data gives 16-bit voxels; "CH1" does not open, so two channels remain.
    {
        m_presenter->QueueAnswer(Platform::MessageBoxAnswer::Cancel);
        TCFReader reader;
        ASSERT_TRUE(reader.OpenFile(File("both.tcf")));
        ReaderConformance::Expected expected;
        expected.size = k_size;
        expected.frames = 2;
        expected.dataType = ProjectIO::UINT16;
        expected.channels = ProjectIO::TwoChannels;
        expected.outside = ReaderConformance::OutsideReads::Answered;
        expected.reference = [](int t, glm::ivec3 v, int c) {
            // With "CH1" left out, the second channel delivered is group 2 of the file.
            return t >= 0 && t < 2 && Inside(v) ? Value(t, c == 0 ? 0 : 2, v) : 0.0;
        };
        ReaderConformance::Check(reader, expected);
        // The number counts the channels that were opened, not the groups of the file: 1 selects
        // the data of group 2.
        reader.SetIncludedChannels({1});
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
        const Raster block = reader.ReadBlock(glm::ivec3(1), glm::ivec3(2), 1);
        ASSERT_TRUE(block.Valid());
        // The block starts at voxel 1, so its voxel 1 is voxel 2 of the volume: 6 + 14 + 22 + 13 +
        // 34 = 89.
        EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1), 0), Value(1, 2, glm::ivec3(2)));
        // A channel the file lacks is refused, not read past the lists.
        reader.SetIncludedChannels({5});
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
    }
    // Cancel, and no user at all (the default answer is Cancel), fail the opening.
    for (const bool scripted : {true, false})
    {
        if (scripted)
            m_presenter->QueueAnswer(Platform::MessageBoxAnswer::Yes);
        else
            Platform::SetMessageBoxPresenter(nullptr);
        LogCapture log;
        TCFReader reader;
        EXPECT_FALSE(reader.OpenFile(File("both.tcf")));
        EXPECT_NE(log.Text().find("was cancelled"), std::string::npos);
        EXPECT_FALSE(OpenTCF(File("both.tcf")).Valid());
    }
}

// Frame and channel counts are attributes of any size: only the datasets and groups the file holds are
// looked at, so counts at the int32 limit open at once with what is there.
TEST_F(TCFReaderTest, CountsBeyondWhatTheFileHoldsCostNothing)
{
    TCFReader ri;
    ASSERT_TRUE(ri.OpenFile(File("huge-counts-ri.tcf")));
    EXPECT_EQ(ri.GetFrameCount(), 2);
    const Raster frame1 = ri.ReadBlock(glm::ivec3(0), k_size, 1);
    ASSERT_TRUE(frame1.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(frame1, glm::ivec3(1, 2, 3), 0), Value(1, 0, glm::ivec3(1, 2, 3)));

    TCFReader fl;
    ASSERT_TRUE(fl.OpenFile(File("huge-counts-fl.tcf")));
    EXPECT_EQ(fl.GetFrameCount(), 2);
    EXPECT_EQ(fl.GetChannelsCount(), ProjectIO::TwoChannels);
    const Raster block = fl.ReadBlock(glm::ivec3(0), glm::ivec3(2), 1);
    ASSERT_TRUE(block.Valid());
    // The second channel delivered is group 3 of the file, so missing groups are skipped and leave
    // no empty channels. The value is 3 + 7 + 11 + 13 + 51 = 85.
    EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1), 1), Value(1, 3, glm::ivec3(1)));
}

TEST_F(TCFReaderTest, UnusableFilesAreRefusedWithANotification)
{
    const std::pair<const char*, const char*> cases[] = {
        {"float.tcf", "HDF5 data type is not supported. Must be uint8 or uint16"},
        {"bad-scalar.tcf", "Unrecognized data type: 7"},
        {"no-3d.tcf", "This TCF file has no 3D data."},
        {"not-hdf5.tcf", "Failed to open TCF file"},
        {"missing.tcf", "Failed to open TCF file"},
    };
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE(file);
        TCFReader reader;
        EXPECT_FALSE(reader.OpenFile(File(file)));
        const auto shown = m_presenter->GetShown();
        ASSERT_FALSE(shown.empty());
        // All the cases share one presenter, so the newest message is the one that belongs to this
        // file.
        EXPECT_EQ(shown.back().caption, "Notification");
        EXPECT_NE(shown.back().text.find(message), std::string::npos) << shown.back().text;
        EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::TCF, {File(file)}, false).Valid());
    }
    // The same call succeeds with a good file, so the refusals above come from the files and not
    // from a format the registry does not know.
    EXPECT_TRUE(ReaderRegistry::Get().Open(InputFileType::TCF, {File("ri-only.tcf")}, false).Valid());
}
}
