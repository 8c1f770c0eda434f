// New meshes (made from a mask, held in memory) written into the project: what a later opening announces and
// reads back, what stays new when the disk is full, and that a process killed while saving leaves only meshes
// that load whole.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/MarchingCubes.h"
#include "MeshManagerTestSupport.h"
#include "ProjectFileIO/Records/PendingMeshFiles.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"

namespace
{

// The colours the stored mesh's two alternating saves give it.
const glm::vec3 k_smallBallColour(10, 20, 30), k_largeBallColour(200, 100, 50);

// The closed surface of a ball of `radius` voxels in a cube of `side` voxels (one block).
std::shared_ptr<MarchingCubes::Mesh> SaveNewBallSurface(int side, float radius)
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(side + 1));
    const glm::vec3 centre(side * 0.5f);
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < side; ++x)
            {
                const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - centre;
                row[x] = glm::dot(d, d) <= radius * radius ? 1 : 0;
            }
        }
    MarchingCubes::PieceStore store;
    store.Reset(true);
    MarchingCubes::ExtractLabels(mask, {glm::ivec3(0), glm::ivec3(side)}, {1}, glm::ivec3(0), glm::ivec3(side),
                                 store);
    auto surface = MarchingCubes::MergePieces(store, false, 1);
    MarchingCubes::ComputeNormals(*surface);
    return surface;
}

class MeshManagerSaveNewTest : public MeshManagerTesting::StoreFixture
{
protected:
    // Puts a new mesh into the set as the creation from masks leaves it: temporary, CPU copies kept, its colour
    // among the new-mesh colours, counted as temporary.
    std::shared_ptr<SurfaceMesh> AddNew(MeshManager& manager, MeshSet& set, const std::string& name, float radius,
                                        const glm::vec3& colour)
    {
        std::shared_ptr<SurfaceMesh> mesh = manager.CreateSurfaceMesh(*SaveNewBallSurface(32, radius), name);
        EXPECT_GT(mesh->GetVertexCount(), 0);
        manager.SetNewMeshColor(name, colour);
        set.AddMesh(mesh);
        set.SetTemporaryCount(set.GetTemporaryCount() + 1);
        return mesh;
    }
    static void FinishSaving(MeshManager& manager)
    {
        for (int frame = 0; frame < 100 && manager.IsLoading(); ++frame)
        {
            manager.WaitForLoadingJobs();
            manager.Update();
        }
        ASSERT_FALSE(manager.IsLoading());
    }
    // The meshes a fresh opening of the store announces, with their boxes.
    std::map<std::string, std::pair<glm::vec3, glm::vec3>> Announced()
    {
        std::unique_ptr<MeshManager> reader = Manager();
        auto set = std::make_shared<MeshSet>(nullptr, false);
        reader->LoadMeshTransforms(set.get());
        return set->GetMeshBoxes();
    }
};

} // namespace

TEST_F(MeshManagerSaveNewTest, NewMeshesAreStoredWithTheirColoursAndBecomeOrdinaryMeshes)
{
    std::unique_ptr<MeshManager> manager = Manager();
    TestSupport::RecordingToolNotices notices;
    manager->SetNotices(&notices);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    // A mesh loaded from the store before the new ones: it is not written again.
    StoreMesh("older.obj", 9);
    auto older = std::make_shared<SurfaceMesh>("older.obj", SurfaceMesh::Kind::Import);
    set->AddMesh(older);
    const auto ball = AddNew(*manager, *set, "ball.obj", 9.0f, glm::vec3(230, 40, 30));
    const auto small = AddNew(*manager, *set, "small.obj", 4.0f, glm::vec3(40, 220, 60));
    const std::pair<int32_t, int32_t> counts[] = {{ball->GetVertexCount(), ball->GetIndexCount() / 3},
                                                  {small->GetVertexCount(), small->GetIndexCount() / 3}};
    const std::string olderFile = MeshManagerTesting::ReadBytes(MeshFolder() / "default" / "older.obj");

    TestSupport::LogCapture log(true);
    manager->SaveMeshes(set.get());
    EXPECT_TRUE(manager->IsLoading()) << "until the frame thread took the results";
    FinishSaving(*manager);
    EXPECT_EQ(log.Text().find(MeshManager::k_unsavedMeshesMessage), std::string::npos) << log.Text();
    const std::string savedLine = "New meshes have been saved.";
    const size_t said = log.Text().find(savedLine);
    ASSERT_NE(said, std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(savedLine, said + 1), std::string::npos) << "once per batch";
    EXPECT_TRUE(notices.messages.empty());

    EXPECT_EQ(set->GetTemporaryCount(), 0u);
    EXPECT_EQ(MeshManagerTesting::ReadBytes(MeshFolder() / "default" / "older.obj"), olderFile);
    const std::pair<std::shared_ptr<SurfaceMesh>, glm::vec3> saved[] = {{ball, glm::vec3(230, 40, 30)},
                                                                         {small, glm::vec3(40, 220, 60)}};
    const std::map<std::string, std::pair<glm::vec3, glm::vec3>> announced = Announced();
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& [mesh, colour] = saved[i];
        const std::string& name = mesh->GetName();
        SCOPED_TRACE(name);
        EXPECT_FALSE(mesh->IsTemporary());
        EXPECT_TRUE(mesh->GetVertices().empty()) << "the CPU copies are let go";
        EXPECT_EQ(manager->GetStoredColor(name), colour);
        glm::vec3 stored(-1.0f);
        ProjectIO::DBAccessor::Decode(Raw("meshColors::" + name), stored);
        EXPECT_EQ(stored, colour);
        EXPECT_EQ(Counts(name), counts[i]);
        const ProjectIO::MeshArrays arrays = StoredArrays(name);
        EXPECT_EQ(arrays.vertices.size() / size_t(arrays.floatsPerVertex), size_t(counts[i].first));
        EXPECT_EQ(arrays.indices16.size() + arrays.indices32.size(), size_t(counts[i].second) * 3);
        ASSERT_TRUE(announced.count(name));
        EXPECT_EQ(announced.at(name), mesh->GetBoundingBox());
    }
    EXPECT_TRUE(announced.count("older.obj"));

    // Saved meshes are no longer new: saving again writes nothing and leaves the manager idle.
    boost::filesystem::remove(MeshFolder() / "default" / "small.obj");
    manager->SaveMeshes(set.get());
    EXPECT_FALSE(manager->IsLoading());
    EXPECT_FALSE(boost::filesystem::exists(MeshFolder() / "default" / "small.obj"));
}

TEST_F(MeshManagerSaveNewTest, ASignedProjectKeepsNewMeshesInMemoryOnly)
{
    std::unique_ptr<MeshManager> manager = Manager(true);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    const auto mesh = AddNew(*manager, *set, "ball.obj", 6.0f, glm::vec3(1, 2, 3));
    manager->SaveMeshes(set.get());
    EXPECT_FALSE(manager->IsLoading());
    EXPECT_TRUE(mesh->IsTemporary());
    EXPECT_FALSE(mesh->GetVertices().empty());
    EXPECT_EQ(set->GetTemporaryCount(), 1u);
    EXPECT_FALSE(boost::filesystem::exists(MeshFolder() / "default" / "ball.obj"));
    EXPECT_TRUE(Announced().empty());
}

// A disk that fills while the file is written: the user is told, nothing is announced for the next opening,
// the mesh stays new with its data, and once there is room again the same call stores it.
TEST_F(MeshManagerSaveNewTest, AFullDiskIsReportedAndTheMeshStaysNew)
{
    const boost::filesystem::path file = MeshFolder() / "default" / "ball.obj";
    TestSupport::RunWithFileSizeLimit(32 * 1024, [&] {
        std::unique_ptr<MeshManager> manager = Manager();
        TestSupport::RecordingToolNotices notices;
        manager->SetNotices(&notices);
        auto set = std::make_shared<MeshSet>(nullptr, false);
        const auto mesh = AddNew(*manager, *set, "ball.obj", 15.0f, glm::vec3(9, 8, 7));
        ASSERT_GT(size_t(mesh->GetVertexCount()) * 16, size_t(2 * 32 * 1024)) << "the file must not fit, even packed";
        TestSupport::LogCapture log(true);
        manager->SaveMeshes(set.get());
        FinishSaving(*manager);
        EXPECT_NE(log.Text().find(MeshManager::k_unsavedMeshesMessage), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("New meshes have been saved."), std::string::npos);
        EXPECT_EQ(notices.messages, std::vector<std::string>{MeshManager::k_unsavedMeshesMessage});
        EXPECT_TRUE(mesh->IsTemporary());
        EXPECT_FALSE(mesh->GetVertices().empty());
        EXPECT_EQ(set->GetTemporaryCount(), 1u);
        EXPECT_FALSE(boost::filesystem::exists(file));
        EXPECT_FALSE(Has("meshBoundingBoxes::ball.obj"));
        EXPECT_TRUE(Announced().empty());
    });
    EXPECT_FALSE(boost::filesystem::exists(file));
    EXPECT_TRUE(Announced().empty());

    std::unique_ptr<MeshManager> manager = Manager();
    auto set = std::make_shared<MeshSet>(nullptr, false);
    const auto mesh = AddNew(*manager, *set, "ball.obj", 15.0f, glm::vec3(9, 8, 7));
    manager->SaveMeshes(set.get());
    FinishSaving(*manager);
    EXPECT_FALSE(mesh->IsTemporary());
    EXPECT_TRUE(boost::filesystem::exists(file));
    EXPECT_EQ(Announced().size(), 1u);
}

// Run by KilledSavesLeaveOnlyMeshesThatLoadWhole in a process of its own (the manager saves on threads, and this
// one already runs the store's compaction thread): saves batch after batch of two new meshes until killed, and
// says it has begun once the batches the test chose are saved.
TEST_F(MeshManagerSaveNewTest, ChildSavesBatchesUntilKilled)
{
    const char* storePath = std::getenv("TS_MESH_STORE");
    const char* meshFolder = std::getenv("TS_MESH_FOLDER");
    const char* trial = std::getenv("TS_MESH_TRIAL");
    const char* batches = std::getenv("TS_MESH_BATCHES");
    if (!storePath || !meshFolder || !trial || !batches)
        GTEST_SKIP() << "runs only as the child of KilledSavesLeaveOnlyMeshesThatLoadWhole";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    db.Close();
    boost::filesystem::remove_all(Root());
    ProjectIO::DBAccessor childDb;
    childDb.SetPath(storePath);
    ASSERT_TRUE(childDb.Open());
    childDb.SetCurrentDirectory("default");
    MeshManager manager;
    manager.InjectDB(childDb, meshFolder, false);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    for (int batch = 0;; ++batch)
    {
        if (batch == std::atoi(batches))
            TestSupport::ChildWorkBegun();
        for (int k = 0; k < 2; ++k)
            AddNew(manager, *set,
                   "t" + std::string(trial) + "_" + std::to_string(batch) + "_" + std::to_string(k) + ".obj", 13.0f,
                   glm::vec3(float(k), 0, 0));
        manager.SaveMeshes(set.get());
        FinishSaving(manager);
    }
}

// Killed at random moments while it saves batch after batch: every mesh the store announces afterwards has a
// whole file that a fresh manager loads, with the counts the store gives.
TEST_F(MeshManagerSaveNewTest, KilledSavesLeaveOnlyMeshesThatLoadWhole)
{
    db.Close();
    const std::string storePath = (Root() / "store").string();
    std::mt19937 random(109);
    int announcedTotal = 0;
    for (int trial = 0; trial < 12; ++trial)
    {
        // The kill comes a random moment after a chosen number of saved batches, so that what was saved before
        // it does not depend on the machine's speed.
        const int batches = std::uniform_int_distribution<int>(0, 3)(random);
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 20000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "MeshManagerSaveNewTest.ChildSavesBatchesUntilKilled",
            {"TS_MESH_STORE=" + storePath, "TS_MESH_FOLDER=" + MeshFolder().string(),
             "TS_MESH_TRIAL=" + std::to_string(trial), "TS_MESH_BATCHES=" + std::to_string(batches)});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        ASSERT_TRUE(db.Open());
        db.SetCurrentDirectory("default");
        {
            TestSupport::LogCapture log(true);
            std::unique_ptr<MeshManager> reader = Manager();
            auto set = std::make_shared<MeshSet>(nullptr, false);
            reader->LoadMeshTransforms(set.get());
            const std::vector<std::string> names = set->GetPendingMeshNames();
            announcedTotal += int(names.size());
            reader->InjectMeshes(set.get(), "default");
            reader->WaitForLoadingJobs();
            EXPECT_TRUE(set->GetFailedMeshNames().empty()) << "trial " << trial;
            EXPECT_EQ(log.Text().find(MeshManager::k_missingMeshesMessage), std::string::npos)
                << "trial " << trial << ": " << log.Text();
            for (const std::string& name : names)
            {
                const std::pair<int32_t, int32_t> counts = Counts(name);
                const ProjectIO::MeshArrays arrays = StoredArrays(name);
                EXPECT_GT(counts.first, 0) << name;
                EXPECT_EQ(arrays.vertices.size() / size_t(std::max(arrays.floatsPerVertex, 1)),
                          size_t(counts.first))
                    << name;
            }
        }
        db.Close();
    }
    EXPECT_GT(announcedTotal, 0) << "some batches were saved before their kill";
    ASSERT_TRUE(db.Open());
}

// Run by KilledSavesOverAStoredMeshLeaveOneSaveWhole in a process of its own (this one already runs the store's
// compaction thread): saves the small and the large ball over the stored "ball.obj" in turn until killed, and says
// it has begun after the first save.
TEST_F(MeshManagerSaveNewTest, ChildSavesOverAStoredMeshUntilKilled)
{
    const char* storePath = std::getenv("TS_MESH_STORE");
    const char* meshFolder = std::getenv("TS_MESH_FOLDER");
    if (!storePath || !meshFolder)
        GTEST_SKIP() << "runs only as the child of KilledSavesOverAStoredMeshLeaveOneSaveWhole";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    db.Close();
    boost::filesystem::remove_all(Root());
    ProjectIO::DBAccessor childDb;
    childDb.SetPath(storePath);
    ASSERT_TRUE(childDb.Open());
    ASSERT_TRUE(childDb.SetCurrentDirectory("default"));
    MeshManager manager;
    const auto first = manager.CreateSurfaceMesh(*SaveNewBallSurface(32, 8.0f), "ball.obj");
    const auto second = manager.CreateSurfaceMesh(*SaveNewBallSurface(32, 13.0f), "ball.obj");
    for (;;)
        for (const auto& [mesh, colour] : {std::pair{first, k_smallBallColour}, {second, k_largeBallColour}})
        {
            ASSERT_TRUE(mesh->Save(childDb, meshFolder, colour, glm::mat4(1.0f)));
            TestSupport::ChildWorkBegun();
        }
}

// A mesh saved again and again over its own name, killed at random moments: after what an opening does, the
// file, the counts, the box and the colour are all of one save, and nothing is left beside the file.
TEST_F(MeshManagerSaveNewTest, KilledSavesOverAStoredMeshLeaveOneSaveWhole)
{
    std::map<int32_t, glm::vec3> colourOfCount;
    {
        MeshManager manager;
        for (const auto& [radius, colour] : {std::pair{8.0f, k_smallBallColour}, {13.0f, k_largeBallColour}})
            colourOfCount[manager.CreateSurfaceMesh(*SaveNewBallSurface(32, radius), "ball.obj")->GetVertexCount()] =
                colour;
    }
    ASSERT_EQ(colourOfCount.size(), 2u);
    db.Close();
    const std::string storePath = (Root() / "store").string();
    const boost::filesystem::path folder = MeshFolder() / "default";
    std::mt19937 random(138);
    for (int trial = 0; trial < 15; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 20000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "MeshManagerSaveNewTest.ChildSavesOverAStoredMeshUntilKilled",
            {"TS_MESH_STORE=" + storePath, "TS_MESH_FOLDER=" + MeshFolder().string()});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        ASSERT_TRUE(db.Open());
        db.SetCurrentDirectory("default");
        EXPECT_TRUE(ProjectIO::FinishPendingMeshFiles(db, MeshFolder())) << "trial " << trial;
        for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
            EXPECT_EQ(it->path().filename(), "ball.obj") << "trial " << trial << ": a leftover";
        const std::pair<int32_t, int32_t> counts = Counts("ball.obj");
        const ProjectIO::MeshArrays arrays = StoredArrays("ball.obj");
        ASSERT_EQ(colourOfCount.count(counts.first), 1u) << "trial " << trial;
        EXPECT_EQ(arrays.VertexCount(), size_t(counts.first)) << "trial " << trial << ": the file of another save";
        EXPECT_EQ(db.GetVec3InExperiment("meshColors::ball.obj", glm::vec3(-1)), colourOfCount[counts.first])
            << "trial " << trial;
        EXPECT_EQ(Announced().size(), 1u) << "trial " << trial << ": the box is always there";
        db.Close();
    }
    ASSERT_TRUE(db.Open());
}
