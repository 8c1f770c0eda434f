// The runner over recording services: stepping through a module frame by frame, forward and back, the shared
// menu of a group of questions, surveys, a prompt's Continue button, menu steps, tools in the hands, controller combinations, voice save
// names, the runs it refuses and the results report it writes.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../DataLibraries/LibraryTestSupport.h"
#include "Media/LearningModules/LearningModuleReport.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingExerciseServices.h"
#include "Support/ScriptedController.h"

namespace
{
namespace fs = boost::filesystem;
using namespace ExerciseRecords;
using TestSupport::RecordingExerciseServices;

constexpr const char* k_when = "2024-05-01_10-20-30";

ExerciseRecords::MultipleChoice Question(const std::string& prompt, std::vector<std::string> options,
                                         const std::string& answer, int32_t points = 1)
{
    ExerciseRecords::MultipleChoice question;
    question.prompt = prompt;
    question.options = std::move(options);
    question.answer = answer;
    question.possiblePoints = points;
    return question;
}

ExerciseRecords::Survey SurveyOf(const std::string& prompt, std::vector<std::string> options)
{
    ExerciseRecords::Survey survey;
    survey.prompt = prompt;
    survey.options = std::move(options);
    return survey;
}

ExerciseRecords::Prompt PromptOf(const std::string& text)
{
    ExerciseRecords::Prompt prompt;
    prompt.prompt = text;
    return prompt;
}

LearningModule ModuleOf(const std::string& name, const std::vector<Record>& records)
{
    LearningModule module(name);
    for (const Record& record : records)
    {
        auto exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{record});
        module.AddExercise({1, exercise->GetExerciseType(), exercise});
    }
    return module;
}

class LearningModuleRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_runner.SetServices(m_services);
        m_runner.SetClock([] { return std::string(k_when); });
        m_runner.SetStopCallback([this] { ++m_stops; });
        m_runner.SetPlayCallback([this] { ++m_plays; });
    }

    IExercisePtr Current() const { return m_runner.GetCurrentExercise(); }
    template <class T>
    T* CurrentAs() const
    {
        return dynamic_cast<T*>(Current().get());
    }
    size_t Count(const std::string& prefix) const { return m_services->Lines(prefix).size(); }
    fs::path Documents(const std::string& name) const
    {
        return QV::FileSystem::GetAbsolutePath(name, QV::Location::Documents);
    }

    LibraryTest::PrivateHome m_home;
    std::shared_ptr<RecordingExerciseServices> m_services = std::make_shared<RecordingExerciseServices>();
    LearningModuleState m_runner;
    int m_stops = 0;
    int m_plays = 0;
};

// Consecutive questions form a group numbered in order; any other type ends it. The group pushes the menu once,
// keeps it across its questions and pops it after the last, putting back the menu-open flag and the views.
TEST_F(LearningModuleRunnerTest, AGroupOfQuestionsSharesOneMenu)
{
    m_services->menuOpen = false;
    m_services->views[2] = true;
    m_runner.RunPresentationLearningModule(ModuleOf(
        "Quiz", {Question("Q1", {"a", "b"}, "a"), Question("Q2", {"c"}, "c"), PromptOf("Read"), Question("Q3", {"d"}, "d")}));
    EXPECT_EQ(m_plays, 1);
    std::vector<std::pair<int, int>> numbers;
    for (const IExercisePtr& exercise : m_runner.GetRunningExercises())
        if (auto* question = dynamic_cast<Exercises::MultipleChoiceExercise*>(exercise.get()))
            numbers.emplace_back(question->GetSequence(), question->GetTotalSequenceCount());
    EXPECT_EQ(numbers, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {1, 1}}));

    m_runner.Update(0.5f);
    EXPECT_EQ(m_services->stack, std::vector<int32_t>{10});
    EXPECT_TRUE(m_services->menuOpen);
    EXPECT_TRUE(m_services->views[0]);
    EXPECT_FALSE(m_services->views[2]);
    EXPECT_FALSE(m_services->menuButtonEnabled);
    EXPECT_EQ(m_services->question.prompt, "Q1");
    EXPECT_EQ(m_services->question.sequence, 1);
    EXPECT_EQ(m_services->question.total, 2);

    m_services->question.submit("a");
    EXPECT_EQ(m_services->stack, std::vector<int32_t>{10}) << "the group keeps its menu between questions";
    EXPECT_TRUE(m_services->menuButtonEnabled);
    m_runner.Update(0.25f);
    EXPECT_EQ(m_services->question.prompt, "Q2");
    EXPECT_EQ(Count("push"), 1u);
    m_services->question.submit("wrong");
    EXPECT_TRUE(m_services->stack.empty());
    EXPECT_FALSE(m_services->menuOpen);
    EXPECT_TRUE(m_services->views[2]);
    EXPECT_FALSE(m_services->views[0]);

    // The prompt, then the last question alone: its own push and pop.
    m_runner.Update(0.1f);
    EXPECT_EQ(Current()->GetExerciseType(), ExerciseRecords::PromptExercise);
    // It keeps the menu closed until its Continue button; the runner's next step still moves on.
    EXPECT_FALSE(m_services->menuButtonEnabled);
    m_runner.GoToNextExercise();
    EXPECT_TRUE(m_services->menuButtonEnabled);
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->question.prompt, "Q3");
    m_services->question.submit("d");
    EXPECT_EQ(Count("push"), 2u);
    EXPECT_EQ(Count("pop"), 2u);

    const std::vector<IExercisePtr> exercises = m_runner.GetRunningExercises();
    EXPECT_EQ(exercises[0]->GetResults().earnedPoints, 1);
    EXPECT_EQ(exercises[0]->GetResults().selectedAnswer, "\"a\"");
    EXPECT_FLOAT_EQ(exercises[0]->GetResults().elapsedTimeSeconds, 0.5f);
    EXPECT_EQ(exercises[1]->GetResults().earnedPoints, 0);
}

// Going back from the first question of a group lets go of its menu although more questions follow; the first
// exercise then stays current and restarts, or the module stops when asked to stop there.
TEST_F(LearningModuleRunnerTest, GoingBackFromTheFirstExercise)
{
    for (const bool stopAtFirst : {false, true})
    {
        SCOPED_TRACE(stopAtFirst);
        m_services->journal.clear();
        m_stops = 0;
        m_runner.RunPresentationLearningModule(
            ModuleOf("Back", {Question("Q1", {"a"}, "a"), Question("Q2", {"b"}, "b")}));
        m_runner.Update(0.1f);
        m_runner.GoToPreviousExercise(stopAtFirst);
        EXPECT_TRUE(m_services->stack.empty());
        EXPECT_EQ(m_runner.IsRunning(), !stopAtFirst);
        EXPECT_EQ(m_stops, stopAtFirst ? 1 : 0);
        if (stopAtFirst)
            continue;
        EXPECT_EQ(m_runner.GetCurrentIndex(), 0u);
        EXPECT_FALSE(Current()->GetIsStarted());
        m_runner.Update(0.1f);
        EXPECT_TRUE(Current()->GetIsStarted());
        EXPECT_EQ(m_services->stack, std::vector<int32_t>{10});
        m_runner.Stop();
        EXPECT_TRUE(m_services->stack.empty());
    }
}

// Going back from the second exercise restarts the first one at the next frame; its results stay.
TEST_F(LearningModuleRunnerTest, GoingBackRestartsTheExerciseBefore)
{
    m_runner.RunPresentationLearningModule(
        ModuleOf("Back", {Question("Q1", {"a"}, "a"), SurveyOf("How?", {"Clear"})}));
    m_runner.Update(0.1f);
    m_services->question.submit("a");
    m_runner.Update(0.1f);
    ASSERT_EQ(m_runner.GetCurrentIndex(), 1u);
    EXPECT_EQ(m_services->stack, std::vector<int32_t>{11});
    m_runner.GoToPreviousExercise(false);
    EXPECT_TRUE(m_services->stack.empty());
    EXPECT_EQ(m_runner.GetCurrentIndex(), 0u);
    EXPECT_FALSE(Current()->GetIsCompleted());
    EXPECT_EQ(Current()->GetResults().earnedPoints, 1);
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->question.chosen, "a") << "the question shows the earlier answer";
    EXPECT_EQ(m_services->stack, std::vector<int32_t>{10});
}

// The last exercise completing ends the run at once for IsRunning, the steps do nothing until the next frame
// stops the module, and the stop callback is told once. The next step on the last exercise does the same.
TEST_F(LearningModuleRunnerTest, TheEndOfAModule)
{
    m_runner.RunPresentationLearningModule(ModuleOf("End", {SurveyOf("One", {"x"}), SurveyOf("Two", {"y"})}));
    m_runner.Update(0.1f);
    m_services->survey.completion();
    m_runner.Update(0.1f);
    m_services->survey.completion();
    EXPECT_FALSE(m_runner.IsRunning());
    EXPECT_NE(Current(), nullptr);
    m_runner.GoToNextExercise();
    m_runner.GoToPreviousExercise(true);
    EXPECT_EQ(m_stops, 0);
    EXPECT_EQ(m_runner.GetCurrentIndex(), 1u);
    m_runner.Update(0.1f);
    EXPECT_EQ(m_stops, 1);
    EXPECT_EQ(Current(), nullptr);
    m_runner.Update(0.1f);
    m_runner.Stop();
    EXPECT_EQ(m_stops, 1);
    EXPECT_EQ(Count("push"), 2u) << "each survey pushes its own menu";
    EXPECT_EQ(Count("pop"), 2u);

    m_runner.RunPresentationLearningModule(ModuleOf("Next", {SurveyOf("Only", {"x"})}));
    m_runner.Update(0.1f);
    m_runner.GoToNextExercise();
    EXPECT_EQ(m_stops, 2);
    EXPECT_FALSE(m_runner.IsRunning());
    EXPECT_TRUE(m_services->stack.empty());
}

// A stop before an exercise showed its menu leaves the menus alone; a stop while it shows pops that menu only.
TEST_F(LearningModuleRunnerTest, AStopPopsOnlyTheMenuTheExercisePushed)
{
    m_services->stack = {0, 4};
    m_runner.RunPresentationLearningModule(ModuleOf("Stop", {SurveyOf("One", {"x"})}));
    m_runner.Stop();
    EXPECT_EQ(m_services->stack, (std::vector<int32_t>{0, 4}));

    m_services->menuOpen = true;
    m_runner.RunPresentationLearningModule(ModuleOf("Stop", {SurveyOf("One", {"x"})}));
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->stack, (std::vector<int32_t>{0, 4, 11}));
    m_services->menuOpen = false;
    m_runner.Stop();
    EXPECT_EQ(m_services->stack, (std::vector<int32_t>{0, 4}));
    EXPECT_TRUE(m_services->menuOpen) << "the menu-open flag found at the push is put back";
}

// Without a headset an exercise that needs one is never started: the runner asks for VR every frame, and the
// next step passes over it.
TEST_F(LearningModuleRunnerTest, ADesktopPassesOverExercisesThatNeedVR)
{
    m_services->headset = false;
    m_runner.RunPresentationLearningModule(ModuleOf("Desk", {PromptOf("Look"), SurveyOf("Then", {"x"})}));
    for (int frame = 0; frame < 3; ++frame)
        m_runner.Update(0.5f);
    EXPECT_FALSE(Current()->GetIsStarted());
    EXPECT_FLOAT_EQ(Current()->GetResults().elapsedTimeSeconds, 0.0f);
    EXPECT_EQ(Count(std::string("message ") + LearningModuleState::k_enterVRMessage + " 500"), 3u);
    m_runner.GoToNextExercise();
    m_runner.Update(0.5f);
    EXPECT_EQ(Current()->GetExerciseType(), ExerciseRecords::SurveyExercise);
    EXPECT_TRUE(Current()->GetIsStarted());
}

// Menu steps are matched in order: an action that fits a later step does nothing, and the last step matched
// A prompt closes the menu and disables its button while it runs; clicking its Continue button completes it
// (no points), takes the button out of the scene and gives the menu back. A click that comes late (the scene
// still delivering it, or the exercise gone) does nothing.
TEST_F(LearningModuleRunnerTest, APromptCompletesThroughItsContinueButton)
{
    m_services->menuOpen = true;
    m_runner.RunPresentationLearningModule(ModuleOf("Read", {PromptOf("Read on"), SurveyOf("After", {"x"})}));
    const std::string group = "PromptExercise_Read on";
    EXPECT_TRUE(m_services->buttons.empty()) << "no button before the prompt starts";
    m_runner.Update(0.1f);
    EXPECT_FALSE(m_services->menuOpen);
    EXPECT_EQ(Count("menu button"), 1u);
    EXPECT_FALSE(m_services->menuButtonEnabled);
    ASSERT_EQ(m_services->buttons.count(group), 1u);
    EXPECT_EQ(m_services->drawn[group].label, "Continue");
    m_runner.Update(0.1f);
    EXPECT_FALSE(Current()->GetIsCompleted()) << "frames alone do not complete a prompt";

    const std::function<void()> lateClick = m_services->buttons[group].back();
    const IExercisePtr prompt = Current();
    ASSERT_TRUE(m_services->Click(group));
    EXPECT_TRUE(prompt->GetIsCompleted());
    EXPECT_EQ(prompt->GetResults().earnedPoints, 0);
    EXPECT_EQ(prompt->GetResults().possiblePoints, 0);
    EXPECT_EQ(m_services->buttons.count(group), 0u);
    EXPECT_TRUE(m_services->menuButtonEnabled);
    m_runner.Update(0.1f);
    EXPECT_EQ(Current()->GetExerciseType(), ExerciseRecords::SurveyExercise);

    lateClick();
    EXPECT_EQ(Current()->GetExerciseType(), ExerciseRecords::SurveyExercise);
    m_runner.Stop();
    lateClick();
}

// Two prompts of one text share the scene group: the first one's completion empties it, and the second, and a
// prompt gone back to, each start with a button of their own.
TEST_F(LearningModuleRunnerTest, EachStartOfAPromptHasItsOwnButton)
{
    m_runner.RunPresentationLearningModule(ModuleOf("Twice", {PromptOf("Same"), PromptOf("Same")}));
    const std::string group = "PromptExercise_Same";
    m_runner.Update(0.1f);
    ASSERT_TRUE(m_services->Click(group));
    EXPECT_EQ(m_services->buttons.count(group), 0u);
    m_runner.Update(0.1f);
    const IExercisePtr second = Current();
    EXPECT_FALSE(second->GetIsCompleted());
    EXPECT_EQ(m_services->buttons[group].size(), 1u);

    m_runner.GoToPreviousExercise(false);
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->buttons[group].size(), 1u) << "going back clears the second's button, starts the first's";
    ASSERT_TRUE(m_services->Click(group));
    m_runner.Update(0.1f);
    ASSERT_TRUE(m_services->Click(group));
    EXPECT_FALSE(m_runner.IsRunning());
    EXPECT_EQ(Count("button add"), 4u);
    EXPECT_TRUE(m_services->menuButtonEnabled);
}

// A prompt is word-wrapped once, when the module sets it up, to 1800 pixels in the "Heading1" style: the learner
// sees the wrapped text, the button's group and the stored record (written back by a later save) hold it, and
// the results' explanation still quotes the text as it was written.
TEST_F(LearningModuleRunnerTest, APromptIsWrappedWhenTheModuleSetsItUp)
{
    struct Case
    {
        const char* name;
        std::string prompt;
        std::string explanation;
        std::string shown;
        std::string quoted;
    };
    // 100 pixels a character: 18 characters to a line of 1800 pixels.
    const Case cases[] = {
        {"fits one line", "Look up", "", "Look up", "\"Look up\""},
        {"exactly a line", "Eighteen chars ok.", "", "Eighteen chars ok.", "\"Eighteen chars ok.\""},
        {"two lines", "Turn the heart toward you", "", "Turn the heart<n>toward you", "\"Turn the heart toward you\""},
        {"three lines, own explanation", "Point at the left ventricle and then continue", "Anatomy",
         "Point at the left<n>ventricle and then<n>continue", "\"Anatomy\""},
        {"a word longer than a line", "Pneumonoultramicroscopic word", "", "Pneumonoultramicroscopic<n>word",
         "\"Pneumonoultramicroscopic word\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->pixelsPerCharacter = 100;
        ExerciseRecords::Prompt record = PromptOf(c.prompt);
        record.explanation = c.explanation;
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf("Wrap", {record}));
        ASSERT_TRUE(runner.IsRunning());
        const IExercisePtr prompt = runner.GetCurrentExercise();
        EXPECT_EQ(services->wrapAsks, std::vector<std::string>{"1800 Heading1"});
        EXPECT_EQ(prompt->GetPrompt(), c.shown);
        EXPECT_EQ(std::get<ExerciseRecords::Prompt>(prompt->GetRecord()->record).prompt, c.shown);
        EXPECT_EQ(prompt->GetResults().explanation, c.quoted);
        EXPECT_EQ(prompt->GetResults().possiblePoints, 0);

        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("prompt ").back(), "prompt " + c.shown + " 500 0");
        EXPECT_EQ(services->buttons.count("PromptExercise_" + c.shown), 1u);
        EXPECT_EQ(services->wrapAsks.size(), 1u) << "frames do not wrap again";
        runner.Stop();
    }
}

// Where the button floats and how it looks, from the head point and the world matrix: the normalised third
// column takes its length over all four components, the translation enters twice, and a pointing controller
// makes it larger and green.
TEST_F(LearningModuleRunnerTest, TheContinueButtonsPlaceAndLook)
{
    const glm::vec4 grey(0.235f, 0.235f, 0.235f, 0.275f);
    const glm::vec4 green(0.0f, 1.0f, 0.0f, 0.275f);
    glm::mat4 scaled(2.0f);
    scaled[3][3] = 1.0f;
    glm::mat4 moved(1.0f);
    moved[3] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    glm::mat4 fourComponents(1.0f);
    fourComponents[2] = glm::vec4(0.0f, 0.0f, 3.0f, 4.0f);
    struct Case
    {
        const char* name;
        glm::vec3 head;
        glm::mat4 world;
        bool highlighted;
        glm::vec3 position;
        float scale;
        glm::vec4 colour;
    };
    const Case cases[] = {
        {"identity", {0, 0, 0}, glm::mat4(1.0f), false, {0.0f, -0.125f, -0.5f}, 0.8f, grey},
        {"scaled world", {1, 2, 3}, scaled, false, {1.0f, 1.75f, 2.4f}, 0.8f, grey},
        {"translation twice", {0, 0, 0}, moved, true, {2.0f, -0.125f, -0.5f}, 0.9f, green},
        {"length over four", {0, 0, 0}, fourComponents, false, {0.0f, -0.125f, -0.54f}, 0.8f, grey},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->head = c.head;
        services->world = c.world;
        services->highlighted = c.highlighted;
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf("Look", {PromptOf("Here")}));
        runner.Update(0.1f);
        const RecordingExerciseServices::ButtonDraw draw = services->drawn["PromptExercise_Here"];
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(draw.sphere[3][axis], c.position[axis], 1e-5f) << "axis " << axis;
            EXPECT_FLOAT_EQ(draw.sphere[axis][axis], c.scale);
        }
        EXPECT_FLOAT_EQ(draw.sphere[0][1], 0.0f);
        EXPECT_EQ(draw.colour, c.colour);
        runner.Stop();
    }
}

// completes the exercise with its points at the next frame.
TEST_F(LearningModuleRunnerTest, MenuStepsAreMatchedInOrder)
{
    QV::EventManager events;
    m_services->events = &events;
    Menu menu;
    menu.possiblePoints = 3;
    menu.events = {{"open_action", "", "", "", "Open the menu"}, {"check_action", "grid", "true", "", "Tick grid"}};
    m_runner.RunPresentationLearningModule(ModuleOf("Steps", {menu}));
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->Lines("prompt").back(), "prompt Open the menu 500 1");
    const auto post = [&events](const std::string& action, const std::string& argument, bool checked) {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        events.Dispatch(event, QV::k_allEventsMask);
    };
    auto* exercise = CurrentAs<Exercises::MenuExercise>();
    ASSERT_NE(exercise, nullptr);
    post("check_action", "grid", true);
    EXPECT_EQ(exercise->GetCursor(), 0u);
    post("open_action", "anything", false);
    EXPECT_EQ(exercise->GetCursor(), 1u);
    post("check_action", "grid", false);
    post("check_action", "other", true);
    EXPECT_EQ(exercise->GetCursor(), 1u);
    post("check_action", "grid", true);
    m_runner.Update(0.1f);
    EXPECT_TRUE(exercise->GetIsCompleted());
    EXPECT_EQ(exercise->GetResults().earnedPoints, 3);

    // A stopped exercise hears no more actions.
    m_runner.RunPresentationLearningModule(ModuleOf("Steps", {menu}));
    m_runner.Update(0.1f);
    const IExercisePtr stopped = Current();
    m_runner.Stop();
    post("open_action", "", false);
    EXPECT_EQ(dynamic_cast<Exercises::MenuExercise&>(*stopped).GetCursor(), 0u);

    // A module replaced while its menu exercise listens leaves no listener behind.
    m_runner.RunPresentationLearningModule(ModuleOf("Steps", {menu}));
    m_runner.RunPresentationLearningModule(ModuleOf("Other", {SurveyOf("x", {"y"})}));
    post("open_action", "", false);
}

TEST_F(LearningModuleRunnerTest, ToolSelectionCompletesWhenTheHandsHoldTheTools)
{
    struct Row
    {
        const char* tool2;
        const char* primary;
        const char* secondary;
        bool done;
    };
    const Row rows[] = {
        {"", "CutplaneTool", "", true},
        {"", "", "CutplaneTool", true},
        {"transformTool", "CutplaneTool", "transformTool", true},
        {"transformTool", "transformTool", "CutplaneTool", true},
        {"transformTool", "CutplaneTool", "", false},
        {"", "cutplanetool", "", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.primary) + "/" + row.secondary);
        ToolSelection tools;
        tools.prompt = "Take the cut plane";
        tools.tool1 = "CutplaneTool";
        tools.tool2 = row.tool2;
        m_services->primaryTool = row.primary;
        m_services->secondaryTool = row.secondary;
        m_services->journal.clear();
        m_runner.RunPresentationLearningModule(ModuleOf("Tools", {tools}));
        m_runner.Update(0.1f);
        EXPECT_EQ(m_runner.GetRunningExercises().at(0)->GetIsCompleted(), row.done);
        EXPECT_EQ(Count("prompt Take the cut plane"), row.done ? 0u : 1u);
    }
}

// A press completes a controller exercise once one controller holds the whole combination; button 1 is the
// grip on a controller of neither named kind.
TEST_F(LearningModuleRunnerTest, AControllerCombinationCompletesOnThePressThatHoldsIt)
{
    Controller combination;
    combination.possiblePoints = 5;
    combination.buttons = {{1, 4, false}, {1, 1, false}};
    m_runner.RunPresentationLearningModule(ModuleOf("Buttons", {combination}));
    m_runner.Update(0.1f);
    EXPECT_EQ(Current()->GetPrompt(), "Press Trigger + Grip");
    auto hand = std::make_shared<TestSupport::ScriptedController>(true);
    hand->SetButtonState(4, 2);
    EXPECT_FALSE(m_runner.OnPress(hand, nullptr, QV::VR::IController::Trigger));
    EXPECT_FALSE(Current()->GetIsCompleted());
    hand->SetButtonState(1, 2);
    m_runner.OnPress(hand, nullptr, QV::VR::IController::AX);
    EXPECT_FALSE(Current()->GetIsCompleted()) << "A/X is not the grip here";
    hand->SetButtonState(2, 2);
    m_runner.OnPress(hand, nullptr, QV::VR::IController::Grip);
    EXPECT_TRUE(Current()->GetIsCompleted());
    EXPECT_EQ(Current()->GetResults().earnedPoints, 5);

    m_services->vrState = 2;
    m_runner.RunPresentationLearningModule(ModuleOf("Buttons", {combination}));
    m_runner.Update(0.1f);
    EXPECT_EQ(Current()->GetPrompt(), "Press Trigger + A/X");
}

// Each voice exercise of a module gets its own save name in Documents; the upload keys follow the signed-in
// user, the administrator and the class.
TEST_F(LearningModuleRunnerTest, VoiceSaveNamesAndUploadKeys)
{
    m_runner.RunPresentationLearningModule(ModuleOf("Intro", {Voice(), Question("Q", {"a"}, "a"), Voice()}));
    std::vector<std::string> names;
    for (const IExercisePtr& exercise : m_runner.GetRunningExercises())
        if (auto* voice = dynamic_cast<Exercises::VoiceExercise*>(exercise.get()))
        {
            names.push_back(voice->GetSaveLocation().string());
            EXPECT_EQ(voice->GetSaveLocationType(), QV::Location::Documents);
        }
    EXPECT_EQ(names, (std::vector<std::string>{"Intro_0_2024-05-01_10-20-30.wav", "Intro_1_2024-05-01_10-20-30.wav"}));

    // A module name that is no file name does not become part of a path.
    m_runner.RunPresentationLearningModule(ModuleOf("../up", {Voice()}));
    auto* voice = dynamic_cast<Exercises::VoiceExercise*>(m_runner.GetRunningExercises().at(0).get());
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->GetSaveLocation().string(), "LearningModule_0_2024-05-01_10-20-30.wav");

    const std::string file = "Intro_0_2024-05-01_10-20-30.wav";
    struct Row
    {
        bool signedIn, autoBind, joined;
        const char* admin;
        std::vector<std::string> keys;
    };
    const Row rows[] = {
        {true, true, false, "T1", {"T1/U7/" + file}},
        {true, true, false, "", {"U7/" + file}},
        {true, true, true, "T1", {"T1/U7/" + file, "C3/U7/" + file}},
        {true, false, true, "T1", {"C3/U7/" + file}},
        {false, true, true, "T1", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Exercises::VoiceExercise::UploadKeys(file, row.signedIn, row.autoBind, row.admin, "U7", row.joined, "C3"),
                  row.keys);
}

// The voice prompt asks with Skip and Save, the menu closed and locked; a new text scores, is the answer, and
// its recording is saved under the runner's name and uploaded; an empty text (Skip) or the same text again
// (after going back) records nothing; the prompt comes back with the earlier answer; a stop closes it.
TEST_F(LearningModuleRunnerTest, ASpokenAnswerIsKeptOnceAndItsRecordingSaved)
{
    ExerciseRecords::Voice question;
    question.prompt = "Name the lobes";
    question.possiblePoints = 3;
    m_services->menuOpen = true;
    m_runner.RunPresentationLearningModule(ModuleOf("Intro", {question, question}));
    m_runner.Update(0.1f);
    ASSERT_EQ(m_services->prompts.size(), 1u);
    RecordingExerciseServices::PromptShown shown = m_services->prompts.back();
    EXPECT_EQ(shown.kind, "voice");
    EXPECT_EQ(shown.text, "Name the lobes");
    EXPECT_EQ(shown.labels, (std::vector<std::string>{"Skip", "Save"}));
    EXPECT_EQ(shown.initialText, "");
    EXPECT_FALSE(m_services->menuOpen);
    EXPECT_FALSE(m_services->menuButtonEnabled);
    EXPECT_FALSE(m_services->promptFocus);

    // Skip with an empty box.
    shown.presses[0]();
    IExercisePtr first = m_runner.GetRunningExercises().front();
    EXPECT_TRUE(first->GetIsCompleted());
    EXPECT_EQ(first->GetResults().earnedPoints, 0);
    EXPECT_EQ(Count("save"), 0u);
    EXPECT_TRUE(m_services->menuButtonEnabled);
    EXPECT_TRUE(m_services->promptFocus);
    EXPECT_EQ(Count("voice closed"), 1u);

    // Back to it, Save with a text.
    m_runner.Update(0.1f);
    m_runner.GoToPreviousExercise(false);
    m_runner.Update(0.1f);
    m_services->voiceText = "frontal and parietal";
    m_services->prompts.back().accept("");
    EXPECT_EQ(first->GetResults().earnedPoints, 3);
    EXPECT_EQ(first->GetResults().selectedAnswer, "\"frontal and parietal\"");
    EXPECT_EQ(m_services->Lines("save"), std::vector<std::string>{"save Intro_0_2024-05-01_10-20-30.wav 7"});
    EXPECT_EQ(m_services->Lines("upload"), std::vector<std::string>{"upload Intro_0_2024-05-01_10-20-30.wav"});

    // Again with the same text: the prompt shows it, nothing is saved again.
    m_runner.Update(0.1f);
    m_runner.GoToPreviousExercise(false);
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->prompts.back().initialText, "frontal and parietal");
    m_services->prompts.back().presses[0]();
    EXPECT_EQ(Count("save"), 1u);
    EXPECT_EQ(first->GetResults().earnedPoints, 3);

    // A save that fails uploads nothing; a stop closes the prompt whatever it shows.
    m_runner.Update(0.1f);
    m_runner.Update(0.1f);
    m_services->saveSucceeds = false;
    m_services->voiceText = "temporal";
    const std::function<void()> late = m_services->prompts.back().presses[0];
    m_services->prompts.back().presses[0]();
    EXPECT_EQ(Count("upload"), 1u);
    m_runner.Stop();
    late();
    EXPECT_EQ(Count("save"), 2u) << "a press after the exercise completed does nothing";
}

// Runs by name that cannot go ahead say so on the head-up display and leave the running module as it was; an
// empty module is refused by the run but read by LoadFromTSA.
TEST_F(LearningModuleRunnerTest, RunsThatAreRefused)
{
    const LearningModule running = ModuleOf("Running", {SurveyOf("Keep", {"x"})});
    running.WriteFile(std::string("Running"));
    ASSERT_TRUE(m_runner.RunLearningModule("Running"));
    EXPECT_EQ(Count("podium"), 1u);
    // The module with no name and no exercises: 12 bytes.
    LearningModule().WriteFile(fs::path("narration/Empty.tsa"));
    const fs::path broken = QV::FileSystem::GetAbsolutePath("narration/Broken.tsa", QV::Location::ProgramData);
    LibraryTest::WriteFile(broken, ModuleOf("Broken", {SurveyOf("Cut", {"x"})}).ToBytes().substr(0, 30));
    TestSupport::LogCapture log;
    for (const char* name : {"Missing", "Empty", "Broken", "../narration/Running", ""})
    {
        SCOPED_TRACE(name);
        m_services->journal.clear();
        EXPECT_FALSE(m_runner.RunLearningModule(name));
        EXPECT_EQ(m_services->journal,
                  std::vector<std::string>{std::string("large ") + LearningModuleState::k_failedMessage + " 3000"});
        EXPECT_TRUE(m_runner.IsRunning());
        EXPECT_EQ(m_runner.GetCurrentLearningModuleName(), "Running");
    }
    EXPECT_NO_THROW(LearningModuleState::LoadFromTSA("Empty.tsa"));
    EXPECT_EQ(LearningModuleState::LoadFromTSA("Running.tsa").GetName(), "Running");
    EXPECT_TRUE(LearningModuleState::LoadFromTSA("Missing.tsa").Exercises().empty());
    EXPECT_THROW(LearningModuleState::LoadFromTSA("Broken.tsa"), std::runtime_error);
}

// A module run by name writes its report when the learner reaches its end: totals, one row per exercise and the
// questions' detailed rows, byte for byte.
TEST_F(LearningModuleRunnerTest, TheReportOfARunByName)
{
    ModuleOf("Cells", {Question("Which organelle?", {"Nucleus", "Ribosome"}, "Ribosome", 2),
                       SurveyOf("How was it?", {"Clear"}), Question("Is it alive?", {"Yes", "No"}, "Yes")})
        .WriteFile(std::string("Cells"));
    ASSERT_TRUE(m_runner.RunLearningModule("Cells"));
    m_runner.Update(61.4f);
    m_services->question.submit("Ribosome");
    m_runner.Update(2.0f);
    m_services->survey.completion();
    m_runner.Update(0.6f);
    m_services->question.submit("No");
    EXPECT_TRUE(m_runner.GetLastReportName().empty());
    m_runner.Update(0.1f);
    ASSERT_EQ(m_runner.GetLastReportName(), "Cells_2024-05-01_10-20-30.csv");
    const std::string expected =
        "Total Score, 2/3\n"
        "\nQuick View"
        "\nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points Earned,"
        "Possible Points"
        "\n1,Multiple Choice,\"Which organelle?\",Yes,01:01,\"Ribosome\",\"Ribosome\",2,2"
        "\n2,Survey,How was it?,Yes,00:02,N/A,N/A,0,0"
        "\n3,Multiple Choice,\"Is it alive?\",Yes,00:01,\"No\",\"Yes\",0,1"
        "\n\nDetailed View"
        "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible Points,Options,Chosen Answer,"
        "Correct Answer"
        "\n,1,\"Which organelle?\",2,2,Nucleus,Ribosome,Ribosome"
        "\n,,,,,Ribosome"
        "\n,3,\"Is it alive?\",0,1,Yes,No,Yes"
        "\n,,,,,No";
    EXPECT_EQ(LibraryTest::ReadFile(Documents("Cells_2024-05-01_10-20-30.csv")), expected);

    // A presentation's module is reported by the presentation, not here.
    m_runner.RunPresentationLearningModule(ModuleOf("Shown", {SurveyOf("x", {"y"})}));
    m_runner.GoToNextExercise();
    EXPECT_EQ(m_runner.GetLastReportName(), "Cells_2024-05-01_10-20-30.csv");
}

// A disk that takes no more keeps the old report and says so.
TEST_F(LearningModuleRunnerTest, AFullDiskKeepsTheOldReportAndSaysSo)
{
    ModuleOf("Full", {Question(std::string(400, 'q'), {"a"}, "a")}).WriteFile(std::string("Full"));
    const fs::path report = Documents("Full_2024-05-01_10-20-30.csv");
    fs::create_directories(report.parent_path());
    LibraryTest::WriteFile(report, "old");
    TestSupport::RunWithFileSizeLimit(200, [&] {
        TestSupport::LogCapture log;
        ASSERT_TRUE(m_runner.RunLearningModule("Full"));
        m_runner.Update(0.1f);
        m_services->question.submit("a");
        m_runner.Update(0.1f);
        EXPECT_EQ(Count(std::string("large ") + LearningModuleState::k_reportFailedMessage + " 3000"), 1u);
        EXPECT_TRUE(m_runner.GetLastReportName().empty());
    });
    EXPECT_EQ(LibraryTest::ReadFile(report), "old");
    EXPECT_FALSE(fs::exists(report.string() + ".tmp"));
}
} // namespace
