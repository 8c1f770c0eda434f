// ConversionDriver::AddImageFragment on a real project: which blocks are rewritten, what they hold, what every
// other block keeps, and what a reader of the project sees meanwhile.

#include <sys/resource.h>

#include <csignal>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GrowingProjectSupport.h"
#include "ProjectFileIO/ProjectIO.h"

namespace
{
using namespace GrowingTest;

// 128 x 128 x 16 voxels of 8 bits in blocks of 32 x 32 x 4: two levels below the root, 73 blocks per time
// point, and an image that fills the tree (no padding anywhere).
constexpr glm::ivec3 k_image(128, 128, 16);
constexpr glm::ivec3 k_block(32, 32, 4);
// Each level doubles a block's span, so 32 << 2 = 128 and 4 << 2 = 16 cover k_image exactly. Paths
// 0 to 8 are the root and its children, and the 64 leaves are paths 9 to 72.
constexpr int k_levels = 2;

SyntheticSource::Options ImageOptions()
{
    SyntheticSource::Options options;
    options.type = Raster::R8;
    options.size = k_image;
    return options;
}

// Filled with pattern 7, while the converted project holds pattern 0, so the expected volumes can
// tell fragment voxels from those already stored.
Raster FragmentRaster(Raster::DataType type, glm::ivec3 size)
{
    Raster fragment = Raster::ConstructEmpty(type, size);
    FillPattern(fragment, glm::ivec3(0), 7);
    return fragment;
}

// Indexes bytes along the scan line, so it addresses a voxel only in a raster with one byte per
// voxel. Nothing checks `p`; callers keep it inside the raster.
uint8_t& VoxelOf(Raster& raster, glm::ivec3 p)
{
    return raster.GetScanLinePtr(p.y, p.z)[p.x];
}

// Leaves whose closed box meets the closed box [minimum, maximum], with every ancestor.
std::set<int> TouchedBlocks(glm::vec3 minimum, glm::vec3 maximum)
{
    std::set<int> touched;
    for (int path = FirstLeaf(k_levels); path < NodesPerFrame(k_levels); ++path)
    {
        const glm::vec3 o(ConversionTest::FinestCoordinates(path, k_levels) * k_block);
        // Both comparisons are strict, so boxes that merely share a face still count as meeting: a
        // box ending at x = 32 keeps the leaf that starts at x = 32.
        if (glm::any(glm::lessThan(maximum, o)) || glm::any(glm::lessThan(o + glm::vec3(k_block), minimum)))
            continue;
        // Children of block m are 8 * m + 1 to 8 * m + 8, so (m - 1) / 8 is the parent: 72 leads
        // to 8, then to 0. The root needs the explicit break, because (0 - 1) / 8 truncates to 0
        // again and the loop would never end.
        for (int m = path;; m = (m - 1) / 8)
        {
            touched.insert(m);
            if (m == 0)
                break;
        }
    }
    return touched;
}

// One case of the translation test. `translation` is where the fragment's voxel (0, 0, 0) lands
// and may be negative. `name` becomes part of the test's name, so it must be unique and hold only
// characters that googletest accepts there.
struct Placement
{
    const char* name;
    glm::ivec3 size;
    glm::ivec3 translation;
};

class FragmentByTranslation : public testing::TestWithParam<Placement>
{
};

// Computes the tree expected before and after the fragment independently of the driver, then
// compares contents and record offsets block by block, while a second handle keeps reading the
// same file.
TEST_P(FragmentByTranslation, RewritesTouchedLeavesAndAncestorsOnlyWhileAReaderReads)
{
    const Placement placement = GetParam();
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "fragment", ImageOptions(), 4096);
    // The limit of 4096 voxels is exactly 32 * 32 * 4. All expected paths and boxes below are
    // computed from k_block and k_levels, so another layout must stop the test here.
    ASSERT_EQ(project.GetBlockSize(), k_block);
    ASSERT_EQ(project.GetPyramidHeight(), k_levels);

    const Raster before = PatternVolume(Raster::R8, k_image, k_image, 0);
    const std::vector<Raster> beforeTree = TreeOf(before, k_block, k_levels);
    const std::vector<Raster> stored = ReadTimepoint(project, 0);
    // Shows that TreeOf reduces parents to the same bytes as the conversion does. Without this, a
    // mismatch after the fragment could come from the reference tree itself.
    for (size_t path = 0; path < stored.size(); ++path)
        ASSERT_TRUE(SameBytes(stored[path], beforeTree[path])) << path;
    // A rewritten block gets a new record, so its offset changes even when its bytes do not.
    // Comparing contents alone would miss a needless rewrite.
    const std::vector<uint64_t> offsetsBefore = Offsets(project, 0);

    const Raster fragment = FragmentRaster(Raster::R8, placement.size);
    Raster after = PatternVolume(Raster::R8, k_image, k_image, 0);
    for (int z = 0; z < placement.size.z; ++z)
        for (int y = 0; y < placement.size.y; ++y)
            for (int x = 0; x < placement.size.x; ++x)
            {
                const glm::ivec3 p = placement.translation + glm::ivec3(x, y, z);
                // Fragment voxels beyond the image are dropped. PartlyOutsideTheVolume keeps x 0
                // to 31, y 100 to 127 and z 3 to 4, which is 1792 of its 3200 voxels.
                if (glm::all(glm::greaterThanEqual(p, glm::ivec3(0))) && glm::all(glm::lessThan(p, k_image)))
                    VoxelOf(after, p) = fragment.GetScanLinePtr(y, z)[x];
            }
    const std::vector<Raster> afterTree = TreeOf(after, k_block, k_levels);
    const glm::vec3 minimum(placement.translation);
    // The upper corner is translation plus size, not the last voxel's index, since a voxel fills
    // the box from p to p + 1. For TouchingAFace that gives x = 28 + 4 = 32, hence two leaves,
    // their shared parent and the root.
    const std::set<int> touched = TouchedBlocks(minimum, minimum + glm::vec3(placement.size));

    LoopingReader::Allowed allowed;
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
    {
        // States are judged per block, so the reader may meet a new leaf under an old parent. An
        // untouched block has just one legal state.
        allowed[{0, path}] = {beforeTree[size_t(path)]};
        if (touched.count(path))
            allowed[{0, path}].push_back(afterTree[size_t(path)]);
    }
    // The constructor starts the reading thread, so the reader has to exist before the fragment is
    // added. It opens the project again by path to get a handle of its own.
    LoopingReader reader(ProjectIO::OpenProject(project.GetPathToTsjFile()), allowed);

    ConversionDriver driver;
    driver.SetOutput(project);
    const glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(placement.translation));
    driver.AddImageFragment(fragment, transform, 0);
    // Joins the thread, so the counts and failures checked below are final. The loop finishes at
    // least one pass over all 73 blocks, however quickly the fragment was written.
    reader.Stop();

    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_GT(reader.Reads(), 0);
    EXPECT_EQ(reader.Failures(), std::vector<std::string>());

    const std::vector<uint64_t> offsetsAfter = Offsets(project, 0);
    const std::vector<Raster> blocks = ReadTimepoint(project, 0);
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
    {
        EXPECT_TRUE(SameBytes(blocks[size_t(path)], afterTree[size_t(path)])) << "block " << path;
        // Being touched is decided by the closed box, not by changed voxels, so the leaf beside
        // the face x = 32 must move as well.
        if (touched.count(path))
            EXPECT_NE(offsetsAfter[size_t(path)], offsetsBefore[size_t(path)]) << "block " << path << " not rewritten";
        else
            EXPECT_EQ(offsetsAfter[size_t(path)], offsetsBefore[size_t(path)]) << "block " << path << " rewritten";
    }
    EXPECT_EQ(project.GetFrameCount(), 1);

    // What a reopening sees is what was committed: the fragment is durable.
    const boost::filesystem::path path = project.GetPathToTsjFile();
    project.Close();
    ProjectIO::Project reopened = ProjectIO::OpenProject(path);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    const std::vector<Raster> reread = ReadTimepoint(reopened, 0);
    for (int block = 0; block < NodesPerFrame(k_levels); ++block)
        EXPECT_TRUE(SameBytes(reread[size_t(block)], afterTree[size_t(block)])) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, FragmentByTranslation,
    testing::Values(Placement{"PlaneOf100By100", {100, 100, 1}, {10, 20, 0}},
                    // Its box ends on the face x = 32 of the leaf beside it, which is rewritten unchanged.
                    Placement{"TouchingAFace", {4, 4, 1}, {28, 0, 0}},
                    Placement{"PartlyOutsideTheVolume", {40, 40, 2}, {-8, 100, 3}}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// Checks resampling through the inverse transform: voxels of the bounding box that map outside the
// fragment must keep their stored values.
TEST(FragmentByRotation, ReplacesOnlyVoxelsInsideTheRotatedRasterAndKeepsTheRest)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "rotation", ImageOptions(), 4096);
    const std::vector<uint64_t> offsetsBefore = Offsets(project, 0);

    // A quarter turn about z, (x, y) -> (-y, x), then a shift by (60, 30, 2); exact in floats.
    glm::mat4 transform(0.0f);
    // GLM matrices are indexed by column, so this is the image of the fragment's y axis: one step
    // in y moves one step towards negative x.
    transform[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    transform[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    transform[2] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    transform[3] = glm::vec4(60.0f, 30.0f, 2.0f, 1.0f);
    const glm::ivec3 size(20, 10, 1);
    const Raster fragment = FragmentRaster(Raster::R8, size);

    // The box is the hull of the turned corners, [50, 60] x [30, 50] x [2, 3]; a box voxel p takes the
    // fragment voxel (p.y - 30, 60 - p.x, p.z - 2) when that lies inside the fragment.
    Raster after = PatternVolume(Raster::R8, k_image, k_image, 0);
    int replaced = 0;
    int kept = 0;
    for (int z = 2; z < 3; ++z)
        for (int y = 30; y < 50; ++y)
            for (int x = 50; x < 60; ++x)
            {
                // The inverse of the transform: box voxel (59, 30, 2) takes fragment voxel (0, 1,
                // 0). Fragment row 0 would land on x = 60, past the last box voxel, so nine of the
                // ten rows appear.
                const glm::ivec3 s(y - 30, 60 - x, z - 2);
                if (glm::all(glm::greaterThanEqual(s, glm::ivec3(0))) && glm::all(glm::lessThan(s, size)))
                {
                    VoxelOf(after, {x, y, z}) = fragment.GetScanLinePtr(s.y, s.z)[s.x];
                    ++replaced;
                }
                else
                {
                    ++kept;
                }
            }
    ASSERT_EQ(replaced, 9 * 20);
    ASSERT_EQ(kept, 20); // the column x = 50 maps to s.y = 10, just outside the fragment
    const std::vector<Raster> afterTree = TreeOf(after, k_block, k_levels);

    ConversionDriver driver;
    driver.SetOutput(project);
    driver.AddImageFragment(fragment, transform, 0);
    EXPECT_EQ(driver.GetError(), "");

    const std::set<int> touched = TouchedBlocks({50, 30, 2}, {60, 50, 3});
    EXPECT_EQ(touched.size(), 4u); // two leaves, their parent and the root
    const std::vector<uint64_t> offsetsAfter = Offsets(project, 0);
    const std::vector<Raster> blocks = ReadTimepoint(project, 0);
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
    {
        EXPECT_TRUE(SameBytes(blocks[size_t(path)], afterTree[size_t(path)])) << "block " << path;
        EXPECT_EQ(offsetsAfter[size_t(path)] != offsetsBefore[size_t(path)], touched.count(path) == 1)
            << "block " << path;
    }
}

// Adds to time point 1 of a project that has only time point 0, then checks both time points and
// the frame count after reopening.
TEST(FragmentIntoANewTimepoint, StartsFromZeroBlocksAndRaisesTheFrameCountWithItsRoot)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "new", ImageOptions(), 4096);
    const std::vector<Raster> first = ReadTimepoint(project, 0);

    const Raster fragment = FragmentRaster(Raster::R8, {16, 16, 2});
    ConversionDriver driver;
    driver.SetOutput(project);
    driver.AddImageFragment(fragment, glm::translate(glm::mat4(1.0f), glm::vec3(40, 8, 5)), 1);
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project.GetFrameCount(), 2);

    // Starts from zeros, not from the pattern of time point 0, because nothing may be carried over
    // from the earlier time point.
    Raster after = Raster::ConstructEmpty(Raster::R8, k_image);
    after.Place(fragment, {40, 8, 5});
    const std::vector<Raster> afterTree = TreeOf(after, k_block, k_levels);
    const std::vector<Raster> blocks = ReadTimepoint(project, 1);
    for (int path = 0; path < NodesPerFrame(k_levels); ++path)
    {
        // The fragment's box meets a single leaf, so three blocks with its ancestors. The other 70
        // must still read as valid blocks of zeros, since SameBytes rejects an invalid raster.
        EXPECT_TRUE(SameBytes(blocks[size_t(path)], afterTree[size_t(path)])) << "block " << path;
        EXPECT_TRUE(SameBytes(ReadBlock(project, 0, path), first[size_t(path)])) << "block " << path;
    }
    const boost::filesystem::path path = project.GetPathToTsjFile();
    project.Close();
    EXPECT_EQ(ProjectIO::OpenProject(path).GetFrameCount(), 2);
}

TEST(FragmentWriteFailure, ABlockWriteThatFailsInTheBackgroundFailsTheFragment)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "full", ImageOptions(), 4096);
    EXPECT_EQ(project.GetFailedWriteCount(), 0u);

    // No file of the process may grow past the volume file's present size: every appended block record fails
    // (EFBIG) as on a full disk, in the project's writer threads.
    const uintmax_t size = boost::filesystem::file_size(project.GetPathToTsjFile());
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit returns
    // an error instead, so this must come before the limit is lowered.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit drops. The hard limit stays as it was, so the process can raise the soft
    // one again afterwards without privileges.
    limited.rlim_cur = rlim_t(size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    ConversionDriver driver;
    driver.SetOutput(project);
    driver.AddImageFragment(FragmentRaster(Raster::R8, {16, 16, 2}), glm::translate(glm::mat4(1.0f), glm::vec3(40, 8, 5)), 0);
    // Read without a Wait(), so the failure has to be counted and reported by the time
    // AddImageFragment returns.
    const std::string error = driver.GetError();
    const uint64_t failed = project.GetFailedWriteCount();

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);
    EXPECT_GT(failed, 0u);
    // The first failure reported wins: the lost write itself, or a block refused after writing stopped.
    EXPECT_FALSE(error.empty());
}

// The project holds one 8-bit channel. Each case breaks a single requirement and leaves the rest
// valid, so its error has one cause.
TEST(FragmentRefusal, ARasterOfAnotherTypeOrAnUnusableTransformWritesNothing)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "refused", ImageOptions(), 4096);
    const std::vector<uint64_t> offsetsBefore = Offsets(project, 0);

    struct Case
    {
        const char* name;
        Raster fragment;
        glm::mat4 transform;
        int timePoint;
    };
    glm::mat4 singular(1.0f);
    // A zero column makes the determinant zero, so there is no inverse to map box voxels back into
    // the fragment.
    singular[1] = glm::vec4(0.0f);
    glm::mat4 notFinite(1.0f);
    notFinite[3].x = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"16-bit raster", FragmentRaster(Raster::R16, {8, 8, 1}), glm::mat4(1.0f), 0},
        {"two channels", FragmentRaster(Raster::RG8, {8, 8, 1}), glm::mat4(1.0f), 0},
        {"empty raster", Raster(), glm::mat4(1.0f), 0},
        {"singular transform", FragmentRaster(Raster::R8, {8, 8, 1}), singular, 0},
        {"NaN translation", FragmentRaster(Raster::R8, {8, 8, 1}), notFinite, 0},
        {"negative time point", FragmentRaster(Raster::R8, {8, 8, 1}), glm::mat4(1.0f), -1},
    };
    for (const Case& c : cases)
    {
        // A new driver for each case, so an error left by one case cannot satisfy the check of the
        // next.
        ConversionDriver driver;
        driver.SetOutput(project);
        driver.AddImageFragment(c.fragment, c.transform, c.timePoint);
        EXPECT_NE(driver.GetError(), "") << c.name;
        EXPECT_EQ(driver.GetPercentage(), 100.0f) << c.name;
    }
    // Lets pending background writes finish first; otherwise a block written by mistake might not
    // show in the offsets yet.
    project.Wait();
    EXPECT_EQ(Offsets(project, 0), offsetsBefore);
    EXPECT_EQ(project.GetFrameCount(), 1);
}

// Unlike the refused inputs, a valid fragment that misses the volume is no error: the driver
// reports success and full progress, and no block gets a new record.
TEST(FragmentOutsideTheVolume, ARotatedFragmentBeyondTheProjectChangesNothing)
{
    ScratchFolder folder;
    ProjectIO::Project project = Convert(folder.Path(), "outside", ImageOptions(), 4096);
    const std::vector<uint64_t> offsetsBefore = Offsets(project, 0);
    glm::mat4 transform = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
    // Replaces only the translation column and keeps the rotation of 0.5 radians. The 8 x 8
    // fragment then lies near (1000, 1000), far beyond the 128 voxels of the image.
    transform[3] = glm::vec4(1000.0f, 1000.0f, 0.0f, 1.0f);
    ConversionDriver driver;
    driver.SetOutput(project);
    driver.AddImageFragment(FragmentRaster(Raster::R8, {8, 8, 1}), transform, 0);
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(Offsets(project, 0), offsetsBefore);
}
}  // namespace
