// Renaming a library project: the files that move, the refusals that move nothing, and foreign kinds.

#include <unistd.h>

#include <gtest/gtest.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "DataLibraries/VolumeLibrary.h"
#include "LibraryTestSupport.h"
#include "Platform/MessageBox.h"

using namespace LibraryTest;
using Entry = VolumeLibrary::LibraryEntry;

namespace
{
// Appended straight to the base name, so "P" with "_meshes/default/m.obj" is a file two folders
// down inside P_meshes. The project file itself is not in the list; tests check it through m_path.
const char* const k_companions[] = {".tsm", ".bak", ".meshz", "_meshes/default/m.obj", ".tsk", ".tsk.mib", ".mib",
                                    "_exp.tsk", "_exp.tsk.mib", "_exp.mib"};

// Each test starts with project P and a full set of companions on disk, an entry "P" that points
// at it, and a second entry "Other" whose name is taken but has no file.
class VolumeLibraryRenameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousPresenter = Platform::SetMessageBoxPresenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>());
        m_folder = m_home.Root() / "F";
        m_path = MakeProject(m_folder, "P");
        {
            ProjectIO::Project project = ProjectIO::OpenProject(m_path);
            ASSERT_TRUE(project.GetDBAccessor().AddDirectory("exp"));
            project.Close();
        }
        // Companions other than the snapshot are made here; closing the project wrote P.tsm.
        for (const char* suffix : k_companions)
            if (std::string(suffix) != ".tsm")
                WriteFile(m_folder / (std::string("P") + suffix), suffix);
        m_library.ReloadLibrary();
        Entry e;
        e.name = "P";
        e.path = m_path.string();
        e.notes = "kept";
        // Notes and this flag are set away from their defaults so that a rename can show which
        // members travel with the entry and which are reset.
        e.mandatory = true;
        m_library.PutEntry(e, "hash1");
        Entry other;
        other.name = "Other";
        m_library.PutEntry(other, "hash0");
    }
    // The presenter is shared by the whole process, so the earlier one has to go back before other
    // tests run.
    void TearDown() override { Platform::SetMessageBoxPresenter(m_previousPresenter); }

    // The check after a refusal: the entry, the project file and the companions must all still be
    // there under the old name. It uses EXPECT, so one run lists all the missing files.
    void ExpectUntouched()
    {
        EXPECT_TRUE(m_library.HasEntry("P"));
        EXPECT_TRUE(fs::exists(m_path));
        for (const char* suffix : k_companions)
            EXPECT_TRUE(fs::exists(m_folder / (std::string("P") + suffix))) << suffix;
    }

    // Has to stay ahead of m_library: the library's constructor creates its file in the state
    // folder of this home, and members are built in the order of their declaration.
    PrivateHome m_home;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previousPresenter;
    TestSupport::LogLines m_log;
    VolumeLibrary m_library;
    fs::path m_folder;
    fs::path m_path;
};

TEST_F(VolumeLibraryRenameTest, NativeProjectMovesWithEveryCompanion)
{
    // The first argument is a bare name, the second the current path. The result is the new path
    // in the same folder, F/P.tsj becoming F/Q.tsj.
    const std::string renamed = m_library.RenameEntry("Q", m_path.string());
    EXPECT_EQ(renamed, (m_folder / "Q.tsj").string());
    for (const char* suffix : k_companions)
    {
        EXPECT_FALSE(fs::exists(m_folder / (std::string("P") + suffix))) << suffix;
        EXPECT_TRUE(fs::exists(m_folder / (std::string("Q") + suffix))) << suffix;
    }
    EXPECT_FALSE(m_library.HasEntry("P"));
    const Entry q = m_library.GetEntry("Q");
    EXPECT_EQ(q.path, renamed);
    EXPECT_EQ(q.notes, "kept");
    // SetUp stored true, so the rename clears the flag while the notes above are carried over.
    EXPECT_FALSE(q.mandatory);
    // The hash was stored for "P"; finding it under "Q" shows that the hash table is rewritten
    // along with the entry.
    EXPECT_EQ(m_library.GetHashByProject("Q"), "hash1");
    ProjectIO::Project project = ProjectIO::OpenProject(renamed);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    project.Close();

    // A second object knows just what is on disk, which proves that the rename was saved and not
    // merely made in memory.
    VolumeLibrary reread;
    reread.ReloadLibrary();
    EXPECT_EQ(reread.GetEntry("Q").path, renamed);
}

TEST_F(VolumeLibraryRenameTest, RenameToTheSameNameMovesNothing)
{
    // Renaming to the current name counts as success and returns the old path, whereas an empty
    // string means refusal, as for the unknown path below.
    EXPECT_EQ(m_library.RenameEntry("P", m_path.string()), m_path.string());
    ExpectUntouched();
    EXPECT_EQ(m_library.RenameEntry("Q", "/no/such/path.tsj"), "");
}

TEST_F(VolumeLibraryRenameTest, RefusalsMoveNothing)
{
    struct Case
    {
        const char* name;
        std::string newName;
        std::function<void()> prepare;
        std::function<void()> undo;
    };
    // Declared outside the table because the last row's lambdas capture it by reference: the
    // project must stay open from prepare, through the rename, until undo.
    ProjectIO::Project held;
    // The "existing target file" row creates Q_exp.mib and no Q.tsj, so a single occupied
    // companion name is enough to refuse the whole rename.
    const Case cases[] = {
        {"empty name", "", nullptr, nullptr},
        {"separator", "a/b", nullptr, nullptr},
        {"backslash", "a\\b", nullptr, nullptr},
        {"dot dot", "..", nullptr, nullptr},
        {"existing entry", "Other", nullptr, nullptr},
        {"existing target file", "Q", [&] { WriteFile(m_folder / "Q_exp.mib", "x"); },
         [&] { fs::remove(m_folder / "Q_exp.mib"); }},
        {"open project", "Q", [&] { held = ProjectIO::OpenProject(m_path); }, [&] { held.Close(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare();
        EXPECT_EQ(m_library.RenameEntry(c.newName, m_path.string()), "");
        if (c.undo)
            c.undo();
        ExpectUntouched();
    }
    // Checked once after the loop, as the log gathers the lines of all the rows.
    EXPECT_TRUE(m_log.Contains("Cannot rename"));
}

TEST_F(VolumeLibraryRenameTest, ProjectThatDoesNotOpenIsRefused)
{
    const fs::path broken = m_folder / "B.tsj";
    // 64 bytes, four letters and 60 zeros. The file exists and has an entry, so the refusal comes
    // from its failing to open.
    WriteFile(broken, std::string("TSJF") + std::string(60, '\0'));
    Entry e;
    e.name = "B";
    e.path = broken.string();
    m_library.PutEntry(e);
    EXPECT_EQ(m_library.RenameEntry("C", broken.string()), "");
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_TRUE(m_library.HasEntry("B"));
}

TEST_F(VolumeLibraryRenameTest, ProjectOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    ASSERT_EQ(::chown(m_path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(m_library.RenameEntry("Q", m_path.string()), "");
    ExpectUntouched();
}

TEST_F(VolumeLibraryRenameTest, ForeignKindChangesTheNameOnly)
{
    const fs::path tree = m_home.Root() / "tree";
    WriteFile(tree / "brain.json", R"({"voxelsize_used_um": [0.5, 0.5, 2.0], "origin_um": [1, 2, 3],
        "swc_offset_um": [0, 0, 0], "levels": 1, "block_filename": "default.0.tif"})");
    ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
    // Asserted first, because the expectations below make sense only if the folder is recognised
    // as this foreign kind.
    ASSERT_TRUE(ProjectIO::IsAProjectFile(tree / "brain.json", type));
    ASSERT_EQ(type, ProjectIO::MOUSELIGHT);
    Entry e;
    e.name = "Tiles";
    e.path = (tree / "brain.json").string();
    m_library.PutEntry(e);
    // The returned path equals the old one: the entry gets a new name while brain.json stays where
    // it is.
    EXPECT_EQ(m_library.RenameEntry("Cortex", e.path), e.path);
    EXPECT_EQ(m_library.GetEntry("Cortex").path, e.path);
    EXPECT_FALSE(m_library.HasEntry("Tiles"));
    EXPECT_TRUE(fs::exists(tree / "brain.json"));
}

} // namespace
