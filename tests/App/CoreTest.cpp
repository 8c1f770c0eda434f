// Core without graphics: what exists, the project selection rules, ownership of the projects.

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "AppTestSupport.h"
#include "App/CSharpCallback.h"
#include "App/Core.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{

// Tests a Core that is given fake projects, flags and small library files, then asks its getters
// what it made of them. The fake projects add to one shared counter when they are destroyed, so
// ownership is checked by counting destructor calls, and the fixture zeroes that counter before
// each test. Later tests write fonts, exercises and questions to disk first and let the core load
// them, since the core reads these files itself. A private home set once for the suite holds the
// library files.
int s_deleted = 0;

// Passes a null core to its base, so it can exist before the Core that will own it. The destructor
// overrides a virtual one, so deletion through a base pointer is counted too.
class CountedVolume : public VoxelProject
{
public:
    explicit CountedVolume(bool attached = false) : VoxelProject(nullptr, attached) {}
    ~CountedVolume() override { ++s_deleted; }
};

// Stands for a bound project that takes part in ownership but can never be selected: the selection
// table expects neither a current nor a previous project from it.
class CountedOther : public BaseProject
{
public:
    explicit CountedOther(bool attached = false) : BaseProject(nullptr, attached) {}
    ~CountedOther() override { ++s_deleted; }
    // A kind that is not a volume project.
    Type GetType() const override { return static_cast<Type>(0); }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
};

class CoreTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("CoreTest"); }
    // The counter is global and outlives each test, and the cores of earlier tests also delete
    // projects, so it has to start from zero here.
    void SetUp() override { s_deleted = 0; }
};

TEST_F(CoreTest, WithoutGraphicsEveryManagerIsNull)
{
    Core core(glm::tvec2<int>(96, 96), false, true);
    EXPECT_FALSE(core.HasGraphics());
    EXPECT_TRUE(core.GetTorchMode());
    EXPECT_EQ(core.GetEventManager(), nullptr);
    EXPECT_EQ(core.GetCamera(), nullptr);
    EXPECT_EQ(core.GetCameraController(), nullptr);
    EXPECT_EQ(core.GetMaterialFactory(), nullptr);
    EXPECT_EQ(core.GetVRWorldTransform(), nullptr);
    EXPECT_EQ(core.GetVRSelector(), nullptr);
    EXPECT_EQ(core.GetMultiplayerClient(), nullptr);
    EXPECT_EQ(core.GetLinearSampler(), 0u);
    EXPECT_EQ(core.GetWhisperRunner(), nullptr);
    EXPECT_EQ(core.GetProject(), nullptr);
    EXPECT_EQ(core.GetCurrentProject(), nullptr);
    EXPECT_EQ(core.GetPreviousProject(), nullptr);
    EXPECT_FALSE(core.HasBoundProject());
    EXPECT_FALSE(core.HasAttachedProject());
}

TEST_F(CoreTest, ValueMembers)
{
    Core core;
    core.SetBuildNumber(1234);
    core.SetVRamSizeGLint(0x9049);
    int window = 0;
    core.InjectHWND(&window);
    EXPECT_EQ(core.GetBuildNumber(), 1234);
    EXPECT_EQ(core.GetVRamSizeGLint(), 0x9049);
    EXPECT_EQ(core.GetHWND(), &window);
}

// One row per arrangement of the two projects and their flags.
struct SelectionCase
{
    const char* name;
    bool bound;
    bool boundIsVolume;
    bool attached;
    bool attachedCurrent;
    bool attachedBound;
    // Handed to the bound project's constructor, so the project in the bound slot can claim to be
    // an attached one.
    bool boundCarriesAttachedFlag;
    int current;  // 0 none, 1 bound, 2 attached
    int previous;
    // Expected answer of HasBoundProject. It is not the same as bound: a project alone in the
    // bound slot still gives false.
    bool hasBound;
};

TEST_F(CoreTest, ProjectSelectionRules)
{
    // The rows spell out the rule. An attached project flagged current wins, otherwise the bound
    // volume is current, and the previous project is the other of the two. With nothing attached,
    // a bound volume is both. HasBoundProject needs a volume in the bound slot without the
    // attached flag, plus an attached project that is bound but not current; only the fifth row
    // meets all of this.
    const SelectionCase cases[] = {
        {"none", false, false, false, false, false, false, 0, 0, false},
        {"bound only", true, true, false, false, false, false, 1, 1, false},
        {"bound not a volume", true, false, false, false, false, false, 0, 0, false},
        {"attached current", true, true, true, true, true, false, 2, 1, false},
        {"bound current, attached bound", true, true, true, false, true, false, 1, 2, true},
        {"bound current, attached free", true, true, true, false, false, false, 1, 2, false},
        {"current carries attached flag", true, true, true, false, true, true, 1, 2, false},
        {"attached alone, current", false, false, true, true, true, false, 2, 0, false},
        {"attached alone, not current", false, false, true, false, true, false, 0, 2, false},
    };
    for (const SelectionCase& c : cases)
    {
        // Each row gets its own core, which deletes that row's projects when the iteration ends.
        // The raw pointers below are good only until then.
        Core core;
        BaseProject* bound = nullptr;
        if (c.bound)
        {
            // The two fakes are unrelated pointer types, so one side needs the cast before the
            // conditional expression has a common type.
            bound = c.boundIsVolume ? static_cast<BaseProject*>(new CountedVolume(c.boundCarriesAttachedFlag))
                                    : new CountedOther(c.boundCarriesAttachedFlag);
            core.SetProject(bound);
        }
        VoxelProject* attached = nullptr;
        if (c.attached)
        {
            attached = new CountedVolume(true);
            attached->SetIsCurrent(c.attachedCurrent);
            attached->SetIsBound(c.attachedBound);
            core.SetAttachedProject(attached);
        }
        // Turns a table code into the expected pointer. Code 1 dereferences the bound project, so
        // a row without one must not use it.
        auto pick = [&](int which) -> VoxelProject* {
            return which == 1 ? bound->ToVoxelProject() : which == 2 ? attached : nullptr;
        };
        EXPECT_EQ(core.GetCurrentProject(), pick(c.current)) << c.name;
        EXPECT_EQ(core.GetPreviousProject(), pick(c.previous)) << c.name;
        EXPECT_EQ(core.HasBoundProject(), c.hasBound) << c.name;
        EXPECT_EQ(core.HasAttachedProject(), c.attached) << c.name;
    }
}

TEST_F(CoreTest, SetProjectDeletesBothSetAttachedOnlyTheAttached)
{
    Core core;
    core.SetProject(new CountedVolume);
    core.SetAttachedProject(new CountedVolume);
    core.SetAttachedProject(nullptr);
    // Replacing the attached project with null deletes it and leaves the bound one alone.
    EXPECT_EQ(s_deleted, 1);
    EXPECT_NE(core.GetProject(), nullptr);
    core.SetAttachedProject(new CountedVolume);
    core.SetProject(nullptr);
    // Clearing the bound slot takes the newly attached project along: one deletion before, two
    // now, three in all.
    EXPECT_EQ(s_deleted, 3);
    EXPECT_EQ(core.GetProject(), nullptr);
    EXPECT_EQ(core.GetAttachedProject(), nullptr);
    core.SetProject(new CountedOther);
    // CloseProjects has to delete a project that is not a volume as well, which brings the count
    // to four.
    core.CloseProjects();
    EXPECT_EQ(s_deleted, 4);
}

TEST_F(CoreTest, DestructorDeletesTheProjects)
{
    {
        Core core;
        core.SetProject(new CountedVolume);
        core.SetAttachedProject(new CountedVolume);
    }
    // Read after the inner scope has ended, because the deletions happen in the core's destructor.
    EXPECT_EQ(s_deleted, 2);
}

TEST_F(CoreTest, ResetProjectSelectionMakesTheBoundProjectCurrent)
{
    Core core;
    auto* bound = new CountedVolume;
    auto* attached = new CountedVolume;
    // The flags start out opposite to the expected result, so the checks on them pass only if the
    // reset really changes them on both projects.
    bound->SetMoveMeshOnly(true);
    attached->SetIsCurrent(true);
    attached->SetMoveMeshOnly(true);
    core.SetProject(bound);
    core.SetAttachedProject(attached);
    core.ResetProjectSelection();
    EXPECT_TRUE(bound->GetIsCurrent());
    EXPECT_FALSE(bound->GetMoveMeshOnly());
    EXPECT_FALSE(attached->GetIsCurrent());
    EXPECT_TRUE(attached->GetIsBound());
    EXPECT_FALSE(attached->GetMoveMeshOnly());
    EXPECT_EQ(core.GetCurrentProject(), bound);
    EXPECT_TRUE(core.HasBoundProject());
}

class CountingCallback : public CSharpCallback
{
public:
    void PerformVoidCallback() override { ++calls; }
    int calls = 0;
};

TEST_F(CoreTest, CloseFromLayoutManager)
{
    Core core;
    // With no callback set the call must simply return. The count of one at the end belongs to the
    // second call alone.
    core.CloseTessalyFromLayoutManager();
    CountingCallback callback;
    core.SetCloseTessalyFromLayoutManagerCallback(&callback);
    core.CloseTessalyFromLayoutManager();
    EXPECT_EQ(callback.calls, 1);
}

// LoadFontStyles reads "fonts/fonts.xml" from the resources: a missing or unreadable list logs and leaves the
// text engine as it was; a readable one replaces its typefaces and styles, in file order, with the fonts loaded.
TEST_F(CoreTest, LoadFontStylesFromTheResources)
{
    namespace fs = boost::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("CoreTestFonts-%%%%%%%%");
    fs::create_directories(folder / "fonts");
    // Needs the DejaVu font installed at this path; without it the copy throws and the test fails
    // before any check.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder / "fonts" / "Sans.ttf");
    QV::FileSystem::AddResourcesSearchPath(folder);
    const fs::path list = folder / "fonts" / "fonts.xml";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the core reads it.
    auto write = [&](const std::string& text) { std::ofstream(list.string(), std::ios::binary) << text; };

    TextEngine* engine = TextEngine::GetInstance();
    // The engine is a singleton, so styles left by other code are dropped first. The one style
    // added next is what a failed load must preserve, hence the count of 1 in the failing rows.
    engine->Release();
    engine->AddStyle("Before", 12, 0, 0);
    Core core;
    // Order matters: the failing rows come first, because the readable list replaces the "Before"
    // style they rely on.
    const struct
    {
        const char* text; // nullptr: no file
        const char* logged;
        int styles;
    } cases[] = {
        {nullptr, "Missing file: fonts/fonts.xml", 1},
        {"<typefaces", "No root node in document!", 1},
        {"<typefaces><typeface name=\"S\"><styleNone value=\"Sans.ttf\"/></typeface></typefaces>"
         "<styles><style name=\"Small\"><height value=\"10\"/></style>"
         "<style name=\"Large\"><height value=\"32\"/><stroke value=\"1\"/></style></styles>",
         nullptr, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "no file");
        // Removing a file that does not exist is no error, so the first round passes here as well.
        fs::remove(list);
        if (c.text)
            write(c.text);
        TestSupport::LogLines log;
        core.LoadFontStyles();
        EXPECT_TRUE(log.Contains("Reading Font File: fonts/fonts.xml"));
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_EQ(engine->GetStyleCount(), c.styles);
    }
    // Indices follow the order in the file and start at 0, which also shows that "Before" no
    // longer holds the first place.
    EXPECT_EQ(engine->GetStyleIndex("Small"), 0);
    EXPECT_EQ(engine->GetStyleIndex("Large"), 1);
    const glm::ivec2 small = engine->MeasureText("Fonts", 0);
    const glm::ivec2 large = engine->MeasureText("Fonts", 1);
    EXPECT_GT(small.x, 0);
    // The same text is measured in both styles, so height 32 must come out wider than height 10.
    EXPECT_GT(large.x, small.x);
    engine->Release();
    fs::remove_all(folder);
}

} // namespace
// The project library is created and loaded with the core; the card manager with the bindings' core and with
// graphics, never without.
TEST_F(CoreTest, LibraryAndCardManager)
{
    {
        Core core(glm::tvec2<int>(96, 96), false, true);
        ASSERT_NE(core.GetVolumeLibrary(), nullptr);
        EXPECT_TRUE(boost::filesystem::exists(core.GetVolumeLibrary()->GetFilePath()));
        EXPECT_EQ(core.GetCardManager(), nullptr);
    }
    Core core;
    ASSERT_NE(core.GetCardManager(), nullptr);
    EXPECT_TRUE(core.GetCardManager()->IsStoreOpen());
    // Without a room the card's names are only published locally, and the restore waits for its handler.
    CardRecord card;
    card.m_projectName = "Brain";
    core.GetCardManager()->RestoreState(card);
    EXPECT_TRUE(core.GetCardManager()->GetIsRestoringSharedCard().first);
}

// The exercise and question libraries load with the core; questions whose titles are new become exercises.
TEST_F(CoreTest, QuestionsBecomeExercisesAtStart)
{
    // An output stream does not create directories, so the folder must exist before the two files
    // are written, and both files before the first core is built.
    const boost::filesystem::path folder = QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData);
    boost::filesystem::create_directories(folder);
    std::ofstream(ExerciseLibrary::FilePath().string()) << R"({"Version": "1.0", "Prompt": {"Q2": {"version": 1, "prompt": "p"}}})";
    std::ofstream(QuestionLibrary::FilePath().string())
        << R"({"Version": "1.0", "Questions": [{"Title": "Q1", "Question": "Which?", "PossibleAnswers": ["a", "b"],
                                                "CorrectAnswers": ["b"]}, {"Title": "Q2", "Question": "Taken"}]})";
    // The second start runs on whatever files the first one left, and must not add Q1 again.
    for (int start = 0; start < 2; ++start)
    {
        Core core(glm::tvec2<int>(96, 96), false, true);
        ASSERT_NE(core.GetExerciseLibrary(), nullptr);
        ASSERT_NE(core.GetQuestionLibrary(), nullptr);
        EXPECT_EQ(core.GetQuestionLibrary()->GetEntries().size(), 2u);
        const auto& entries = core.GetExerciseLibrary()->GetEntries();
        // Two entries: the stored Q2 and the new Q1. The question titled Q2 finds its title taken
        // and adds no third.
        ASSERT_EQ(entries.size(), 2u) << "start " << start;
        for (const ExerciseLibrary::ExerciseEntry& entry : entries)
        {
            // std::get throws if Q1 became another kind of record. Q2 must still be the prompt
            // exercise from the file, not one made from the question.
            if (entry.title == "Q1")
                EXPECT_EQ(std::get<ExerciseRecords::MultipleChoice>(entry.exercise->record).answer, "b");
            else
                EXPECT_EQ(entry.exercise->GetExerciseType(), ExerciseRecords::PromptExercise) << entry.title;
        }
    }
    // The private home is shared by the suite, so files left here would be loaded by cores of
    // other tests.
    boost::filesystem::remove(ExerciseLibrary::FilePath());
    boost::filesystem::remove(QuestionLibrary::FilePath());
}
