// What an opening does with the mesh exchanges an ended process left: every state between the steps of a save,
// the files of interrupted writes, names that only look like leftovers, and experiments the store does not know.

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/PendingMeshFiles.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

fs::path MakeProject(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name + ".tsj", true);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(16), 1, 1);
    project.AddBlock(ProjectTestSupport::MakeBlock(Raster::R8, glm::ivec3(16), 7), 0, 0, MemoryReservation(), false);
    project.FinilizeConversion();
    project.Close();
    return folder / (name + ".tsj");
}

std::set<std::string> FileNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        names.insert(it->path().filename().string());
    return names;
}

class PendingMeshFilesTest : public testing::Test
{
protected:
    PendingMeshFilesTest()
    {
        m_db.SetPath(m_folder.Path() / "store");
        EXPECT_TRUE(m_db.Open());
        m_db.AddDirectory("default");
        m_db.AddDirectory("other");
        m_db.SetCurrentDirectory("default");
    }
    ~PendingMeshFilesTest() override { m_db.Close(); }

    fs::path Meshes() const { return m_folder.Path() / "N_meshes"; }
    bool Marked(const std::string& experiment, const std::string& name) const
    {
        std::string value;
        return m_db.Get(experiment + "::meshBakedFile::" + name, value);
    }

    TestSupport::BasicScratchFolder<fs::path> m_folder{"ts-pending-meshes"};
    ProjectIO::DBAccessor m_db;
};

// Each state a save can be ended in, and what the opening leaves: the file that stands with its records, no mark.
TEST_F(PendingMeshFilesTest, EveryStateBetweenTheStepsOfASaveEndsAsTheOldOrTheNewMesh)
{
    struct State
    {
        const char* name;
        bool oldFile;    // the mesh's file before the save
        bool waiting;    // the new geometry beside it
        bool marked;     // its records went in
        const char* stands;
    };
    const State states[] = {
        {"the new file half written", true, false, false, "old"},
        {"the new file written, its records not", true, true, false, "old"},
        {"the records in, the file not yet renamed", true, true, true, "new"},
        {"renamed, the mark not yet deleted", false, false, true, "new"},
        {"a first save: records in, not yet renamed", false, true, true, "new"},
        {"a first save: the file written, its records not", false, true, false, ""},
    };
    for (const State& s : states)
    {
        SCOPED_TRACE(s.name);
        const fs::path file = Meshes() / "default" / "cell";
        fs::remove_all(Meshes());
        fs::create_directories(file.parent_path());
        m_db.DeletePrefix("");
        m_db.Put("default::meshBoundingBoxes::cell", std::string(24, '\0'));
        if (s.oldFile)
            Write(file, "old");
        if (!s.oldFile && s.marked && !s.waiting)
            Write(file, "new"); // the rename was done
        if (s.waiting)
            Write(ProjectIO::PendingMeshFilePath(file), "new");
        if (std::string(s.name) == "the new file half written")
            Write(file.string() + ".baked.tmp", "ne");
        if (s.marked)
            m_db.Put("default::meshBakedFile::cell", "1");

        EXPECT_TRUE(ProjectIO::FinishPendingMeshFiles(m_db, Meshes()));
        EXPECT_EQ(fs::exists(file) ? Read(file) : std::string(), s.stands);
        EXPECT_EQ(FileNames(file.parent_path()), *s.stands ? std::set<std::string>{"cell"} : std::set<std::string>{});
        EXPECT_FALSE(Marked("default", "cell"));
    }
}

// Only leftovers go: a mesh may be named like one, its material file is its own, and an experiment the store
// does not know is not looked into. Every registered experiment is, whichever is current.
TEST_F(PendingMeshFilesTest, NamesOwnedByListedMeshesAndUnknownExperimentsAreLeftAlone)
{
    m_db.Put("default::meshBoundingBoxes::scan.baked", std::string(24, '\0'));
    m_db.Put("default::meshes::legacy.tmp", "record");
    m_db.Put("default::meshBoundingBoxes::cell.obj", std::string(24, '\0'));
    Write(Meshes() / "default" / "scan.baked", "a mesh of that name");
    Write(Meshes() / "default" / "legacy.tmp", "an older mesh of that name");
    Write(Meshes() / "default" / "cell.mtl", "material");
    Write(Meshes() / "default" / "cell.obj", "geometry");
    Write(Meshes() / "default" / "cell.obj.tmp", "cut off");
    Write(Meshes() / "other" / "b.baked", "new");
    Write(Meshes() / "other" / "b", "old");
    m_db.Put("other::meshBakedFile::b", "1");
    Write(Meshes() / "unknown" / "c.baked", "not ours to judge");

    EXPECT_TRUE(ProjectIO::FinishPendingMeshFiles(m_db, Meshes()));
    EXPECT_EQ(FileNames(Meshes() / "default"),
              (std::set<std::string>{"scan.baked", "legacy.tmp", "cell.mtl", "cell.obj"}));
    EXPECT_EQ(Read(Meshes() / "other" / "b"), "new");
    EXPECT_EQ(FileNames(Meshes() / "other"), std::set<std::string>{"b"});
    EXPECT_FALSE(Marked("other", "b"));
    EXPECT_TRUE(fs::exists(Meshes() / "unknown" / "c.baked"));
}

// A native project settles its meshes when it opens, before anything reads or packs them.
TEST_F(PendingMeshFilesTest, OpeningAProjectFinishesItsMeshExchanges)
{
    const fs::path project = MakeProject(m_folder.Path() / "P", "P");
    const fs::path file = m_folder.Path() / "P" / "P_meshes" / "default" / "cell";
    {
        ProjectIO::Project opened = ProjectIO::OpenProject(project);
        ProjectIO::DBAccessor db = opened.GetDBAccessor();
        ASSERT_TRUE(db.Put("default::meshBoundingBoxes::cell", std::string(24, '\0')));
        ASSERT_TRUE(db.Put("default::meshBakedFile::cell", "1"));
        opened.Close();
    }
    Write(file, "old");
    Write(ProjectIO::PendingMeshFilePath(file), "new");
    ProjectIO::Project opened = ProjectIO::OpenProject(project);
    EXPECT_EQ(Read(file), "new");
    EXPECT_FALSE(fs::exists(ProjectIO::PendingMeshFilePath(file)));
    std::string mark;
    EXPECT_FALSE(opened.GetDBAccessor().Get("default::meshBakedFile::cell", mark));
    opened.Close();
}

} // namespace
