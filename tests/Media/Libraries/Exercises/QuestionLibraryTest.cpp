// The question library's file: its exact text, the rewrite at every reload, and files it cannot read.

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../../DataLibraries/LibraryTestSupport.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Libraries/Exercises/QuestionLibrary.h"
#include "Support/ChildProcess.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;

// The private home is a member, so it stands before a test body constructs its first library and
// outlasts the libraries of that body. A library declared as a further member would have to come
// after it.
class QuestionLibraryTest : public ::testing::Test
{
protected:
    LibraryTest::PrivateHome m_home;
    fs::path File() const { return m_home.State() / "questionLibrary.json"; }
    // Reads the disk at each call, so a test that compares with an earlier state has to store the
    // text first.
    std::string Saved() const { return LibraryTest::ReadFile(File()); }
};

// Joins title and question in list order, so one comparison covers count, order and both texts.
// Types and answers are not in it and need checks of their own.
std::vector<std::string> Questions(const QuestionLibrary& library)
{
    std::vector<std::string> texts;
    for (const auto& entry : library.GetEntries())
        texts.push_back(entry.title + ":" + entry.question);
    return texts;
}

} // namespace

TEST_F(QuestionLibraryTest, TheFileAsTheWriterLaysItOut)
{
    QuestionLibrary library;
    // A library without questions is saved with null for its list, while an empty answer list
    // inside a question is saved as [].
    EXPECT_TRUE(library.SaveLibrary());
    EXPECT_EQ(Saved(), "{\n   \"Questions\" : null,\n   \"Version\" : \"1.0\"\n}\n");

    // AddEntry saves by itself: the text is compared below without another SaveLibrary.
    library.AddEntry("Q1", "Which colour is the nucleus?", 1, {"red", "green", "blue"}, {"green", "blue"});
    library.AddEntry("Q2", "Anything?", 0, {}, {});
    EXPECT_EQ(Saved(), R"({
   "Questions" : [
      {
         "CorrectAnswers" : [ "green", "blue" ],
         "PossibleAnswers" : [ "red", "green", "blue" ],
         "Question" : "Which colour is the nucleus?",
         "QuestionType" : 1,
         "Title" : "Q1"
      },
      {
         "CorrectAnswers" : [],
         "PossibleAnswers" : [],
         "Question" : "Anything?",
         "QuestionType" : 0,
         "Title" : "Q2"
      }
   ],
   "Version" : "1.0"
}
)");
    // A second library has only the file to go by, so these checks cover reading and not what the
    // first one holds in memory.
    QuestionLibrary reread;
    reread.ReloadLibrary();
    ASSERT_EQ(reread.GetEntries().size(), 2u);
    EXPECT_EQ(reread.GetEntries()[0].possibleAnswers, (std::vector<std::string>{"red", "green", "blue"}));
    EXPECT_EQ(reread.GetEntries()[0].correctAnswers, (std::vector<std::string>{"green", "blue"}));
    EXPECT_TRUE(reread.GetEntries()[1].possibleAnswers.empty());
}

// A readable file is written again at once in the writer's form, without members the library does not know;
// questions may share a title, changes go to the first of them, removals take them all.
TEST_F(QuestionLibraryTest, AReloadRewritesAndTitlesMayRepeat)
{
    LibraryTest::WriteFile(File(), R"({"Version":"1.0","Extra":true,"Questions":[
        {"Title":"Q1","Question":"first","QuestionType":2,"PossibleAnswers":["a"],"CorrectAnswers":["a"],"Note":1},
        {"Title":"Q1","Question":"second"},
        {"Title":"Q3","Question":"third"}]})");
    QuestionLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Questions(library), (std::vector<std::string>{"Q1:first", "Q1:second", "Q3:third"}));
    // The second question has no QuestionType in the file and gets 0; its missing answer lists are
    // no fault either.
    EXPECT_EQ(library.GetEntries()[1].questionType, 0);
    EXPECT_EQ(Saved(), QuestionLibrary::Serialise(library.GetEntries()));
    EXPECT_EQ(Saved().find("Extra"), std::string::npos);

    // An existing title makes AddEntry a change in place: the first Q1 keeps its position, the
    // second keeps its text, and the list stays at three.
    library.AddEntry("Q1", "changed", 1, {"b"}, {"b"});
    EXPECT_EQ(Questions(library), (std::vector<std::string>{"Q1:changed", "Q1:second", "Q3:third"}));
    library.RemoveEntry("Q1");
    EXPECT_EQ(Questions(library), (std::vector<std::string>{"Q3:third"}));
    // Reading again shows that RemoveEntry stored the result without a separate save.
    QuestionLibrary reread;
    reread.ReloadLibrary();
    EXPECT_EQ(Questions(reread), (std::vector<std::string>{"Q3:third"}));

    // Deleting empties the list in memory as well as removing the file.
    reread.DeleteLibrary();
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(reread.GetEntries().empty());
    QuestionLibrary none;
    none.ReloadLibrary();
    EXPECT_TRUE(none.GetEntries().empty());
    EXPECT_FALSE(fs::exists(File())) << "a missing file stays missing";
}

// A file it cannot read whole is logged, keeps the questions read before the fault, is not rewritten by the
// reload, and is moved aside by the first save.
TEST_F(QuestionLibraryTest, FilesItCannotReadAreKeptAside)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> questions;
    };
    // The last column holds what survives. Questions are taken one by one, and the faulty one is
    // dropped whole: in the type case "b" is lost although its title is sound, and in the answer
    // case "a" goes the same way, which leaves nothing. In the last case the object closes after
    // "a", so "b" is only trailing text.
    const std::vector<Case> cases = {
        {"another version", R"({"Version": "2.0", "Questions": [{"Title": "t", "Question": "q"}]})", {}},
        {"not JSON", "{\"Version\": \"1.0\", ", {}},
        {"nested 2000 deep", TestSupport::DeepJsonArrays(), {}},
        {"a type that is no number",
         R"({"Version": "1.0", "Questions": [{"Title": "a", "Question": "q"}, {"Title": "b", "QuestionType": "x"}]})",
         {"a:q"}},
        {"a question that is no object", R"({"Version": "1.0", "Questions": [{"Title": "a", "Question": "q"}, 5]})",
         {"a:q"}},
        {"questions that are no list", R"({"Version": "1.0", "Questions": {"Title": "a"}})", {}},
        {"an answer that is an object",
         R"({"Version": "1.0", "Questions": [{"Title": "a", "PossibleAnswers": [{"x": 1}]}]})", {}},
        {"text after its end",
         R"({"Version": "1.0", "Questions": [{"Title": "a", "Question": "q"}]}] , {"Title": "b", "Question": "r"}]})",
         {"a:q"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the .bak of the previous case, which could otherwise stand in for the one this
        // case has to produce.
        fs::remove_all(m_home.State());
        LibraryTest::WriteFile(File(), c.text);
        TestSupport::LogCapture log;
        QuestionLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Questions(library), c.questions);
        EXPECT_FALSE(log.Text().empty());
        // Unlike a readable file, this one must keep its exact bytes through the reload, since the
        // copy set aside later is made from it.
        EXPECT_EQ(Saved(), c.text);
        ASSERT_TRUE(library.AddEntry("new", "n", 1, {"a"}, {"a"}));
        EXPECT_EQ(LibraryTest::ReadFile(File().string() + ".bak"), c.text);
        EXPECT_NE(Saved().find("\"new\""), std::string::npos);
    }
}

TEST_F(QuestionLibraryTest, AFailedSaveIsReportedAndKeepsTheFile)
{
    QuestionLibrary library;
    library.AddEntry("kept", "k", 1, {"a"}, {"a"});
    const std::string before = Saved();
    // Ten bytes above the present size leaves room for the old text but not for a question of 4000
    // characters, so the save has to fail on its size.
    TestSupport::RunWithFileSizeLimit(before.size() + 10, [&] {
        TestSupport::LogCapture log;
        EXPECT_FALSE(library.AddEntry("big", std::string(4000, 'q'), 1, {}, {}));
    });
    EXPECT_EQ(Saved(), before);
    // The failed save must also clear away its temporary file.
    EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
}
