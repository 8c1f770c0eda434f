// The narration library from the shell, as the front end keeps it: folders made, narrations and learning modules
// filed, copied out, moved, ordered, renamed and removed, a learning module assembled from the exercise library;
// and what it refuses (files that are no narration, names it holds, entries it does not), each refusal leaving
// the library file and the folder as they were. Every case runs tessaly-host on the real file system of a private
// home and checks its exit status, its answer, the library file and the files on disk.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/LearningModules/LearningModule.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/RemoveAtExit.h"
#include "examples/HostTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostNarrationTestLocal
{

namespace fs = std::filesystem;
using HostTestSupport::Has;
using HostTestSupport::HostRun;

namespace
{
// The private home of this file's tests, set by each test (the folder's other files set theirs).
const fs::path s_folder = []
{
    char pattern[] = "/tmp/TessalyHostNarration.XXXXXX";
    if (!::mkdtemp(pattern))
        return fs::path();
    // Every process of this test program makes it (each test runs in one of its own): removed as it ends.
    TestSupport::RemoveAtExit(pattern);
    return fs::path(pattern);
}();

fs::path ProgramData()
{
    return fs::path(QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData).string());
}

fs::path LibraryFile()
{
    return ProgramData() / NarrationLibrary::k_fileName;
}

HostRun Host(const std::vector<std::string>& arguments)
{
    return HostTestSupport::Host(s_folder, arguments);
}

Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
    return value;
}

// path -> index of the answer's files and folders.
std::map<std::string, int> Entries(const Json::Value& answer, const char* kind)
{
    std::map<std::string, int> entries;
    for (const Json::Value& entry : answer[kind])
        entries[entry["path"].asString()] = entry["index"].asInt();
    return entries;
}

// A narration of `seconds` seconds in the given format version, written where the user keeps it.
fs::path WriteNarration(const std::string& name, int seconds, uint16_t version = 5)
{
    NarrationFile narration;
    narration.header.formatVersion = version;
    narration.narration.narrationDurationSeconds = seconds;
    const fs::path path = s_folder / "outside" / (name + ".tsn");
    fs::create_directories(path.parent_path());
    NarrationFileWriter::WriteFileWorkingDir(narration, path.string());
    return path;
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadBytes(const fs::path& path)
{
    return HostTestSupport::ReadText(path);
}

class TessalyHostNarrationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_folder.empty());
        HostTestSupport::UsePrivateHome(s_folder);
        fs::remove_all(ProgramData());
    }

    // Runs the command, expects it done, and gives its answer.
    Json::Value Done(const std::vector<std::string>& arguments)
    {
        const HostRun run = Host(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.error;
        return Parsed(run.out);
    }
};
} // namespace

// The front end's road through a library: a folder, two narrations filed in it and one at the top, each new file
// after its siblings; a move to the top at a chosen place, a new order inside the folder, a rename that keeps the
// index, an export of the bytes as filed, a removal that closes the gap. After each step the answer, the library
// file and the disk agree (a fresh list reads back what the step answered).
TEST_F(TessalyHostNarrationTest, TheFrontEndsRoadThroughTheLibrary)
{
    Json::Value answer = Done({"narration", "folder", "Anatomy"});
    EXPECT_EQ(Entries(answer, "folders"), (std::map<std::string, int>{{"narration/Anatomy", 0}}));
    EXPECT_TRUE(fs::is_directory(ProgramData() / "narration" / "Anatomy"));

    const fs::path heart = WriteNarration("heart", 12);
    const fs::path lung = WriteNarration("lung", 8);
    const fs::path intro = WriteNarration("intro", 3);
    Done({"narration", "import", heart.string(), "Anatomy"});
    Done({"narration", "import", lung.string(), "narration/Anatomy"});
    answer = Done({"narration", "import", intro.string()});
    EXPECT_EQ(answer["path"].asString(), "narration/intro.tsn");
    EXPECT_EQ(ReadBytes(ProgramData() / "narration" / "Anatomy" / "heart.tsn"), ReadBytes(heart));
    for (const Json::Value& file : answer["files"])
        EXPECT_EQ(file["version"].asInt(), 5) << file["path"].asString();
    EXPECT_FALSE(answer["oldFormatNarrations"].asBool());

    // lung.tsn to the top, first there: the top's folder and intro move down one.
    answer = Done({"narration", "move", "lung.tsn", "narration", "0"});
    EXPECT_EQ(answer["path"].asString(), "narration/lung.tsn");
    EXPECT_EQ(Entries(answer, "files")["narration/lung.tsn"], 0);
    EXPECT_EQ(Entries(answer, "folders")["narration/Anatomy"], 1);
    EXPECT_TRUE(fs::is_regular_file(ProgramData() / "narration" / "lung.tsn"));
    EXPECT_FALSE(fs::exists(ProgramData() / "narration" / "Anatomy" / "lung.tsn"));

    // intro before the folder.
    answer = Done({"narration", "order", "narration/intro.tsn", "1"});
    std::map<std::string, int> files = Entries(answer, "files");
    EXPECT_EQ(files["narration/intro.tsn"], 1);
    EXPECT_EQ(Entries(answer, "folders")["narration/Anatomy"], 2);

    answer = Done({"narration", "rename", "heart.tsn", "cardiac"});
    EXPECT_EQ(answer["path"].asString(), "narration/Anatomy/cardiac.tsn");
    EXPECT_EQ(Entries(answer, "files")["narration/Anatomy/cardiac.tsn"], 0);
    EXPECT_EQ(ReadBytes(ProgramData() / "narration" / "Anatomy" / "cardiac.tsn"), ReadBytes(heart));

    const fs::path copy = s_folder / "copies" / "cardiac.tsn";
    fs::create_directories(copy.parent_path());
    answer = Done({"narration", "export", "cardiac.tsn", copy.string()});
    EXPECT_EQ(ReadBytes(copy), ReadBytes(heart));

    answer = Done({"narration", "remove", "narration/lung.tsn"});
    files = Entries(answer, "files");
    EXPECT_EQ(files.count("narration/lung.tsn"), 0u);
    EXPECT_EQ(files["narration/intro.tsn"], 0);
    EXPECT_EQ(Entries(answer, "folders")["narration/Anatomy"], 1);
    EXPECT_FALSE(fs::exists(ProgramData() / "narration" / "lung.tsn"));

    // What the steps answered is what the library file keeps.
    const Json::Value listed = Done({"narration", "list"});
    EXPECT_EQ(Entries(listed, "files"), files);
    EXPECT_EQ(Entries(listed, "folders"), Entries(answer, "folders"));
    EXPECT_EQ(listed["file"].asString(), LibraryFile().string());

    // Removing the folder takes what it holds.
    answer = Done({"narration", "remove", "Anatomy"});
    EXPECT_EQ(Entries(answer, "files"), (std::map<std::string, int>{{"narration/intro.tsn", 0}}));
    EXPECT_TRUE(Entries(answer, "folders").empty());
    EXPECT_FALSE(fs::exists(ProgramData() / "narration" / "Anatomy"));
}

// A narration of the older format is named as such, for the conversion the front end then offers.
TEST_F(TessalyHostNarrationTest, AnOlderNarrationIsNamed)
{
    Done({"narration", "import", WriteNarration("old", 4, 4).string()});
    const Json::Value answer = Done({"narration", "list"});
    EXPECT_TRUE(answer["oldFormatNarrations"].asBool());
    ASSERT_EQ(answer["files"].size(), 1u);
    EXPECT_EQ(answer["files"][0]["version"].asInt(), 4);
}

// What the library refuses: a clear answer, status 1, the library file and the narration folder as they were.
TEST_F(TessalyHostNarrationTest, RefusalsLeaveTheLibraryAsItWas)
{
    Done({"narration", "folder", "Anatomy"});
    Done({"narration", "import", WriteNarration("heart", 5).string(), "Anatomy"});
    Done({"narration", "import", WriteNarration("intro", 5).string()});
    WriteText(s_folder / "outside" / "notes.txt", "words");
    WriteText(s_folder / "outside" / "broken.tsn", "xy");
    WriteText(s_folder / "outside" / "broken.tsa", "not a module");
    fs::create_directories(s_folder / "elsewhere");
    const fs::path taken = s_folder / "copies" / "taken.tsn";
    WriteText(taken, "mine");
    const fs::path sameName = WriteNarration("heart", 9).parent_path() / "heart.tsn";

    const struct
    {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"import", (s_folder / "outside" / "notes.txt").string()}, "neither a narration"},
        {{"import", (s_folder / "outside" / "broken.tsn").string()}, "is not a narration file"},
        {{"import", (s_folder / "outside" / "broken.tsa").string()}, "broken.tsa"},
        {{"import", (s_folder / "outside" / "missing.tsn").string()}, "no such file"},
        {{"import", sameName.string(), "Anatomy"}, "has a file named heart.tsn"},
        {{"import", WriteNarration("lung", 2).string(), "Physiology"}, "no folder narration/Physiology"},
        {{"folder", "Anatomy"}, "has the folder narration/Anatomy"},
        {{"folder", "../escape"}, "was not made"},
        {{"export", "heart.tsn", taken.string()}, "exists"},
        {{"export", "lung.tsn", (s_folder / "copies" / "lung.tsn").string()}, "no file lung.tsn"},
        {{"rename", "heart.tsn", "intro"}, "has a file named intro.tsn"},
        {{"rename", "heart.tsn", "../up"}, "not a plain name"},
        {{"move", "heart.tsn", "Physiology"}, "no folder narration/Physiology"},
        {{"remove", "lung.tsn"}, "no entry lung.tsn"},
        {{"remove", "narration"}, "no entry narration"},
        {{"module", "Quiz", "No such exercise"}, "no exercise \"No such exercise\""},
        {{"module", "../Quiz", "Anything"}, "not a plain file name"},
    };
    const std::string library = ReadBytes(LibraryFile());
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments{"narration"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun run = Host(arguments);
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.error;
        EXPECT_TRUE(Has(Parsed(run.out)["error"].asString(), c.says)) << run.out;
        EXPECT_EQ(ReadBytes(LibraryFile()), library);
    }
    EXPECT_EQ(ReadBytes(taken), "mine");
    EXPECT_FALSE(fs::exists(ProgramData() / "escape"));
    EXPECT_FALSE(fs::exists(ProgramData() / "narration" / "Quiz.tsa"));
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::recursive_directory_iterator(ProgramData() / "narration"))
        onDisk.push_back(fs::relative(entry.path(), ProgramData()).generic_string());
    std::sort(onDisk.begin(), onDisk.end());
    EXPECT_EQ(onDisk, (std::vector<std::string>{"narration/Anatomy", "narration/Anatomy/heart.tsn",
                                                "narration/intro.tsn"}));

    // A usage error is no refusal.
    EXPECT_EQ(Host({"narration", "order", "intro.tsn", "first"}).exitCode, 2);
    EXPECT_EQ(Host({"narration", "dance"}).exitCode, 2);
}

// A learning module assembled from the exercise library: the exercises of the titles in the order given, written
// as "narration/<name>.tsa" and filed, so that the narrator's page lists it and the runner finds it by name; a
// second module of that name is refused and the first kept.
TEST_F(TessalyHostNarrationTest, ALearningModuleIsAssembledFromTheExerciseLibrary)
{
    {
        ExerciseLibrary exercises;
        exercises.ReloadLibrary();
        auto welcome = ExerciseRecord::Make(ExerciseRecords::PromptExercise);
        std::get<ExerciseRecords::Prompt>(welcome->record).prompt = "Welcome to the heart";
        auto question = ExerciseRecord::Make(ExerciseRecords::MultipleChoiceExercise);
        auto& choice = std::get<ExerciseRecords::MultipleChoice>(question->record);
        choice.prompt = "Which chamber pumps to the body?";
        choice.options = {"Left ventricle", "Right atrium"};
        choice.answer = "Left ventricle";
        ASSERT_TRUE(exercises.AddEntry("Welcome", welcome));
        ASSERT_TRUE(exercises.AddEntry("Chambers", question));
        ASSERT_TRUE(exercises.SaveLibrary());
    }
    const Json::Value answer = Done({"narration", "module", "Heart lesson", "Chambers", "Welcome"});
    EXPECT_EQ(answer["path"].asString(), "narration/Heart lesson.tsa");
    EXPECT_EQ(Entries(answer, "files").count("narration/Heart lesson.tsa"), 1u);

    const LearningModule module = LearningModule::ReadFile("narration/Heart lesson.tsa");
    EXPECT_EQ(module.GetName(), "Heart lesson");
    ASSERT_EQ(module.Exercises().size(), 2u);
    EXPECT_EQ(module.Exercises()[0].type, ExerciseRecords::MultipleChoiceExercise);
    EXPECT_EQ(std::get<ExerciseRecords::MultipleChoice>(module.Exercises()[0].exercise->record).answer,
              "Left ventricle");
    EXPECT_EQ(module.Exercises()[1].type, ExerciseRecords::PromptExercise);

    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(library.GetPathFromFilename("Heart lesson.tsa"), boost::filesystem::path("narration/Heart lesson.tsa"));

    const std::string written = ReadBytes(ProgramData() / "narration" / "Heart lesson.tsa");
    const HostRun again = Host({"narration", "module", "Heart lesson", "Welcome"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(Has(again.out, "has a learning module Heart lesson.tsa")) << again.out;
    EXPECT_EQ(ReadBytes(ProgramData() / "narration" / "Heart lesson.tsa"), written);
}

} // namespace TessalyHostNarrationTestLocal
