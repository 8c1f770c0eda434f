// A MouseLight tile tree written by the test, opened and read through the back-end.

#include <chrono>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Volumes/RasterFile.h"
#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVZipReader.h"
#include "Support/DeepJson.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectImplMouseLightTestLocal
{

using namespace ProjectIO;
using MetaTestSupport::WriteFile;
using TestSupport::LogLines;
using ProjectTestSupport::MakeBlock;
using ProjectTestSupport::SameVoxels;
namespace fs = boost::filesystem;

namespace
{
// As 16-bit voxels a tile takes 16 * 16 * 8 * 2 = 4096 bytes, the unit in which the cache limits
// below are set.
constexpr glm::ivec3 k_tile{16, 16, 8};
// One level below the root means paths 0 to 8. The block file name must match the one WriteTile
// uses, or no tile is found.
constexpr const char* k_description = R"({"voxelsize_used_um": [0.5, 0.5, 2.0], "origin_um": [1, 2, 3],
    "swc_offset_um": [0, 0, 0], "levels": 1, "block_filename": "default.0.tif"})";

// Writes a description and a folder tree of tiles, then opens it. The back-end puts its own store
// beside the description, so the tests look for those files under Tree() too.
class MouseLightTest : public ::testing::Test
{
protected:
    fs::path Tree() const { return m_folder.Path() / "tree"; }
    fs::path Description() const { return Tree() / "brain.json"; }

    // Tiles not listed are simply missing on disk. Each written tile has the seed path + 1, so a
    // test can rebuild the expected voxels: path 3 is MakeBlock with seed 4.
    void WriteTree(std::initializer_list<int> paths, const char* description = k_description)
    {
        WriteFile(Description(), description);
        for (int path : paths)
            WriteTile(path, MakeBlock(Raster::R16, k_tile, uint32_t(path + 1)));
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void WriteTile(int path, const Raster& tile)
    {
        const std::string route = ProjectImplMouseLight::GetTileRoute(path);
        // The root tile has an empty route and lies directly in the tree folder.
        const fs::path folder = route.empty() ? Tree() : Tree() / route;
        fs::create_directories(folder);
        ASSERT_TRUE(RasterFile::Export(tile, (folder / "default.0.tif").string()));
    }
    // The cast is unchecked, so this may be used only on projects that came from OpenMouselight.
    // The reference is good only as long as something still holds the back-end.
    static ProjectImplMouseLight& Impl(const Project& project)
    {
        return static_cast<ProjectImplMouseLight&>(*project.GetImpl());
    }
    // Asks until the block is cached (or the tile is recorded absent), waiting for the pool between asks.
    static Raster Fetch(Project& project, int path)
    {
        ProjectImplMouseLight& impl = Impl(project);
        // The first ask queues the load and misses, Wait lets it finish and the second ask hits.
        // The bound keeps a tile that can never load from looping forever.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Raster block = impl.GetBlock(0, path, true);
            if (block.Valid())
                return block;
            impl.Wait();
        }
        return Raster();
    }

    ProjectTestSupport::ScratchFolder m_folder;
};
} // namespace

TEST(MouseLightRouteTest, TileRoutes)
{
    // With eight children per node, a path splits into parent (path - 1) / 8 and child (path - 1)
    // % 8 + 1, repeated up to the root. Path 17 has parent 2 and child 1, so "2/1"; path 73 has
    // parent 9, itself "1/1", and child 1, so "1/1/1".
    const std::pair<int, const char*> cases[] = {{0, ""},      {1, "1"},     {8, "8"},       {9, "1/1"},
                                                 {10, "1/2"},  {16, "1/8"},  {17, "2/1"},    {73, "1/1/1"}};
    for (const auto& [path, route] : cases)
        EXPECT_EQ(ProjectImplMouseLight::GetTileRoute(path), route) << path;
}

TEST_F(MouseLightTest, FirstRequestMissesAndTheNextHits)
{
    WriteTree({0, 1, 2, 3, 4, 5, 6, 7, 8});
    Project project = OpenMouselight(Description());
    ASSERT_EQ(project.GetImpl()->GetStatus(), PS_VALID);
    ProjectImplMouseLight& impl = Impl(project);
    EXPECT_EQ(impl.GetBlockSize(), glm::tvec3<int>(k_tile));
    EXPECT_EQ(impl.GetDataType(), UINT16);
    EXPECT_EQ(impl.GetChannelCount(), SingleChannel);
    EXPECT_EQ(impl.GetFrameCount(), 1);
    EXPECT_EQ(impl.GetTreeK(), 8);
    EXPECT_EQ(impl.GetPyramidHeight(), 1);
    EXPECT_EQ(impl.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));

    // Asking without loading must leave the slot untouched, which the stamp on the next line
    // confirms; otherwise the later miss could not be put down to the first real request.
    EXPECT_FALSE(impl.GetBlock(0, 3, false).Valid()) << "load false queues nothing";
    EXPECT_EQ(impl.GetStamp(0, 3), ProjectImplForeign::k_notCached);
    EXPECT_FALSE(impl.GetBlock(0, 3, true).Valid());
    impl.Wait();
    const Raster block = impl.GetBlock(0, 3, true);
    ASSERT_TRUE(block.Valid());
    EXPECT_TRUE(SameVoxels(block, MakeBlock(Raster::R16, k_tile, 4)));
    EXPECT_EQ(block.m_reservation.GetSize(), block.GetDataSize()) << "the block keeps exactly its size";

    // A predicate that no longer wants the block leaves it not cached.
    EXPECT_FALSE(impl.GetBlock(0, 5, true, [] { return false; }).Valid());
    // The refusal happens when the load runs, so the stamp is checked only after waiting. The slot
    // goes back to not cached rather than absent, so a later request can load it.
    impl.Wait();
    EXPECT_EQ(impl.GetStamp(0, 5), ProjectImplForeign::k_notCached);
}

TEST_F(MouseLightTest, MissingAndBadTilesAreRecordedAbsent)
{
    WriteTree({0, 1, 2});
    WriteTile(3, MakeBlock(Raster::R16, {8, 8, 8}, 9));   // another size
    WriteTile(4, MakeBlock(Raster::R8, k_tile, 9));       // another type
    WriteFile(Tree() / "5" / "default.0.tif", "garbage"); // not a raster file
    Project project = OpenMouselight(Description());
    ProjectImplMouseLight& impl = Impl(project);
    ASSERT_EQ(impl.GetStatus(), PS_VALID);

    // Capturing starts after the project is open, so the messages checked below come from loading
    // tiles and not from opening.
    TestSupport::LogLines log;
    for (int path : {3, 4, 5, 6})
    {
        // Existence is assumed until a load has failed; the same question gives the opposite
        // answer after Fetch.
        EXPECT_TRUE(impl.DoesBlockExist(0, path)) << path;
        EXPECT_FALSE(Fetch(project, path).Valid()) << path;
        EXPECT_FALSE(impl.DoesBlockExist(0, path)) << path;
        // The in-flight stamp doubles as the lasting mark of an absent tile. A request for a slot
        // with that stamp starts no new load, so a broken file is not read again and again.
        EXPECT_EQ(impl.GetStamp(0, path), ProjectImplForeign::k_inFlight) << "never requested again";
    }
    EXPECT_TRUE(log.Contains("differs in size or type"));
    EXPECT_FALSE(log.Contains("(path 6)")) << "a missing tile is silent";
    // The failures stay with their own slots: a good tile of the same project still loads.
    EXPECT_TRUE(Fetch(project, 1).Valid());
}

TEST_F(MouseLightTest, SmallCacheEvictsInLoadOrder)
{
    WriteTree({0, 1, 2, 3, 4, 5, 6, 7, 8});
    Project project = OpenMouselight(Description());
    ProjectImplMouseLight& impl = Impl(project);
    const uint64_t tileBytes = MakeBlock(Raster::R16, k_tile, 1).GetDataSize();
    // Room for three and a half tiles keeps only two cached, because a load needs more than the
    // finished tile while it runs; the next test shows one refused under a limit of two tiles.
    // Loading a third tile therefore has to evict.
    impl.SetMaxCacheSize(tileBytes * 3 + tileBytes / 2);

    ASSERT_TRUE(Fetch(project, 1).Valid());
    ASSERT_TRUE(Fetch(project, 2).Valid());
    // Reading block 1 again does not make it younger.
    ASSERT_TRUE(impl.GetBlock(0, 1, true).Valid());
    ASSERT_TRUE(Fetch(project, 3).Valid());
    EXPECT_EQ(impl.GetStamp(0, 1), ProjectImplForeign::k_notCached) << "the first loaded went first";
    // Stamps below k_inFlight belong to cached blocks, so this says that tile 2 is still there.
    EXPECT_LT(impl.GetStamp(0, 2), ProjectImplForeign::k_inFlight);
    ASSERT_TRUE(Fetch(project, 4).Valid());
    EXPECT_EQ(impl.GetStamp(0, 2), ProjectImplForeign::k_notCached);
    EXPECT_LT(impl.GetStamp(0, 4), ProjectImplForeign::k_inFlight);

    // Tiles 3 and 4 are the two left, so two calls succeed and the third finds nothing.
    EXPECT_TRUE(impl.FreeBlock());
    EXPECT_TRUE(impl.FreeBlock());
    EXPECT_FALSE(impl.FreeBlock()) << "nothing left to evict";
}

TEST_F(MouseLightTest, ATileThatCanNeverFitIsRefusedBeforeReserving)
{
    WriteTree({0, 1});
    Project project = OpenMouselight(Description());
    ProjectImplMouseLight& impl = Impl(project);
    const uint64_t tileBytes = MakeBlock(Raster::R16, k_tile, 1).GetDataSize();
    // Two tiles' worth is less than one load needs, so no amount of eviction could make room and
    // waiting for memory would never end.
    impl.SetMaxCacheSize(tileBytes * 2);
    TestSupport::LogLines log;
    EXPECT_FALSE(Fetch(project, 1).Valid());
    EXPECT_FALSE(impl.DoesBlockExist(0, 1));
    EXPECT_TRUE(log.Contains("needs more memory than the cache may hold"));
    // Nothing stays reserved after the refusal, so the budget is whole for other loads.
    EXPECT_EQ(impl.GetReserver().GetUsed(), 0u);
}

TEST_F(MouseLightTest, SwcTransformAndGeometry)
{
    // Only the root tile is written although three levels are declared: opening needs no more than
    // the root.
    WriteTree({0}, R"({"voxelsize_used_um": [0.3, 0.3, 1.0], "origin_um": [100, 200, 300],
        "swc_offset_um": [0, 0, 0], "levels": 3, "block_filename": "default.0.tif"})");
    Project project = OpenMouselight(Description());
    ProjectImplMouseLight& impl = Impl(project);
    ASSERT_EQ(impl.GetStatus(), PS_VALID);
    const glm::mat4 transform = impl.GetSWCTransform();
    // -0.5 * 2^3 * (16, 16, 8) * (0.3, 0.3, 1) - origin
    EXPECT_NEAR(transform[3].x, -119.2f, 1e-3f);
    EXPECT_NEAR(transform[3].y, -219.2f, 1e-3f);
    EXPECT_NEAR(transform[3].z, -332.0f, 1e-3f);
    EXPECT_EQ(transform[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(impl.GetPathToTsjFile(), fs::path());
    // Voxel size is kept per experiment, so a new experiment starts without one and reads as 1 in
    // each axis.
    impl.AddExperiment("second");
    impl.SetExperiment("second");
    EXPECT_EQ(impl.GetVoxelSize(), glm::vec3(1.0f)) << "no voxel size stored in that experiment";
}

TEST_F(MouseLightTest, ClosingPacksTheStoreAndReopeningRestoresIt)
{
    WriteTree({0, 1});
    {
        // The inner scope matters: the store is packed when the last handle goes, at the closing
        // brace, and the checks after it look at the result.
        Project project = OpenMouselight(Description());
        ASSERT_EQ(project.GetImpl()->GetStatus(), PS_VALID);
        ASSERT_TRUE(Impl(project).CreateTag("default", "kept"));
        EXPECT_TRUE(fs::is_directory(Tree() / ".brain_meta"));
    }
    EXPECT_FALSE(fs::exists(Tree() / ".brain_meta")) << "the live folder goes once the snapshot is in place";
    EXPECT_FALSE(fs::exists(Tree() / "brain.tsm.tmp"));
    ASSERT_TRUE(fs::is_regular_file(Tree() / "brain.tsm"));
    {
        // The archive is read in a scope of its own so that the file is closed again before the
        // project is reopened from it.
        QV::ZipReader archive(QV::FileSystem::OpenFile(Tree() / "brain.tsm", QV::IFile::FILE_READ,
                                                       QV::Location::WorkingDir));
        EXPECT_TRUE(archive.IsValid());
        EXPECT_GT(archive.GetFileCount(), 0u);
    }
    Project reopened = OpenMouselight(Description());
    ASSERT_EQ(reopened.GetImpl()->GetStatus(), PS_VALID);
    // The live folder was gone before reopening, so the tag can only have come from the snapshot.
    EXPECT_EQ(Impl(reopened).GetTags("default"), std::vector<std::string>{"kept"});
}

TEST_F(MouseLightTest, AFailedSnapshotKeepsTheLiveFolder)
{
    WriteTree({0, 1});
    {
        Project project = OpenMouselight(Description());
        ASSERT_EQ(project.GetImpl()->GetStatus(), PS_VALID);
        // A folder where the snapshot's temporary file must go makes the write fail.
        fs::create_directories(Tree() / "brain.tsm.tmp" / "blocker");
    }
    // Without a finished snapshot the live folder is the only copy of the metadata, so it must not
    // be removed.
    EXPECT_TRUE(fs::is_directory(Tree() / ".brain_meta"));
    EXPECT_FALSE(fs::is_regular_file(Tree() / "brain.tsm"));
}

TEST_F(MouseLightTest, TheLastHandleMayGoOnALoadWorker)
{
    WriteTree({0, 1, 2});
    {
        Project project = OpenMouselight(Description());
        ASSERT_EQ(project.GetImpl()->GetStatus(), PS_VALID);
        // The load task holds the back-end while this handle goes; the task ends it on its worker.
        Impl(project).GetBlock(0, 1, true, [] {
            // The delay keeps the load task running past the end of the scope, so that the task
            // and not this thread gives up the last hold on the back-end.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        });
    }
    // No handle is left to wait on, so the test polls for the snapshot, for at most 100 * 50 ms =
    // 5 s.
    for (int i = 0; i < 100 && !fs::is_regular_file(Tree() / "brain.tsm"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::is_regular_file(Tree() / "brain.tsm"));
}

TEST_F(MouseLightTest, BadDescriptionsGiveAnInvalidHandle)
{
    // In order: text that is no JSON, nesting that is too deep, a voxel size with two numbers
    // instead of three, too many levels, and a tile name that leads out of the tree.
    const std::string cases[] = {
        "not json",
        "{\"levels\": " + TestSupport::DeepJsonArrays() + "}",
        R"({"voxelsize_used_um": [1, 1], "origin_um": [0, 0, 0], "swc_offset_um": [0, 0, 0], "levels": 1,
            "block_filename": "t"})",
        R"({"voxelsize_used_um": [1, 1, 1], "origin_um": [0, 0, 0], "swc_offset_um": [0, 0, 0], "levels": 12,
            "block_filename": "t"})",
        R"({"voxelsize_used_um": [1, 1, 1], "origin_um": [0, 0, 0], "swc_offset_um": [0, 0, 0], "levels": 1,
            "block_filename": "../t"})",
    };
    for (const std::string& text : cases)
    {
        SCOPED_TRACE(text.substr(0, 80));
        WriteFile(Description(), text);
        Project project = OpenMouselight(Description());
        EXPECT_EQ(project.GetImpl()->GetStatus(), PS_INVALID);
        // A failed open still yields a back-end object, so callers may ask it for blocks; it must
        // answer with an invalid raster.
        EXPECT_FALSE(Impl(project).GetBlock(0, 0, true).Valid());
    }
    // Every file a user opens is first asked whether it is a project: one nested too deep is none.
    WriteFile(Description(), cases[1]);
    ProjectType type = INVALID_PROJECT;
    EXPECT_FALSE(IsAProjectFile(Description(), type));
    // A description without its root tile.
    WriteFile(Description(), k_description);
    // This test never calls WriteTree, so the valid description stands alone without any tile.
    EXPECT_EQ(OpenMouselight(Description()).GetImpl()->GetStatus(), PS_INVALID);
    EXPECT_EQ(OpenMouselight(Tree() / "missing.json").GetImpl()->GetStatus(), PS_INVALID);
}

} // namespace ProjectImplMouseLightTestLocal
