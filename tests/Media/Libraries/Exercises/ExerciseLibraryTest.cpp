// The exercise library's file: its exact text, the order a reload gives, files it cannot read (kept aside, never
// overwritten unseen) and saves that fail.

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../LearningModules/ExerciseFixtures.h"
#include "../../../DataLibraries/LibraryTestSupport.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Support/ChildProcess.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using namespace ExerciseRecords;

// Make yields a record that already holds the Prompt alternative, and std::get then reaches into
// it; had it held another one, std::get would throw std::bad_variant_access. The other members
// stay as Make left them.
std::shared_ptr<ExerciseRecord> PromptOf(const std::string& text)
{
    auto exercise = ExerciseRecord::Make(PromptExercise);
    std::get<Prompt>(exercise->record).prompt = text;
    return exercise;
}

// The answer is given as the text of an option, not as its index, so "b" marks the second of "a"
// and "b" as right.
std::shared_ptr<ExerciseRecord> ChoiceOf(const std::string& prompt, std::vector<std::string> options,
                                         const std::string& answer)
{
    auto exercise = ExerciseRecord::Make(MultipleChoiceExercise);
    auto& choice = std::get<MultipleChoice>(exercise->record);
    choice.prompt = prompt;
    choice.options = std::move(options);
    choice.answer = answer;
    return exercise;
}

// Titles come out in list order, so a comparison with this vector checks the order of the entries
// as well as which ones are there.
std::vector<std::string> Titles(const ExerciseLibrary& library)
{
    std::vector<std::string> titles;
    for (const auto& entry : library.GetEntries())
        titles.push_back(entry.title);
    return titles;
}

// GoogleTest builds a new fixture for each test, so each gets its own m_home. Saved reads the file
// on disk, not a library's list, which lets a test tell apart what is held in memory and what was
// written.
class ExerciseLibraryTest : public ::testing::Test
{
protected:
    LibraryTest::PrivateHome m_home;
    fs::path File() const { return m_home.State() / "exerciseLibrary.json"; }
    std::string Saved() const { return LibraryTest::ReadFile(File()); }
};

// Compared byte for byte, so indentation, the spaces around colons and the final newline all
// count. Groups and titles stand in alphabetical order, which puts "Version" after "Prompt" at the
// end.
const char* const k_zetaAlphaBeta = R"({
   "Multiple Choice" : {
      "alpha" : {
         "answer" : "b",
         "options" : [ "a", "b" ],
         "prompt" : "Q",
         "type" : 1,
         "version" : 2
      }
   },
   "Prompt" : {
      "beta" : {
         "prompt" : "B",
         "version" : 1
      },
      "zeta" : {
         "prompt" : "Z",
         "version" : 1
      }
   },
   "Version" : "1.0"
}
)";

} // namespace

// The titles are added as zeta, alpha, beta, an order that matches neither the titles nor the
// types, so that each ordering rule shows in the results.
TEST_F(ExerciseLibraryTest, TheFileGroupsByTypeAndAReloadOrdersByTypeThenTitle)
{
    ExerciseLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetEntries().empty());
    // An empty library still writes its version, and it writes no empty groups.
    EXPECT_TRUE(library.SaveLibrary());
    EXPECT_EQ(Saved(), "{\n   \"Version\" : \"1.0\"\n}\n");

    EXPECT_TRUE(library.AddEntry("zeta", PromptOf("Z")));
    EXPECT_TRUE(library.AddEntry("alpha", ChoiceOf("Q", {"a", "b"}, "b")));
    EXPECT_TRUE(library.AddEntry("beta", PromptOf("B")));
    // In memory the entries stay in the order they were added; the sorting shows up after a
    // reload.
    EXPECT_EQ(Titles(library), (std::vector<std::string>{"zeta", "alpha", "beta"}));
    // No SaveLibrary call comes before this check: AddEntry has written the file itself.
    EXPECT_EQ(Saved(), k_zetaAlphaBeta);

    ExerciseLibrary reread;
    reread.ReloadLibrary();
    // Multiple Choice is type 1 and Prompt is type 3, so alpha comes first; beta and zeta share a
    // type and are ordered by title.
    EXPECT_EQ(Titles(reread), (std::vector<std::string>{"alpha", "beta", "zeta"}));
    EXPECT_EQ(reread.GetEntries()[0].exercise->GetExerciseType(), MultipleChoiceExercise);
    EXPECT_EQ(std::get<MultipleChoice>(reread.GetEntries()[0].exercise->record).options,
              (std::vector<std::string>{"a", "b"}));
    // This list is in another order than the one first saved, yet gives the same text: the file
    // does not depend on the order of the list.
    EXPECT_EQ(ExerciseLibrary::Serialise(reread.GetEntries()), k_zetaAlphaBeta);
}

// Every type through the file and back, with the members its form carries.
TEST_F(ExerciseLibraryTest, EveryTypeComesBackFromTheFile)
{
    ExerciseLibrary library;
    const auto filled = ExerciseFixtures::OneOfEachType();
    // Added from the last type to the first, so the ascending order checked below has to come from
    // the reload and not from the order of adding.
    for (auto it = filled.rbegin(); it != filled.rend(); ++it)
        library.AddEntry(it->what, it->exercise);
    ExerciseLibrary reread;
    reread.ReloadLibrary();
    // An assertion that ends the test, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(reread.GetEntries().size(), filled.size());
    for (size_t type = 0; type < filled.size(); ++type)
    {
        SCOPED_TRACE(filled[type].what);
        EXPECT_EQ(reread.GetEntries()[type].title, filled[type].what);
        // With one entry for each type, the position after a reload equals the type number,
        // whatever the titles are.
        EXPECT_EQ(reread.GetEntries()[type].exercise->GetExerciseType(), int32_t(type));
        EXPECT_EQ(reread.GetEntries()[type].exercise->GetAsJson(), filled[type].exercise->GetAsJson());
    }
    // A name's position is its type number, for instance "Prompt" at 3, and the same names are the
    // group keys in the file. Renaming one would leave the groups already saved under the old name
    // unknown.
    EXPECT_EQ(ExerciseLibrary::GetExerciseTypeNames(),
              (std::vector<std::string>{"Menu", "Multiple Choice", "Controller", "Prompt", "Surface Selection",
                                        "Tool Selection", "Label Dragging", "Voice", "Survey"}));
}

TEST_F(ExerciseLibraryTest, EntriesAreReplacedInPlaceAndRemovedByTitle)
{
    ExerciseLibrary library;
    library.AddEntry("one", ChoiceOf("Q", {"a"}, "a"));
    library.AddEntry("two", PromptOf("second"));
    // The same title with another type keeps its place and moves to the other group in the file.
    library.AddEntry("one", PromptOf("first"));
    EXPECT_EQ(Titles(library), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(library.GetEntries()[0].exercise->GetExerciseType(), PromptExercise);
    // Once its last entry has changed type, the group disappears from the file instead of staying
    // behind empty.
    EXPECT_EQ(Saved().find("Multiple Choice"), std::string::npos);
    EXPECT_TRUE(library.HasEntry("two"));

    // A file written by hand is rewritten even by a removal that finds nothing.
    LibraryTest::WriteFile(File(), "// by hand\n{\"Version\": \"1.0\", \"Prompt\": {\"x\": {\"version\": 1, \"prompt\": \"p\"}}}");
    // The reload replaces the list: "one" and "two" are gone and only "x" from the file remains,
    // as the saved text below shows.
    library.ReloadLibrary();
    // The result does not say whether the title was found; it is true here although no entry
    // matched.
    EXPECT_TRUE(library.RemoveEntry("nothing"));
    EXPECT_EQ(Saved(), "{\n   \"Prompt\" : {\n      \"x\" : {\n         \"prompt\" : \"p\",\n         \"version\" : 1\n"
                       "      }\n   },\n   \"Version\" : \"1.0\"\n}\n");
    EXPECT_TRUE(library.RemoveEntry("x"));
    EXPECT_FALSE(library.HasEntry("x"));
    EXPECT_EQ(Saved(), "{\n   \"Version\" : \"1.0\"\n}\n");
}

// One title under two types: both come back, in type order.
TEST_F(ExerciseLibraryTest, OneTitleInTwoGroupsGivesTwoEntries)
{
    // Voice stands first in the text, but Prompt (3) sorts before Voice (7). The title alone is
    // therefore not unique after a reload, whereas AddEntry replaces an entry of the same title
    // even across types.
    LibraryTest::WriteFile(File(), R"({"Version": "1.0", "Voice": {"t": {"version": 1, "prompt": "v"}},
                                      "Prompt": {"t": {"version": 1, "prompt": "p"}}})");
    ExerciseLibrary library;
    library.ReloadLibrary();
    ASSERT_EQ(library.GetEntries().size(), 2u);
    EXPECT_EQ(library.GetEntries()[0].exercise->GetExerciseType(), PromptExercise);
    EXPECT_EQ(library.GetEntries()[1].exercise->GetExerciseType(), VoiceExercise);
}

// What the library cannot read is logged and kept: the first save moves the file aside, whole, then writes.
TEST_F(ExerciseLibraryTest, FilesItCannotReadAreKeptAside)
{
    // The titles are those that must survive the reload. A file refused as a whole leaves none,
    // while one bad entry or group costs only itself and its readable neighbours stay.
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {"another version", R"({"Version": "1.1", "Prompt": {"p": {"version": 1, "prompt": "p"}}})", {}},
        {"a version that is no text", R"({"Version": 1.0})", {}},
        {"not JSON", "Version: 1.0", {}},
        {"a list", R"([{"Version": "1.0"}])", {}},
        {"nested 2000 deep", TestSupport::DeepJsonArrays(), {}},
        {"objects nested 2000 deep", TestSupport::DeepJsonObjects(), {}},
        {"a group that is no object",
         R"({"Version": "1.0", "Menu": "oops", "Prompt": {"p": {"version": 1, "prompt": "p"}}})", {"p"}},
        {"an exercise that does not load",
         R"({"Version": "1.0", "Prompt": {"bad": {"prompt": "no version"}, "good": {"version": 1, "prompt": "g"}}})",
         {"good"}},
        {"an exercise of the wrong kind",
         R"({"Version": "1.0", "Prompt": {"bad": {"version": "one", "prompt": "p"}, "good": {"version": 1, "prompt": "g"}}})",
         {"good"}},
        {"a snapshot that does not decode",
         R"({"Version": "1.0", "Surface Selection": {"s": {"version": 3, "mesh": "m", "worldState": "AAAA"}}})", {}},
        {"a group of a type this program does not know",
         R"({"Version": "1.0", "Sorting": {"s": {"version": 1}}, "Prompt": {"p": {"version": 1, "prompt": "p"}}})",
         {"p"}},
        {"a stray closing brace before the last groups",
         R"({"Version": "1.0", "Prompt": {"p": {"version": 1, "prompt": "p"}}}}, "Voice": {"v": {"version": 1}}})",
         {"p"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the copy set aside by the previous case. If it stayed, this case's file would go
        // to ".bak2" and the checks on both names would fail.
        fs::remove_all(m_home.State());
        LibraryTest::WriteFile(File(), c.text);
        // Created before the reload so that the messages of the reload are caught.
        TestSupport::LogCapture log;
        ExerciseLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Titles(library), c.titles);
        EXPECT_FALSE(log.Text().empty());
        EXPECT_EQ(Saved(), c.text) << "a reload does not write";
        ASSERT_TRUE(library.AddEntry("new", PromptOf("n")));
        EXPECT_EQ(LibraryTest::ReadFile(File().string() + ".bak"), c.text);
        EXPECT_NE(Saved().find("\"new\""), std::string::npos);
        // Only the unread file goes aside; the next save simply replaces the library's own.
        ASSERT_TRUE(library.AddEntry("newer", PromptOf("n")));
        EXPECT_FALSE(fs::exists(File().string() + ".bak2"));
    }
    // An older copy aside is not overwritten by a newer one.
    LibraryTest::WriteFile(File(), "broken again");
    // The loop clears the directory only at the start of a pass, so the last case's ".bak" is
    // still there and this file has to take the next free name. Here a plain SaveLibrary, with no
    // change to the list, is enough to set it aside.
    ExerciseLibrary library;
    TestSupport::LogCapture log;
    library.ReloadLibrary();
    library.SaveLibrary();
    EXPECT_EQ(LibraryTest::ReadFile(File().string() + ".bak2"), "broken again");
}

// Saving is made to fail in two ways: by a hook that reports a fault at the write step, and by a
// real limit on file size.
TEST_F(ExerciseLibraryTest, AFailedSaveIsReportedAndKeepsTheFile)
{
    ExerciseLibrary library;
    library.AddEntry("kept", PromptOf("k"));
    const std::string before = Saved();
    {
        TestSupport::LogCapture log;
        // The hook is set through a free function and outlives the library call, so it must be
        // reset before the next save. The check in between is an EXPECT because a failing ASSERT
        // would leave the test with the hook still set.
        SetAtomicWriteFaultHook([](AtomicWriteStep step) { return step == AtomicWriteStep::Write; });
        EXPECT_FALSE(library.AddEntry("lost", PromptOf("l")));
        SetAtomicWriteFaultHook(nullptr);
    }
    EXPECT_EQ(Saved(), before);
    EXPECT_TRUE(library.HasEntry("lost")) << "the list keeps the change for the next save";

    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "a long prompt text ";
    // The prompt is 19 characters taken 200 times, 3800 in all, while the limit leaves 10 bytes
    // more than the present file, so the new text cannot fit.
    TestSupport::RunWithFileSizeLimit(before.size() + 10, [&] {
        TestSupport::LogCapture log;
        EXPECT_FALSE(library.AddEntry("big", PromptOf(big)));
    });
    EXPECT_EQ(Saved(), before);
    // The failed write leaves no temporary file next to the library.
    EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
}

// Questions become multiple-choice exercises once per title, and never over an exercise of that title.
TEST_F(ExerciseLibraryTest, QuestionsConvertOncePerTitle)
{
    ExerciseLibrary library;
    library.AddEntry("taken", PromptOf("already here"));
    const std::vector<QuestionLibrary::QuestionEntry> questions = {
        {2, "Q1", "Which colour is the nucleus?", {"red", "green", "blue"}, {"green", "blue"}},
        {0, "Q1", "A second question of that title", {"x"}, {"x"}},
        {1, "taken", "Not converted", {"a"}, {"a"}},
        {1, "Q2", "No right answer", {"a", "b"}, {}},
    };
    // Of four questions two become entries: the second "Q1" loses to the first, and "taken" keeps
    // its prompt exercise.
    EXPECT_TRUE(library.ConvertFromQuestionLibrary(questions));
    EXPECT_EQ(Titles(library), (std::vector<std::string>{"taken", "Q1", "Q2"}));
    EXPECT_EQ(library.GetEntries()[0].exercise->GetExerciseType(), PromptExercise);
    const auto& choice = std::get<MultipleChoice>(library.GetEntries()[1].exercise->record);
    EXPECT_EQ(choice.prompt, "Which colour is the nucleus?");
    EXPECT_EQ(choice.options, (std::vector<std::string>{"red", "green", "blue"}));
    // The question has two right answers, "green" and "blue", but the exercise holds a single one
    // and takes the first.
    EXPECT_EQ(choice.answer, "green");
    EXPECT_EQ(choice.possiblePoints, 1);
    EXPECT_EQ(choice.explanation, "");
    EXPECT_EQ(choice.questionType, MultipleChoice::MultipleChoiceQuestion);
    // A question without a right answer is still converted, with an empty answer.
    EXPECT_EQ(std::get<MultipleChoice>(library.GetEntries()[2].exercise->record).answer, "");

    // The next start converts nothing new.
    ExerciseLibrary next;
    // Needed before converting: with an empty list every title would look new, and "taken" would
    // be converted as well.
    next.ReloadLibrary();
    next.ConvertFromQuestionLibrary(questions);
    // After the reload the two multiple-choice entries (type 1) precede "taken", a prompt (type
    // 3), and the second conversion has added nothing.
    EXPECT_EQ(Titles(next), (std::vector<std::string>{"Q1", "Q2", "taken"}));
}
