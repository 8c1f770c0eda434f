// OME-Zarr stores written by python3-zarr and Imaris-layout files written by h5py, opened in place as
// projects: every block of every level against the data, the side files, the channel selection, the store
// redirect, unreadable data and the registry.

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/RasterFile.h"
#include "Import/Foreign/ForeignOpening.h"
#include "Import/Foreign/ProjectImplImaris.h"
#include "Import/Foreign/ProjectImplZarr.h"
#include "ProjectFileIO/ForeignProjects.h"
#include "ProjectFileIO/MetaTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/BuildFixtures.h"

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::SameVoxels;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
// No extent is a multiple of 4 or of a block size used here, so blocks at the upper edges run past
// the data and halving a level has to round up.
constexpr glm::ivec3 k_size{45, 37, 13};

// The stores must be written with this same formula. Over k_size the position adds at most 44*7 +
// 36*13 + 12*17 = 980, less than the step of 1000 between channels and of 3000 between time
// points. A block read from the wrong channel or time point therefore cannot match.
uint16_t Value(int t, int c, int z, int y, int x)
{
    return uint16_t((x * 7 + y * 13 + z * 17 + c * 1000 + t * 3000) % 65521);
}

// The block of a level (every 2^level-th voxel of level 0), two interleaved channels, zero outside.
Raster Expected(glm::ivec3 offset, glm::ivec3 size, int t, int level)
{
    const int s = 1 << level;
    // Division rounding up, so that a last partial step still yields a voxel: level 1 is (45 + 1)
    // / 2 = 23 by 19 by 7, level 2 is 12 by 10 by 4.
    const glm::ivec3 extent = (k_size + s - 1) / s;
    Raster r = Raster::ConstructEmpty(Raster::RG16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // RG16 holds two 16-bit values per voxel side by side, hence the index 2 * x + c
            // below.
            auto* row = reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
            {
                // p counts voxels of the level itself, and multiplying by s leads back to level 0.
                // On level 1 the last column 22 takes its value from x = 44.
                const glm::ivec3 p = offset + glm::ivec3(x, y, z);
                // Only the upper bound is tested, so offset must not be negative. Voxels past the
                // extent stay as ConstructEmpty made them.
                if (glm::all(glm::lessThan(p, extent)))
                    for (int c = 0; c < 2; ++c)
                        row[2 * x + c] = Value(t, c, p.z * s, p.y * s, p.x * s);
            }
        }
    return r;
}

// The generated data are shared by the suite and only read; a test works on its own copies in
// m_folder, because opening a project can leave side files next to the data or inside the store.
class ForeignProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A static program links only what it names; the shared library installs this on loading.
        InstallForeignProjectOpener();
        // Written once per build folder (the script also imports the IMS writer); each test process takes a copy.
        s_data = std::make_unique<ScratchFolder>();
        const std::string script = TS_SOURCE_DIR "/tests/Import/Foreign/make_foreign_projects.py";
        const std::string imsWriter = TS_SOURCE_DIR "/tests/Import/Readers/HDF5/make_ims_files.py";
        // The result is kept instead of asserted here: SetUp asserts it, so a failed script shows
        // up as a failure of each test that runs.
        s_made = TestSupport::CopyBuildFixture(
            "foreign-projects", TestSupport::FileText(script) + TestSupport::FileText(imsWriter),
            [&script](const std::filesystem::path& folder)
            {
                const std::string command = "/usr/bin/python3 " + script + " " + folder.string() + " " TS_SOURCE_DIR " 2>&1";
                // std::system returns 0 only when the shell could run the command and the script
                // itself exited with 0.
                return std::system(command.c_str()) == 0;
            },
            s_data->Path().string());
    }
    // Destroys the shared folder object when the suite ends rather than leaving it to static
    // destruction at program exit.
    static void TearDownTestSuite() { s_data.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes looking
        // for data that were not made.
        ASSERT_TRUE(s_made) << "make_foreign_projects.py failed";
        // The live metadata folders are created below this directory. It has to be set before a
        // project is opened, and pointing it into the test's own folder keeps tests from seeing
        // each other's records.
        setenv("XDG_DATA_HOME", (m_folder.Path() / "appdata").c_str(), 1);
        fs::create_directories(m_folder.Path() / "appdata");
    }

    // A private copy of a test store or file.
    fs::path Copy(const std::string& name)
    {
        // The name is kept because project and side file names derive from it, as "cells" does
        // from cells.ims. Copying the same name twice within a test throws, since the files
        // already exist.
        const fs::path to = m_folder.Path() / name;
        std::filesystem::copy((s_data->Path() / name).string(), to.string(),
                              std::filesystem::copy_options::recursive);
        return to;
    }

    // Needs at least two time points and an empty block cache on entry, and leaves the cache
    // empty, so it can be run again after the index is rebuilt. A failed ASSERT returns from this
    // helper only; the calling test goes on.
    static void CheckEveryBlock(ProjectImplPyramid& backEnd)
    {
        const int nodes = int(NodesPerFrame(backEnd.GetTreeK(), backEnd.GetPyramidHeight()));
        for (int t = 0; t < backEnd.GetFrameCount(); ++t)
            for (int path = 0; path < nodes; ++path)
            {
                glm::ivec3 offset;
                int level = 0;
                // Paths of blocks that lie wholly outside the image must have an address too;
                // their expected content is all zero.
                ASSERT_TRUE(backEnd.GetBlockAddress(path, offset, level));
                const Raster expected = Expected(offset, backEnd.GetBlockSize(), t, level);
                // The order matters: the first call finds nothing and requests the block, Wait
                // lets the loading finish, and only then can the call that requests nothing return
                // the voxels. A block left in the cache from before would make this expectation
                // fail.
                EXPECT_FALSE(backEnd.GetBlock(t, path, true).Valid());
                backEnd.Wait();
                ASSERT_TRUE(SameVoxels(backEnd.GetBlock(t, path, false), expected)) << t << " " << path;
                ASSERT_TRUE(SameVoxels(backEnd.GetBlockSynchronous(t, path, MemoryReservation(), true), expected));
            }
        // And without the cache, kept or not.
        for (int path = 0; path < nodes; ++path)
        {
            glm::ivec3 offset;
            int level = 0;
            backEnd.GetBlockAddress(path, offset, level);
            const Raster expected = Expected(offset, backEnd.GetBlockSize(), 1, level);
            // Empties the cache completely, so that the synchronous read below has to fetch the
            // block from the file and cannot be answered from memory.
            while (backEnd.FreeBlock())
            {
            }
            ASSERT_TRUE(SameVoxels(backEnd.GetBlockSynchronous(1, path, MemoryReservation(), false), expected));
            // The last argument above was false, so the block must have been handed out without
            // entering the cache.
            EXPECT_EQ(backEnd.GetStamp(1, path), ProjectImplForeign::k_notCached);
        }
    }

    // The cast to a reference throws std::bad_cast when another kind of back-end opened the
    // project, so it also checks the kind. The reference does not keep the back-end alive; the
    // Project has to outlive it.
    template<class T> static T& Impl(const Project& project) { return dynamic_cast<T&>(*project.GetImpl()); }

    // GoogleTest builds a new fixture object for each test, so this folder is fresh every time,
    // unlike the static members below.
    ScratchFolder m_folder;
    static inline std::unique_ptr<ScratchFolder> s_data;
    static inline bool s_made = false;
};

TEST_F(ForeignProjectTest, ZarrStoreBlocksEqualTheData)
{
    const fs::path store = Copy("cells.ome.zarr");
    // Opened through the attributes file inside the store; other tests pass the store folder
    // itself, and both must lead to the same project.
    Project project = OpenProject(store / ".zattrs");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    auto& zarr = Impl<ProjectImplZarr>(project);
    EXPECT_EQ(zarr.GetProjectName(), "cells");
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(int(project.GetChannelCount()), 2);
    EXPECT_EQ(project.GetTreeK(), 8);
    // The whole pyramid fits one block: H = 0, the block the size rounded up to 4.
    EXPECT_EQ(project.GetPyramidHeight(), 0);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(48, 40, 16));
    // The padding of the block, 45 to 48, 37 to 40 and 13 to 16, must not show in the image size.
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), k_size);
    // The project path of a store lies in its side folder, whereas an Imaris file is its own
    // project path.
    EXPECT_EQ(zarr.GetPathToTsjFile(), store / ".Tessaly" / "cells.zattrs");
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_FALSE(project.GetVoxelUnit().empty());
    CheckEveryBlock(zarr);
    // A deeper tree over the same levels reads every level.
    ASSERT_TRUE(zarr.BuildIndex(glm::ivec3(16, 16, 8), 2, 8));
    // With blocks of 16 by 16 by 8, level 2 (12 by 10 by 4) fits into one block, while level 0
    // needs 3 by 3 by 2 of them. This run therefore also covers partly filled blocks and blocks
    // without data.
    CheckEveryBlock(zarr);
}

TEST_F(ForeignProjectTest, ImarisFileBlocksEqualTheData)
{
    const fs::path file = Copy("cells.ims");
    Project project = OpenProject(file);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    auto& imaris = Impl<ProjectImplImaris>(project);
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(int(project.GetChannelCount()), 2);
    EXPECT_EQ(project.GetPyramidHeight(), 0);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(48, 40, 16));
    EXPECT_EQ(project.GetUnpaddedImageDimensions(), k_size);
    EXPECT_EQ(imaris.GetPathToTsjFile(), fs::path(file));
    EXPECT_EQ(imaris.GetCounts().size(), 2u);
    CheckEveryBlock(imaris);
    ASSERT_TRUE(imaris.BuildIndex(glm::ivec3(16, 16, 8), 2, 8));
    CheckEveryBlock(imaris);
}

TEST_F(ForeignProjectTest, SnapshotAtCloseAndRecordFoundAgain)
{
    const fs::path store = Copy("cells.ome.zarr");
    fs::path live;
    {
        // The scope ends the life of both handles. The snapshot is written and the live folder
        // removed when the back-end closes, so the checks on them have to come after the brace.
        Project project = OpenProject(store);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        live = project.GetImpl()->GetDBAccessor().GetPath();
        EXPECT_EQ(live.parent_path().parent_path(), m_folder.Path() / "appdata");
        // The middle part of the name varies, so only the length is compared, with 16 characters
        // standing in for it.
        EXPECT_EQ(live.filename().string().size(), std::string(".cells_0123456789abcdef_meta").size());
        EXPECT_TRUE(fs::is_directory(live));
        project.GetImpl()->GetDBAccessor().SetString("note", "kept");
        // A second opening, while the first is open, is the same back-end.
        Project again = OpenProject(store / ".zattrs");
        EXPECT_EQ(again.GetImpl(), project.GetImpl());
    }
    EXPECT_TRUE(fs::is_regular_file(store / ".Tessaly" / "cells.tsm"));
    EXPECT_FALSE(fs::exists(live));
    Project project = OpenProject(store);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // The live folder is gone by now, so the note can only come from the snapshot; if it were
    // lost, the empty default would come back.
    EXPECT_EQ(project.GetImpl()->GetDBAccessor().GetString("note", ""), "kept");
}

TEST_F(ForeignProjectTest, SnapshotThatCannotBeWrittenKeepsTheLiveFolder)
{
    // The tests run as any user, root too, so the failing write is a folder where the snapshot's temporary
    // file goes rather than a read-only folder.
    const fs::path file = Copy("cells.ims");
    // The subfolder makes the obstacle a folder that is not empty, which can neither be opened as
    // a file nor removed by a plain delete.
    fs::create_directories(m_folder.Path() / "cells.tsm.tmp" / "blocker");
    fs::path live;
    {
        Project project = OpenProject(file);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        live = project.GetImpl()->GetDBAccessor().GetPath();
        project.GetImpl()->GetDBAccessor().SetString("note", "kept");
    }
    EXPECT_FALSE(fs::exists(m_folder.Path() / "cells.tsm"));
    // With no snapshot written, the live folder holds the only copy of the records and must
    // survive the close.
    EXPECT_TRUE(fs::is_directory(live));
    fs::remove_all(m_folder.Path() / "cells.tsm.tmp");
    Project project = OpenProject(file);
    // No snapshot has existed up to here, so the note proves that the live folder was found again.
    EXPECT_EQ(project.GetImpl()->GetDBAccessor().GetString("note", ""), "kept");
}

TEST_F(ForeignProjectTest, ImarisSpotsImportedOncePerStore)
{
    const fs::path file = Copy("cells.ims");
    for (int opening = 0; opening < 2; ++opening)
    {
        Project project = OpenProject(file);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        DBAccessor db = project.GetImpl()->GetDBAccessor();
        EXPECT_TRUE(db.GetBool("imarisSpotsImported", false));
        // A second import would hand out further ids and raise the count above 3. The default of
        // -1 tells a missing record from a wrong count.
        EXPECT_EQ(db.GetInt("countUniqueID", -1), 3) << opening;
        EXPECT_TRUE(db.GetBool("imarisFilamentsImported", false));
    }
    EXPECT_TRUE(fs::is_regular_file(m_folder.Path() / "cells.tsm"));
}

// The file's two filaments become the skeleton of the current experiment, each vertex once, in centred
// voxels; a second opening adds nothing.
TEST_F(ForeignProjectTest, ImarisFilamentsBecomeTheSkeleton)
{
    const fs::path file = Copy("cells.ims");
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE(opening);
        Project project = OpenProject(file);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        auto& imaris = Impl<ProjectImplImaris>(project);
        const std::string experiment = imaris.GetCurrentExperiment();
        EXPECT_EQ(imaris.GetNumberOfSkeletonNodes(experiment), 5);
        DBAccessor db = project.GetImpl()->GetDBAccessor();
        std::vector<std::pair<std::string, SWCManagerRecords::Edge>> edges;
        db.GetRecordsInExperiment("edge::", edges);
        std::vector<std::pair<int64_t, int64_t>> links;
        for (const auto& [key, edge] : edges)
            links.emplace_back(edge.idParent, edge.idChild);
        // The first filament is 0-1-2 and the second 3-4. The absence of a link from 2 to 3 shows
        // that they were not joined. The comparison also depends on the order in which the records
        // come back.
        EXPECT_EQ(links, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}, {3, 4}}));

        const SWCP::Graph graph = imaris.GetSWCGraph();
        ASSERT_EQ(graph.vertices.size(), 5u);
        const SWCP::Vertex& last = graph.vertices[4];
        // The graph is given in voxels from the image centre, the record in the project's own
        // frame. Sending the graph's vertex through the conversion must give exactly the stored
        // position.
        const glm::vec3 expected = imaris.GetCoordinateFrame().FromCustomFrame(
            glm::vec3(float(last.x), float(last.y), float(last.z)), CoordinateFrame::Center, CoordinateFrame::Voxels);
        SWCManagerRecords::Vertex stored;
        stored = db.GetValueInExperiment("swcVertices::4", stored);
        // Checked before the position, because a missing record would leave the vertex at its
        // default values.
        EXPECT_EQ(stored.id, 4);
        EXPECT_EQ(glm::vec3(float(stored.x), float(stored.y), float(stored.z)), expected);
        EXPECT_FLOAT_EQ(stored.radius, imaris.GetCoordinateFrame().FromCustomFrame(2.0f, CoordinateFrame::Voxels));
    }
}

TEST_F(ForeignProjectTest, UnreadableDataGiveAnInvalidHandleAndNoSideFiles)
{
    for (const char* name : {"broken.zarr", "broken.ims"})
    {
        const fs::path path = Copy(name);
        TestSupport::LogLines log;
        Project first = OpenProject(path);
        EXPECT_EQ(first.GetStatus(), PS_INVALID) << name;
        Project second = OpenProject(path);
        // Both handles are still held here, so the two back-ends exist at once and different
        // addresses really mean different objects.
        EXPECT_NE(first.GetImpl(), second.GetImpl()) << "an unreadable project is never registered";
        // Side files are written at closing, so both handles are released before looking for them.
        first = Project();
        second = Project();
        EXPECT_FALSE(fs::exists(path / ".Tessaly" / "broken.tsm"));
        EXPECT_FALSE(fs::exists(m_folder.Path() / "broken.tsm"));
        EXPECT_FALSE(fs::exists(m_folder.Path() / "appdata" / "Tessaly")) << name;
        EXPECT_TRUE(log.Contains("cannot be opened as a project")) << log.Text();
    }
}

TEST_F(ForeignProjectTest, IncludedChannelsFile)
{
    const fs::path store = Copy("five.zarr");
    const fs::path text = store / ".Tessaly" / "includedChannels.txt";
    fs::create_directories(text.parent_path());
    {
        // Opened once without a selection file, so the store already has its channels recorded
        // when the refused texts below are tried.
        Project project = OpenProject(store);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        // Five channels in the store; the reader serves four and the count says so.
        EXPECT_EQ(int(project.GetChannelCount()), 4);
    }
    // With channels 0 to 4 in the store, these are an index out of range, a duplicate, more than
    // the four channels served, and texts with empty, non-numeric or negative entries.
    for (const char* bad : {"0,5", "1,1", "0,1,2,3,4", "", ",", "a", "0,,1", "-1"})
    {
        MetaTestSupport::WriteFile(text, bad);
        TestSupport::LogLines log;
        Project project = OpenProject(store);
        // A refused file is left in place and named in the log; only an accepted one is deleted.
        EXPECT_TRUE(fs::exists(text)) << bad;
        EXPECT_TRUE(log.Contains("includedChannels.txt")) << bad;
    }
    // A fresh store (no selection recorded) takes "0,2" and deletes the file.
    const fs::path fresh = m_folder.Path() / "fresh.zarr";
    // Copied from the shared data and not from the store above, which has been opened and so
    // carries a recorded selection.
    std::filesystem::copy((s_data->Path() / "five.zarr").string(), fresh.string(),
                          std::filesystem::copy_options::recursive);
    fs::create_directories(fresh / ".Tessaly");
    MetaTestSupport::WriteFile(fresh / ".Tessaly" / "includedChannels.txt", " 0, 2\n");
    {
        Project project = OpenProject(fresh);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(int(project.GetChannelCount()), 2);
        EXPECT_FALSE(fs::exists(fresh / ".Tessaly" / "includedChannels.txt"));
        EXPECT_EQ(Impl<ProjectImplZarr>(project).GetReader()->GetIncludedChannels(), (std::vector<int>{0, 2}));
    }
    // The text file is deleted and the earlier handle closed, so the two channels can only come
    // from what was recorded.
    Project project = OpenProject(fresh);
    EXPECT_EQ(int(project.GetChannelCount()), 2) << "the selection is kept in the store";
}

TEST_F(ForeignProjectTest, StorePathRedirect)
{
    const fs::path store = Copy("cells.ome.zarr");
    const fs::path redirect = m_folder.Path() / "elsewhere";
    fs::create_directories(redirect / ".Tessaly");
    // The folder holds nothing but this file. The trailing newline must not become part of the
    // location, which is compared with the bare path further down.
    MetaTestSupport::WriteFile(redirect / ".Tessaly" / "storePath.txt", store.string() + "\n");
    ProjectType type = INVALID_PROJECT;
    EXPECT_TRUE(IsAProjectFile(redirect, type));
    EXPECT_EQ(type, OME_ZARR);
    {
        TestSupport::LogLines log;
        Project project = OpenProject(redirect);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_TRUE(log.Contains("storePath.txt")) << log.Text();
        EXPECT_EQ(Impl<ProjectImplZarr>(project).GetStoreLocation(), store.string());
        EXPECT_EQ(project.GetBlockSize(), glm::ivec3(48, 40, 16));
    }

    // Trailing white space is dropped and remote locations are accepted by their form. A local
    // path must be absolute and exist; a file URL, a second line, an overlong text and an empty
    // one are refused.
    const struct
    {
        std::string text;
        bool usable;
    } cases[] = {
        {store.string(), true},
        {store.string() + " \r\n\t", true},
        {"https://example.org/data.zarr", true},
        {"s3://bucket/data.zarr", true},
        {"relative/store", false},
        {"/no/such/folder", false},
        {"file:///etc", false},
        {store.string() + "\nsecond line", false},
        {std::string(5000, '/'), false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        std::string location;
        // Only the verdict is compared. The message is cut to 40 characters because one case is
        // 5000 long.
        EXPECT_EQ(ProjectImplZarr::ParseStorePath(c.text, location), c.usable) << c.text.substr(0, 40);
    }
}

TEST_F(ForeignProjectTest, IncludedChannelsParser)
{
    const struct
    {
        const char* text;
        std::vector<int> channels; // empty: refused
    } cases[] = {
        {"0,2", {0, 2}}, {" 3 ", {3}}, {"4,3,2,1", {4, 3, 2, 1}}, {"0,5", {}},     {"2,2", {}},
        {"0,1,2,3,4", {}}, {"", {}},    {"x", {}},                {"1;2", {}},     {"99999999999", {}},
    };
    for (const auto& c : cases)
    {
        std::vector<int> channels;
        // The 5 is the number of channels in the store, so indices 0 to 4 are valid. The order
        // given is kept, as "4,3,2,1" shows, and a number too large for an int must be refused
        // rather than wrapped.
        const bool ok = ProjectImplZarr::ParseIncludedChannels(c.text, 5, channels);
        EXPECT_EQ(ok, !c.channels.empty()) << c.text;
        if (ok)
        {
            EXPECT_EQ(channels, c.channels) << c.text;
        }
    }
}

TEST_F(ForeignProjectTest, VoxelSizeSeededPerExperiment)
{
    const fs::path store = Copy("cells.ome.zarr");
    Project project = OpenProject(store);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    DBAccessor db = project.GetImpl()->GetDBAccessor();
    // The size from the store's metadata is written into the experiment's record on opening; the
    // zero default would reveal a missing record.
    EXPECT_EQ(db.GetVec3InExperiment("voxelSize", glm::vec3(0.0f)), glm::vec3(0.5f, 0.5f, 2.0f));
    project.SetVoxelSize(glm::vec3(3.0f));
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(3.0f));
    // Re-selecting keeps a voxel size that is set.
    project.GetImpl()->SetExperiment(project.GetImpl()->GetCurrentExperiment());
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(3.0f));
}

// What the host program prints for a project; empty when it failed.
std::string HostInfo(const fs::path& project)
{
    // The host runs as a separate process and inherits XDG_DATA_HOME from SetUp, so its live
    // metadata also stay in the test's folder. Its error output is dropped to keep the text plain.
    const std::string command = TS_BINARY_DIR "/examples/tessaly-host info \"" + project.string() + "\" 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[512];
        // Reads at most 511 characters at a time; longer lines arrive in pieces and are joined
        // again by appending.
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        // A non-zero exit discards what was printed so far, so a partial output is not mistaken
        // for a result.
        if (pclose(pipe) != 0)
            return {};
    }
    return out;
}

TEST_F(ForeignProjectTest, HostInfoOfTheThreeKinds)
{
    const std::string zarr = HostInfo(Copy("cells.ome.zarr"));
    // The text is matched literally, which pins the order of the fields, the spacing and the
    // number format as well as the values.
    EXPECT_NE(zarr.find("\"size\": [45, 37, 13], \"frames\": 2, \"channels\": 2, \"blockSize\": [48, 40, 16]"),
              std::string::npos)
        << zarr;
    EXPECT_NE(zarr.find("\"voxelSize\": [0.5, 0.5, 2]"), std::string::npos) << zarr;
    const std::string imaris = HostInfo(Copy("cells.ims"));
    EXPECT_NE(imaris.find("\"size\": [45, 37, 13], \"frames\": 2, \"channels\": 2"), std::string::npos) << imaris;

    const fs::path tree = m_folder.Path() / "tree";
    fs::create_directories(tree);
    // The smallest project of the third kind: zero levels and a single block file, whose size of
    // 16 by 16 by 8 is what the host must report as the block size.
    MetaTestSupport::WriteFile(tree / "brain.json", R"({"voxelsize_used_um": [0.5, 0.5, 2.0], "origin_um": [1, 2, 3],
        "swc_offset_um": [0, 0, 0], "levels": 0, "block_filename": "default.0.tif"})");
    ASSERT_TRUE(RasterFile::Export(Raster::ConstructEmpty(Raster::R16, glm::ivec3(16, 16, 8)),
                                   (tree / "default.0.tif").string()));
    const std::string mouselight = HostInfo(tree / "brain.json");
    EXPECT_NE(mouselight.find("\"blockSize\": [16, 16, 8]"), std::string::npos) << mouselight;
    EXPECT_NE(mouselight.find("\"voxelSize\": [0.5, 0.5, 2]"), std::string::npos) << mouselight;
}

TEST_F(ForeignProjectTest, ConcurrentOpeningsShareOneBackEnd)
{
    const fs::path store = Copy("cells.ome.zarr");
    // Declared outside the threads so that both handles live until the comparison. Even if one
    // opening finishes before the other starts, the second must find the first one's back-end
    // still registered.
    Project a;
    Project b;
    std::thread first([&] { a = OpenProject(store); });
    std::thread second([&] { b = OpenProject(store / ".zattrs"); });
    first.join();
    second.join();
    ASSERT_EQ(a.GetStatus(), PS_VALID);
    EXPECT_EQ(a.GetImpl(), b.GetImpl());
}

// The flag is set only when the import succeeds: a back-end whose import answers as told.
class FakeFilamentImport : public ProjectImplImaris
{
public:
    // Counts the calls and leaves the graph alone, so the test can tell an import that was tried
    // and failed from one that was not tried.
    bool ImportSWCGraph(SWCP::Graph&) override
    {
        ++m_calls;
        return m_succeed;
    }
    int m_calls = 0;
    bool m_succeed = false;
};

TEST_F(ForeignProjectTest, FilamentImportFlaggedOnlyOnSuccess)
{
    Copy("cells.ims");
    // Set up by hand instead of through OpenProject, which would create the real back-end and run
    // its import before the test could intervene.
    auto backEnd = std::make_shared<FakeFilamentImport>();
    backEnd->SetPointer(backEnd);
    backEnd->InitMemoryReservation();
    ASSERT_TRUE(backEnd->Load(m_folder.Path(), "cells"));
    backEnd->CreateIndex();
    ASSERT_TRUE(backEnd->OpenStoreWithSnapshot());
    EXPECT_FALSE(backEnd->ImportFilamentsOnce());
    // The failed attempt must not set the flag, so the import is tried again and the count reaches
    // 2.
    EXPECT_FALSE(backEnd->ImportFilamentsOnce());
    EXPECT_EQ(backEnd->m_calls, 2);
    backEnd->m_succeed = true;
    EXPECT_TRUE(backEnd->ImportFilamentsOnce());
    // False stands for a failed import as well as for one already done; the count staying at 3
    // shows that this time the import was not called.
    EXPECT_FALSE(backEnd->ImportFilamentsOnce());
    EXPECT_EQ(backEnd->m_calls, 3);
}

} // namespace
