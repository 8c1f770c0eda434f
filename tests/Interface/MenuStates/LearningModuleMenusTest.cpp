// A learning module run through the real menus, without graphics: the runner of Core over the application's
// exercise services, frames as the main loop drives them (menus, then the runner), answers given as the menu
// pages post them, and the results report on disk.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/CoreExerciseServices.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/TaskManager/TaskManager.h"
#include "../../DataLibraries/LibraryTestSupport.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "MenuStateTestSupport.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MultipleChoiceMenuState.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMenuPlayback.h"

namespace
{
using MenuTest::MenuFixture;
using namespace ExerciseRecords;

LearningModule CellsModule()
{
    LearningModule module("Cells");
    const auto add = [&module](Record record)
    {
        auto exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(record)});
        module.AddExercise({1, exercise->GetExerciseType(), exercise});
    };
    MultipleChoice first;
    first.prompt = "Which organelle makes proteins?";
    first.options = {"Nucleus", "Ribosome", "Vacuole"};
    first.answer = "Ribosome";
    first.possiblePoints = 2;
    MultipleChoice second;
    second.prompt = "Is a virus alive?";
    second.options = {"Yes", "No"};
    second.answer = "No";
    Survey survey;
    survey.prompt = "Tell us";
    survey.options = {"Clear", "Paced"};
    add(first);
    add(second);
    add(survey);
    return module;
}

class LearningModuleMenusTest : public MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_menus->SetPlayback(&m_playback);
        m_runner = m_core.GetLearningModuleState();
        ASSERT_NE(m_runner, nullptr);
        m_runner->SetServices(std::make_shared<CoreExerciseServices>(&m_core, m_menus.get()));
        m_runner->SetClock([] { return std::string("2024-05-01_10-20-30"); });
        // As the application wires it (this core was built without graphics, which stops before the runner).
        m_runner->SetNarrationLibrary(m_core.GetNarrationLibrary());
    }
    void TearDown() override
    {
        m_runner->Stop();
        m_runner->SetServices(nullptr);
        MenuFixture::TearDown();
    }

    // One frame of the main loop: the menus, then the runner.
    void Frame(float dt)
    {
        m_menus->OnTick(dt, nullptr);
        m_runner->Update(dt);
    }
    void Post(const std::string& action, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.adjusting = false;
        m_core.GetEventManager()->Dispatch(event, MenuStateMachine::k_menuPageMask);
    }
    template <class T>
    T* Front() const
    {
        return dynamic_cast<T*>(m_menus->GetFrontState());
    }
    // Writes the module into the narration library's folder and files it there, as the front end saves one.
    void FileModule(const LearningModule& module, const std::string& libraryPath)
    {
        boost::system::error_code error;
        boost::filesystem::create_directories(
            QV::FileSystem::GetAbsolutePath(libraryPath, QV::Location::ProgramData).parent_path(), error);
        module.WriteFile(boost::filesystem::path(libraryPath));
        NarrationLibrary* library = m_core.GetNarrationLibrary();
        ASSERT_NE(library, nullptr);
        if (!library->HasFile(boost::filesystem::path(libraryPath).filename().string()))
            ASSERT_TRUE(library->AddLearningModuleFile(libraryPath));
    }
    TestSupport::RecordingMenuPlayback m_playback;
    LearningModuleState* m_runner = nullptr;
};

TEST_F(LearningModuleMenusTest, AModuleOfThreeExercisesRunsThroughTheMenusAndWritesItsResults)
{
    FileModule(CellsModule(), "narration/Cells.tsa");
    ASSERT_TRUE(m_runner->RunLearningModule("Cells"));
    CoreMenuPlayback playback(&m_core);
    EXPECT_TRUE(playback.IsLearningModuleRunning());
    EXPECT_EQ(playback.GetLearningModuleName(), "Cells");

    // The first question puts the multiple-choice page on top of the menus and opens them.
    Frame(40.0f);
    ASSERT_NE(Front<MultipleChoiceMenuState>(), nullptr);
    EXPECT_EQ(Stack(), (std::vector<int>{k_menuTypeMultipleChoice}));
    EXPECT_TRUE(m_menus->IsMenuOpen());
    Post("multiple_choice_action", "Ribosome");
    Frame(5.0f);
    Post("submit_action");

    // The second question of the group reuses the page.
    Frame(20.0f);
    auto* choice = Front<MultipleChoiceMenuState>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(Stack(), (std::vector<int>{k_menuTypeMultipleChoice}));
    EXPECT_EQ(choice->GetSelectedAnswer(), "");
    Post("multiple_choice_action", "Yes");
    Post("submit_action");
    EXPECT_EQ(Stack(), (std::vector<int>{})) << "the last question of the group lets go of the page";
    EXPECT_FALSE(m_menus->IsMenuOpen());

    // The survey pushes its own page; both questions answered, submitting completes it.
    Frame(3.0f);
    auto* survey = Front<SurveyMenuState>();
    ASSERT_NE(survey, nullptr);
    const std::vector<QV::GUIElement*> rows = survey->GetGUIRoot()->GetElement("Questions")->GetChildren();
    ASSERT_EQ(rows.size(), 2u);
    for (QV::GUIElement* row : rows)
        dynamic_cast<QV::GUIRadioButton*>(row->GetElement("RadioButton"))->SetSelected(3);
    {
        TestSupport::LogCapture log;
        Post("submit_action");
    }
    EXPECT_EQ(Stack(), (std::vector<int>{}));
    EXPECT_FALSE(m_runner->IsRunning());
    Frame(0.1f);
    EXPECT_EQ(m_runner->GetCurrentExercise(), nullptr);

    ASSERT_EQ(m_runner->GetLastReportName(), "Cells_2024-05-01_10-20-30.csv");
    const std::string expected =
        "Total Score, 2/3\n"
        "\nQuick View"
        "\nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points Earned,"
        "Possible Points"
        "\n1,Multiple Choice,\"Which organelle makes proteins?\",Yes,00:45,\"Ribosome\",\"Ribosome\",2,2"
        "\n2,Multiple Choice,\"Is a virus alive?\",Yes,00:20,\"Yes\",\"No\",0,1"
        "\n3,Survey,Tell us,Yes,00:03,N/A,N/A,0,0"
        "\n\nDetailed View"
        "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible Points,Options,Chosen Answer,"
        "Correct Answer"
        "\n,1,\"Which organelle makes proteins?\",2,2,Nucleus,Ribosome,Ribosome"
        "\n,,,,,Ribosome"
        "\n,,,,,Vacuole"
        "\n,2,\"Is a virus alive?\",0,1,Yes,Yes,No"
        "\n,,,,,No";
    EXPECT_EQ(LibraryTest::ReadFile(
                  QV::FileSystem::GetAbsolutePath("Cells_2024-05-01_10-20-30.csv", QV::Location::Documents)),
              expected);
}

// The menu's next and previous buttons step the module: back from the second question shows the first again
// with its earlier answer; next past the last exercise ends the module and takes its pages away.
// A module is run by its name wherever the narration library files it, a sub-folder too; a file the library does
// not hold is not run, even where a module of that name would lie at the top of the folder.
TEST_F(LearningModuleMenusTest, AModuleIsFoundByNameInTheLibrarysFolders)
{
    LearningModule heart = CellsModule();
    heart.SetName("Heart");
    FileModule(heart, "narration/Anatomy/Heart.tsa");
    ASSERT_TRUE(m_runner->RunLearningModule("Heart"));
    EXPECT_EQ(m_runner->GetCurrentLearningModuleName(), "Heart");
    m_runner->Stop();

    LearningModule stray = CellsModule();
    stray.SetName("Stray");
    stray.WriteFile(std::string("Stray"));
    ASSERT_TRUE(QV::FileSystem::IsFile("narration/Stray.tsa", QV::Location::ProgramData));
    TestSupport::LogCapture log;
    EXPECT_FALSE(m_runner->RunLearningModule("Stray"));
    EXPECT_FALSE(m_runner->IsRunning());
    EXPECT_NE(log.Text().find("holds no module of that name"), std::string::npos);
    boost::system::error_code error;
    boost::filesystem::remove(QV::FileSystem::GetAbsolutePath("narration/Stray.tsa", QV::Location::ProgramData), error);
}

TEST_F(LearningModuleMenusTest, TheMenuButtonsStepThroughTheModule)
{
    FileModule(CellsModule(), "narration/Cells.tsa");
    ASSERT_TRUE(m_runner->RunLearningModule("Cells"));
    CoreMenuPlayback playback(&m_core);
    Frame(0.1f);
    Post("multiple_choice_action", "Nucleus");
    Post("submit_action");
    Frame(0.1f);
    playback.GoToPreviousExercise(0);
    EXPECT_EQ(Stack(), (std::vector<int>{}));
    Frame(0.1f);
    auto* choice = Front<MultipleChoiceMenuState>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->GetSelectedAnswer(), "Nucleus");
    for (int step = 0; step < 3; ++step)
    {
        playback.GoToNextExercise();
        Frame(0.1f);
    }
    EXPECT_FALSE(playback.IsLearningModuleRunning());
    EXPECT_EQ(Stack(), (std::vector<int>{}));
}
// The application's scene buttons: one added is a fixed point of the scene in its group, found where it was drawn
// while enabled; a hovering controller highlights it; its release runs the click; emptying the group takes it out.
// (Without graphics it is drawn without a label: a label is rendered through GL.)
TEST_F(LearningModuleMenusTest, SceneButtonsLiveInTheObjectScene)
{
    ObjectScene* scene = m_core.GetObjectScene();
    ASSERT_NE(scene, nullptr);
    CoreExerciseServices services(&m_core, m_menus.get());
    int clicks = 0;
    services.AddSceneButton("PromptExercise_Go", [&clicks] { ++clicks; });
    const ObjectScene::ObjectList group = scene->GetGroup("PromptExercise_Go");
    ASSERT_EQ(group.size(), 1u);
    auto* button = dynamic_cast<InteractiveFixedPoint*>(group[0].get());
    ASSERT_NE(button, nullptr);
    EXPECT_FLOAT_EQ(button->GetRadius(), 0.05f);
    EXPECT_FALSE(services.IsSceneButtonHighlighted("PromptExercise_Go"));

    glm::mat4 sphere(0.8f);
    sphere[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    services.DrawSceneButton("PromptExercise_Go", sphere, glm::vec4(0.235f, 0.235f, 0.235f, 0.275f), "");
    EXPECT_EQ(button->m_position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(button->m_rotation[3][3], 1.0f);
    EXPECT_EQ(scene->FindNearest(glm::vec3(1.0f, 2.0f, 3.02f), 0.0f), group[0]);

    button->m_hoveredSecond = true;
    EXPECT_TRUE(services.IsSceneButtonHighlighted("PromptExercise_Go"));
    EXPECT_FALSE(services.IsSceneButtonHighlighted("PromptExercise_Other"));

    ASSERT_TRUE(button->m_releaseCallback);
    button->m_releaseCallback();
    EXPECT_EQ(clicks, 1);

    services.ClearSceneGroup("PromptExercise_Go");
    EXPECT_TRUE(scene->GetGroup("PromptExercise_Go").empty());
    EXPECT_FALSE(services.IsSceneButtonHighlighted("PromptExercise_Go"));
}
} // namespace

namespace
{
// The dictation's recording is copied from the ProgramData root to the answer's save location, replacing a file
// there whole; without a recording, or when the disk cannot take the copy, nothing is saved and the old file stays.
TEST_F(LearningModuleMenusTest, TheDictationIsCopiedToTheSaveLocation)
{
    namespace fs = boost::filesystem;
    CoreExerciseServices services(&m_core, m_menus.get());
    const fs::path recording = QV::FileSystem::GetAbsolutePath("whisperInput/voicePrompt.wav", QV::Location::ProgramData);
    const fs::path saved = QV::FileSystem::GetAbsolutePath("Intro_0.wav", QV::Location::Documents);
    fs::remove(recording);
    LibraryTest::WriteFile(saved, "old answer");
    EXPECT_FALSE(services.SaveDictation("Intro_0.wav", QV::Location::Documents)) << "no recording";
    EXPECT_EQ(LibraryTest::ReadFile(saved), "old answer");

    const std::string sound = "RIFF" + std::string(3000, '\x7f');
    LibraryTest::WriteFile(recording, sound);
    TestSupport::RunWithFileSizeLimit(1000, [&] {
        EXPECT_FALSE(services.SaveDictation("Intro_0.wav", QV::Location::Documents));
    });
    EXPECT_EQ(LibraryTest::ReadFile(saved), "old answer");

    ASSERT_TRUE(services.SaveDictation("Intro_0.wav", QV::Location::Documents));
    EXPECT_EQ(LibraryTest::ReadFile(saved), sound);
    EXPECT_EQ(LibraryTest::ReadFile(recording), sound) << "the recording stays for the prompt";
}
} // namespace

namespace
{
// An exercise's project is asked for as a card restore of that project, local and without the room's names, so
// the card manager opens it in a later frame.
TEST_F(LearningModuleMenusTest, AnExercisesProjectIsAskedForAsACardRestore)
{
    if (!m_core.GetCardManager())
        CoreTestAccess::InstallCardManager(m_core);
    CardManager* cards = m_core.GetCardManager();
    ASSERT_NE(cards, nullptr);
    std::vector<CardManager::RestoreRequest> requests;
    cards->SetRestoreHandler([&requests](const CardManager::RestoreRequest& request) { requests.push_back(request); });
    CoreExerciseServices services(&m_core, m_menus.get());
    services.RequestProject("Brain");
    EXPECT_TRUE(requests.empty()) << "not in the frame that asked";
    // The next frame's completions.
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    cards->SetRestoreHandler(nullptr);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].form, CardManager::RestoreRequest::Form::Card);
    EXPECT_EQ(requests[0].card.m_projectName, "Brain");
    EXPECT_TRUE(requests[0].forceLocal);
    EXPECT_FALSE(requests[0].adoptSharedNames);
    EXPECT_FALSE(requests[0].card.m_hasPose) << "a card without a saved pose";
}
} // namespace
