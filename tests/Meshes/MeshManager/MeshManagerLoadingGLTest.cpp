// Stored meshes loaded into a project's mesh set: legacy records in the store moved into files once, meshes
// that cannot be found, a signed project read from its archive, names with a prefix, and a manager destroyed
// while its jobs run. Hand-overs upload the meshes, so these run with a GL context.

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/Core.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "GLTestSupport.h"
#include "MeshManagerTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVZipWriter.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"

using namespace MeshManagerTesting;

namespace
{

// The GL context of the suite with a store and mesh folder per test.
class MeshManagerLoadingGLTest : public TestSupport::GLTest
{
protected:
    class Store : public StoreFixture
    {
    public:
        void TestBody() override {}
        using StoreFixture::db;
        using StoreFixture::Has;
        using StoreFixture::MeshFolder;
        using StoreFixture::Root;
        using StoreFixture::StoreMesh;
        using StoreFixture::Counts;
        using StoreFixture::Manager;
    };

    // Opens the project as a voxel project does, then runs frames until every mesh was handed over.
    static void Open(MeshManager& manager, MeshSet& set)
    {
        manager.LoadMeshTransforms(&set);
        LoadAnnounced(manager, set);
    }
    static void LoadAnnounced(MeshManager& manager, MeshSet& set)
    {
        manager.InjectMeshes(&set, "default");
        for (int frame = 0; frame < 100 && manager.IsLoadingStoredMeshes(); ++frame)
        {
            manager.WaitForLoadingJobs();
            manager.Update();
        }
        EXPECT_FALSE(manager.IsLoadingStoredMeshes());
        // Loading stored meshes never counts as mesh creation work.
        EXPECT_FALSE(manager.IsLoading());
    }
    static std::vector<std::string> Names(const MeshSet& set)
    {
        std::vector<std::string> names;
        for (const auto& mesh : set.GetMeshList())
            names.push_back(mesh->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }

    Store s;
};

} // namespace

// Only legacy keys: one opening moves every record into files (and the material of a textured mesh), writes
// the counts and boxes and drops the keys; the next opening reads the files and needs no migration.
TEST_F(MeshManagerLoadingGLTest, LegacyRecordsMoveIntoFilesOnce)
{
    s.StoreMesh("a", 3, true);
    s.StoreMesh("b", 6, true, 6);
    {
        // A material record of b kept in the store, as older versions did.
        Raster image = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 1));
        const std::vector<uint8_t> bytes(image.GetScanLinePtr(0, 0), image.GetScanLinePtr(0, 0) + image.GetDataSize());
        s.db.SetValueInExperiment("meshMaterials::b",
                                  ProjectIO::EncodeMeshMaterial(Raster::RGB8, glm::ivec3(4, 4, 1), bytes));
    }
    s.db.SetValueInExperiment("meshColors::b", glm::vec3(1.0f, 2.0f, 3.0f));
    s.db.SetValueInExperiment("meshTransform::a", glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f)));
    s.db.SetValueInExperiment("meshTransform", glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));

    {
        auto manager = s.Manager();
        MeshSet set(nullptr, false);
        Open(*manager, set);
        EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(set.GetPendingMeshNames().empty());
        EXPECT_EQ(set.GetOffsetTransform(), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
        EXPECT_EQ(set.GetMeshByName("a")->GetTransform()[3], glm::vec4(5.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(set.GetMeshByName("a")->GetColor(), glm::vec3(220.0f));
        EXPECT_EQ(set.GetMeshByName("b")->GetColor(), glm::vec3(1.0f, 2.0f, 3.0f));
        EXPECT_TRUE(set.GetMeshByName("b")->IsUploaded());
        EXPECT_EQ(set.GetMeshByName("b")->GetMaterialLayerCount(), 1.0f);
    }
    for (const char* name : {"a", "b"})
    {
        EXPECT_FALSE(s.Has(std::string("meshes::") + name)) << name;
        EXPECT_TRUE(fs::exists(s.MeshFolder() / "default" / name)) << name;
        EXPECT_TRUE(s.Has(std::string("meshBoundingBoxes::") + name)) << name;
    }
    EXPECT_EQ(s.Counts("a"), std::make_pair(3, 1));
    EXPECT_EQ(s.Counts("b"), std::make_pair(6, 2));
    EXPECT_FALSE(s.Has("meshMaterials::b"));
    EXPECT_TRUE(fs::exists(s.MeshFolder() / "default" / "b.mtl"));

    // Second opening: names and boxes from the stored boxes, geometry from the files.
    auto manager = s.Manager();
    MeshSet set(nullptr, false);
    manager->LoadMeshTransforms(&set);
    EXPECT_TRUE(set.HasMeshBox("b"));
    LoadAnnounced(*manager, set);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(set.GetMeshByName("b")->IsUploaded());
}

// A stored mesh that is nowhere is reported, drawn as failed, and the others still load; a listed name with
// a prefix loads the mesh after its last ':'.
TEST_F(MeshManagerLoadingGLTest, MissingMeshesAreReportedAndPrefixedNamesLoad)
{
    s.StoreMesh("a", 3);
    const float box[6] = {0, 0, 0, 1, 1, 1};
    s.db.Put("default::meshBoundingBoxes::ghost", std::string(reinterpret_cast<const char*>(box), sizeof(box)));
    // The message goes where the application shows the managers' notices (the HUD), through the core.
    Core core(glm::tvec2<int>(8, 8), false);
    TestSupport::RecordingToolNotices notices;
    core.SetToolNotices(&notices);
    auto manager = s.Manager();
    manager->SetCore(&core);
    MeshSet set(nullptr, false);
    TestSupport::LogCapture log;
    manager->LoadMeshTransforms(&set);
    set.AddPendingMeshName("tool::a");
    LoadAnnounced(*manager, set);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(set.GetFailedMeshNames(), std::vector<std::string>{"ghost"});
    EXPECT_TRUE(set.GetPendingMeshNames().empty());
    EXPECT_NE(log.Text().find(MeshManager::k_missingMeshesMessage), std::string::npos);
    EXPECT_EQ(notices.largeMessages, std::vector<std::string>{MeshManager::k_missingMeshesMessage});
    EXPECT_EQ(notices.durations, std::vector<int>{5000});
    EXPECT_FALSE(fs::exists(s.MeshFolder() / "default" / "ghost"));
}

// A signed project reads its meshes from the archive beside the mesh folder and changes nothing: a legacy
// record loads but stays in the store.
TEST_F(MeshManagerLoadingGLTest, SignedProjectReadsItsArchiveAndMigratesNothing)
{
    s.StoreMesh("packed", 6);
    const fs::path file = s.MeshFolder() / "default" / "packed";
    const std::string geometry = ReadBytes(file);
    fs::remove(file);
    {
        QV::FileHandle archive = QV::FileSystem::OpenFile(s.Root() / "cell.meshz", QV::IFile::FILE_WRITE,
                                                          QV::Location::WorkingDir);
        ASSERT_TRUE(archive.Valid());
        QV::ZipWriter writer(archive);
        ASSERT_TRUE(writer.AddFile(std::string("default/packed"),
                                   QV::FileHandle(new QV::MemoryFile(geometry.data(), geometry.size()), "packed"), 8));
        ASSERT_TRUE(writer.Close());
    }
    s.StoreMesh("old", 3, true);
    const float box[6] = {0, 0, 0, 3, 1, 0};
    s.db.Put("default::meshBoundingBoxes::old", std::string(reinterpret_cast<const char*>(box), sizeof(box)));

    auto manager = s.Manager(true);
    EXPECT_EQ(manager->GetArchivePath(), s.Root() / "cell.meshz");
    MeshSet set(nullptr, false);
    Open(*manager, set);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"old", "packed"}));
    EXPECT_TRUE(s.Has("meshes::old"));
    EXPECT_FALSE(fs::exists(s.MeshFolder() / "default" / "old"));
    EXPECT_FALSE(fs::exists(s.MeshFolder() / "default" / "packed"));
}

// A manager destroyed while its loading jobs are queued or running ends them without handing anything over.
TEST_F(MeshManagerLoadingGLTest, DestroyingTheManagerEndsItsJobs)
{
    for (int i = 0; i < 40; ++i)
        s.StoreMesh("m" + std::to_string(i), 3000);
    MeshSet set(nullptr, false);
    {
        auto manager = s.Manager();
        manager->LoadMeshTransforms(&set);
        manager->InjectMeshes(&set, "default");
    }
    EXPECT_TRUE(set.GetMeshList().empty());
}

// A migration whose file cannot be written keeps the legacy record (the mesh still loads from it).
TEST_F(MeshManagerLoadingGLTest, AFailedMigrationKeepsTheLegacyRecord)
{
    s.StoreMesh("kept", 3, true);
    // The mesh folder's place is taken by a file: no experiment folder can be made under it.
    std::ofstream(s.MeshFolder().string()) << "not a folder";
    auto manager = s.Manager();
    MeshSet set(nullptr, false);
    Open(*manager, set);
    EXPECT_EQ(Names(set), std::vector<std::string>{"kept"});
    EXPECT_TRUE(s.Has("meshes::kept"));
    EXPECT_TRUE(fs::is_regular_file(s.MeshFolder()));
}

// A project that replaces its mesh set while meshes load (a re-injection) drops its last reference to the old
// set at once: the old loads neither touch freed memory nor reach the new set, which gets its own.
TEST_F(MeshManagerLoadingGLTest, ReplacingTheSetWhileLoadingGivesUpTheOldLoads)
{
    for (int i = 0; i < 40; ++i)
        s.StoreMesh("m" + std::to_string(i), 3000);
    auto manager = s.Manager();
    auto first = std::make_shared<MeshSet>(nullptr, false);
    manager->LoadMeshTransforms(first.get());
    manager->InjectMeshes(first.get(), "default");
    std::weak_ptr<MeshSet> watch = first;
    first = std::make_shared<MeshSet>(nullptr, false);
    manager->LoadMeshTransforms(first.get());
    LoadAnnounced(*manager, *first);
    EXPECT_EQ(first->GetMeshList().size(), 40u);
    EXPECT_TRUE(watch.expired());
}
