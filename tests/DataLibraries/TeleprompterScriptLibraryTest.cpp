// The teleprompter's script library on a private ProgramData folder: the first start, a folder of texts without
// a records file, the stored bytes of texts and records, create / rename / replace / remove and the positions,
// names that would reach outside the folder, damaged files, full disks and a writer killed while it saves.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "LibraryTestSupport.h"
#include "Support/ChildProcess.h"

namespace
{
using namespace LibraryTest;
using Record = TeleprompterScriptLibrary::ScriptRecord;

// Each int is narrowed to one char, so a test can spell out zero bytes and bytes above 127.
// ScriptBytes({13, 0, 0, 0}) gives four characters, while a plain C literal would end at its first
// zero.
std::string ScriptBytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += char(v);
    return bytes;
}

// GoogleTest builds a new fixture for each test, so each one gets its own m_home. The helpers read
// the disk at the moment they are called and keep nothing, which lets a test compare the state
// before and after a step.
class TeleprompterScriptLibraryTest : public ::testing::Test
{
protected:
    // The hook is global, not part of the fixture. Clearing it here keeps a test that leaves early
    // on a failed ASSERT from making the writes of the next test fail.
    void TearDown() override { SetAtomicWriteFaultHook(nullptr); }
    fs::path Folder() const { return TeleprompterScriptLibrary::Folder(); }
    std::string Records() const { return ReadFile(TeleprompterScriptLibrary::RecordsFile()); }
    // Gives the list in its stored order, so comparing with a vector checks positions as well as
    // membership.
    std::vector<std::string> Names(const TeleprompterScriptLibrary& library) const
    {
        std::vector<std::string> names;
        for (const fs::path& name : library.GetScriptNames())
            names.push_back(name.string());
        return names;
    }
    // A library with intro, middle and end.
    void ThreeScripts(TeleprompterScriptLibrary& library)
    {
        fs::create_directories(Folder());
        library.ReloadLibrary();
        // A failed ASSERT returns from this helper alone, which is why it must return void; the
        // calling test goes on.
        for (const char* name : {"intro", "middle", "end"})
            ASSERT_TRUE(library.CreateScript(name, (std::string("text of ") + name).c_str()));
    }

    PrivateHome m_home;
};

TEST_F(TeleprompterScriptLibraryTest, AFirstStartMakesTheFolderAndAFolderOfTextsBecomesTheList)
{
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(library.GetRecords().empty());
    EXPECT_FALSE(fs::exists(TeleprompterScriptLibrary::RecordsFile())) << "no records file on the first start";
    EXPECT_FALSE(library.GetIsDirty());

    // Texts dropped into the folder without a records file: one record each, and the file is written.
    WriteFile(Folder() / "notes.txt", TeleprompterScriptLibrary::SerialiseText("hello"));
    // Its extension is not .txt, so the rebuild must pass over it and the list below holds one
    // record.
    WriteFile(Folder() / "ignored.doc", "x");
    library.ReloadLibrary();
    ASSERT_EQ(library.GetRecords().size(), 1u);
    EXPECT_EQ(library.GetRecords()[0].name, "notes");
    // A record rebuilt from the folder has a path without the extension, whereas CreateScript
    // stores one with it, such as scripts/intro.txt.
    EXPECT_EQ(library.GetRecords()[0].path, "scripts/notes");
    EXPECT_EQ(library.GetRecords()[0].reserved, "");
    EXPECT_TRUE(library.GetIsDirty());
    // The layout is a record count, then name, path and reserved text, each behind its length as
    // four bytes with the lowest first. Here that is 1 record, 5 for "notes", 13 for
    // "scripts/notes" and 0 for the empty reserved text.
    EXPECT_EQ(Records(), ScriptBytes({1, 0, 0, 0, 5, 0, 0, 0}) + "notes" + ScriptBytes({13, 0, 0, 0}) +
                             "scripts/notes" + ScriptBytes({0, 0, 0, 0}));
    EXPECT_EQ(library.GetScript("notes"), "hello");

    // From now on the records file alone decides the list.
    WriteFile(Folder() / "later.txt", TeleprompterScriptLibrary::SerialiseText("later"));
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"notes"}));
}

TEST_F(TeleprompterScriptLibraryTest, ScriptsAreCreatedRenamedReplacedAndRemovedOnDiskAndInTheList)
{
    TeleprompterScriptLibrary library;
    ThreeScripts(library);
    // A text file is the same kind of length followed by the bytes: "text of intro" has 13
    // characters.
    EXPECT_EQ(ReadFile(Folder() / "intro.txt"), ScriptBytes({13, 0, 0, 0}) + "text of intro");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"intro", "middle", "end"}));
    ASSERT_TRUE(library.CreateScript("empty", ""));
    // An empty text still writes its four length bytes, so the file is not empty.
    EXPECT_EQ(ReadFile(Folder() / "empty.txt"), ScriptBytes({0, 0, 0, 0}));
    EXPECT_EQ(library.GetScript("empty"), "");

    // A held name keeps its text: creating it again writes nothing.
    library.SetIsDirty(false);
    // The refusal comes back as false, not as an exception. The flag was cleared just before, so
    // it would show a write.
    EXPECT_FALSE(library.CreateScript("intro", "overwritten"));
    EXPECT_EQ(library.GetScript("intro"), "text of intro");
    EXPECT_FALSE(library.GetIsDirty());

    ASSERT_TRUE(library.RenameScript("intro", "opening"));
    EXPECT_EQ(library.GetRecords()[0].name, "opening");
    EXPECT_EQ(library.GetRecords()[0].path, "scripts/intro.txt") << "the path stays as it was";
    EXPECT_FALSE(fs::exists(Folder() / "intro.txt"));
    // The record's path still names intro.txt, which is gone, so the text must be found through
    // the new name and not through the stored path.
    EXPECT_EQ(library.GetScript("opening"), "text of intro");
    EXPECT_FALSE(library.RenameScript("opening", "middle")) << "onto a held name";
    EXPECT_EQ(library.GetScript("middle"), "text of middle");

    library.ReplaceScriptText("middle", "new middle");
    EXPECT_EQ(library.GetScript("middle"), "new middle");
    // Replacing never creates: an unknown name is passed over without an exception and without a
    // new file.
    library.ReplaceScriptText("unknown", "nothing");
    EXPECT_FALSE(fs::exists(Folder() / "unknown.txt"));

    library.RemoveScript("middle");
    EXPECT_FALSE(fs::exists(Folder() / "middle.txt"));
    // Removal closes the gap and keeps the order of the rest; the renamed script still holds the
    // first place.
    EXPECT_EQ(Names(library), (std::vector<std::string>{"opening", "end", "empty"}));

    // Everything went to disk: a fresh library reads the same list.
    TeleprompterScriptLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(Names(again), Names(library));
    EXPECT_EQ(again.GetRecords()[0].path, "scripts/intro.txt");
}

TEST_F(TeleprompterScriptLibraryTest, PositionsMoveOnePlaceAndTheEndsStay)
{
    TeleprompterScriptLibrary library;
    ThreeScripts(library);
    // Creating the scripts counts as a change, so the flag is cleared here to make the later
    // checks speak of the moves alone.
    library.SetIsDirty(false);
    const std::string before = Records();
    // Increasing moves towards the end of the list and decreasing towards its start. So the last
    // script, the first script and a name not in the list are the three calls that must change
    // nothing.
    library.IncreasePosition("end");
    library.DecreasePosition("intro");
    library.DecreasePosition("unknown");
    EXPECT_EQ(Records(), before);
    EXPECT_FALSE(library.GetIsDirty()) << "nothing moved";

    // "middle" goes from index 1 to 0 and changes places with "intro"; "end" is not touched.
    library.DecreasePosition("middle");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"middle", "intro", "end"}));
    EXPECT_TRUE(library.GetIsDirty());
    // Parsing the file itself shows that the move was saved at once, without a separate save call.
    std::vector<Record> stored;
    ASSERT_TRUE(TeleprompterScriptLibrary::ParseRecords(Records(), stored));
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].name, "middle");
    library.IncreasePosition("middle");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"intro", "middle", "end"}));
}

// Names and texts are UTF-8 bytes whatever the process locale: they come back from the records and text files as
// they were given, also after a rename and a rebuild from the folder.
TEST_F(TeleprompterScriptLibraryTest, NamesBeyondAsciiRoundTripInTheCLocale)
{
    std::setlocale(LC_ALL, "C");
    // The bytes are written as escapes so they don't depend on the encoding of this source. A hex
    // escape runs on while hex digits follow, so a letter from a to f straight after one would
    // change the byte.
    const std::string name = "Begr\xc3\xbc\xc3\x9fung \xe5\xbf\x83", renamed = "\xc3\x89nd \xe2\x80\x94 2";
    const std::string text = "Guten Tag \xe2\x80\x94 \xe4\xbd\xa0\xe5\xa5\xbd";
    {
        // This library ends with the block, so the one below can know the name and text from the
        // disk alone.
        TeleprompterScriptLibrary library;
        fs::create_directories(Folder());
        library.ReloadLibrary();
        ASSERT_TRUE(library.CreateScript(name, text.c_str()));
        EXPECT_TRUE(fs::is_regular_file(Folder() / (name + ".txt")));
    }
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), std::vector<std::string>{name});
    EXPECT_EQ(library.GetScript(name), text);
    ASSERT_TRUE(library.RenameScript(name, renamed));
    // Without the records file the reload has to take the name from the file name on disk, which
    // proves that the rename wrote the same UTF-8 bytes there.
    fs::remove(TeleprompterScriptLibrary::RecordsFile());
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), std::vector<std::string>{renamed});
    EXPECT_EQ(library.GetScript(renamed), text);
    std::setlocale(LC_ALL, "");
}

TEST_F(TeleprompterScriptLibraryTest, NamesThatAreNoPlainFileNameTouchNoFile)
{
    TeleprompterScriptLibrary library;
    ThreeScripts(library);
    // This is the file "../outside" would reach if the name were joined to the folder and given
    // the .txt extension. Its content is compared again after the loop.
    WriteFile(Folder().parent_path() / "outside.txt", TeleprompterScriptLibrary::SerialiseText("secret"));
    const std::string before = Records();
    // The length 3 keeps the zero byte inside the name; without it the string would end as "a", a
    // usable name. The 201 letters are one more than the longest name accepted below.
    const std::string names[] = {"", ".", "..", "../outside", "a/b", "a\\b", std::string("a\0b", 3), "tab\there",
                                 std::string(201, 'n')};
    for (const std::string& name : names)
    {
        EXPECT_FALSE(TeleprompterScriptLibrary::IsUsableName(name)) << name;
        EXPECT_FALSE(library.CreateScript(name, "x")) << name;
        EXPECT_EQ(library.GetScript(name), "") << name;
        EXPECT_FALSE(library.RenameScript("intro", name)) << name;
    }
    EXPECT_EQ(Records(), before);
    EXPECT_EQ(ReadFile(Folder().parent_path() / "outside.txt"), TeleprompterScriptLibrary::SerialiseText("secret"));
    // Creating "a/b" would have needed this folder.
    EXPECT_FALSE(fs::exists(Folder() / "a"));
    // These mark the accepted side: letters beyond ASCII, exactly 200 bytes, and a dot inside a
    // name.
    for (const std::string& name : {std::string("Ünïcode script"), std::string(200, 'n'), std::string("v1.2")})
        EXPECT_TRUE(library.CreateScript(name, "ok")) << name;
}

TEST_F(TeleprompterScriptLibraryTest, DamagedFilesKeepWhatReadAndGiveEmptyTexts)
{
    // The struct's order is path, name, reserved, while the file stores the name first. Swapping
    // the first two here would still compile.
    std::vector<Record> records = {{"scripts/a", "a", ""}, {"scripts/b", "b", "kept"}};
    const std::string whole = TeleprompterScriptLibrary::SerialiseRecords(records);
    // The whole file is 52 bytes: 4 for the count, 22 for the first record and 26 for the second.
    // Cutting two bytes breaks into "kept", so one record remains. Three bytes can't hold a count.
    // The others claim a huge count or a name length far beyond the bytes that follow, and give no
    // record at all.
    const struct
    {
        std::string bytes;
        size_t kept;
    } cases[] = {
        {whole, 2},
        {whole.substr(0, whole.size() - 2), 1},
        {whole.substr(0, 3), 0},
        {ScriptBytes({0xff, 0xff, 0xff, 0x7f}) + whole.substr(4), 0},
        {ScriptBytes({0xff, 0xff, 0xff, 0xff}), 0},
        {ScriptBytes({1, 0, 0, 0, 0xf0, 0xff, 0xff, 0x7f}) + std::string(8, '\0'), 0},
    };
    fs::create_directories(Folder());
    for (const auto& c : cases)
    {
        WriteFile(TeleprompterScriptLibrary::RecordsFile(), c.bytes);
        TeleprompterScriptLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetRecords().size(), c.kept) << c.bytes.size() << " bytes";
        EXPECT_EQ(ReadFile(TeleprompterScriptLibrary::RecordsFile()), c.bytes) << "a reload never rewrites it";
    }

    // An empty file has no length, the second promises 9 bytes but holds 5, and the third has the
    // largest length four bytes can state.
    for (const std::string& text : {std::string(), ScriptBytes({9, 0, 0, 0}) + "short", ScriptBytes({0xff, 0xff, 0xff, 0xff})})
    {
        WriteFile(Folder() / "bad.txt", text);
        TeleprompterScriptLibrary library;
        EXPECT_EQ(library.GetScript("bad"), "");
    }
}

TEST_F(TeleprompterScriptLibraryTest, AFullDiskOrAFailedStepThrowsAndLeavesTheFilesAsTheyWere)
{
    TeleprompterScriptLibrary library;
    ThreeScripts(library);
    const std::string records = Records();
    const std::string intro = ReadFile(Folder() / "intro.txt");
    // The limit lies eight bytes above the size of the records file, while each new text needs
    // 4100 bytes, so it is the text writes that fail.
    TestSupport::RunWithFileSizeLimit(records.size() + 8, [&]
    {
        EXPECT_THROW(library.CreateScript("long", std::string(4096, 'x').c_str()), std::runtime_error);
        EXPECT_FALSE(library.HasScript("long")) << "a failed text write changes no record";
        EXPECT_THROW(library.ReplaceScriptText("intro", std::string(4096, 'y').c_str()), std::runtime_error);
    });
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(ReadFile(Folder() / "intro.txt"), intro);
    EXPECT_FALSE(fs::exists(Folder() / "long.txt"));

    // The hook answers true for one step per round, which makes that step fail; the saved list
    // must survive each of them.
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Rename})
    {
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        EXPECT_THROW(library.RemoveScript("end"), std::runtime_error) << int(step);
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(Records(), records) << int(step);
        // Starts the next round from the list on disk, whatever the failed removal left in memory.
        library.ReloadLibrary();
    }
}

// A writer killed at random moments while it creates, rewrites and reorders scripts: every time, the records
// file and every text file read whole, and every listed script's text is one that was written.
TEST_F(TeleprompterScriptLibraryTest, AWriterKilledWhileSavingLeavesFilesThatRead)
{
    {
        TeleprompterScriptLibrary library;
        ThreeScripts(library);
    }
    // The fixed seed repeats the same delays in every run, though where the kill lands still
    // depends on scheduling.
    std::mt19937 random(118);
    for (int trial = 0; trial < 25; ++trial)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Each child loads what the killed one before it left, so damage would also carry into
            // later trials.
            TeleprompterScriptLibrary library;
            library.ReloadLibrary();
            for (int round = 0;; ++round)
            {
                const std::string name = "s" + std::to_string(round % 7);
                try
                {
                    // Seven names are used in turn, so CreateScript soon meets a held name and the
                    // text is rewritten instead. Round 30 uses s2 with 3030 letters "e" if it is
                    // free, or 2000 letters "z" if not.
                    if (!library.CreateScript(name, std::string(3000 + round % 500, 'a' + char(round % 26)).c_str()))
                        library.ReplaceScriptText(name, std::string(2000, 'z').c_str());
                    library.DecreasePosition(name);
                    if (round % 5 == 4)
                        library.RemoveScript(name);
                }
                catch (const std::exception&)
                {
                    // Leaves at once, without running the test program's exit handlers in the
                    // forked copy. The parent then sees a normal exit and not a signal, and fails
                    // the trial.
                    _exit(2);
                }
            }
        }
        usleep(useconds_t(std::uniform_int_distribution<int>(1000, 40000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child has been reaped, nothing writes any more and the files can be read.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);

        std::vector<Record> records;
        ASSERT_TRUE(TeleprompterScriptLibrary::ParseRecords(Records(), records)) << "trial " << trial;
        for (fs::directory_iterator entry(Folder()), end; entry != end; ++entry)
        {
            if (entry->path().extension() != ".txt")
                continue;
            std::string text;
            ASSERT_TRUE(TeleprompterScriptLibrary::ParseText(ReadFile(entry->path()), text)) << entry->path();
            if (entry->path().stem().string()[0] == 's')
            {
                // Each text the child writes repeats one letter, so a mix of two saves would show
                // a second letter. The first letter of the name keeps intro, middle and end out of
                // this check.
                EXPECT_TRUE(!text.empty() && text == std::string(text.size(), text[0])) << entry->path();
            }
        }
    }
}
} // namespace
