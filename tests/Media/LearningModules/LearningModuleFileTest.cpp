// Module files as bytes on disk: the exact layout, every type through a real file, hostile files, and writes that
// fail part way.

#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../DataLibraries/LibraryTestSupport.h"
#include "../../Multiplayer/StateSync/StateSyncTestSupport.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "ExerciseFixtures.h"
#include "Media/LearningModules/LearningModule.h"
#include "Platform/MessageBox.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using namespace ExerciseRecords;
using StateSyncTest::Bytes;

// Built from a range and not from a C string, because the bytes contain zeros that would end the
// text early.
std::string Text(const Bytes& bytes)
{
    return std::string(bytes.Get().begin(), bytes.Get().end());
}

void Put(const fs::path& path, const std::string& bytes)
{
    LibraryTest::WriteFile(path, bytes);
}

// The message of the error that reading `bytes` as a module file throws; empty when it reads.
std::string ReadError(const fs::path& path, const std::string& bytes)
{
    // Only std::runtime_error is turned into a message. An exception of another kind leaves this
    // function and fails the test, so a reader that throws something else does not pass unnoticed.
    Put(path, bytes);
    try
    {
        LearningModule::ReadFile(path);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return {};
}

// Entries are added in the order of the type numbers, so Exercises()[LabelDraggingExercise] is the
// label dragging exercise. The tests below index the module this way.
LearningModule ModuleOfEveryType()
{
    LearningModule module("Anatomy");
    for (const ExerciseFixtures::Filled& filled : ExerciseFixtures::OneOfEachType())
        module.AddExercise({1, filled.exercise->GetExerciseType(), filled.exercise});
    return module;
}

// gtest builds a new fixture object for each test, so each gets its own m_home. File() gives paths
// directly under its root, while saving by name goes below State().
class LearningModuleFileTest : public ::testing::Test
{
protected:
    LibraryTest::PrivateHome m_home;
    fs::path File(const std::string& name) const { return m_home.Root() / name; }
};

} // namespace

TEST_F(LearningModuleFileTest, LayoutOfAnEmptyModuleAndOfOnePrompt)
{
    LearningModule empty;
    empty.WriteFile(File("empty.tsa"));
    // Three little-endian 32-bit numbers: a leading 1, the length 0 of the name and the exercise
    // count 0. The explicit length 12 keeps the zeros in the expected string.
    EXPECT_EQ(LibraryTest::ReadFile(File("empty.tsa")), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12));

    LearningModule module("abc");
    auto prompt = ExerciseRecord::Make(PromptExercise);
    std::get<Prompt>(prompt->record).prompt = "Hi";
    module.AddExercise({1, PromptExercise, prompt});
    module.WriteFile(File("abc.tsa"));
    // A string is its 32-bit length followed by its bytes. Here that is 4 for the leading number,
    // 7 for "abc", 4 for the count, 8 for the entry's 1 and its type 3, then 4 + 6 + 4 + 4 for the
    // record: 41 bytes in all.
    const std::string expected =
        Text(Bytes().Int(1).String("abc").Int(1).Int(1).Int(3).Int(1).String("Hi").String("").Int(0));
    EXPECT_EQ(expected.size(), 41u);
    EXPECT_EQ(LibraryTest::ReadFile(File("abc.tsa")), expected);
}

// Each type's record through a file and back: the same bytes again, and the fields that tell the records apart.
TEST_F(LearningModuleFileTest, EveryExerciseTypeComesBackFromItsFile)
{
    const LearningModule module = ModuleOfEveryType();
    module.WriteFile(File("all.tsa"));
    const LearningModule read = LearningModule::ReadFile(File("all.tsa"));
    EXPECT_EQ(read.GetName(), "Anatomy");
    // An ASSERT, because the lines below index the exercises by type and would run past the end of
    // a shorter list.
    ASSERT_EQ(read.Exercises().size(), size_t(NumberOfExerciseTypes));
    for (size_t i = 0; i < read.Exercises().size(); ++i)
    {
        SCOPED_TRACE(ExerciseTypeNames()[i]);
        const LearningModule::ExerciseInfo& info = read.Exercises()[i];
        EXPECT_EQ(info.type, int32_t(i));
        ASSERT_TRUE(info.exercise);
        EXPECT_EQ(info.exercise->GetExerciseType(), int32_t(i));
        // Each exercise is wrapped in a module of its own and compared as bytes. This covers every
        // field that is written, and the trace names the type that differs.
        LearningModule one, oneRead;
        one.AddExercise(module.Exercises()[i]);
        oneRead.AddExercise(info);
        EXPECT_EQ(oneRead.ToBytes(), one.ToBytes());
    }
    const auto& labels = std::get<LabelDragging>(read.Exercises()[LabelDraggingExercise].exercise->record);
    EXPECT_EQ(labels.labelTexts.back(), "distractor");
    // These values are exact in binary floating point, so they can be compared with == after the
    // round trip.
    EXPECT_EQ(labels.secondLabelPositions[0], glm::vec3(0.25f, 0.5f, 1.0f));
    EXPECT_EQ(ExerciseFixtures::SnapshotBytes(labels.worldState),
              ExerciseFixtures::SnapshotBytes(ExerciseFixtures::Snapshot()));
    EXPECT_EQ(std::get<Controller>(read.Exercises()[ControllerExercise].exercise->record).buttons[1].button, 4);
    EXPECT_EQ(read.GetProjectNames(), (std::set<std::string>{"Body", "Brain"}));
    EXPECT_EQ(LibraryTest::ReadFile(File("all.tsa")), module.ToBytes());
}

// A file cut anywhere inside its records names the file and reads nothing, also inside a snapshot.
TEST_F(LearningModuleFileTest, EveryCutOfAFileIsRefused)
{
    const std::string whole = ModuleOfEveryType().ToBytes();
    // Every length from 0 to one byte short of the whole is tried. The full length is left out
    // because it is a valid file.
    for (size_t length = 0; length < whole.size(); ++length)
    {
        std::string error;
        try
        {
            LearningModule::FromBytes(whole.substr(0, length), "cut.tsa");
        }
        catch (const std::runtime_error& thrown)
        {
            error = thrown.what();
        }
        // If nothing was thrown, `error` is still empty and the search fails too. ASSERT stops at
        // the first bad length, which keeps one fault from being reported for every cut after it.
        ASSERT_NE(error.find("cut.tsa: the learning module does not read"), std::string::npos)
            << "cut at " << length << " of " << whole.size();
    }
    EXPECT_NE(ReadError(File("cut.tsa"), whole.substr(0, whole.size() - 1)).find("cut.tsa"), std::string::npos);
}

TEST_F(LearningModuleFileTest, HostileFilesGiveClearErrors)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // Each call starts new bytes with the leading 1 and the name "M", so a case goes on directly
    // with the exercise count.
    const auto head = [] { return Bytes().Int(1).String("M"); };
    // The large numbers are chosen around 32-bit limits: 0x40000000 entries of 4 bytes each come
    // to 2^32, which wraps to 0 in 32-bit arithmetic and would slip past a size check. Bytes left
    // over after the last counted exercise have a message of their own. The case with type 2048
    // ends right after the type, so the type must be judged before any of the record is read.
    const std::vector<Case> cases = {
        {"an exercise count far past the file", head().Int(0x7fffffff).Int(1).Int(3), "does not read"},
        {"a negative exercise count", head().Int(-1), "does not read"},
        {"a count of two with one exercise", head().Int(2).Int(1).Int(3).Int(1).String("p").String("e").Int(0),
         "does not read"},
        {"a count of one with two exercises",
         head().Int(1).Int(1).Int(3).Int(1).String("p").String("e").Int(0).Int(1).Int(3).Int(1).String("p")
             .String("e").Int(0),
         "bytes that belong to no exercise"},
        {"a name longer than the file", Bytes().Int(1).Int(0x7ffffff0), "does not read"},
        {"an option count far past the file",
         head().Int(1).Int(1).Int(1).Int(2).String("p").String("e").Int(0x40000000), "does not read"},
        {"a label position count far past the file",
         head().Int(1).Int(1).Int(6).Int(1).String("p").String("e").Int(1).Int(0).Int(0x7fffffff), "does not read"},
        {"a menu step count far past the file", head().Int(1).Int(1).Int(0).Int(1).String("p").String("e").Int(1)
                                                    .Int(0x7fffffff),
         "does not read"},
        {"type 9, which no exercise has", head().Int(1).Int(1).Int(9).Int(1).String("p").String("e").Int(0),
         "invalid exercise type 9"},
        {"the type of no exercise", head().Int(1).Int(1).Int(Invalid), "invalid exercise type 2048"},
        {"a negative type", head().Int(1).Int(1).Int(-1).Int(1), "invalid exercise type -1"},
    };
    // The reader only throws: the one line a damaged file is worth is its caller's, with the file's name (an
    // assertion box on every read flooded the log of a library reload or a fuzz run).
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    // The presenter is shared state, so the old one is put back after the loop. Inside the loop
    // the checks are EXPECTs, which go on after a failure; an ASSERT there would return early and
    // leave the scripted one in place.
    const auto oldPresenter = Platform::SetMessageBoxPresenter(presenter);
    for (const Case& c : cases)
    {
        TestSupport::LogCapture log;
        const std::string error = ReadError(File("hostile.tsa"), Text(c.bytes));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("hostile.tsa"), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(log.Text(), "") << c.what;
    }
    Platform::SetMessageBoxPresenter(oldPresenter);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(presenter->GetShown().empty()) << presenter->GetShown().front().text;
    EXPECT_NE(ReadError(File("empty.tsa"), "").find("does not read"), std::string::npos);
}

TEST_F(LearningModuleFileTest, AMissingFileIsNamed)
{
    try
    {
        LearningModule::ReadFile(File("missing.tsa"));
        // Reached only if the read did not throw. A file that can't be opened has its own message,
        // distinct from the "does not read" of damaged content.
        FAIL() << "a missing file read";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("missing.tsa: the learning module file cannot be opened"),
                  std::string::npos);
    }
}

// A module by name lands in the narration folder of the ProgramData root; a name that is not one plain file
// name is refused before anything is written.
TEST_F(LearningModuleFileTest, SavingByNameStaysInTheNarrationFolder)
{
    const LearningModule module = ModuleOfEveryType();
    // A std::string is taken as a module name: ".tsa" is added and the path comes back relative,
    // in a form that ReadFile accepts below. An fs::path, as in the other tests, is written
    // exactly where it points.
    const fs::path relative = module.WriteFile(std::string("Week 1"));
    EXPECT_EQ(relative, fs::path("narration") / "Week 1.tsa");
    EXPECT_EQ(LibraryTest::ReadFile(m_home.State() / "narration" / "Week 1.tsa"), module.ToBytes());
    EXPECT_EQ(LearningModule::ReadFile(relative).ToBytes(), module.ToBytes());

    // The name with a zero byte needs its explicit length, or it would be just "a". The backslash
    // is refused although some systems allow it in file names, and 201 characters are too many.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../outside", "a/b", "a\\b",
                                                            std::string("a\0b", 3), "tab\there",
                                   std::string(201, 'n')})
    {
        // A bad name throws std::invalid_argument, which is not a std::runtime_error, so callers
        // can tell it from a failed write.
        EXPECT_THROW(module.WriteFile(name), std::invalid_argument) << name;
        EXPECT_FALSE(LearningModule::IsUsableFileName(name)) << name;
    }
    // This is where "../outside" would have landed, one level above the narration folder.
    EXPECT_FALSE(fs::exists(m_home.State() / "outside.tsa"));
    // The folder holds just "Week 1.tsa": no refused name left a file, and the good save left no
    // temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.State() / "narration"), fs::directory_iterator()), 1);
}

// A write that fails at any step throws and leaves the old file whole, without a temporary file beside it.
TEST_F(LearningModuleFileTest, AFailedWriteKeepsTheOldFile)
{
    LearningModule old("old");
    old.WriteFile(File("m.tsa"));
    const std::string oldBytes = LibraryTest::ReadFile(File("m.tsa"));
    const LearningModule module = ModuleOfEveryType();
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                 AtomicWriteStep::Rename})
    {
        TestSupport::LogCapture log;
        // The hook makes the write fail at the one step for which it returns true. It stays
        // installed until it is cleared, so it is reset before the next round and before the later
        // writes.
        SetAtomicWriteFaultHook([step](AtomicWriteStep at) { return at == step; });
        EXPECT_THROW(module.WriteFile(File("m.tsa")), std::runtime_error) << int(step);
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(LibraryTest::ReadFile(File("m.tsa")), oldBytes) << int(step);
        EXPECT_FALSE(fs::exists(File("m.tsa.tmp"))) << int(step);
    }

    // An entry that has no record to write stops the whole write.
    LearningModule broken("broken");
    // Type 9 with a null record can't be turned into bytes. The write has to throw and not skip
    // the entry, since a module with one exercise missing would replace the good file.
    broken.AddExercise({1, 9, nullptr});
    TestSupport::LogCapture log;
    EXPECT_THROW(broken.WriteFile(File("m.tsa")), std::runtime_error);
    EXPECT_EQ(LibraryTest::ReadFile(File("m.tsa")), oldBytes);
}

TEST_F(LearningModuleFileTest, AFullDiskIsReportedAndTheOldFileKept)
{
    LearningModule("old").WriteFile(File("m.tsa"));
    const std::string oldBytes = LibraryTest::ReadFile(File("m.tsa"));
    const LearningModule module = ModuleOfEveryType();
    // The test proves something only if the module is larger than the limit of 200 bytes; a
    // smaller one would be written without an error.
    ASSERT_GT(module.ToBytes().size(), 200u);
    // The size limit plays the part of a full disk: the write begins and then fails part way. The
    // old file was saved before the limit applies.
    TestSupport::RunWithFileSizeLimit(200, [&] {
        TestSupport::LogCapture log;
        EXPECT_THROW(module.WriteFile(File("m.tsa")), std::runtime_error);
    });
    EXPECT_EQ(LibraryTest::ReadFile(File("m.tsa")), oldBytes);
    EXPECT_FALSE(fs::exists(File("m.tsa.tmp")));
}

// A process killed while it saves leaves the old module or the new one, whole.
TEST_F(LearningModuleFileTest, AKillDuringTheSaveLeavesOneWholeFile)
{
    const LearningModule a("first"), b = ModuleOfEveryType();
    a.WriteFile(File("m.tsa"));
    const std::string aBytes = a.ToBytes(), bBytes = b.ToBytes();
    for (int round = 0; round < 5; ++round)
    {
        // The delay grows from 0 to 400 microseconds over the rounds, so the kill strikes at
        // different points of a save. Later rounds write over whatever the kill before them left
        // in the folder.
        TestSupport::KillDuringWork(std::chrono::microseconds(100 * round), [&](const std::function<void()>& begun) {
            b.WriteFile(File("m.tsa"));
            // Called after one complete save. The loop that follows has no exit and ends only with
            // the kill; it swaps the two modules, so either may be the one on disk.
            begun();
            for (;;)
            {
                a.WriteFile(File("m.tsa"));
                b.WriteFile(File("m.tsa"));
            }
        });
        // The two modules differ in length and content, so a mixed or cut file equals neither.
        const std::string now = LibraryTest::ReadFile(File("m.tsa"));
        EXPECT_TRUE(now == aBytes || now == bBytes) << now.size() << " bytes";
        EXPECT_NO_THROW(LearningModule::ReadFile(File("m.tsa")));
    }
}

// What the runner asks a module for: the projects and supplemental images its exercises need, and its
// multiple-choice exercises in order.
TEST(LearningModuleTest, ProjectsImagesAndQuestionsOfAModule)
{
    LearningModule module("queries");
    // The type of the entry is taken from the record itself, so the two can't disagree.
    const auto add = [&module](Record record) {
        auto exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(record)});
        module.AddExercise({1, exercise->GetExerciseType(), exercise});
        return exercise;
    };
    MeshSelection b;
    b.projectName = "b";
    b.worldState.state.SetSupplementalImage("slide2.png", {});
    LabelDragging a;
    a.projectName = "a";
    a.worldState.state.SetSupplementalImage("slide1.png", {});
    MeshSelection bAgain;
    bAgain.projectName = "b";
    MultipleChoice first, second;
    first.prompt = "first";
    second.prompt = "second";
    // The order matters for the questions: "first" and "second" are added with other types between
    // them and must come back in this order.
    add(b);
    add(first);
    add(a);
    add(Prompt());
    add(bAgain);
    add(second);
    // Project "b" is used by two exercises and listed once. The multiple-choice and prompt
    // exercises add no name, not even an empty one.
    EXPECT_EQ(module.GetProjectNames(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(module.GetSupplementalFiles(), (std::set<std::string>{"slide1.png", "slide2.png"}));
    const std::vector<MultipleChoice*> questions = module.GetMultipleChoiceExercises();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0]->prompt, "first");
    EXPECT_EQ(questions[1]->prompt, "second");
    // A copy of the module shares its exercises.
    LearningModule copy = module;
    // The returned pointers lead into the shared records, so a change made through the copy shows
    // in the original as well.
    copy.GetMultipleChoiceExercises()[0]->prompt = "changed";
    EXPECT_EQ(module.GetMultipleChoiceExercises()[0]->prompt, "changed");
    EXPECT_TRUE(LearningModule().GetSupplementalFiles().empty());
}
