// ConversionDriver::AddTimepoint on a real project: the new time point's tree, what the source is asked for,
// the time points already there, and what a reader of the project sees while it grows.

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GrowingProjectSupport.h"
#include "ProjectFileIO/ProjectIO.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TimepointAppenderTestLocal
{

namespace
{
using namespace GrowingTest;

constexpr glm::ivec3 k_image(64, 64, 16);
constexpr glm::ivec3 k_block(16, 16, 4);
constexpr int k_levels = 2;
constexpr uint64_t k_maxBlockVoxels = 16 * 16 * 4;

SyntheticSource::Options Options(int frames, bool arbitrary, Raster::DataType type = Raster::R8)
{
    SyntheticSource::Options options;
    options.type = type;
    options.size = k_image;
    options.frames = frames;
    options.arbitrary = arbitrary;
    return options;
}

struct Appending
{
    const char* name;
    bool arbitrary;
    // The source's frame that becomes the new time point 2.
    int sourceFrame;
};

class AddTimepoint : public testing::TestWithParam<Appending>
{
};

TEST_P(AddTimepoint, TurnsTwoFramesIntoThreeWhileAReaderReads)
{
    const Appending appending = GetParam();
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "append", Options(2, true), k_maxBlockVoxels);
    ASSERT_EQ(project.GetFrameCount(), 2);
    ASSERT_EQ(project.GetBlockSize(), k_block);
    const std::vector<uint64_t> offsets0 = Offsets(project, 0);
    const std::vector<uint64_t> offsets1 = Offsets(project, 1);
    const std::vector<Raster> tree = TreeOf(PatternVolume(Raster::R8, k_image, k_image, appending.sourceFrame),
                                            k_block, k_levels);

    LoopingReader::Allowed allowed;
    const Raster zero = Raster::ConstructEmpty(Raster::R8, k_block);
    for (int t = 0; t < 2; ++t)
    {
        const std::vector<Raster> stored = ReadTimepoint(project, t);
        for (int path = 0; path < NodesPerFrame(k_levels); ++path)
            allowed[{t, path}] = {stored[size_t(path)]};
    }
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
        allowed[{2, path}] = {zero, tree[size_t(path)]};
    LoopingReader reader(ProjectIO::OpenProject(project.GetPathToTsjFile()), allowed);

    Source source(Options(3, appending.arbitrary));
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    driver.AddTimepoint();
    reader.Stop();

    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(reader.Failures(), std::vector<std::string>());
    EXPECT_EQ(project.GetFrameCount(), 3);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    for (const SyntheticSource::Box& box : source.reader->Boxes())
        EXPECT_EQ(box.frame, appending.sourceFrame);
    EXPECT_EQ(Offsets(project, 0), offsets0);
    EXPECT_EQ(Offsets(project, 1), offsets1);
    const std::vector<Raster> blocks = ReadTimepoint(project, 2);
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
        EXPECT_TRUE(SameBytes(blocks[size_t(path)], tree[size_t(path)])) << "block " << path;

    const boost::filesystem::path path = project.GetPathToTsjFile();
    project.Close();
    ProjectIO::Project reopened = ProjectIO::OpenProject(path);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetFrameCount(), 3);
    EXPECT_TRUE(SameBytes(ReadBlock(reopened, 2, 0), tree[0]));
}

// A source that reads arbitrary boxes is asked for the new time point's own frame; a plane reader, which
// holds one acquisition per file, for its first.
INSTANTIATE_TEST_SUITE_P(Sources, AddTimepoint,
                         testing::Values(Appending{"ArbitraryReads", true, 2}, Appending{"PlaneWise", false, 0}),
                         [](const testing::TestParamInfo<Appending>& info) { return std::string(info.param.name); });

TEST(AddTimepointParents, KeepTheirTimepointWhenTheFrameCountMovesOnMeanwhile)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "moving", Options(1, true), k_maxBlockVoxels);

    // While the finest blocks of time point 1 are read, a fragment is written into time point 2; its root
    // raises the frame count to 3 before a single parent of time point 1 is queued.
    const Raster fragment = [] {
        Raster r = Raster::ConstructEmpty(Raster::R8, {8, 8, 2});
        FillPattern(r, glm::ivec3(0), 9);
        return r;
    }();
    Source source(Options(2, true));
    std::atomic<bool> fragmentWritten{false};
    source.reader->SetOnRead([&](int read) {
        if (read != 0)
            return;
        ConversionDriver other;
        other.SetOutput(project);
        other.AddImageFragment(fragment, glm::translate(glm::mat4(1.0f), glm::vec3(4, 4, 4)), 2);
        fragmentWritten = other.GetError().empty() && project.GetFrameCount() == 3;
    });
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    driver.AddTimepoint();
    ASSERT_TRUE(fragmentWritten.load());
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project.GetFrameCount(), 3);

    const std::vector<Raster> tree = TreeOf(PatternVolume(Raster::R8, k_image, k_image, 1), k_block, k_levels);
    Raster withFragment = Raster::ConstructEmpty(Raster::R8, k_image);
    withFragment.Place(fragment, {4, 4, 4});
    const std::vector<Raster> fragmentTree = TreeOf(withFragment, k_block, k_levels);
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
    {
        EXPECT_TRUE(SameBytes(ReadBlock(project, 1, path), tree[size_t(path)])) << "block " << path;
        EXPECT_TRUE(SameBytes(ReadBlock(project, 2, path), fragmentTree[size_t(path)])) << "block " << path;
        EXPECT_FALSE(project.DoesBlockExist(3, path)) << "block " << path;
    }
}

TEST(AddTimepointRefusal, ASourceOfAnotherVoxelTypeWritesNothing)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "refused", Options(1, true), k_maxBlockVoxels);
    const uint64_t fileSize = boost::filesystem::file_size(project.GetPathToTsjFile());
    Source source(Options(2, true, Raster::R16));
    ConversionDriver driver;
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    driver.AddTimepoint();
    EXPECT_NE(driver.GetError(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(source.reader->Reads(), 0);
    EXPECT_EQ(project.GetFrameCount(), 1);
    project.Wait();
    EXPECT_EQ(boost::filesystem::file_size(project.GetPathToTsjFile()), fileSize);
}
}  // namespace

} // namespace TimepointAppenderTestLocal
