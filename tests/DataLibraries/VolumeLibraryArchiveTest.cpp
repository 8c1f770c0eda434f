// Project archives: what an export writes (checked with Python's zipfile), progress, refusals, cancelling,
// and extraction.

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/VolumeLibrary.h"
#include "LibraryTestSupport.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/Records/PendingMeshFiles.h"
#include "Framework/QVZipWriter.h"
#include "Support/ChildProcess.h"
#include "Support/PoolBlocker.h"
#include "Framework/TaskManager/TaskManager.h"

using namespace LibraryTest;
using Entry = VolumeLibrary::LibraryEntry;

namespace
{
// No object stands behind this address. It may be passed on and compared, as the open hook does,
// but never dereferenced.
RoomManager* const k_room = reinterpret_cast<RoomManager*>(0x10);

// Each test starts with a closed project P on disk that has both a mesh folder and a mesh archive,
// and with an unsigned library entry for it. The message boxes, progress hooks and events are
// recorded in members, so tests check them after Drain.
class VolumeLibraryArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::SetMessageBoxPresenter(m_presenter);
        VolumeLibrary::ProgressBarHooks hooks;
        // The title gets " ?" appended when the room is not k_room, so a comparison of the event
        // text also checks which room was passed.
        hooks.open = [this](RoomManager* room, const std::string& title)
        { m_events.push_back("open " + title + (room == k_room ? "" : " ?")); };
        hooks.update = [this](RoomManager*, float value) { m_progress.push_back(value); };
        hooks.close = [this](RoomManager*) { m_events.push_back("close"); };
        VolumeLibrary::SetProgressBarHooks(hooks);

        m_project = MakeProject(m_home.Root() / "D", "P");
        {
            // A change to the store makes closing write the snapshot P.tsm.
            ProjectIO::Project project = ProjectIO::OpenProject(m_project);
            project.GetDBAccessor().SetString("note", "x");
            project.Close();
        }
        ASSERT_TRUE(fs::exists(m_home.Root() / "D" / "P.tsm"));
        // Of the project's files this is the one the listings show as compressed, with method 8;
        // the others are stored with method 0.
        WriteFile(m_home.Root() / "D" / "P.tsk", std::string(5000, 'k'));
        // Each file holds its own relative name as content. Four files make the mesh progress move
        // in quarters.
        for (const char* file : {"e1/a.obj", "e1/b.obj", "e2/c.obj", "e2/d.obj"})
            WriteFile(m_home.Root() / "D" / "P_meshes" / file, file);
        WriteFile(m_home.Root() / "D" / "P.meshz", "meshz");
        m_library.ReloadLibrary();
        Entry e;
        e.name = "P";
        e.path = m_project.string();
        // This field decides which form of the meshes an export packs: the folder for an unsigned
        // entry, P.meshz for a signed one.
        e.isSigned = Entry::NOT_SIGNED;
        m_library.PutEntry(e);
    }
    void TearDown() override
    {
        // The hooks hold a pointer to this fixture, so they must be gone before it is destroyed.
        VolumeLibrary::SetProgressBarHooks({});
        Platform::SetMessageBoxPresenter(nullptr);
    }

    // Runs the queued work and its completions, as the frame loop would.
    static void Drain()
    {
        // WaitAll lets the workers finish, then Update runs the completions on the calling thread.
        // Callbacks in these tests capture local vectors by reference, so a test has to drain
        // before those vectors go out of scope.
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
    }

    // Each entry of the archive as "name method".
    std::string ZipListing(const fs::path& archive)
    {
        // testzip reads each entry and checks its CRC, and a bad one adds a "damaged" line that
        // breaks the comparison. In the type column 0 means stored and 8 means deflated.
        return RunPython("import zipfile\n"
                         "with zipfile.ZipFile('" + archive.string() + "') as z:\n"
                         "    bad = z.testzip()\n"
                         "    if bad is not None: print('damaged', bad)\n"
                         "    for i in z.infolist(): print(i.filename, i.compress_type)\n",
                         m_home.Root());
    }

    // Declared first, so it is built before the other members and destroyed after them, m_library
    // included.
    PrivateHome m_home;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter =
        std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    TestSupport::LogLines m_log;
    VolumeLibrary m_library;
    fs::path m_project;
    std::vector<std::string> m_events;
    std::vector<float> m_progress;
};

TEST_F(VolumeLibraryArchiveTest, UnsignedProjectIsPackedWithItsMeshFolder)
{
    const fs::path archive = m_home.Root() / "P.tsjz";
    std::vector<VolumeLibrary::TaskResult> results;
    ASSERT_TRUE(m_library.ExportProject("P", archive.string(), k_room,
                                        [&](VolumeLibrary::TaskResult r) { results.push_back(r); }));
    Drain();
    EXPECT_EQ(results, std::vector<VolumeLibrary::TaskResult>{VolumeLibrary::TaskResult::Done});
    // The archive is written under this name first; a finished export leaves none behind.
    EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
    // Folder entries end with "/", while the parts inside a name are joined with backslashes.
    // P.meshz exists on disk too, but is left out for an unsigned project.
    EXPECT_EQ(ZipListing(archive), "P.tsj 0\n"
                                   "P.tsm 0\n"
                                   "P.tsk 8\n"
                                   "P_meshes/ 0\n"
                                   "P_meshes\\e1/ 0\n"
                                   "P_meshes\\e1\\a.obj 0\n"
                                   "P_meshes\\e1\\b.obj 0\n"
                                   "P_meshes\\e2/ 0\n"
                                   "P_meshes\\e2\\c.obj 0\n"
                                   "P_meshes\\e2\\d.obj 0\n");
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_events.front(), "open Exporting Project: P");
    EXPECT_EQ(m_events.back(), "close");
    // The mesh stage maps 0, 0.25, 0.5, 0.75 from 0.66 on.
    ASSERT_GE(m_progress.size(), 4u);
    // Earlier stages report values as well, so the last four are taken. They are about 0.66,
    // 0.743, 0.827 and 0.91; the quarters are counted before each file, so the stage does not
    // report its own end.
    const std::vector<float> meshStage(m_progress.end() - 4, m_progress.end());
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(meshStage[size_t(i)], 0.66f + 0.25f * float(i) * 0.33333334f);
}

TEST_F(VolumeLibraryArchiveTest, SignedProjectIsPackedWithItsMeshArchive)
{
    // The entry is changed in a copy, and putting it back under the same name replaces the old
    // one.
    Entry e = m_library.GetEntry("P");
    e.isSigned = Entry::SIGNED;
    m_library.PutEntry(e);
    const fs::path archive = m_home.Root() / "S.zip";
    ASSERT_TRUE(m_library.ExportProject("P", archive.string()));
    Drain();
    // The same project as before now lists P.meshz in place of the P_meshes entries.
    EXPECT_EQ(ZipListing(archive), "P.tsj 0\nP.tsm 0\nP.tsk 8\nP.meshz 0\n");
    EXPECT_TRUE(m_events.empty()) << "no progress bar was given";
}

TEST_F(VolumeLibraryArchiveTest, MeshProgressAndEntryNamesWithoutFolderEntries)
{
    const fs::path archive = m_home.Root() / "meshes.zip";
    std::vector<float> values;
    {
        QV::FileHandle file = QV::FileSystem::OpenFile(archive, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        QV::ZipWriter writer(file);
        // Called directly with false, the names start below the mesh folder: "e1/" and not
        // "P_meshes\e1/". The values are the bare fractions 0/4 to 3/4, before an export scales
        // them into its last third.
        VolumeLibrary::AddMeshesToZipFile(writer, m_project, false, [&](float v) { values.push_back(v); });
        // This project has no mesh folder; the call must add no entry and leave the writer usable.
        VolumeLibrary::AddMeshesToZipFile(writer, m_home.Root() / "none.tsj", false);
        // A ZIP file gets its central directory at the end, so the writer has to be closed before
        // Python can list it.
        ASSERT_TRUE(writer.Close());
    }
    EXPECT_EQ(values, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(ZipListing(archive), "e1/ 0\ne1\\a.obj 0\ne1\\b.obj 0\ne2/ 0\ne2\\c.obj 0\ne2\\d.obj 0\n");
}

TEST_F(VolumeLibraryArchiveTest, RefusalsShowTheirTextAndLeaveTheDestination)
{
    const fs::path zarr = m_home.Root() / "Z.zarr";
    WriteFile(zarr / ".zattrs", "{}");
    const fs::path tiles = m_home.Root() / "tiles" / "brain.json";
    // The content, not the .json extension alone, describes a tiled volume, so the entry passes as
    // an existing source and is refused for its kind.
    WriteFile(tiles, R"({"voxelsize_used_um": [0.5, 0.5, 2.0], "origin_um": [1, 2, 3],
        "swc_offset_um": [0, 0, 0], "levels": 1, "block_filename": "default.0.tif"})");
    const fs::path open = MakeProject(m_home.Root() / "O", "Open");
    for (auto [name, path] : {std::pair<const char*, fs::path>{"Z", zarr}, {"T", tiles}, {"N", "/no/file.tsj"},
                              {"Open", open}})
    {
        Entry e;
        e.name = name;
        e.path = path.string();
        m_library.PutEntry(e);
    }
    // Must stay open until the loop is over, because the "Open" case is refused for just this
    // reason.
    ProjectIO::Project held = ProjectIO::OpenProject(open);
    const fs::path destination = m_home.Root() / "old.zip";
    WriteFile(destination, "older archive");

    struct Case
    {
        const char* name;
        std::string destination;
        const char* text;
    };
    // "Missing" was never put into the library, and "N" has an entry whose file does not exist.
    // "P" can be exported, so its refusal comes from the destination, whose folder is not there.
    const Case cases[] = {
        {"Missing", destination.string(), "Cannot export because file entry does not exist"},
        {"N", destination.string(), "Cannot export because entry does not contain a project file"},
        {"Z", destination.string(), "Cannot export OME-Zarr projects"},
        {"T", destination.string(), "Cannot export MouseLight projects"},
        {"Open", destination.string(), "Cannot export an open project"},
        {"P", (m_home.Root() / "no" / "folder" / "x.zip").string(), "Cannot export because destination file is invalid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = m_presenter->GetShown().size();
        EXPECT_FALSE(m_library.ExportProject(c.name, c.destination));
        const auto shown = m_presenter->GetShown();
        // Exactly one box per refusal. The presenter keeps the boxes of earlier cases, hence the
        // count taken before the call.
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().caption, "Notification");
        EXPECT_EQ(shown.back().text, std::string(c.text) + "\n");
        EXPECT_EQ(ReadFile(destination), "older archive");
    }
    held.Close();
    // An invalid destination is refused without creating the missing folders on the way.
    EXPECT_FALSE(fs::exists(m_home.Root() / "no"));
}

TEST_F(VolumeLibraryArchiveTest, CancelledExportLeavesNoPartialArchive)
{
    TaskManager* pool = TaskManager::GetInstance();
    // With a single worker, the waiting task below keeps the export in the queue. With more
    // workers the export could run to its end before the cancel arrives.
    pool->Start(1);
    const fs::path destination = m_home.Root() / "old.zip";
    WriteFile(destination, "older archive");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The task holds its own copy of the shared future and blocks its worker until the promise is
    // set.
    pool->AddTask(new TaskManager::Task([gate](std::function<void()>&) { gate.wait(); }));

    std::vector<VolumeLibrary::TaskResult> results;
    ASSERT_TRUE(m_library.ExportProject("P", destination.string(), k_room,
                                        [&](VolumeLibrary::TaskResult r) { results.push_back(r); }));
    // Cancelled while still queued. Setting the promise first would open a race between the export
    // and this call.
    m_library.CancelProjectExport();
    release.set_value();
    Drain();
    // Gives later tests a pool of normal size: 7 workers on 8 hardware threads.
    // hardware_concurrency may return 0, and the maximum then keeps one worker.
    pool->Start(std::max(1, int(std::thread::hardware_concurrency()) - 1));

    EXPECT_EQ(results, std::vector<VolumeLibrary::TaskResult>{VolumeLibrary::TaskResult::Cancelled});
    EXPECT_EQ(ReadFile(destination), "older archive");
    EXPECT_FALSE(fs::exists(destination.string() + ".tmp"));
    ASSERT_FALSE(m_events.empty());
    // The progress bar is closed after a cancel too, not just after a finished export.
    EXPECT_EQ(m_events.back(), "close");
}

// The export runs on the process-wide pool, which outlives every library: a library that goes before its task
// ran leaves the task its own cancel flag, and nothing of the task reaches the room or the caller afterwards
// (they went with the library's owner).
TEST_F(VolumeLibraryArchiveTest, AnExportWhoseLibraryIsGoneReportsToNoOne)
{
    // The first round is the control: the same steps with the library alive must report Done and
    // close the bar, so the silence of the second round can be put down to the missing library.
    for (const bool libraryStays : {true, false})
    {
        SCOPED_TRACE(libraryStays ? "library stays" : "library gone");
        m_events.clear();
        const fs::path archive = m_home.Root() / (libraryStays ? "kept.tsjz" : "gone.tsjz");
        // Lives outside the inner block because the export's callback refers to it and may run as
        // late as the Update call.
        std::vector<VolumeLibrary::TaskResult> results;
        {
            // Holds the pool so that the export is still waiting when the library is destroyed.
            TestSupport::PoolBlocker held;
            auto library = std::make_unique<VolumeLibrary>();
            // This library is separate from m_library and gets its entry for P from the library
            // file saved in SetUp.
            library->ReloadLibrary();
            ASSERT_TRUE(library->ExportProject("P", archive.string(), k_room,
                                               [&](VolumeLibrary::TaskResult r) { results.push_back(r); }));
            if (!libraryStays)
                library.reset();
            held.Release();
            TaskManager::GetInstance()->Update();
        }
        EXPECT_TRUE(fs::exists(archive)) << "the task ran to its end";
        EXPECT_EQ(results, libraryStays ? std::vector<VolumeLibrary::TaskResult>{VolumeLibrary::TaskResult::Done}
                                        : std::vector<VolumeLibrary::TaskResult>{});
        EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "close"), libraryStays ? 1 : 0);
    }
}

TEST_F(VolumeLibraryArchiveTest, ExtractionAnswersFromTheArchiveEntries)
{
    struct Case
    {
        const char* name;
        const char* entries; // Python list of names
        const char* answer;  // relative to the destination, "" for none
    };
    // A single top-level .tsj is the answer, and sub/Q.tsj does not compete with it. Two of them
    // are ambiguous, so the single .ims wins; with no .ims either, the answer is empty.
    const Case cases[] = {
        {"one", "['P.tsj', 'P.tsm', 'sub/Q.tsj']", "P.tsj"},
        {"two", "['A.tsj', 'B.tsj', 'C.ims']", "C.ims"},
        {"none", "['A.tsj', 'B.tsj', 'readme.txt']", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path archive = m_home.Root() / (std::string(c.name) + ".tsjz");
        // Python writes each name as its own content and prints nothing, so any output, such as an
        // error text, fails the check.
        ASSERT_EQ(RunPython("import zipfile\n"
                            "with zipfile.ZipFile('" + archive.string() + "', 'w') as z:\n"
                            "    for n in " + c.entries + ": z.writestr(n, n)\n",
                            m_home.Root()),
                  "");
        std::vector<VolumeLibrary::TaskResult> results;
        // The path comes back at once, chosen from the archive's entries, while the files are
        // written by a task. They may be read only after Drain.
        const fs::path answer =
            m_library.UnzipTSJZ(archive, {}, nullptr, [&](VolumeLibrary::TaskResult r) { results.push_back(r); });
        // An empty destination means a folder beside the archive, named after it without the
        // extension: one.tsjz goes to "one".
        const fs::path folder = m_home.Root() / c.name;
        EXPECT_EQ(answer, std::string(c.answer).empty() ? fs::path() : folder / c.answer);
        Drain();
        // Done is reported for the "none" case as well: having no project to open is not a failed
        // extraction.
        EXPECT_EQ(results, std::vector<VolumeLibrary::TaskResult>{VolumeLibrary::TaskResult::Done});
        if (!answer.empty())
        {
            EXPECT_EQ(ReadFile(answer), c.answer);
        }
        // Checks the nested file for the "one" case; for the other cases the second half is true
        // and nothing is asked.
        EXPECT_TRUE(fs::exists(folder / "sub" / "Q.tsj") || std::string(c.name) != "one");
    }
    // A folder where a file of the archive belongs: the extraction reports that it failed.
    const fs::path blocked = m_home.Root() / "blocked.tsjz";
    ASSERT_EQ(RunPython("import zipfile\n"
                        "with zipfile.ZipFile('" + blocked.string() + "', 'w') as z: z.writestr('P.tsj', 'P')\n",
                        m_home.Root()),
              "");
    // A folder with the name of the entry makes writing that file impossible, while the archive
    // itself is sound.
    fs::create_directories(m_home.Root() / "blocked" / "P.tsj");
    std::vector<VolumeLibrary::TaskResult> results;
    m_library.UnzipTSJZ(blocked, {}, nullptr, [&](VolumeLibrary::TaskResult r) { results.push_back(r); });
    Drain();
    EXPECT_EQ(results, std::vector<VolumeLibrary::TaskResult>{VolumeLibrary::TaskResult::Failed});

    const fs::path junk = m_home.Root() / "junk.zip";
    WriteFile(junk, "not an archive");
    // An unreadable or absent archive gives an empty path and throws nothing.
    EXPECT_EQ(m_library.UnzipTSJZ(junk), fs::path());
    EXPECT_EQ(m_library.UnzipTSJZ(m_home.Root() / "missing.zip"), fs::path());
}

// An import joins the library only whole: a name the library has is refused before anything is written, and a
// library file that cannot be saved takes the placed files away again.
TEST_F(VolumeLibraryArchiveTest, ImportArchiveJoinsTheLibraryWholeOrNotAtAll)
{
    const fs::path archive = m_home.Root() / "P.tsjz";
    ASSERT_TRUE(m_library.ExportProject("P", archive.string()));
    Drain();
    const fs::path target = m_home.Root() / "in";
    std::vector<std::pair<VolumeLibrary::TaskResult, std::string>> results;
    // Shared by the three imports below, so results grows by one each time and the index tells
    // which import reported.
    const auto record = [&](VolumeLibrary::TaskResult r, const std::string& why) { results.emplace_back(r, why); };

    // The library already has "P".
    EXPECT_EQ(m_library.ImportArchive(archive, target, k_room, record), fs::path());
    Drain();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, VolumeLibrary::TaskResult::Failed);
    EXPECT_NE(results[0].second.find("the library already has a project named \"P\""), std::string::npos)
        << results[0].second;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(m_events.empty()) << "a refusal opens no progress bar";

    // Placed, but the library file cannot be replaced: the files go again, the library stays without "P".
    m_library.DeleteEntry("P");
    SetAtomicWriteFaultHook([](AtomicWriteStep step) { return step == AtomicWriteStep::Rename; });
    // The returned path says where the project is going to be, not that it arrived: this import
    // fails later, and that shows in the callback alone.
    EXPECT_EQ(m_library.ImportArchive(archive, target, k_room, record), target / "P.tsj");
    Drain();
    // Cleared only after Drain, because the saving happens during it and has to meet the fault.
    SetAtomicWriteFaultHook(nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].first, VolumeLibrary::TaskResult::Failed);
    EXPECT_NE(results[1].second.find("could not be saved"), std::string::npos) << results[1].second;
    // The target folder did not exist before, so undoing the import removes the folder as well as
    // the files in it.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(m_library.HasEntry("P"));

    // Gives the last import an empty place even if the check above failed, since an EXPECT does
    // not stop the test.
    fs::remove_all(target);
    EXPECT_EQ(m_library.ImportArchive(archive, target, k_room, record), target / "P.tsj");
    Drain();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2], std::make_pair(VolumeLibrary::TaskResult::Done, std::string()));
    EXPECT_EQ(m_library.GetEntry("P").path, (target / "P.tsj").string());
    EXPECT_TRUE(fs::is_regular_file(target / "P.tsm"));
    EXPECT_TRUE(fs::is_regular_file(target / "P_meshes" / "e1" / "a.obj"));
    ASSERT_FALSE(m_events.empty());
    // The refused import recorded nothing, so the first event belongs to the second import and the
    // last one to the third.
    EXPECT_EQ(m_events.front(), "open Importing P.tsjz");
    EXPECT_EQ(m_events.back(), "close");
}

} // namespace

// Run by AnArchiveOfAProjectAKilledMeshSaveLeftHoldsOneSaveWhole in a process of its own (that one already ran
// the store's compaction thread and the pool's workers, which a forked copy would lack), with its home folders:
// saves a mesh of the project over and over until killed, and says it has begun after the first save.
TEST(VolumeLibraryArchiveChild, SavesAMeshUntilKilled)
{
    // Both variables are set by the parent test. In an ordinary run they are absent and the test
    // skips itself, which matters because the loop below has no end.
    const char* projectPath = std::getenv("TS_ARCHIVE_PROJECT");
    const char* trial = std::getenv("TS_ARCHIVE_TRIAL");
    if (!projectPath || !trial)
        GTEST_SKIP() << "runs only as the child of AnArchiveOfAProjectAKilledMeshSaveLeftHoldsOneSaveWhole";
    ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const fs::path folder = project.GetPathToMeshes() / "default";
    fs::create_directories(folder);
    for (int save = 0;; ++save)
    {
        // The same bytes go into the mesh file and its record, for example "geometry 3/17" for
        // save 17 of trial 3. This lets the parent tell whether the two belong to one save.
        const std::string bytes = "geometry " + std::string(trial) + "/" + std::to_string(save);
        // The order matters. A kill after this line leaves the old file and old records, with the
        // new file waiting beside them. A kill after the batch leaves new records and a mark for
        // the waiting file. With the records written first, they could describe bytes that are
        // nowhere on disk.
        ASSERT_TRUE(WriteFileAtomically(ProjectIO::PendingMeshFilePath(folder / "m"), bytes));
        ASSERT_TRUE(db.ApplyBatch({}, {}, {{"default::meshMeta::m", bytes}, {"default::meshBakedFile::m", "1"}}));
        ProjectIO::FinishPendingMeshFile(db, folder / "m", "m");
        TestSupport::ChildWorkBegun();
    }
}

// A process killed while it saved a mesh over and over (each save: the new file beside the old one, its records
// with the mark in one batch, the rename) leaves the project unclosed. Its export holds the project as it stands:
// the mesh file of the save whose records the packed metadata hold, and nothing that waited beside it.
TEST_F(VolumeLibraryArchiveTest, AnArchiveOfAProjectAKilledMeshSaveLeftHoldsOneSaveWhole)
{
    std::mt19937 random(104);
    for (int trial = 0; trial < 8; ++trial)
    {
        SCOPED_TRACE(trial);
        // Up to 5 ms, from a fixed seed. The trials use one project in turn, so each child starts
        // from what the previous trial left.
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 5000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "VolumeLibraryArchiveChild.SavesAMeshUntilKilled",
            {"TS_ARCHIVE_PROJECT=" + m_project.string(), "TS_ARCHIVE_TRIAL=" + std::to_string(trial)});
        ASSERT_TRUE(WIFSIGNALED(status));

        const fs::path archive = m_home.Root() / ("killed" + std::to_string(trial) + ".tsjz");
        ASSERT_TRUE(m_library.ExportProject("P", archive.string()));
        Drain();
        const std::string listing = ZipListing(archive);
        // Neither the waiting mesh file nor a temporary file may be packed under its own name.
        EXPECT_EQ(listing.find(".baked"), std::string::npos) << listing;
        EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
        // The four backslashes are halved by C++ and again by Python, so the entry read is
        // P_meshes\default\m.
        const std::string packed = RunPython("import zipfile, sys\n"
                                             "with zipfile.ZipFile('" + archive.string() + "') as z:\n"
                                             "    sys.stdout.write(z.read('P_meshes\\\\default\\\\m').decode())\n",
                                             m_home.Root());
        // The archive's metadata are the snapshot beside the project now: what it says is what was packed.
        EXPECT_EQ(RunPython("import zipfile, sys\n"
                            "with zipfile.ZipFile('" + archive.string() + "') as z:\n"
                            "    sys.stdout.write(str(z.read('P.tsm') == open('" +
                                (m_home.Root() / "D" / "P.tsm").string() + "', 'rb').read()))\n",
                            m_home.Root()),
                  "True");
        // Opened only after the archive was read, so nothing that opening does to the project can
        // have influenced what was packed.
        ProjectIO::Project project = ProjectIO::OpenProject(m_project);
        std::string stored;
        EXPECT_TRUE(project.GetDBAccessor().Get("default::meshMeta::m", stored));
        EXPECT_EQ(packed, stored) << "the archive's mesh file is of another save than its records";
        // rfind with position 0 tests for a prefix. The trial number in it shows that the mesh
        // comes from this trial's child and not from an earlier one.
        EXPECT_EQ(packed.rfind("geometry " + std::to_string(trial) + "/", 0), 0u) << packed;
        // Closed before the next trial, whose child opens the same project.
        project.Close();
    }
}
