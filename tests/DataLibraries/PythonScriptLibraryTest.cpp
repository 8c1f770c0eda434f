// The Python script library on a private ProgramData folder: the first start, a folder of scripts without a
// records file, the stored bytes, duplicates and positions, a name that would reach outside the folder,
// damaged records files, a full disk and a writer killed while it saves.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "LibraryTestSupport.h"
#include "Support/ChildProcess.h"

namespace PythonScriptLibraryTestLocal
{
using namespace LibraryTest;
using PythonRecord = PythonScriptLibrary::ScriptRecord;

// Takes numbers so that zero bytes can stand anywhere; a string literal turned into a std::string
// would end at its first zero. A value above 127 such as 0xff keeps its bit pattern through the
// cast to char.
std::string PythonBytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += char(v);
    return bytes;
}

// Results are read in two ways: Names() asks a library object and Records() reads the bytes on
// disk. Comparing both shows whether a change in memory has also been stored.
class PythonScriptLibraryTest : public ::testing::Test
{
protected:
    // The hook outlives the test that sets it. Without this reset, a test that stops at a failed
    // ASSERT would hand its failing step to the next one.
    void TearDown() override { SetAtomicWriteFaultHook(nullptr); }
    fs::path Folder() const { return PythonScriptLibrary::Folder(); }
    std::string Records() const { return ReadFile(PythonScriptLibrary::RecordsFile()); }
    static std::vector<std::string> Names(const PythonScriptLibrary& library)
    {
        std::vector<std::string> names;
        for (const fs::path& name : library.GetScriptNames())
            names.push_back(name.string());
        return names;
    }
    // A library of the scripts a, b and c, each with its file.
    void ThreeScripts(PythonScriptLibrary& library)
    {
        // The folder has to exist before the reload: then the reload writes a records file of the
        // count 0, while without the folder it would make the folder and write no file.
        fs::create_directories(Folder());
        library.ReloadLibrary();
        for (const char* name : {"a", "b", "c"})
        {
            // The file is there for RemoveScript to delete. AddScript does not depend on it, as
            // other tests add names without one.
            WriteFile(Folder() / (std::string(name) + ".py"), "print()\n");
            // A failed ASSERT leaves just this helper; the calling test would run on with fewer
            // scripts.
            ASSERT_TRUE(library.AddScript(name, std::string("pythonScripts/") + name));
        }
    }

    // Built before the test body and destroyed after TearDown, so the libraries local to a test
    // are gone before their folder is.
    PrivateHome m_home;
};

TEST_F(PythonScriptLibraryTest, AFirstStartMakesTheFolderAndAFolderOfScriptsBecomesTheList)
{
    PythonScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(library.GetRecords().empty());
    EXPECT_FALSE(fs::exists(PythonScriptLibrary::RecordsFile())) << "no records file on the first start";
    EXPECT_FALSE(library.GetIsDirty());

    // The folder without scripts: a records file of the count 0 alone.
    library.ReloadLibrary();
    EXPECT_EQ(Records(), PythonBytes({0, 0, 0, 0}));
    EXPECT_TRUE(library.GetIsDirty());

    // Scripts dropped into the folder count only once the records file is gone.
    WriteFile(Folder() / "alpha.py", "");
    // Only the last extension is cut off the name, so this one is listed as "beta.tar".
    WriteFile(Folder() / "beta.tar.py", "");
    WriteFile(Folder() / "readme.txt", "");
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetRecords().empty()) << "the records file alone decides the list";
    fs::remove(PythonScriptLibrary::RecordsFile());
    // The reload that wrote the empty records file left the flag set. Clearing it here lets the
    // check below show that the scan sets it by itself.
    library.SetIsDirty(false);
    library.ReloadLibrary();
    // Two of the three files count: readme.txt is no script.
    ASSERT_EQ(library.GetRecords().size(), 2u);
    EXPECT_EQ(library.GetRecords()[0].name, "alpha");
    EXPECT_EQ(library.GetRecords()[0].path, "pythonScripts/alpha");
    EXPECT_EQ(library.GetRecords()[1].name, "beta.tar");
    EXPECT_EQ(library.GetRecords()[1].path, "pythonScripts/beta.tar");
    EXPECT_TRUE(library.GetIsDirty());
    EXPECT_EQ(Records(), PythonScriptLibrary::SerialiseRecords(library.GetRecords()));
}

TEST_F(PythonScriptLibraryTest, RecordsAreStoredNameFirstAndReadBack)
{
    // The initialiser gives the path first and the name second, but the name is stored first. Path
    // "p" and name "ab" become the count 1, the length 2 with 0x61 0x62, then the length 1 with
    // 0x70, each number as four bytes, lowest first.
    EXPECT_EQ(PythonScriptLibrary::SerialiseRecords({{"p", "ab"}}),
              PythonBytes({1, 0, 0, 0}) + PythonBytes({2, 0, 0, 0, 0x61, 0x62, 1, 0, 0, 0, 0x70}));

    // Names of UTF-8 text stay the same bytes, whatever the process locale.
    std::setlocale(LC_ALL, "C");
    PythonScriptLibrary library;
    fs::create_directories(Folder());
    library.ReloadLibrary();
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow, and "e" is one.
    const std::string name = "Gr\xc3\xbc\xc3\x9f" "e \xe5\xbf\x83";
    library.AddScript(name, "pythonScripts/" + name);
    // A second object has nothing in memory yet, so what it lists must come from the file.
    PythonScriptLibrary again;
    again.ReloadLibrary();
    ASSERT_EQ(Names(again), std::vector<std::string>{name});
    EXPECT_EQ(again.GetRecords()[0].path, "pythonScripts/" + name);
}

TEST_F(PythonScriptLibraryTest, DuplicatesRemovalAndPositions)
{
    PythonScriptLibrary library;
    ThreeScripts(library);
    library.SetIsDirty(false);

    struct Case
    {
        const char* what;
        void (PythonScriptLibrary::*move)(const std::string&);
        const char* name;
        std::vector<std::string> expected;
        // Whether the move is expected to set the dirty flag and change the file; a move that is
        // not possible does neither.
        bool writes;
    };
    // The cases share one library and build on each other: the fourth turns a, b, c into b, a, c
    // and the fifth turns it back. Raising a position moves a script towards the end of the list,
    // lowering it towards the front.
    const std::vector<Case> cases = {
        {"the last one raised", &PythonScriptLibrary::IncreasePosition, "c", {"a", "b", "c"}, false},
        {"the first one lowered", &PythonScriptLibrary::DecreasePosition, "a", {"a", "b", "c"}, false},
        {"a name not held", &PythonScriptLibrary::IncreasePosition, "zz", {"a", "b", "c"}, false},
        {"the second one lowered", &PythonScriptLibrary::DecreasePosition, "b", {"b", "a", "c"}, true},
        {"the first one raised", &PythonScriptLibrary::IncreasePosition, "b", {"a", "b", "c"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string before = Records();
        library.SetIsDirty(false);
        (library.*c.move)(c.name);
        EXPECT_EQ(Names(library), c.expected);
        EXPECT_EQ(library.GetIsDirty(), c.writes);
        EXPECT_EQ(Records() != before, c.writes);
        // File and memory must agree after a move that changed nothing as well.
        EXPECT_EQ(Records(), PythonScriptLibrary::SerialiseRecords(library.GetRecords()));
    }

    // A second record of a name: both listed, the first removed with its script file.
    EXPECT_TRUE(library.AddScript("b", "elsewhere/b"));
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "c", "b"}));
    // The first match goes: of a, b, c, b the entry at position 1 is removed, which leaves a, c,
    // b. The path of the last entry then tells which of the two "b" records stayed.
    library.RemoveScript("b");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(library.GetRecords()[2].path, "elsewhere/b");
    // The file goes with the first record even though another record of that name remains.
    EXPECT_FALSE(fs::exists(Folder() / "b.py"));
    EXPECT_TRUE(library.HasScript("b"));
    // The second remove finds no file; the record goes all the same.
    library.RemoveScript("b");
    EXPECT_FALSE(library.HasScript("b"));
    library.RemoveScript("not held");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "c"}));
}

TEST_F(PythonScriptLibraryTest, ANameThatIsNoPlainFileNameDeletesNoFile)
{
    PythonScriptLibrary library;
    ThreeScripts(library);
    // RemoveScript adds ".py" to a name to find its file, so names that climb out of the folder
    // are aimed at this one.
    const fs::path outside = m_home.State() / "victim.py";
    WriteFile(outside, "keep");
    for (const std::string name : {"../victim", "../../victim", "a/../../victim"})
    {
        library.AddScript(name, "x");
        library.RemoveScript(name);
        // The record itself must still be removable; just the deletion of a file is left out for
        // such a name.
        EXPECT_FALSE(library.HasScript(name)) << name;
        EXPECT_EQ(ReadFile(outside), "keep") << name;
    }
}

TEST_F(PythonScriptLibraryTest, DamagedRecordsFilesKeepWhatRead)
{
    const std::string good = PythonScriptLibrary::SerialiseRecords({{"pythonScripts/a", "a"}, {"pythonScripts/b", "b"}});
    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<std::string> kept;
    };
    // The cut case drops 3 of the 15 bytes of the last path, so "a" is whole and "b" is not. Four
    // bytes 0xff are the count -1. The count 2147483647 is followed by two whole records, yet
    // neither is kept. In the last case a name of 65535 bytes is announced with four bytes left.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"cut inside the second record", good.substr(0, good.size() - 3), {"a"}},
        {"a negative count", PythonBytes({0xff, 0xff, 0xff, 0xff}), {}},
        {"a count past the end", PythonBytes({0xff, 0xff, 0xff, 0x7f}) + good.substr(4), {}},
        {"a string count past the end", PythonBytes({1, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0}), {}},
    };
    fs::create_directories(Folder());
    for (const Case& c : cases)
    {
        WriteFile(PythonScriptLibrary::RecordsFile(), c.bytes);
        PythonScriptLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Names(library), c.kept) << c.what;
    }
}

TEST_F(PythonScriptLibraryTest, AFullDiskOrAFailedStepThrowsAndLeavesTheFileAsItWas)
{
    PythonScriptLibrary library;
    ThreeScripts(library);
    const std::string records = Records();
    // The limit leaves 8 bytes for growth, while the new record needs 4 + 64 + 4 + 4096 = 4168.
    // The call runs in a forked child, so the library object here still holds its three scripts
    // afterwards.
    TestSupport::RunWithFileSizeLimit(records.size() + 8, [&]
    { EXPECT_THROW(library.AddScript(std::string(64, 'n'), std::string(4096, 'p')), std::runtime_error); });
    EXPECT_EQ(Records(), records);
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Rename})
    {
        // The hook returns true for the step that is to fail, so each round breaks the save at one
        // place.
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        EXPECT_THROW(library.DecreasePosition("c"), std::runtime_error) << int(step);
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(Records(), records) << int(step);
        // Takes the list from the file again, so that the next round starts from a, b, c whatever
        // the failed move left in memory.
        library.ReloadLibrary();
        EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "c"}));
    }
}

// A writer killed while it adds, reorders and removes scripts: the records file always reads whole.
TEST_F(PythonScriptLibraryTest, AWriterKilledWhileSavingLeavesARecordsFileThatReads)
{
    {
        PythonScriptLibrary library;
        ThreeScripts(library);
    }
    // The delay grows from 500 to 6000 microseconds, so that the kill falls on different moments
    // of the work.
    for (int trial = 0; trial < 12; ++trial)
    {
        const int status = TestSupport::KillDuringWork(std::chrono::microseconds(500 * (trial + 1)),
                                                       [](const std::function<void()>& begun)
        {
            PythonScriptLibrary library;
            library.ReloadLibrary();
            for (int round = 0;; ++round)
            {
                // Nine names take turns and are added again and again. With 502 bytes of name and
                // 516 of path a record takes 1026 bytes, so the file grows quickly and its saves
                // take longer.
                const std::string name = "s" + std::to_string(round % 9) + std::string(500, 'x');
                library.AddScript(name, "pythonScripts/" + name);
                library.DecreasePosition(name);
                // One round in three removes what it has just added or an older record of that
                // name, so the list still grows by two records in three rounds.
                if (round % 3 == 2)
                    library.RemoveScript(name);
                if (round == 0)
                    begun();
            }
        });
        // The loop has no end of its own, so the child must have ended by a signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        std::vector<PythonRecord> records;
        ASSERT_TRUE(PythonScriptLibrary::ParseRecords(Records(), records)) << "trial " << trial;
        // The child removes just names that begin with "s", so a, b and c must still be there.
        EXPECT_GE(records.size(), 3u);
    }
}
} // namespace PythonScriptLibraryTestLocal
