// The project library file: creation, upgrades, reading rules, damage, atomic saves, sharing between library
// objects, mandatory projects, the catalogue operations and the citation move.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/DeepJson.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Framework/CSharpCallback.h"
#include "LibraryTestSupport.h"
#include "Platform/MessageBox.h"

using namespace LibraryTest;
using Entry = VolumeLibrary::LibraryEntry;

namespace
{
// The exact text of a saved library that holds nothing: keys in sorted order, three spaces of
// indent, a final newline. Projects is null rather than an empty object, and there is no Hashes
// member at all.
constexpr const char* k_emptyGolden = "{\n"
                                      "   \"Folders\" : [],\n"
                                      "   \"Projects\" : null,\n"
                                      "   \"SyncedFolders\" : [],\n"
                                      "   \"Version\" : \"1.2\"\n"
                                      "}\n";

// Tests plant a file in the private home first and construct a VolumeLibrary afterwards, because
// the constructor already looks for the file. Expectations then compare both the object and the
// text on disk.
class VolumeLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Assertions and notifications answer without a user.
        m_previousPresenter = Platform::SetMessageBoxPresenter(m_presenter);
    }
    // The fault hook is global too. Clearing it here covers a test that leaves early through an
    // ASSERT while its hook is still set.
    void TearDown() override
    {
        Platform::SetMessageBoxPresenter(m_previousPresenter);
        SetAtomicWriteFaultHook(nullptr);
    }

    fs::path File() const { return m_home.State() / VolumeLibrary::k_fileName; }
    // The name can be replaced to plant a file under one of the older library names instead of the
    // current one.
    void WriteLibrary(const std::string& text, const char* name = VolumeLibrary::k_fileName) const
    {
        WriteFile(m_home.State() / name, text);
    }
    std::string Library() const { return ReadFile(File()); }

    PrivateHome m_home;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_presenter =
        std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previousPresenter;
    TestSupport::LogLines m_log;
};

TEST_F(VolumeLibraryTest, NoFileCreatesEmptyObjectThenSavesEmptyLibrary)
{
    VolumeLibrary library;
    EXPECT_EQ(library.GetFilePath(), File().string());
    // Construction alone writes a bare "{}"; the reload that follows turns it into a complete
    // library with a version.
    EXPECT_EQ(Library(), "{}");
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetLibraryEntries().empty());
    EXPECT_EQ(Library(), k_emptyGolden);
    // Neither the temporary file of the atomic write nor a backup may remain after a successful
    // save.
    EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
    EXPECT_FALSE(fs::exists(File().string() + ".bak"));
}

TEST_F(VolumeLibraryTest, OldestFileIsWrappedAndLosesLegacyPrefix)
{
    // In this layout the root object is the project map itself, with no Version or Projects around
    // it. The JSON text "Library\\A" is the path Library\A, which loses its prefix and becomes
    // "A".
    const std::string oldest = R"({"P": {"name": "P", "displayPath": "Library\\A"}})";
    WriteLibrary(oldest, VolumeLibrary::k_oldestFileName);
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("P").displayPath, "A");
    // Members that the old file lacks are written out with their defaults, so this text also pins
    // those defaults: signed 2, local true, type dense.
    EXPECT_EQ(Library(), "{\n"
                         "   \"Folders\" : [],\n"
                         "   \"Projects\" : {\n"
                         "      \"P\" : {\n"
                         "         \"creationDate\" : \"\",\n"
                         "         \"dataType\" : \"\",\n"
                         "         \"displayPath\" : \"A\",\n"
                         "         \"grade\" : 0,\n"
                         "         \"local\" : true,\n"
                         "         \"mandatory\" : false,\n"
                         "         \"name\" : \"P\",\n"
                         "         \"notes\" : \"\",\n"
                         "         \"path\" : \"\",\n"
                         "         \"signed\" : 2,\n"
                         "         \"thumbnail\" : \"\",\n"
                         "         \"type\" : \"dense\",\n"
                         "         \"voxelSize\" : \"\"\n"
                         "      }\n"
                         "   },\n"
                         "   \"SyncedFolders\" : [],\n"
                         "   \"Version\" : \"1.2\"\n"
                         "}\n");
    // The upgrade writes a new file and leaves the old one byte for byte as it was.
    EXPECT_EQ(ReadFile(m_home.State() / VolumeLibrary::k_oldestFileName), oldest);
}

TEST_F(VolumeLibraryTest, OlderNameIsCopiedAndPrefixesFollowTheVersion)
{
    struct Case
    {
        const char* version;
        std::vector<std::string> folders;
        const char* displayPath;
    };
    // Prefixes are removed for version 1.1 alone; 1.0 is treated like 1.2. For 1.1 the folder
    // "Library" vanishes and "Library\A" becomes "A". No separator is required after the prefix,
    // so "LibraryX" becomes "X".
    const Case cases[] = {
        {"1.1", {"A", "B"}, "X"},
        {"1.2", {"Library", "Library\\A", "B"}, "LibraryX"},
        {"1.0", {"Library", "Library\\A", "B"}, "LibraryX"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // The file saved in the previous round must go, or the library would load it and not look
        // at the older name. Removing a file that is absent is no error, which covers the first
        // round.
        fs::remove(File());
        const std::string text = std::string(R"({"Version": ")") + c.version +
                                 R"(", "Folders": ["Library", "Library\\A", "B"],
            "Projects": {"p": {"name": "p", "displayPath": "LibraryX"}}})";
        WriteLibrary(text, VolumeLibrary::k_olderFileName);
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetFolders(), c.folders);
        EXPECT_EQ(library.GetEntry("p").displayPath, c.displayPath);
        EXPECT_EQ(ReadFile(m_home.State() / VolumeLibrary::k_olderFileName), text);
    }
}

TEST_F(VolumeLibraryTest, EntryMembersReadAsTheFileSays)
{
    // A real project on disk, so that entry "a" differs from "b" in having a path that can be
    // opened.
    const fs::path project = MakeProject(m_home.Root() / "projects", "Plain");
    WriteLibrary(R"({"Version": "1.2", "Projects": {
        "a": {"name": "A", "type": "Sparse", "signed": 2, "path": ")" + project.string() + R"("},
        "b": {"name": "B", "type": "sparse", "signed": 2, "path": "/nowhere/x.tsj", "grade": 3, "local": false},
        "c": {"name": "C", "type": "", "signed": 1, "mandatory": true, "notes": 12, "voxelSize": true},
        "d": {"name": "D", "thumbnail": null},
        "x1": {"name": "Same", "notes": "first"},
        "x2": {"name": "Same", "notes": "second"},
        "z": {"path": "nameless"}},
        "Hashes": {"h1": "A"}, "SyncedFolders": ["S"]})");
    VolumeLibrary library;
    library.ReloadLibrary();

    const Entry a = library.GetEntry("A");
    // Type names are matched by exact case: "Sparse" is not "sparse" and falls back to dense.
    EXPECT_EQ(a.type, Entry::DENSE);
    // The file says 2, which stands for unknown. Because the project can be opened, loading
    // settles it as not signed; entry "b" also says 2 but points nowhere, so it stays unknown.
    EXPECT_EQ(a.isSigned, Entry::NOT_SIGNED);
    const Entry b = library.GetEntry("B");
    EXPECT_EQ(b.type, Entry::SPARSE);
    EXPECT_EQ(b.isSigned, Entry::UNKNOWN);
    EXPECT_EQ(b.grade, 3);
    EXPECT_FALSE(b.local);
    const Entry c = library.GetEntry("C");
    EXPECT_EQ(c.type, Entry::DENSE);
    EXPECT_TRUE(c.mandatory);
    // Numbers and booleans in text members are converted to text, 12 to "12" and true to "true",
    // while a null thumbnail reads as empty.
    EXPECT_EQ(c.notes, "12");
    EXPECT_EQ(c.voxelSize, "true");
    const Entry d = library.GetEntry("D");
    EXPECT_EQ(d.isSigned, Entry::UNKNOWN);
    EXPECT_TRUE(d.local);
    EXPECT_EQ(d.thumbnail, "");
    // Entries are identified by their name member, not by the key they stand under. x1 and x2
    // share a name, and the later one replaces the earlier.
    EXPECT_EQ(library.GetEntry("Same").notes, "second");
    EXPECT_EQ(library.GetEntry("").path, "nameless");
    // The file maps hash to project name, "h1" to "A"; this lookup goes the other way.
    EXPECT_EQ(library.GetHashByProject("A"), "h1");
    EXPECT_EQ(library.GetFolders(true), std::vector<std::string>{"S"});

    const std::string saved = Library();
    // The state that loading settled for "A" is written back, so the reload saves what it worked
    // out.
    EXPECT_NE(saved.find("\"signed\" : 0"), std::string::npos);
    EXPECT_NE(saved.find("\"\" : {"), std::string::npos) << "the nameless entry is written under an empty key";
    EXPECT_NE(saved.find("\"h1\" : \"A\""), std::string::npos);
}

TEST_F(VolumeLibraryTest, MembersOfTheWrongTypeReadAsAbsent)
{
    // Each bad member stands beside good ones: a wrong type must cost that member alone, not its
    // entry or the file. The array in "notes" has no text form, unlike the numbers of the previous
    // test, and "b" is no object at all.
    WriteLibrary(R"({"Version": ["1.1"], "Folders": "no list", "Hashes": [1],
        "Projects": {"a": {"name": "A", "grade": "high", "local": [1], "signed": {"x": 1}, "notes": [1],
                           "path": "/p.tsj"},
                     "b": 7,
                     "c": {"name": "C", "grade": 4}}})");
    VolumeLibrary library;
    library.ReloadLibrary();
    const Entry a = library.GetEntry("A");
    EXPECT_EQ(a.path, "/p.tsj");
    EXPECT_EQ(a.grade, 0);
    EXPECT_TRUE(a.local);
    EXPECT_EQ(a.isSigned, Entry::UNKNOWN);
    EXPECT_EQ(a.notes, "");
    EXPECT_EQ(library.GetEntry("C").grade, 4);
    EXPECT_TRUE(library.GetFolders().empty());
    EXPECT_TRUE(m_log.Contains("has the wrong type")) << m_log.Text();
    // The unusable version does not stop the save, which writes the current one.
    EXPECT_NE(Library().find("\"Version\" : \"1.2\""), std::string::npos);
}

TEST_F(VolumeLibraryTest, DamagedFileIsKeptAsideBeforeAnythingReplacesIt)
{
    // Lists the copies put aside. Comparing rfind with start position 0 to 0 is a prefix test, so
    // the time stamp after ".damaged-" may be anything.
    const auto keptAside = [this] {
        std::vector<fs::path> aside;
        for (const auto& item : fs::directory_iterator(m_home.State()))
            if (item.path().filename().string().rfind(std::string(VolumeLibrary::k_fileName) + ".damaged-", 0) == 0)
                aside.push_back(item.path());
        return aside;
    };
    // Nested deeper than the JSON reader goes: refused like any damaged file, the application going on.
    const std::string deep = "{\"Projects\": " + TestSupport::DeepJsonObjects() + "}";
    WriteLibrary(deep);
    {
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_TRUE(library.GetLibraryEntries().empty());
        // The damaged text also stays under the library's own name: loading makes a copy and does
        // not write an empty library over the original.
        EXPECT_EQ(Library(), deep);
        EXPECT_TRUE(m_log.Contains("Failed to parse volume library: " + File().string() +
                                   ": arrays and objects nested deeper than 1000 levels"))
            << m_log.Text();
        const std::vector<fs::path> aside = keptAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(aside[0]), deep);
        // Removed so that the second half of the test can again expect exactly one copy.
        fs::remove(aside[0]);
    }

    // A file cut off in the middle, the second kind of damage.
    const std::string damaged = "{\"Projects\": {\"a\": ";
    WriteLibrary(damaged);
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetLibraryEntries().empty());
    EXPECT_EQ(Library(), damaged);
    EXPECT_TRUE(m_log.Contains("Failed to parse volume library: ")) << m_log.Text();

    const std::vector<fs::path> aside = keptAside();
    ASSERT_EQ(aside.size(), 1u);
    // The stamp is eight digits, T, six digits and Z, for example 20240131T120000Z.
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                                 std::regex(R"(TessalyProjectsLibrary\.json\.damaged-\d{8}T\d{6}Z)")));

    Entry e;
    e.name = "New";
    // This is the first save after the damage and replaces the library file. From here on the
    // damaged text exists in the copy alone.
    library.PutEntry(e);
    EXPECT_EQ(ReadFile(aside[0]), damaged);
    VolumeLibrary again;
    again.ReloadLibrary();
    EXPECT_TRUE(again.HasEntry("New"));
}

TEST_F(VolumeLibraryTest, FailedSaveStepLeavesTheOldFile)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry e;
    e.name = "Kept";
    library.PutEntry(e);
    // The reference for the loop: it holds "Kept", and each failed save must leave exactly this
    // text.
    const std::string before = Library();
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                 AtomicWriteStep::Rename})
    {
        SCOPED_TRACE(static_cast<int>(step));
        // The hook is asked at each step of an atomic write and returns true for the step that
        // should fail.
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        Entry other;
        other.name = "Lost" + std::to_string(static_cast<int>(step));
        // PutEntry saves by itself, so the fault is met here and again in the explicit
        // SaveLibrary. The entry stays in memory although neither save succeeds.
        library.PutEntry(other);
        EXPECT_FALSE(library.SaveLibrary());
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(Library(), before);
        EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
        EXPECT_FALSE(fs::exists(File().string() + ".bak"));
    }
    // Only the folder flush fails: the new text is complete and in place.
    SetAtomicWriteFaultHook([](AtomicWriteStep s) { return s == AtomicWriteStep::SyncFolder; });
    // Reports failure although the file has been replaced, because the flush of the folder comes
    // after the rename.
    EXPECT_FALSE(library.SaveLibrary());
    SetAtomicWriteFaultHook(nullptr);
    // Lost0 was added during a round whose saves all failed. Finding it now shows that the entries
    // waited in memory and went out with the first write that got through.
    EXPECT_NE(Library().find("Lost0"), std::string::npos);
    // The closing newline is the last byte of the text, so its presence shows that the file was
    // not cut short.
    EXPECT_EQ(Library().back(), '\n');
}

TEST_F(VolumeLibraryTest, SaveFailingForRealKeepsTheOldFile)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry e;
    e.name = "Small";
    library.PutEntry(e);
    const std::string before = Library();
    // A size limit below the new text makes the write fail for real.
    TestSupport::RunWithFileSizeLimit(before.size() + 16, [&]
    {
        Entry big;
        big.name = "Big";
        // The limit leaves 16 bytes beyond the old text, and these notes alone take 4096.
        big.notes = std::string(4096, 'n');
        library.PutEntry(big);
        // Compared while the limit still holds, right after the failed write, and once more when
        // it is lifted.
        EXPECT_EQ(ReadFile(File()), before);
    });
    EXPECT_EQ(Library(), before);
}

TEST_F(VolumeLibraryTest, TwoLibraryObjectsKeepEachOthersEntries)
{
    VolumeLibrary first;
    first.ReloadLibrary();
    VolumeLibrary second;
    // Both objects load before either adds anything, so each starts with a memory that lacks the
    // other's entry.
    second.ReloadLibrary();
    Entry a;
    a.name = "FromFirst";
    first.PutEntry(a);
    Entry b;
    b.name = "FromSecond";
    second.PutEntry(b);
    // The second object was not reloaded by the test; its own PutEntry took in what the first had
    // written.
    EXPECT_TRUE(second.HasEntry("FromFirst"));
    // Another process adds an entry; this object's next change keeps it.
    TestSupport::RunInChild(nullptr, [&]
    {
        VolumeLibrary child;
        child.ReloadLibrary();
        Entry c;
        c.name = "FromChild";
        child.PutEntry(c);
    });
    Entry d;
    d.name = "Later";
    // The first object has not loaded since the start of the test, so this one change must merge
    // both FromSecond and FromChild from the file.
    first.PutEntry(d);
    VolumeLibrary reader;
    reader.ReloadLibrary();
    for (const char* name : {"FromFirst", "FromSecond", "FromChild", "Later"})
        EXPECT_TRUE(reader.HasEntry(name)) << name;
}

TEST_F(VolumeLibraryTest, FileRemovedOrDamagedMeanwhileKeepsWhatThisObjectHolds)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry a;
    a.name = "A";
    library.PutEntry(a);
    // From now on "A" lives in the object's memory alone. The next PutEntry must not take the
    // missing file for an emptied library.
    fs::remove(File());
    Entry b;
    b.name = "B";
    library.PutEntry(b);
    // The same question with a file that cannot be parsed: the change that follows writes A, B and
    // C from memory.
    WriteLibrary("{ damaged by another writer");
    Entry c;
    c.name = "C";
    library.PutEntry(c);
    VolumeLibrary reader;
    reader.ReloadLibrary();
    for (const char* name : {"A", "B", "C"})
        EXPECT_TRUE(reader.HasEntry(name)) << name;
}

TEST_F(VolumeLibraryTest, MandatoryProjectsAreAddedOnceAndSavedOnce)
{
    const fs::path mandatory = m_home.State() / VolumeLibrary::k_mandatoryFolder;
    // Brain has no entry yet and is to be added; Heart already has one that points elsewhere;
    // notes.txt has to be passed over.
    MakeProject(mandatory, "Brain");
    MakeProject(mandatory, "Heart");
    WriteFile(mandatory / "notes.txt", "not a project");
    WriteLibrary(R"({"Version": "1.2", "Projects": {"Heart": {"name": "Heart", "path": "/elsewhere.tsj",
        "signed": 0}}})");
    // Opening the projects replaces files of their own: only the library file's replaces count (its temporary
    // file is there at each of them).
    int renames = 0;
    const fs::path temporary = AtomicTemporaryPath(File());
    SetAtomicWriteFaultHook(
        [&](AtomicWriteStep s)
        {
            // The comparison adds 1 or 0. The hook is used as a counter here and returns false, so
            // no step fails.
            renames += s == AtomicWriteStep::Rename && fs::exists(temporary);
            return false;
        });
    VolumeLibrary library;
    library.ReloadLibrary();
    // Cleared before the count is read and before the project is opened below, whose own writes
    // would call the hook again.
    SetAtomicWriteFaultHook(nullptr);
    // One save for the whole reload, not one for each project found in the folder.
    EXPECT_EQ(renames, 1);

    const Entry brain = library.GetEntry("Brain");
    EXPECT_TRUE(brain.mandatory);
    EXPECT_TRUE(brain.local);
    EXPECT_EQ(brain.isSigned, Entry::SIGNED);
    EXPECT_EQ(brain.path, (mandatory / "Brain.tsj").string());
    EXPECT_EQ(brain.dataType, "8-Bit");
    // The expected date and hash come from the project itself, so the entry is compared with its
    // source and not with fixed values.
    ProjectIO::Project project = ProjectIO::OpenProject(brain.path);
    EXPECT_EQ(brain.creationDate, project.GetProjectCreationTime());
    const std::string hash = project.GetProjectHash();
    project.Close();
    EXPECT_TRUE(std::regex_match(brain.creationDate, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << brain.creationDate;
    // A project may have no hash, and then there is nothing to look up.
    if (!hash.empty())
    {
        EXPECT_EQ(library.GetHashByProject("Brain"), hash);
    }
    // An entry of the same name stays as it was.
    EXPECT_EQ(library.GetEntry("Heart").path, "/elsewhere.tsj");

    // Deleting a mandatory entry is undone by the reload inside DeleteEntry.
    library.DeleteEntry("Brain");
    EXPECT_TRUE(library.HasEntry("Brain"));
}

TEST_F(VolumeLibraryTest, EntriesHashesAndFolders)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry nameless;
    // An entry with an empty name and nothing else set is not stored: the file keeps the text of
    // an empty library.
    library.PutEntry(nameless);
    EXPECT_EQ(Library(), k_emptyGolden);

    Entry e;
    e.name = "E";
    e.path = "/data/E.tsj";
    e.displayPath = "A";
    Entry f;
    f.name = "F";
    f.displayPath = "A\\B";
    f.mandatory = true;
    Entry g;
    g.name = "G";
    g.displayPath = "AB";
    library.PutEntry(e, "H");
    // A project has one hash and a hash one project. The second put replaces H by H2 for E, and
    // the next gives H to F, so looking up H finds F.
    library.PutEntry(e, "H2");
    library.PutEntry(f, "H");
    library.PutEntry(g);
    EXPECT_EQ(library.GetHashByProject("E"), "H2");
    EXPECT_EQ(library.GetProjectByHash("H").name, "F");
    EXPECT_EQ(library.GetProjectByHash("nothing").name, "");
    EXPECT_EQ(library.GetEntryFromPath("/data/E.tsj").name, "E");
    // Paths are compared with case, so "e.tsj" is a different file from "E.tsj"; a failed lookup
    // returns an entry with an empty name.
    EXPECT_EQ(library.GetEntryFromPath("/data/e.tsj").name, "");
    EXPECT_TRUE(library.HasProjectFile("/data/E.tsj"));

    const Entry created = library.CreateEntryFromPath("/x.tsj", "X");
    EXPECT_EQ(created.displayPath, "");
    // CreateEntryFromPath just builds an entry; it is not in the library until it is put there.
    EXPECT_FALSE(library.HasEntry("X"));
    // The entries above are displayed in A, A\B and AB, yet none of these is listed: putting an
    // entry does not create its folder.
    EXPECT_EQ(library.GetFolders(), std::vector<std::string>{""});

    for (const char* folder : {"A", "A\\B", "AB"})
        library.AddFolder(folder);
    // Renaming works on whole path parts. "A" becomes "C" and "A\B" becomes "C\B", while "AB"
    // merely begins with the same letter and stays.
    library.UpdateFolder("A", "C");
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"", "C", "C\\B", "AB"}));
    EXPECT_EQ(library.GetEntry("E").displayPath, "C");
    EXPECT_EQ(library.GetEntry("F").displayPath, "C\\B");
    EXPECT_EQ(library.GetEntry("G").displayPath, "AB");
    // C already exists, so the rename is refused and G stays where it was; two folders are not
    // merged this way.
    library.UpdateFolder("AB", "C");
    EXPECT_EQ(library.GetEntry("G").displayPath, "AB");

    // With false the folder and its subfolder C\B leave the list, but the entries inside them are
    // kept.
    library.DeleteFolder("C", false);
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"", "AB"}));
    EXPECT_TRUE(library.HasEntry("E"));
    library.AddFolder("C");
    // By default the entries go too: E is deleted. F is mandatory, so it survives and moves to the
    // top level, the empty display path.
    library.DeleteFolder("C");
    EXPECT_FALSE(library.HasEntry("E"));
    EXPECT_EQ(library.GetEntry("F").displayPath, "");
    EXPECT_TRUE(library.HasEntry("G"));

    // Deleting a name that is no entry trips the assertion, then saves and reloads as usual.
    const size_t boxes = m_presenter->GetShown().size();
    library.DeleteEntry("Ghost");
    ASSERT_EQ(m_presenter->GetShown().size(), boxes + 1);
    EXPECT_NE(m_presenter->GetShown().back().text.find("No such entry in the volume library: Ghost"), std::string::npos)
        << m_presenter->GetShown().back().text;
    EXPECT_TRUE(library.HasEntry("G"));

    EXPECT_FALSE(library.ImportProject(std::string("/not/a/project.tsj")));
    const fs::path project = MakeProject(m_home.Root() / "p", "Imported");
    EXPECT_TRUE(library.ImportProject(project));
    EXPECT_EQ(library.GetEntry("Imported").isSigned, Entry::NOT_SIGNED);

    VolumeLibrary reread;
    reread.ReloadLibrary();
    // Compares a fresh read of the file with the object that went through all these changes, so a
    // change that was not saved would show here.
    EXPECT_EQ(reread.GetLibraryEntries(), library.GetLibraryEntries());
}

TEST_F(VolumeLibraryTest, RemoteProjectCallbackGetsTheName)
{
    struct Recorder : CSharpCallback
    {
        void PerformVoidCallbackStringArg(const std::string& text) override { names.push_back(text); }
        std::vector<std::string> names;
    } recorder;
    VolumeLibrary library;
    // With no callback set the call must do nothing, which is why "none" is missing from the
    // recorded names; the same goes for "Q" after the reset.
    library.TriggerRemoteProjectOpenedCallback("none");
    library.SetRemoteProjectOpenedCallback(&recorder);
    library.TriggerRemoteProjectOpenedCallback("P");
    library.SetRemoteProjectOpenedCallback(nullptr);
    library.TriggerRemoteProjectOpenedCallback("Q");
    EXPECT_EQ(recorder.names, std::vector<std::string>{"P"});
}

// A citation moves only into the user's own native project named by a library file only the user can change.
TEST_F(VolumeLibraryTest, CitationMovesOnlyFromASafeFileIntoTheUsersProject)
{
    struct Case
    {
        const char* name;
        mode_t libraryMode;
        bool project;
        bool foreignOwner;
        bool moves;
    };
    const Case cases[] = {
        {"own", 0644, true, false, true},
        {"world-writable file", 0666, true, false, false},
        {"group-writable file", 0664, true, false, false},
        {"not a project", 0644, false, false, false},
        {"other owner", 0644, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Skips this row alone; GTEST_SKIP would end the test as a whole.
        if (c.foreignOwner && ::geteuid() != 0)
            continue; // only root can give a file away
        // The distance from the start of the table is the row's index, giving cite-0, cite-1 and
        // so on, so that no row meets the project of another.
        const fs::path folder = m_home.Root() / (std::string("cite-") + std::to_string(&c - cases));
        fs::path path = folder / "C.tsj";
        if (c.project)
            path = MakeProject(folder, "C");
        if (c.foreignOwner)
        {
            ASSERT_EQ(::chown(path.c_str(), TestSupport::k_unprivilegedId, TestSupport::k_unprivilegedId), 0);
        }
        WriteLibrary(R"({"Version": "1.2", "Projects": {"C": {"name": "C", "signed": 0, "citation": "Doe 2024",
            "path": ")" + path.string() + "\"}}}");
        // Set explicitly after writing, since the mode of a new file depends on the umask and the
        // mode is what these rows vary.
        ASSERT_EQ(::chmod(File().c_str(), c.libraryMode), 0);
        VolumeLibrary library;
        library.ReloadLibrary();
        // The planted text has no space before the colon, the saved one has. A match therefore
        // means that the reload rewrote the file and kept the citation in it.
        const bool inFile = Library().find("\"citation\" : \"Doe 2024\"") != std::string::npos;
        EXPECT_EQ(inFile, !c.moves);
        if (c.project)
        {
            ProjectIO::Project project = ProjectIO::OpenProject(path);
            // The citation must be in exactly one place: in the project if it moved, otherwise in
            // the library.
            EXPECT_EQ(project.GetCitation(), c.moves ? "Doe 2024" : "");
            project.Close();
        }
        if (!c.moves)
        {
            EXPECT_TRUE(m_log.Contains("stays in the library"));
        }
        fs::remove(File());
    }
}

// The saved text is exactly what jsoncpp's styled writer makes of the same document, whatever the texts hold.
TEST_F(VolumeLibraryTest, SavedTextEqualsTheStyledWriters)
{
    // The three long folder names force the array onto several lines, the quotes and the accented
    // hash key exercise escaping, and the path leads nowhere, so the citation stays in the file.
    WriteLibrary(R"({"Version": "1.2", "Projects": {"c": {"name": "Cited", "signed": 0, "citation": "A \"B\"",
        "path": "/elsewhere/C.tsj"}}, "Folders": ["a long folder name that is long", "another long folder name",
        "and a third one to pass the margin"], "Hashes": {"h\u00e9": "Cited", "h2": "x"}})");
    ::chmod(File().c_str(), 0644);
    // The length is given for the text with a NUL, because a string built from the literal alone
    // would end after "nul"; the ten characters include the NUL.
    for (const std::string& notes : {std::string("plain"), std::string("tab\there \"quoted\" back\\slash \u00e9\u4e2d"),
                                    std::string("nul\0inside", 10), std::string("\x01\x1f control")})
    {
        SCOPED_TRACE(notes);
        VolumeLibrary library;
        library.ReloadLibrary();
        Entry e;
        e.name = "N\u00e9 \"x\"";
        e.notes = notes;
        e.grade = -3;
        e.mandatory = true;
        // A value outside the named types, to see that an odd number in this member still gives
        // text that parses.
        e.type = static_cast<Entry::Type>(7);
        e.isSigned = Entry::SIGNED;
        library.PutEntry(e);
        Entry second;
        second.name = "";
        library.PutEntry(second);
        const std::string saved = Library();
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        ASSERT_TRUE(reader->parse(saved.data(), saved.data() + saved.size(), &root, &errors)) << errors;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::StyledWriter writer;
        EXPECT_EQ(saved, writer.write(root));
#pragma GCC diagnostic pop
        // Equal layout would not reveal a value lost before saving, so two contents are checked
        // against what was put in.
        EXPECT_EQ(root["Projects"]["Cited"]["citation"].asString(), "A \"B\"");
        EXPECT_EQ(root["Projects"][e.name]["notes"].asString(), notes);
    }
}

// What a save writes reads back to the same library and is saved again to the same text.
TEST_F(VolumeLibraryTest, SavedLibraryReadsBackAsItWasSaved)
{
    // Member names that differ only after a NUL byte (the styled writer alone would write them as one name),
    // empty names, and numbers where texts belong.
    const char* texts[] = {
        R"({"Hashes": {"h\u0000a": "P\u0000one", "h\u0000b": "P\u0000two", "": 3},
            "Projects": {"x": {"name": "P\u0000one"}, "y": {"name": "P\u0000two"}}})",
        R"({"Folders":[""],"Hashes":{"":3," ":""}})",
        // Bytes that are no UTF-8, in names whose order they decide, in folders and as a surrogate half.
        "{\"Hashes\": {\"l\xbe\xbe\xbe" "ocal\": \"a\", \"l\xde\xbe" "mafdatory\": \"b\"},"
        " \"Folders\": [\"A\xde\xd3\xdf\xdd\xbe\xa3\xa3\xc6\", \"a\xed\xa0\x80" "b\"],"
        " \"Projects\": {\"p\": {\"name\": \"n\xff\", \"notes\": \"\xf4\x90\x80\x80\"}}}",
    };
    // Some byte strings above are split in two because a hex escape takes in all hex digits that
    // follow: "\x80b" would be read as one escape.
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        WriteLibrary(text);
        std::string saved;
        size_t entries = 0;
        {
            VolumeLibrary library;
            library.ReloadLibrary();
            // Saved once more after the reload, so that the text compared below is one the library
            // has written itself.
            library.SaveLibrary();
            saved = Library();
            entries = library.GetLibraryEntries().size();
        }
        VolumeLibrary again;
        again.ReloadLibrary();
        // The second object's reload must settle at once: reading its own output changes neither
        // the text nor the number of entries.
        EXPECT_EQ(Library(), saved);
        EXPECT_EQ(again.GetLibraryEntries().size(), entries);
    }
    VolumeLibrary library;
    library.ReloadLibrary();
    // The file still holds the last text of the loop, which has no such project, so the answer is
    // empty.
    EXPECT_EQ(library.GetHashByProject(std::string("P\0two", 5)), "");
    WriteLibrary(texts[0]);
    library.ReloadLibrary();
    // Reloading replaces what the object held: the entry of the previous text is gone, and the two
    // names that differ only after the NUL count as two.
    EXPECT_EQ(library.GetLibraryEntries().size(), 2u);
    EXPECT_EQ(library.GetHashByProject(std::string("P\0two", 5)), std::string("h\0b", 3));
    EXPECT_EQ(library.GetProjectByHash(std::string("h\0a", 3)).name, std::string("P\0one", 5));
    // Such bytes are held as U+FFFD from the start.
    WriteLibrary(texts[2]);
    library.ReloadLibrary();
    // Three bytes that encode half a surrogate pair become a single U+FFFD, whose UTF-8 form is EF
    // BF BD. In the same way the four bytes of the notes become one.
    EXPECT_EQ(library.GetFolders()[1], "a\xef\xbf\xbd" "b");
    EXPECT_EQ(library.GetEntry("n\xef\xbf\xbd").notes, "\xef\xbf\xbd");
}

TEST_F(VolumeLibraryTest, ReloadNeverThrowsOnOddFiles)
{
    // Covers an empty file, roots that are no object, containers of the wrong kind, mixed folder
    // items and bytes that are no text. The test asks for survival and leaves open what the
    // library then holds.
    for (const char* text : {"", "[]", "5", "null", "{\"Projects\": []}", "{\"Projects\": {\"a\": []}}",
                             "{\"Folders\": [[1], {\"a\": 1}, null, 2]}", "\xff\xfe{"})
    {
        SCOPED_TRACE(text);
        WriteLibrary(text);
        VolumeLibrary library;
        EXPECT_NO_THROW(library.ReloadLibrary());
    }
}

} // namespace
