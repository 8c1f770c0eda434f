// MaskOctreeRasterExtractor over projects and mask files written in the test: boxes of mask ids at every level
// (pieces inside one block, across blocks, up-sampled from coarser blocks), the TIFF series of masks and images
// read back with tifffile, stereology, cancelling, and the copy of a mask file (cancel, full disk, kill).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "App/AppTestSupport.h"
#include "MaskedCube.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "SceneTestSupport.h"
#include "Support/CallJournal.h"
#include "Support/ChildTest.h"
#include "Support/LogCapture.h"
#include "Support/PoolBlocker.h"
#include "Support/ScratchFolder.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;
using TestSupport::MaskedCube;

uint16_t MaskIdAt(const Raster& ids, int x, int y, int z)
{
    uint16_t id;
    std::memcpy(&id, ids.GetScanLinePtr(y, z) + 2 * x, 2);
    return id;
}

std::string ReadExtractedBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a script of Debian's Python (tifffile, numpy) with the folder as its argument; its exit status.
int RunTiffCheck(const fs::path& folder, const std::string& script)
{
    const fs::path file = folder / "check.py";
    std::ofstream(file.string()) << script;
    return std::system(("/usr/bin/python3 " + file.string() + " " + folder.string()).c_str());
}

} // namespace

TEST(MaskOctreeRasterExtractorTest, BoxesOfMaskIdsAtFullResolution)
{
    MaskedCube cube(32, 1);
    cube.Fill(0, {3, 4, 5}, {20, 9, 30}, 11);
    cube.Fill(0, {10, 10, 10}, {12, 30, 12}, 12);
    ProjectIO::Project project = cube.Write();
    MaskOctreeRasterExtractor extractor(nullptr);
    struct Box
    {
        const char* what;
        glm::ivec3 start, size;
    } boxes[] = {
        {"inside one block, not at its origin", {2, 3, 1}, {5, 4, 6}},
        {"across blocks", {5, 6, 7}, {20, 17, 22}},
        {"one plane", {0, 0, 10}, {32, 32, 1}},
        {"the whole volume", {0, 0, 0}, {32, 32, 32}},
        {"reaching past the volume", {24, 24, 24}, {16, 16, 16}},
    };
    for (const Box& box : boxes)
    {
        SCOPED_TRACE(box.what);
        const Raster ids = extractor.GetCustomBlock(project, 0, project.GetPyramidHeight(), glm::vec3(box.start),
                                                    glm::vec3(box.size));
        ASSERT_EQ(ids.GetSize(), box.size);
        int wrong = 0;
        for (int z = 0; z < box.size.z; ++z)
            for (int y = 0; y < box.size.y; ++y)
                for (int x = 0; x < box.size.x; ++x)
                {
                    const glm::ivec3 p = box.start + glm::ivec3(x, y, z);
                    const bool inside = glm::all(glm::lessThan(p, glm::ivec3(32)));
                    wrong += MaskIdAt(ids, x, y, z) != (inside ? cube.Mask(0, p.x, p.y, p.z) : 0);
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MaskOctreeRasterExtractorTest, PlacesHeldOnlyByACoarserBlockComeBackUpSampled)
{
    // The mask file holds the finest blocks of the lower half in x only; the upper half is the root's.
    MaskedCube cube(16, 1);
    cube.Fill(0, {0, 0, 0}, {16, 16, 16}, 3);
    cube.Fill(0, {10, 2, 2}, {12, 4, 4}, 9);
    cube.Fill(0, {3, 3, 3}, {4, 4, 4}, 8);  // at an odd voxel: the root does not see it
    cube.KeepFinestBlocks([](glm::ivec3 origin) { return origin.x < 8; });
    ProjectIO::Project project = cube.Write();
    MaskOctreeRasterExtractor extractor(nullptr);
    const Raster ids = extractor.GetCustomBlock(project, 0, 1, glm::vec3(0.0f), glm::vec3(16.0f));
    ASSERT_EQ(ids.GetSize(), glm::ivec3(16));
    // The root holds voxel (10, 2, 2) at (5, 1, 1): 9 there, spread over 2 x 2 x 2 full-resolution voxels.
    for (glm::ivec3 p : {glm::ivec3(10, 2, 2), glm::ivec3(11, 3, 3)})
        EXPECT_EQ(MaskIdAt(ids, p.x, p.y, p.z), 9) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(MaskIdAt(ids, 12, 2, 2), 3);
    EXPECT_EQ(MaskIdAt(ids, 2, 2, 2), 3);
    // The finest blocks that exist are not covered by the root's coarser voxels.
    EXPECT_EQ(MaskIdAt(ids, 3, 3, 3), 8);
    // Read at the root's level, the box has one voxel per two.
    const Raster coarse = extractor.GetCustomBlock(project, 0, 0, glm::vec3(0.0f), glm::vec3(16.0f));
    ASSERT_EQ(coarse.GetSize(), glm::ivec3(8));
    EXPECT_EQ(MaskIdAt(coarse, 5, 1, 1), 9);
}

TEST(MaskOctreeRasterExtractorTest, WithoutACoreTheFirstProjectsReaderIsKept)
{
    MaskedCube first(16, 1), second(16, 1);
    first.Fill(0, {0, 0, 0}, {16, 16, 16}, 1);
    second.Fill(0, {0, 0, 0}, {16, 16, 16}, 2);
    ProjectIO::Project a = first.Write(), b = second.Write();
    MaskOctreeRasterExtractor extractor(nullptr);
    EXPECT_EQ(MaskIdAt(extractor.GetCustomBlock(a, 0, 1, glm::vec3(0.0f), glm::vec3(2.0f)), 0, 0, 0), 1);
    EXPECT_EQ(MaskIdAt(extractor.GetCustomBlock(b, 0, 1, glm::vec3(0.0f), glm::vec3(2.0f)), 0, 0, 0), 1);
}

TEST(MaskOctreeRasterExtractorTest, ExportsMaskAndImagePlanesNumberedFromTheBoxStart)
{
    MaskedCube cube(64, 1);
    cube.Fill(0, {4, 4, 0}, {20, 20, 64}, 5);          // touches the box's near z face
    cube.Fill(0, {30, 30, 20}, {40, 40, 30}, 6);       // inside
    cube.Fill(0, {50, 10, 20}, {64, 14, 30}, 7);       // touches only the far x face
    ProjectIO::Project project = cube.Write();
    const glm::ivec3 start(2, 2, 5), size(62, 62, 40);
    struct Case
    {
        const char* what;
        bool stereology;
    } cases[] = {{"plain", false}, {"stereology", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path out = cube.Folder() / c.what;
        MaskOctreeRasterExtractor extractor(nullptr);
        extractor.SetIsStereology(c.stereology);
        extractor.ExportTiffFile(project, out.string(), {0}, true, start, size);
        TaskManager::GetInstance()->WaitAll();
        // Planes of the box, z from 5: the mask with 5 blank in stereology mode (it touches z = 5), and the image.
        std::ofstream((out / "expected.raw").string(), std::ios::binary).flush();
        {
            std::ofstream raw((out / "expected.raw").string(), std::ios::binary);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        uint16_t id = cube.Mask(0, start.x + x, start.y + y, start.z + z);
                        if (c.stereology && id == 5)
                            id = 0;
                        const uint16_t value = cube.Image(0, start.x + x, start.y + y, start.z + z);
                        raw.write(reinterpret_cast<const char*>(&id), 2);
                        raw.write(reinterpret_cast<const char*>(&value), 2);
                    }
        }
        ASSERT_EQ(RunTiffCheck(out, R"(import sys, os, numpy as np, tifffile
folder = sys.argv[1]
expected = np.fromfile(folder + '/expected.raw', dtype=np.uint16).reshape(40, 62, 62, 2)
masks = sorted(os.listdir(folder + '/Mask'))
images = sorted(os.listdir(folder + '/Image'))
assert masks == ['cube_Z-%05d.tiff' % i for i in range(40)], masks
assert images == ['cube_C-1_Z-%05d.tiff' % i for i in range(40)], images
for i in range(40):
    m = tifffile.imread(folder + '/Mask/' + masks[i])
    im = tifffile.imread(folder + '/Image/' + images[i])
    assert m.dtype == np.uint16 and m.shape == (62, 62), (m.dtype, m.shape)
    assert np.array_equal(m, expected[i, :, :, 0]), i
    assert np.array_equal(im.astype(np.uint16), expected[i, :, :, 1]), i
)"),
                  0);
    }
}

TEST(MaskOctreeRasterExtractorTest, ATimeSeriesExportsOneFilePerTimePoint)
{
    MaskedCube cube(16, 3);
    for (int t = 0; t < 3; ++t)
        cube.Fill(t, {t, 2, 2}, {t + 4, 6, 6}, uint16_t(20 + t));
    ProjectIO::Project project = cube.Write();
    MaskOctreeRasterExtractor extractor(nullptr);
    const fs::path out = cube.Folder() / "series";
    extractor.ExportTiffFile(project, out.string(), {0});
    TaskManager::GetInstance()->WaitAll();
    ASSERT_EQ(RunTiffCheck(out, R"(import sys, os, numpy as np, tifffile
folder = sys.argv[1]
assert sorted(os.listdir(folder + '/Mask')) == ['cube_T-%05d.tiff' % i for i in range(3)]
assert sorted(os.listdir(folder + '/Image')) == ['cube_C-1_Z-%05d.tiff' % i for i in range(3)]
for t in range(3):
    m = tifffile.imread(folder + '/Mask/cube_T-%05d.tiff' % t)
    assert m.shape == (16, 16, 16), m.shape
    assert set(np.unique(m)) == {0, 20 + t}, np.unique(m)
    assert m[2, 2, t] == 20 + t and m[2, 2, t + 4] == 0
)"),
              0);
}

TEST(MaskOctreeRasterExtractorTest, ACancelledExportWritesNoImageAndAMaskOnlyExportNone)
{
    MaskedCube cube(16, 1);
    cube.Fill(0, {0, 0, 0}, {8, 8, 8}, 1);
    ProjectIO::Project project = cube.Write();
    {
        MaskOctreeRasterExtractor extractor(nullptr);
        TestSupport::PoolBlocker held;
        extractor.ExportTiffFile(project, (cube.Folder() / "cancelled").string(), {0});
        extractor.SetShouldCancel(true);
        held.Release();
    }
    EXPECT_TRUE(fs::is_empty(cube.Folder() / "cancelled" / "Mask"));
    EXPECT_TRUE(fs::is_empty(cube.Folder() / "cancelled" / "Image"));

    MaskOctreeRasterExtractor extractor(nullptr);
    extractor.ExportTiffFile(project, (cube.Folder() / "masks").string(), {});
    TaskManager::GetInstance()->WaitAll();
    EXPECT_EQ(std::distance(fs::directory_iterator(cube.Folder() / "masks" / "Mask"), fs::directory_iterator()), 16);
    EXPECT_FALSE(fs::exists(cube.Folder() / "masks" / "Image"));
}

TEST(MaskOctreeRasterExtractorTest, CopiesAMaskFileWholeOrNotAtAll)
{
    MaskedCube cube(32, 2);
    cube.Fill(1, {0, 0, 0}, {32, 32, 32}, 4);
    ProjectIO::Project project = cube.Write();
    const fs::path source = project.GetPathToTskFile();
    const std::string original = ReadExtractedBytes(source);
    ASSERT_GT(original.size(), 100000u);
    const fs::path copy = cube.Folder() / "copy.tsk";
    MaskOctreeRasterExtractor extractor(nullptr);

    extractor.DuplicateTskFile(source.string(), copy.string());
    TaskManager::GetInstance()->WaitAll();
    EXPECT_EQ(ReadExtractedBytes(copy), original);

    // An existing destination or a missing source: nothing happens.
    std::ofstream((cube.Folder() / "taken.tsk").string()) << "mine";
    extractor.DuplicateTskFile(source.string(), (cube.Folder() / "taken.tsk").string());
    extractor.DuplicateTskFile((cube.Folder() / "missing.tsk").string(), (cube.Folder() / "other.tsk").string());
    TaskManager::GetInstance()->WaitAll();
    EXPECT_EQ(ReadExtractedBytes(cube.Folder() / "taken.tsk"), "mine");
    EXPECT_FALSE(fs::exists(cube.Folder() / "other.tsk"));

    // Cancelled: no destination, no partial file beside it.
    {
        TestSupport::PoolBlocker held;
        extractor.DuplicateTskFile(source.string(), (cube.Folder() / "cancelled.tsk").string());
        extractor.SetShouldCancel(true);
    }
    EXPECT_FALSE(fs::exists(cube.Folder() / "cancelled.tsk"));
    EXPECT_FALSE(fs::exists(cube.Folder() / "cancelled.tsk.part"));

    // A full disk: reported, nothing under the destination's name, nothing left beside it.
    const std::string full = (cube.Folder() / "full.tsk").string();
    EXPECT_TRUE(TestSupport::ChildPassed(TestSupport::RunChildTest(
        "MaskFileCopyChild.*",
        {"TS_MASK_COPY_SOURCE=" + source.string(), "TS_MASK_COPY_TARGET=" + full, "TS_MASK_COPY_FILE_LIMIT=4096"})));
    EXPECT_FALSE(fs::exists(full));
    EXPECT_FALSE(fs::exists(full + ".part"));

    // Killed at random moments: the destination is absent or whole.
    srand(11);
    for (int attempt = 0; attempt < 12; ++attempt)
    {
        const std::string target = (cube.Folder() / ("killed-" + std::to_string(attempt) + ".tsk")).string();
        const pid_t child = TestSupport::SpawnChildTest(
            "MaskFileCopyChild.*", {"TS_MASK_COPY_SOURCE=" + source.string(), "TS_MASK_COPY_TARGET=" + target});
        ASSERT_GT(child, 0);
        usleep(useconds_t(rand() % 30000));
        kill(child, SIGKILL);
        TestSupport::WaitForChild(child);
        if (fs::exists(target))
        {
            EXPECT_EQ(ReadExtractedBytes(target), original) << "attempt " << attempt;
        }
    }
}

// The copying process of the test above: skipped unless its variables are set.
TEST(MaskFileCopyChild, CopiesWhatItIsAsked)
{
    const char* source = std::getenv("TS_MASK_COPY_SOURCE");
    const char* target = std::getenv("TS_MASK_COPY_TARGET");
    if (!source || !target)
        GTEST_SKIP() << "run by CopiesAMaskFileWholeOrNotAtAll";
    const bool limited = std::getenv("TS_MASK_COPY_FILE_LIMIT") != nullptr;
    if (limited)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = rlim_t(std::atoll(std::getenv("TS_MASK_COPY_FILE_LIMIT")));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    TestSupport::LogLines log;
    MaskOctreeRasterExtractor copier(nullptr);
    copier.DuplicateTskFile(source, target);
    TaskManager::GetInstance()->WaitAll();
    if (limited)
    {
        EXPECT_NE(log.Text().find("could not be copied"), std::string::npos) << log.Text();
    }
}

// The room's progress bar is closed on the frame thread's completion list, which outlives every extractor and
// core: an extractor gone before that list runs leaves the core alone (in the application the core goes with it).
TEST(MaskOctreeRasterExtractorTest, ProgressReachesTheRoomOnlyWhileTheExtractorLives)
{
    MaskedCube cube(16, 1);
    cube.Fill(0, {0, 0, 0}, {8, 8, 8}, 3);
    const fs::path source = cube.Write().GetPathToTskFile();
    AppTest::UsePrivateHome("MaskOctreeRasterExtractorTest"); // the configuration the core writes goes there
    SceneTest::SceneCore core;
    struct Case
    {
        const char* name;
        bool extractorLives;
    };
    for (const Case c : {Case{"kept.tsk", true}, Case{"dropped.tsk", false}})
    {
        SCOPED_TRACE(c.name);
        auto extractor = std::make_unique<MaskOctreeRasterExtractor>(core.Get());
        extractor->DuplicateTskFile(source.string(), (cube.Folder() / c.name).string());
        TaskManager::GetInstance()->WaitAll();
        if (!c.extractorLives)
            extractor.reset();
        TestSupport::CallJournal::Clear();
        TaskManager::GetInstance()->Update();
        const std::vector<std::string> calls = TestSupport::CallJournal::Get();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "RoomManager::CloseProgressBar"), c.extractorLives ? 1 : 0);
        EXPECT_EQ(ReadExtractedBytes(cube.Folder() / c.name), ReadExtractedBytes(source)) << "copied either way";
    }
}
