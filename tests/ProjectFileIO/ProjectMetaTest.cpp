// The metadata frame on real projects: the store opened and closed with the project, experiments, the
// experiment switch, and the meshes folder that experiment deletes and copies work on.

#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectMetaTestLocal
{

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
// Log text that marks a failed experiment switch. The same test looks for it after GetCutplanes
// and demands its absence after SetExperiment, so both must be judged against one wording.
constexpr const char* k_switchFailure = "Specified dbAccessor directory does not exist";

// A metadata frame over a bare store, with no meshes folder: what a back-end has before it sets one.
class StoreOnlyMeta : public ProjectMeta
{
public:
    // The path is set before Open, and "default" is registered only on the opened store. No
    // current experiment is ever chosen here, which is the state
    // CurrentExperimentIsDefaultOnAStoreWithoutOne relies on.
    explicit StoreOnlyMeta(const fs::path& storeFolder)
    {
        m_dbAccessor.SetPath(storeFolder);
        m_dbAccessor.Open();
        m_dbAccessor.AddDirectory(DBAccessor::k_defaultExperiment);
    }
    // Runs before the base part is destroyed, so the inherited accessor still exists when it is
    // closed. Tests declare their accessor copies after the frame, so those copies go first.
    ~StoreOnlyMeta() { m_dbAccessor.Close(); }
    std::string GetProjectName() const override { return "StoreOnly"; }
    // Hands the folder on to SetMeshesFolder. A test that skips this call keeps the meshes folder
    // unset.
    void SetMeshes(const fs::path& folder) { SetMeshesFolder(folder); }
};

// Creates the parent folders first, since ofstream creates none. The stream is a temporary, so the
// text is flushed and closed before the function returns. Binary mode keeps line ends as given. A
// failed write is not reported here and shows only in a later check.
void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

// A file that is missing yields an empty string, because the iterator over a stream that failed to
// open is at its end at once. Comparing with non-empty text therefore also proves that the file
// exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Runs in `folder` as the working directory, so that a path joined to an unset (empty) folder lands there.
class WorkingDirectory
{
public:
    // The initialiser saves the current path before the body changes it. The working directory
    // belongs to the whole process, so the destructor has to put it back for the tests that
    // follow.
    explicit WorkingDirectory(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~WorkingDirectory() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

class ProjectMetaTest : public ::testing::Test
{
protected:
    // Creates a project and returns only its file path. The local handle goes out of scope on
    // return, so callers start from a closed project and open it themselves. The status is checked
    // with EXPECT because ASSERT macros need a function that returns void.
    fs::path NewProject(const std::string& name)
    {
        Project project = CreateProject(m_folder.Path(), name, false);
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        return project.GetPathToTsjFile();
    }

    // googletest builds a new fixture object for each test, so every test gets its own
    // ScratchFolder object.
    ScratchFolder m_folder;
};
} // namespace

// [SECTION] The store opens and closes with the project

TEST_F(ProjectMetaTest, RecordsAndTheCurrentExperimentSurviveReopening)
{
    const fs::path path = NewProject("Kept");
    const fs::path storeFolder = path.parent_path() / ".Kept_meta";
    {
        // The inner scope ends the life of both the project and the accessor copy, which is what
        // closes the store before the checks on the snapshot and the live folder.
        Project project = OpenProject(path);
        DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.GetPath(), storeFolder);
        EXPECT_TRUE(db.HasDirectory("default"));
        EXPECT_EQ(project.GetPathToMeshes(), path.parent_path() / "Kept_meshes");

        std::shared_ptr<ProjectImplInterface> impl = project.GetImpl();
        impl->AddExperiment("second");
        // Adding does not switch, so without this call the "note" below would be written into
        // "default".
        impl->SetExperiment("second");
        // The two writes take different routes: SetStringInExperiment places the key under the
        // current experiment, while SetString uses the key as it stands. After reopening, "note"
        // can be found only if "second" is current again.
        EXPECT_TRUE(db.SetStringInExperiment("note", "in second"));
        EXPECT_TRUE(db.SetString("globalNote", "global"));
        // All three numbers are exact in binary floating point, so the comparison with == after
        // reopening needs no tolerance.
        project.SetVoxelSize(glm::vec3(0.5f, 0.25f, 2.0f));
    }
    // Closing packed the store into the snapshot and removed the live folder.
    EXPECT_TRUE(fs::is_regular_file(path.parent_path() / "Kept.tsm"));
    EXPECT_FALSE(fs::exists(storeFolder));

    Project reopened = OpenProject(path);
    DBAccessor db = reopened.GetDBAccessor();
    ASSERT_TRUE(db.IsOpen());
    // Asked of the project and of the accessor separately, because both must report the restored
    // experiment.
    EXPECT_EQ(reopened.GetCurrentExperiment(), "second");
    EXPECT_EQ(db.GetCurrentExperiment(), "second");
    EXPECT_EQ(db.GetStringInExperiment("note", ""), "in second");
    EXPECT_EQ(db.GetString("globalNote", ""), "global");
    EXPECT_EQ(reopened.GetVoxelSize(), glm::vec3(0.5f, 0.25f, 2.0f));
    // The mask file follows the restored experiment.
    EXPECT_EQ(reopened.GetPathToTskFile(), path.parent_path() / "Kept_second.tsk");
}

TEST_F(ProjectMetaTest, BackEndsOfOneFileShareOneStoreThatClosesWithTheLast)
{
    const fs::path path = NewProject("Shared");
    // Declared outside the scope so that it outlives both projects and can show what became of the
    // store.
    DBAccessor kept;
    {
        Project first = OpenProject(path);
        Project second = OpenProject(path);
        // Opening one path twice gives two separate back-ends. Whatever the second sees of the
        // first one's writes must therefore come through the shared store.
        ASSERT_NE(first.GetImpl(), second.GetImpl());
        ASSERT_TRUE(first.GetDBAccessor().IsOpen());
        ASSERT_TRUE(second.GetDBAccessor().IsOpen());

        first.GetImpl()->SetCitation("written through the first");
        EXPECT_EQ(second.GetCitation(), "written through the first");
        first.GetImpl()->AddExperiment("other");
        first.GetImpl()->SetExperiment("other");
        EXPECT_EQ(second.GetDBAccessor().GetCurrentExperiment(), "other");

        kept = second.GetDBAccessor();
        // Assigning an empty Project drops the first handle, leaving `second` as the remaining
        // back-end on the store.
        first = Project();
        EXPECT_TRUE(kept.IsOpen()) << "the store closed while a back-end still used it";
    }
    // An accessor copy does not hold the store open by itself; it follows the back-ends and
    // reports closed once the last is gone.
    EXPECT_FALSE(kept.IsOpen());
    // A read on a closed store returns the caller's fallback, even though a citation was written
    // earlier.
    EXPECT_EQ(kept.GetString("citation", "closed"), "closed");
}

TEST_F(ProjectMetaTest, ProjectsThatDoNotOpenKeepNoStoreAndNoMeshesFolder)
{
    const fs::path path = m_folder.Path() / "Broken" / "Broken.tsj";
    // The file exists and can be read, but its content is no project, so the failure comes from
    // its content and not from a missing path.
    WriteFile(path, "not a volume file at all");
    TestSupport::LogLines log;
    Project project = OpenProject(path);
    EXPECT_EQ(project.GetStatus(), PS_INVALID);
    EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    EXPECT_TRUE(project.GetPathToMeshes().empty());
    EXPECT_FALSE(fs::exists(path.parent_path() / ".Broken_meta"));
    // Metadata getters still answer on an invalid project, with neutral values: an empty citation,
    // a voxel size of 1 on each axis, and not signed.
    EXPECT_EQ(project.GetCitation(), "");
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f));
    EXPECT_FALSE(project.IsSigned());
}

TEST_F(ProjectMetaTest, AStoreThatCannotBeOpenedIsSetAsideNotDeleted)
{
    const fs::path path = NewProject("Damaged");
    const fs::path storeFolder = path.parent_path() / ".Damaged_meta";
    // A regular file is put where the store folder belongs, so the store cannot be opened there.
    // remove_all accepts a missing path, so it does not matter whether closing has already removed
    // the folder.
    fs::remove_all(storeFolder);
    WriteFile(storeFolder, "the user's damaged metadata");

    TestSupport::LogLines log;
    Project project = OpenProject(path);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_TRUE(project.GetDBAccessor().IsOpen()) << log.Text();
    EXPECT_TRUE(fs::is_directory(storeFolder));

    // Kept under a name without the leading dot, where the user finds it.
    int setAside = 0;
    // The folder is searched because the test fixes only the start of the new name, not what
    // follows "broken-".
    for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path()))
    {
        // With a start position of 0, rfind can match only at the beginning of the name, so this
        // is a prefix test. The live ".Damaged_meta" begins with a dot and is not counted.
        if (entry.path().filename().string().rfind("Damaged_meta.broken-", 0) == 0)
        {
            ++setAside;
            EXPECT_EQ(ReadFile(entry.path()), "the user's damaged metadata");
        }
    }
    EXPECT_EQ(setAside, 1);
}

// [SECTION] Experiments and the switch

TEST_F(ProjectMetaTest, AnUnregisteredExperimentFailsEveryOperationAndChangesNothing)
{
    Project project = OpenProject(NewProject("Unknown"));
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    // Taken before the failing calls, so the later comparisons show that none of them moved the
    // current experiment.
    const std::string before = db.GetCurrentExperiment();

    TestSupport::LogLines log;
    EXPECT_TRUE(meta->GetCutplanes("never added").empty());
    EXPECT_TRUE(log.Contains(k_switchFailure)) << log.Text();
    // Each kind of operation has its own neutral answer when the switch fails: false for a write,
    // then an empty string, 0 or a zero vector for the reads.
    EXPECT_FALSE(meta->SetDVIDFields("never added", "server", "uuid", "type"));
    EXPECT_EQ(meta->GetDVIDServer("never added"), "");
    EXPECT_EQ(meta->GetNumberOfMVDPoints("never added"), 0);
    EXPECT_EQ(meta->GetMinROIPoint("never added"), glm::vec3(0.0f));
    EXPECT_EQ(db.GetCurrentExperiment(), before);
    EXPECT_FALSE(db.HasDirectory("never added"));
    // Guards against a write that goes on after its switch failed: "server" would then land in the
    // experiment that is still current.
    EXPECT_EQ(db.GetStringInExperiment("dvid_server", "absent"), "absent");

    // SetExperiment ignores such a name silently.
    log.Clear();
    meta->SetExperiment("never added");
    EXPECT_FALSE(log.Contains(k_switchFailure));
    EXPECT_EQ(db.GetCurrentExperiment(), before);
}

TEST_F(ProjectMetaTest, AnOperationThatNamesAnExperimentLeavesItCurrent)
{
    Project project = OpenProject(NewProject("Switch"));
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    meta->AddExperiment("a");
    meta->AddExperiment("b");
    EXPECT_EQ(meta->GetCurrentExperiment(), "default") << "AddExperiment must not switch";
    meta->SetExperiment("a");
    ASSERT_EQ(meta->GetCurrentExperiment(), "a");

    // The result is ignored on purpose, since the side effect is under test. Even a getter
    // switches to the experiment it names and does not switch back, so a caller that needs "a"
    // again must set it again.
    meta->GetDVIDServer("b");
    EXPECT_EQ(meta->GetCurrentExperiment(), "b");
    EXPECT_EQ(project.GetDBAccessor().GetCurrentExperiment(), "b");
}

TEST_F(ProjectMetaTest, CurrentExperimentIsDefaultOnAStoreWithoutOne)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    EXPECT_EQ(meta.GetCurrentExperiment(), "default");
    EXPECT_FALSE(meta.IsSigned());
}

TEST_F(ProjectMetaTest, NewExperimentNamesBecomeOneSafeFolderName)
{
    Project project = OpenProject(NewProject("Names"));
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    TestSupport::LogLines log;
    meta->AddExperiment("left/right");
    EXPECT_TRUE(db.HasDirectory("left_right"));
    EXPECT_FALSE(db.HasDirectory("left/right"));
    // The third name contains "::", which separates an experiment from its keys, as in
    // "exp::record". Unlike the slash above, these names are refused and not rewritten.
    for (const char* refused : {"", "..", "a::b"})
        meta->AddExperiment(refused);
    // The full list is compared, so a refused name that was registered in some altered form would
    // show up too.
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default", "left_right"}));
}

TEST_F(ProjectMetaTest, DeletingAnExperimentLeavesItsNeighboursAndTheGlobalKeys)
{
    Project project = OpenProject(NewProject("Delete"));
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    // "exp2" starts with "exp", and "ex" is the start of "exp". Matching keys or folders by a bare
    // prefix would hit a neighbour.
    for (const char* name : {"exp", "exp2", "ex"})
    {
        meta->AddExperiment(name);
        db.SetString(std::string(name) + "::record", name);
        WriteFile(project.GetPathToMeshes() / name / "mesh.obj", name);
    }
    // One colon where an experiment key has two. It shares the text "exp:" with the deleted keys,
    // so only a match on the whole "exp::" spares it.
    db.SetString("exp:loose", "not an experiment key");
    project.GetImpl()->SetCitation("global");

    meta->DeleteExperiment("exp");

    EXPECT_FALSE(db.HasDirectory("exp"));
    EXPECT_EQ(db.GetString("exp::record", "gone"), "gone");
    EXPECT_FALSE(fs::exists(project.GetPathToMeshes() / "exp"));
    for (const char* name : {"exp2", "ex"})
    {
        EXPECT_TRUE(db.HasDirectory(name));
        EXPECT_EQ(db.GetString(std::string(name) + "::record", ""), name);
        EXPECT_TRUE(fs::exists(project.GetPathToMeshes() / name / "mesh.obj"));
    }
    EXPECT_EQ(db.GetString("exp:loose", ""), "not an experiment key");
    EXPECT_EQ(project.GetCitation(), "global");
}

TEST_F(ProjectMetaTest, StoredNamesThatAreNotOneFolderNameTouchNoFolder)
{
    Project project = OpenProject(NewProject("Escape"));
    std::shared_ptr<ProjectImplInterface> meta = project.GetImpl();
    DBAccessor db = project.GetDBAccessor();
    // As a store made elsewhere could hold it.
    ASSERT_TRUE(db.AddDirectory("../victim"));
    db.SetString("../victim::record", "x");
    // The folder that meshes / "../victim" resolves to: one step up from the meshes folder, beside
    // the project file.
    const fs::path victim = project.GetPathToMeshes().parent_path() / "victim";
    WriteFile(victim / "keep.txt", "keep");

    EXPECT_TRUE(meta->CopyExperiment("default", "../victim"));
    EXPECT_FALSE(fs::exists(victim / "default"));
    meta->DeleteExperiment("../victim");
    EXPECT_EQ(ReadFile(victim / "keep.txt"), "keep");
    // Only the folder work is skipped. The registration and the keys of such a name are still
    // removed.
    EXPECT_FALSE(db.HasDirectory("../victim"));
    EXPECT_EQ(db.GetString("../victim::record", "gone"), "gone");
}

TEST_F(ProjectMetaTest, WithoutAMeshesFolderDeleteAndCopyTouchNoFolder)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    DBAccessor db = meta.GetDBAccessor();
    meta.AddExperiment("exp");
    db.SetString("exp::record", "value");
    // Joining an unset folder with "exp" gives the relative path "exp", which resolves against the
    // working directory. This is the folder a missing check would delete.
    const fs::path work = m_folder.Path() / "work";
    WriteFile(work / "exp" / "mesh.obj", "mesh");

    // The object needs a name: an unnamed temporary would restore the old directory at the end of
    // this statement, before the copy and the delete run.
    WorkingDirectory inWork(work);
    EXPECT_TRUE(meta.CopyExperiment("exp", "copy"));
    EXPECT_FALSE(fs::exists(work / "copy"));
    EXPECT_EQ(db.GetString("copy::record", ""), "value");
    meta.DeleteExperiment("exp");
    EXPECT_TRUE(fs::exists(work / "exp" / "mesh.obj"));
    EXPECT_FALSE(db.HasDirectory("exp"));
    EXPECT_EQ(db.GetString("exp::record", "gone"), "gone");
}

TEST_F(ProjectMetaTest, CopyingAnExperimentReplacesTheTargetsKeysAndCopiesItsMeshes)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    const fs::path meshes = m_folder.Path() / "Copy_meshes";
    meta.SetMeshes(meshes);
    DBAccessor db = meta.GetDBAccessor();
    meta.AddExperiment("a");
    db.SetString("a::one", "a1");
    db.SetString("a::labels::red", "a-red");
    // The target starts with a direct key and a nested one that the source lacks. If copying
    // merely overwrote, both would survive beside the new keys.
    db.SetString("b::stale", "old");
    db.SetString("b::labels::blue", "b-blue");
    WriteFile(meshes / "a" / "sub" / "mesh.obj", "mesh of a");

    EXPECT_TRUE(meta.CopyExperiment("a", "b"));
    EXPECT_EQ(db.GetString("b::one", ""), "a1");
    EXPECT_EQ(db.GetString("b::labels::red", ""), "a-red");
    EXPECT_EQ(db.GetString("b::stale", "gone"), "gone");
    EXPECT_EQ(db.GetString("b::labels::blue", "gone"), "gone");
    EXPECT_FALSE(db.HasDirectory("b")) << "copying must not register the target";
    EXPECT_EQ(ReadFile(meshes / "b" / "sub" / "mesh.obj"), "mesh of a");
    EXPECT_EQ(ReadFile(meshes / "a" / "sub" / "mesh.obj"), "mesh of a");
}

TEST_F(ProjectMetaTest, CopyingAFamilyTouchesOnlyThatFamilyOfTheTarget)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    DBAccessor db = meta.GetDBAccessor();
    db.SetString("a::labels::red", "a-red");
    db.SetString("a::landmarks::x", "a-x");
    db.SetString("b::labels::old", "b-old");
    db.SetString("b::landmarks::y", "b-y");

    // The family is given with its trailing separator. "a::labels::red" becomes "b::labels::red"
    // and "b::labels::old" is dropped, while keys under "landmarks::" are neither copied nor
    // cleared.
    EXPECT_TRUE(meta.CopyAnnotations("labels::", "a", "b"));
    EXPECT_EQ(db.GetString("b::labels::red", ""), "a-red");
    EXPECT_EQ(db.GetString("b::labels::old", "gone"), "gone");
    EXPECT_EQ(db.GetString("b::landmarks::y", ""), "b-y");
    EXPECT_EQ(db.GetString("b::landmarks::x", "absent"), "absent");
    // "a" was never registered, yet the copy succeeded: it works on keys alone and registers
    // nothing.
    EXPECT_FALSE(db.HasDirectory("a"));
}

TEST_F(ProjectMetaTest, CutPlanesAreReadFromTheNamedExperiment)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    DBAccessor db = meta.GetDBAccessor();
    meta.AddExperiment("planes");
    const std::vector<glm::vec4> planes = {glm::vec4(1, 0, 0, 5), glm::vec4(0, 1, 0, -2)};
    db.SetValue("planes::cutPlaneList", planes);

    // Asking for "default" first leaves it current, so the next call finds the planes only if it
    // switches by itself.
    EXPECT_TRUE(meta.GetCutplanes("default").empty());
    EXPECT_EQ(meta.GetCutplanes("planes"), planes);
}

TEST_F(ProjectMetaTest, TheCoordinateFrameIsKeptByTheObjectOnly)
{
    StoreOnlyMeta meta(m_folder.Path() / "store");
    EXPECT_EQ(meta.GetCoordinateFrame().GetOrigin(), CoordinateFrame::Center);
    EXPECT_EQ(meta.GetCoordinateFrame().GetUnits(), CoordinateFrame::PhysicalUnits);
    CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(100.0f, 50.0f, 25.0f));
    // Origin and units are both moved away from the defaults checked above, so a setting that was
    // lost would be noticed.
    frame.SetOrigin(CoordinateFrame::BottomLeft);
    frame.SetUnits(CoordinateFrame::Voxels);
    meta.SetCoordinateFrame(frame);
    EXPECT_EQ(meta.GetCoordinateFrame().GetOrigin(), CoordinateFrame::BottomLeft);
    EXPECT_EQ(meta.GetCoordinateFrame().GetUnits(), CoordinateFrame::Voxels);
    EXPECT_EQ(meta.GetCoordinateFrame().GetExtent(), glm::vec3(100.0f, 50.0f, 25.0f));
}

} // namespace ProjectMetaTestLocal
