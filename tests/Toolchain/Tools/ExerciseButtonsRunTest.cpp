// Controller buttons reach the learning modules through every shipped tool, with scripted controllers: a
// controller exercise completes on the press that holds its combination, and an exercise recording takes the
// combination pressed and offers to save it. The hands hold the shipped tools ("None" and the transform tool).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/CoreExerciseServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/RecordingExerciseServices.h"
#include "Support/ToolTestKit.h"

namespace
{
using Button = QV::VR::IController::Button;

// Fixture for two hands holding the shipped tools. The learning module runner and the recorder are
// installed into the kit's core before the controllers are assigned, and a test gives either one
// m_services and takes it back with SetServices(nullptr) at its end.
class ExerciseButtonsRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ExerciseButtonsRunTest"); }

    void SetUp() override
    {
        // The settings are loaded first and overridden afterwards, so values from the loaded
        // configuration cannot replace the ones the tests rely on.
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "transformTool");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        CoreTestAccess::InstallLearningModuleState(m_kit->GetCore());
        CoreTestAccess::InstallLearningModuleRecorderState(m_kit->GetCore());
        m_kit->AssignControllers();
    }
    // The tool chain goes here, while m_services still exists, because TearDown runs before the
    // fixture's members are destroyed.
    void TearDown() override { m_kit.reset(); }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::shared_ptr<TestSupport::RecordingExerciseServices> m_services =
        std::make_shared<TestSupport::RecordingExerciseServices>();
};

TEST_F(ExerciseButtonsRunTest, AControllerExerciseCompletesOnTheHandsPress)
{
    LearningModuleState& runner = *m_kit->GetCore().GetLearningModuleState();
    runner.SetServices(m_services);
    ExerciseRecords::Controller combination;
    // Two buttons make up the combination; the prompt checked below shows them as Menu + Trigger.
    // Holding both is worth the 5 points that the result must report.
    combination.buttons = {{1, 0, false}, {1, 4, false}};
    combination.possiblePoints = 5;
    LearningModule module("Hands");
    auto record = std::make_shared<ExerciseRecord>(ExerciseRecord{combination});
    module.AddExercise({1, record->GetExerciseType(), record});
    runner.RunPresentationLearningModule(module);
    // One frame runs before the prompt is read, so the presentation has a current exercise to ask.
    runner.Update(0.01f);
    ASSERT_EQ(runner.GetCurrentExercise()->GetPrompt(), "Press Menu + Trigger");

    // Menu is already held when the Trigger press arrives, so that single press finds the whole
    // combination down.
    m_kit->Controller(true).SetPressed(Button::Menu, true);
    m_kit->Press(true, Button::Trigger);
    // The pointer is copied out and checked before Stop ends the run.
    const IExercisePtr exercise = runner.GetRunningExercises().front();
    EXPECT_TRUE(exercise->GetIsCompleted());
    EXPECT_EQ(exercise->GetResults().earnedPoints, 5);
    runner.Stop();
    runner.SetServices(nullptr);
}

TEST_F(ExerciseButtonsRunTest, ARecordingTakesTheCombinationPressed)
{
    LearningModuleRecorderState& recording = *m_kit->GetCore().GetLearningModuleRecorderState();
    recording.SetServices(m_services);
    recording.RecordExercise(ExerciseRecords::ControllerExercise, true);
    recording.Update(0.01f);
    ASSERT_TRUE(recording.IsRunning());
    // The combination spans both hands, Grip on the right and Trigger on the left. After the
    // Trigger is let go the recording is over, although Grip is still down.
    m_kit->Press(true, Button::Grip);
    m_kit->Press(false, Button::Trigger);
    m_kit->Release(false, Button::Trigger);
    EXPECT_FALSE(recording.IsRunning());
    // The recorder is read before the next Update, which raises the save prompt. After a cancelled
    // recording, as in the next test, an Update leaves no recorder.
    const std::shared_ptr<ExerciseRecord> recorded = recording.GetRecorder()->GetRecordedExercise();
    ASSERT_NE(recorded, nullptr);
    const auto& controller = std::get<ExerciseRecords::Controller>(recorded->record);
    // The size is asserted before the indexing below. The buttons are expected in the order they
    // were pressed.
    ASSERT_EQ(controller.buttons.size(), 2u);
    EXPECT_EQ(controller.buttons[0].button, int32_t(Button::Grip));
    EXPECT_EQ(controller.buttons[1].button, int32_t(Button::Trigger));
    recording.Update(0.01f);
    ASSERT_EQ(m_services->prompts.size(), 1u);
    EXPECT_EQ(m_services->prompts.back().title, "Save Question?");
    recording.SetServices(nullptr);
}

// The exercise creator's controls start, report and stop the recording, and hand its menus-dirty pair over.
TEST_F(ExerciseButtonsRunTest, TheCreatorsControlsDriveTheRecording)
{
    LearningModuleRecorderState& recording = *m_kit->GetCore().GetLearningModuleRecorderState();
    recording.SetServices(m_services);
    // The controls work on the recorder state through a plain pointer, so that state must outlive
    // them.
    CoreExerciseRecorderControls controls(&recording);
    controls.RecordExercise(ExerciseRecords::ControllerExercise, false);
    recording.Update(0.01f);
    EXPECT_TRUE(controls.IsRunning());
    EXPECT_EQ(controls.GetAreMenusDirty(), std::make_pair(true, true));
    // Written through the controls and read back from the recorder state, which shows that both
    // use the same pair. Clearing it also makes the later true pair proof that cancelling set it
    // again.
    controls.SetAreMenusDirty({false, false});
    EXPECT_EQ(recording.GetAreMenusDirty(), std::make_pair(false, false));
    controls.Stop();
    EXPECT_FALSE(controls.IsRunning());
    recording.Update(0.01f);
    EXPECT_EQ(recording.GetRecorder(), nullptr);
    EXPECT_EQ(controls.GetAreMenusDirty(), std::make_pair(true, true)) << "a cancelled recording rebuilds the menus";
    recording.SetServices(nullptr);
}

} // namespace
