// The organ segmenter without graphics, over a converted project and the stand-in model script: where the masks
// go, and that a full disk or a kill while the labels are merged leaves the project's masks whole (the old ones
// or the new ones).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/OrganSegmenter/CTScanOrganSegmenter.h"
#include "Volumes/TIFFWriter.h"
#include "Platform/HelperProcess.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ChildProcess.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"

namespace
{
const glm::ivec3 k_segmenterVolume(24, 20, 12);

// The label depends on the half of x and the half of z the voxel lies in, which gives 1 to 4;
// swapped turns it into 5 minus that. At x = 12, z = 5 the usual label is 2 and the swapped one 3.
// No whole number equals 5 minus itself, so the two patterns differ at every voxel and one stored
// volume can't match both.
uint16_t SegmenterLabel(int x, int z, bool swapped)
{
    const uint16_t label = uint16_t(1 + (2 * x >= k_segmenterVolume.x) + 2 * (2 * z >= k_segmenterVolume.z));
    return swapped ? uint16_t(5 - label) : label;
}

class CTScanOrganSegmenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::SetPythonFolder(TS_TEST_DATA_DIR "/python");
        ASSERT_TRUE(m_stack.Converted()) << m_stack.Error();
    }
    void TearDown() override
    {
        Platform::SetPythonFolder("");
        // The variable belongs to the whole process, so a mode left set would reach the tests that
        // run after this one.
        unsetenv("TS_ORGAN_STANDIN_MODE");
    }

    // An exchange folder holding the exported image, as the block selector leaves it.
    std::string Exchange()
    {
        // The fixture owns the folder object and the caller gets just its path, so the object has
        // to live on until the test is over.
        m_exchanges.emplace_back(std::make_unique<TestSupport::ScratchFolder>("ts-organ-exchange"));
        const std::filesystem::path folder = m_exchanges.back()->Path();
        // Rows are padded to a multiple of 4 bytes: a width of 24 stays 24, while 25 would take
        // 28. Here that makes 24 * 20 * 12 = 5760 bytes.
        std::vector<uint8_t> image(size_t(k_segmenterVolume.x + 3) / 4 * 4 * k_segmenterVolume.y * k_segmenterVolume.z, 7);
        EXPECT_EQ(WriteTiffStack(image.data(), k_segmenterVolume.x, k_segmenterVolume.y, k_segmenterVolume.z, 1, 1, 1,
                                 (folder / "image.tiff").wstring()),
                  k_tiffWritten);
        return folder.string();
    }
    bool Segment(const char* mode, const std::string& exchange, std::string& error)
    {
        setenv("TS_ORGAN_STANDIN_MODE", mode, 1);
        return CTScanOrganSegmenter::CreateTotalSegmentatorMask(m_stack.ProjectFile(), glm::mat4(1.0f),
                                                                glm::vec4(-1024.0f, 1.0f, 16.0f, 0.0f), exchange,
                                                                k_segmenterVolume, error);
    }
    // -1: no masks; 0: the usual labels everywhere; 1: the swapped ones; 2: anything else.
    int StoredPattern()
    {
        // The project is opened anew on each call, so the answer comes from the files on disk and
        // not from what an earlier run held in memory.
        ProjectIO::Project file = ProjectIO::OpenProject(m_stack.ProjectFile());
        MaskOctreeReader reader;
        int pattern = -1;
        if (reader.Init(file, file.GetDataType(), file.GetChannelCount(), file.GetBlockSize(), file.GetFrameCount(),
                        file.GetPyramidHeight()))
        {
            bool usual = true;
            bool swapped = true;
            for (int z = 0; z < k_segmenterVolume.z; ++z)
                for (int y = 0; y < k_segmenterVolume.y; ++y)
                    for (int x = 0; x < k_segmenterVolume.x; ++x)
                    {
                        int level = file.GetPyramidHeight();
                        const glm::vec3 point(x, y, z);
                        const MaskBlockRecord block = reader.GetBlockByPoint(0, level, point);
                        // 0 is no label, so a voxel without a valid raster, or one whose level
                        // differs from the pyramid height after the lookup, clears both flags and
                        // the result becomes 2.
                        uint16_t value = 0;
                        if (block.m_raster.Valid() && level == file.GetPyramidHeight())
                        {
                            const glm::ivec3 at = glm::ivec3(point - block.m_origin);
                            // The position counts from the block's origin and a label takes two
                            // bytes, so at.x = 5 reads bytes 10 and 11 of the scan line.
                            std::memcpy(&value, block.m_raster.GetScanLinePtr(at.y, at.z) + size_t(at.x) * 2, 2);
                        }
                        usual = usual && value == SegmenterLabel(x, z, false);
                        swapped = swapped && value == SegmenterLabel(x, z, true);
                    }
            pattern = usual ? 0 : swapped ? 1 : 2;
        }
        file.Close();
        return pattern;
    }

    TestSupport::ConvertedStack m_stack{"Abdomen", k_segmenterVolume};
    std::vector<std::unique_ptr<TestSupport::ScratchFolder>> m_exchanges;
};
} // namespace

// The last extension alone is replaced, so "Chest.v2.tsj" keeps its ".v2"; a name without an
// extension gets one added.
TEST(CTScanOrganSegmenterNames, TheMaskFileLiesBesideTheProjectFile)
{
    struct
    {
        const char* project;
        const char* mask;
    } const cases[] = {
        {"/data/Heart/Heart.tsj", "/data/Heart/Heart.tsk"},
        {"/data/Heart/Heart", "/data/Heart/Heart.tsk"},
        {"Chest.v2.tsj", "Chest.v2.tsk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTScanOrganSegmenter::MaskFileOf(c.project).string(), c.mask) << c.project;
}

TEST_F(CTScanOrganSegmenterTest, AFullDiskWhileMergingKeepsTheMasksThatWereThere)
{
    std::string error;
    ASSERT_TRUE(Segment("", Exchange(), error)) << error;
    ASSERT_EQ(StoredPattern(), 0);
    const std::filesystem::path mask = CTScanOrganSegmenter::MaskFileOf(m_stack.ProjectFile()).string();
    const auto size = std::filesystem::file_size(mask);
    // The model's own label file is written in full; only the engine's writes meet the limit.
    const std::string exchange = Exchange();
    // Half the size of the finished mask file stops a merge of the same volume partway. The
    // exchange folder is filled before the limit applies, so writing image.tiff can't be the step
    // that fails.
    TestSupport::RunWithFileSizeLimit(size / 2, [&] {
        std::string why;
        EXPECT_FALSE(Segment("unlimited", exchange, why));
        EXPECT_NE(why.find("could not be converted"), std::string::npos) << why;
    });
    EXPECT_EQ(StoredPattern(), 0) << "the masks from before";
}

// Trials alternate the pattern: even ones merge swapped labels, odd ones the usual labels. Each
// trial therefore starts from the opposite of what it expects, and masks left from the trial
// before would show up as a mismatch.
TEST_F(CTScanOrganSegmenterTest, AKillWhileMergingLeavesTheOldMasksOrTheNewOnes)
{
    std::string error;
    ASSERT_TRUE(Segment("", Exchange(), error)) << error;
    // The fixed seed gives the same sequence of delays on each run.
    std::mt19937 random(213);
    for (int trial = 0; trial < 12; ++trial)
    {
        const std::string exchange = Exchange();
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never returns into the test framework: it merges until it is killed, or leaves
        // through _exit, which runs no destructors and so leaves the fixture's folders to the
        // parent.
        if (child == 0)
        {
            close(reports[0]);
            setenv("TS_ORGAN_STANDIN_MODE", trial % 2 ? "" : "swapped", 1);
            for (;;)
            {
                std::string why;
                const char done = CTScanOrganSegmenter::CreateTotalSegmentatorMask(
                                      m_stack.ProjectFile(), glm::mat4(1.0f), glm::vec4(0.0f, 1.0f, 16.0f, 0.0f),
                                      exchange, k_segmenterVolume, why)
                                      ? 'y'
                                      : 'n';
                if (write(reports[1], &done, 1) != 1)
                    _exit(4);
            }
        }
        // With the parent's copy of the write end closed, the read below returns 0 if the child
        // dies before its first report, where it would otherwise wait forever.
        close(reports[1]);
        // The kill comes a random moment after the child finished its first merge, most often inside a later one.
        char first = 0;
        ASSERT_EQ(read(reports[0], &first, 1), 1) << "trial " << trial;
        EXPECT_EQ(first, 'y') << "trial " << trial;
        usleep(useconds_t(std::uniform_int_distribution<int>(0, 900000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting here makes sure the child is gone before the masks are read; the status then
        // tells a kill from the child's own exit with code 4.
        waitpid(child, &status, 0);
        close(reports[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        const int pattern = StoredPattern();
        // What the trial's child merged at least once, or what it began to merge again.
        EXPECT_EQ(pattern, trial % 2 ? 0 : 1) << "trial " << trial;
    }
}
