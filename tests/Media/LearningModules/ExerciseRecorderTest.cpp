// Recording exercises by demonstration, over recording services and a real exercise library in a private home:
// the recorders of the three kinds (what they produce, when they cancel, their buttons and the author's tool),
// the recorder state's frames (VR, begin, finish, cancel), the save question with its proposed and dictated
// names, and saves that fail or are cut short.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../DataLibraries/LibraryTestSupport.h"
#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Media/LearningModules/ExerciseRecorder.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Support/ChildProcess.h"
#include "Support/RecordingExerciseServices.h"
#include "Support/ScriptedController.h"

namespace
{
namespace fs = boost::filesystem;
using namespace ExerciseRecords;
using TestSupport::RecordingExerciseServices;
using Placed = LabelManagerRecords::PlacedLeaderLabelInfo;
using Button = QV::VR::IController::Button;

// A controller exercise that the library reads back (one without buttons does not load).
std::shared_ptr<ExerciseRecord> Grip()
{
    Controller controller;
    controller.buttons = {{1, 2, false}};
    return std::make_shared<ExerciseRecord>(ExerciseRecord{controller});
}

Placed PlacedAt(const std::string& text, const glm::vec3& position, const glm::vec3& anchor)
{
    Placed label;
    label.text = text;
    label.position = position;
    label.secondPosition = anchor;
    return label;
}

class ExerciseRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library.ReloadLibrary();
        m_state.SetServices(m_services);
        m_state.SetExerciseLibrary(&m_library);
        m_services->primaryTool = "CountingTool";
        m_services->primarySlot = 1;
    }
    void OpenProject(const std::string& name = "Brain")
    {
        m_services->hasProject = true;
        m_services->projectName = name;
    }
    size_t Count(const std::string& prefix) const { return m_services->Lines(prefix).size(); }
    // Presses the prompt's button of that label.
    void Press(const std::string& label)
    {
        ASSERT_FALSE(m_services->prompts.empty());
        const RecordingExerciseServices::PromptShown prompt = m_services->prompts.back();
        for (size_t i = 0; i < prompt.labels.size(); ++i)
            if (prompt.labels[i] == label)
            {
                if (prompt.kind == "voice" && i == 1)
                    prompt.accept(m_dictated);
                else
                    prompt.presses[i]();
                return;
            }
        FAIL() << "no button " << label;
    }
    // Records a controller combination and lets the state take it.
    void RecordController()
    {
        m_state.RecordExercise(ControllerExercise, true);
        m_state.Update(0.1f);
        m_state.OnPress(m_hand, nullptr, Button::Menu);
        m_state.OnPress(m_hand, nullptr, Button::Trigger);
        m_state.OnUnpress(m_hand, nullptr, Button::Trigger);
        m_state.Update(0.1f);
    }

    LibraryTest::PrivateHome m_home;
    ExerciseLibrary m_library;
    std::shared_ptr<RecordingExerciseServices> m_services = std::make_shared<RecordingExerciseServices>();
    LearningModuleRecorderState m_state;
    std::shared_ptr<TestSupport::ScriptedController> m_hand = std::make_shared<TestSupport::ScriptedController>(true);
    std::string m_dictated;
};

// Every distinct button that went down before the first release, in the order of their first press, becomes
// an exercise of 100 points; the recording ends there with the menu open and the buttons gone.
TEST_F(ExerciseRecorderTest, AControllerCombinationIsRecordedAtTheFirstRelease)
{
    ControllerExerciseRecorder recorder;
    recorder.Init(m_services.get());
    EXPECT_EQ(m_services->buttons.count(ExerciseRecorder::k_cancelGroup), 1u);
    recorder.Begin();
    recorder.Update(0.1f);
    EXPECT_EQ(Count(std::string("prompt ") + ControllerExerciseRecorder::k_instruction + " 500 1"), 1u);
    recorder.OnPress(m_hand, nullptr, Button::Menu);
    recorder.OnPress(nullptr, m_hand, Button::Trigger);
    recorder.OnPress(m_hand, nullptr, Button::Menu);
    EXPECT_FALSE(recorder.IsFinished());
    recorder.OnUnpress(m_hand, nullptr, Button::Menu);
    ASSERT_TRUE(recorder.IsFinished());
    EXPECT_FALSE(recorder.IsCancelled());
    const auto* controller = std::get_if<Controller>(&recorder.GetRecordedExercise()->record);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->possiblePoints, 100);
    EXPECT_EQ(controller->prompt, "Controller Exercise");
    EXPECT_EQ(controller->explanation, "Controller Exercise");
    ASSERT_EQ(controller->buttons.size(), 2u);
    EXPECT_EQ(controller->buttons[0].button, 0);
    EXPECT_EQ(controller->buttons[1].button, 4);
    EXPECT_EQ(controller->buttons[1].version, 1);
    EXPECT_FALSE(controller->buttons[1].isTouched);
    EXPECT_TRUE(m_services->menuOpen);
    EXPECT_EQ(m_services->buttons.count(ExerciseRecorder::k_cancelGroup), 0u);
    EXPECT_EQ(Count("tool"), 0u) << "without a return tool nothing changes";
    recorder.OnUnpress(m_hand, nullptr, Button::Trigger);
    EXPECT_EQ(std::get<Controller>(recorder.GetRecordedExercise()->record).buttons.size(), 2u) << "once";
}

// Pressing Cancel cancels, empties the message and gives back the author's tool; a recorder never told one
// leaves the tools alone.
TEST_F(ExerciseRecorderTest, TheCancelButtonCancelsAndGivesTheToolBack)
{
    for (const bool returnTool : {true, false})
    {
        SCOPED_TRACE(returnTool ? "with a return tool" : "without");
        auto services = std::make_shared<RecordingExerciseServices>();
        services->hasProject = true;
        services->projectName = "Brain";
        services->meshNames = {"Cortex"};
        MeshSelectionExerciseRecorder recorder;
        recorder.Init(services.get());
        if (returnTool)
            recorder.SetReturnTool("CountingTool", false, 2);
        recorder.Begin();
        recorder.Update(0.1f);
        ASSERT_TRUE(services->Click(ExerciseRecorder::k_cancelGroup));
        EXPECT_TRUE(recorder.IsCancelled());
        EXPECT_FALSE(recorder.IsFinished());
        EXPECT_EQ(services->journal.back(), "message  1");
        EXPECT_TRUE(services->menuOpen);
        EXPECT_EQ(services->buttons.count(ExerciseRecorder::k_cancelGroup), 0u);
        EXPECT_EQ(services->buttons.count(ExerciseRecorder::k_completeGroup), 0u);
        if (returnTool)
        {
            EXPECT_EQ(services->secondarySlot, 2);
            EXPECT_EQ(services->secondarySlots[2], "CountingTool");
        }
        else
            EXPECT_EQ(services->Lines("tool"), std::vector<std::string>{"tool secondary MeshSelectorTool"});
        EXPECT_EQ(recorder.GetRecordedExercise(), nullptr);
    }
}

// Outside VR the buttons stand at the head plus the world's rotation applied to the offset plus its
// translation; with a headset a new button takes the world at once, later frames turn it by 5 * dt of the way
// (all of it from 0.2 s) without the translation.
TEST_F(ExerciseRecorderTest, RecorderButtonsFollowTheView)
{
    const glm::vec3 offset(0.0f, 0.125f, -0.5f);
    const glm::vec3 head(1.0f, 2.0f, 3.0f);
    glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
    turned[3] = glm::vec4(10.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec3 rotatedOffset(-0.5f, 0.125f, 0.0f);

    // Outside VR, whatever the button's rotation was.
    glm::mat4 previous = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 1, 0));
    glm::mat4 placed = ExerciseRecorder::RecorderButtonTransform(previous, offset, head, turned, false, 0.1f);
    EXPECT_NEAR(glm::distance(glm::vec3(placed[3]), head + rotatedOffset + glm::vec3(10, 0, 0)), 0.0f, 1e-5f);

    // In VR, first placement.
    placed = ExerciseRecorder::RecorderButtonTransform(glm::mat4(1.0f), offset, head, turned, true, 0.1f);
    EXPECT_NEAR(glm::distance(glm::vec3(placed[3]), head + rotatedOffset + glm::vec3(10, 0, 0)), 0.0f, 1e-5f);

    // Later frames: halfway (dt 0.1), then all the way (dt 0.5, clamped), no translation.
    const glm::mat4 start = glm::rotate(glm::mat4(1.0f), glm::radians(10.0f), glm::vec3(0, 1, 0));
    glm::mat4 half = ExerciseRecorder::RecorderButtonTransform(start, offset, head, turned, true, 0.1f);
    const glm::vec3 halfOffset(glm::rotate(glm::mat4(1.0f), glm::radians(50.0f), glm::vec3(0, 1, 0)) *
                               glm::vec4(offset, 0.0f));
    EXPECT_NEAR(glm::distance(glm::vec3(half[3]), head + halfOffset), 0.0f, 1e-4f);
    glm::mat4 all = ExerciseRecorder::RecorderButtonTransform(start, offset, head, turned, true, 0.5f);
    EXPECT_NEAR(glm::distance(glm::vec3(all[3]), head + rotatedOffset), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(all[3][3], 1.0f);

    // A world scaled by 3 turns the button as the unscaled one does: only its rotation is followed.
    glm::mat4 scaledWorld = glm::scale(turned, glm::vec3(3.0f));
    scaledWorld[3] = turned[3];
    const glm::mat4 followed = ExerciseRecorder::RecorderButtonTransform(start, offset, head, scaledWorld, true, 0.5f);
    EXPECT_NEAR(glm::distance(glm::vec3(followed[3]), head + rotatedOffset), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(glm::vec3(followed[0])), 1.0f, 1e-5f);
}

// What a recorder needs, and the message it cancels with when that is missing.
TEST_F(ExerciseRecorderTest, RecordersCancelWithoutWhatTheyNeed)
{
    struct Case
    {
        const char* name;
        int32_t type;
        bool project;
        std::vector<std::string> labels;
        std::vector<std::string> meshes;
        const char* message;
    };
    const Case cases[] = {
        {"labels without a project", LabelDraggingExercise, false, {}, {}, ExerciseRecorder::k_projectRequired},
        {"labels, none in the project", LabelDraggingExercise, true, {}, {}, LabelDraggingExerciseRecorder::k_noLabels},
        {"surface without a project", MeshSelectionExercise, false, {}, {"Cortex"}, ExerciseRecorder::k_projectRequired},
        {"surface, none in the project", MeshSelectionExercise, true, {}, {}, MeshSelectionExerciseRecorder::k_noSurfaces},
        {"labels", LabelDraggingExercise, true, {"Heart"}, {}, nullptr},
        {"surface", MeshSelectionExercise, true, {}, {"Cortex"}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->hasProject = c.project;
        services->projectName = "Brain";
        services->availableLabels = c.labels;
        services->meshNames = c.meshes;
        services->menuOpen = true;
        LearningModuleRecorderState state;
        state.SetServices(services);
        state.RecordExercise(c.type, true);
        if (c.message)
        {
            EXPECT_TRUE(state.GetRecorder()->IsCancelled());
            EXPECT_EQ(services->Lines(std::string("prompt ") + c.message + " 5000 1").size(), 1u);
            EXPECT_TRUE(services->menuOpen) << "a cancelled recording leaves the menu open";
            state.Update(0.1f);
            EXPECT_EQ(state.GetRecorder(), nullptr);
            EXPECT_EQ(state.GetAreMenusDirty(), std::make_pair(true, true));
        }
        else
        {
            EXPECT_TRUE(state.IsRunning());
            EXPECT_FALSE(services->menuOpen) << "the menu closes for the recording";
        }
    }
}

// The placed labels become the targets (size 1, their anchors), the labels left the distractors; the scene is
// captured and the project's own labels and the author's tool come back.
TEST_F(ExerciseRecorderTest, PlacedLabelsBecomeTheTargets)
{
    OpenProject();
    m_services->availableLabels = {"Heart", "Lung", "Liver"};
    m_services->storedLabels = {"Heart", "Lung", "Liver"};
    m_services->capturedStrokes.resize(2);
    m_state.RecordExercise(LabelDraggingExercise, true);
    EXPECT_EQ(m_services->Lines("labels"), std::vector<std::string>{"labels Heart Lung Liver placed 0"});
    m_state.Update(0.1f);
    EXPECT_EQ(m_services->primarySlots[1], "LabelTool") << "the recording tool in the author's hand";
    EXPECT_EQ(Count("prompt Place labels 500 1"), 1u);
    EXPECT_EQ(m_services->drawn[ExerciseRecorder::k_completeGroup].label, "Complete");
    EXPECT_FLOAT_EQ(m_services->drawn[ExerciseRecorder::k_cancelGroup].labelSize, 0.0006f);
    m_services->placedLabels = {PlacedAt("Lung", {1, 2, 3}, {1, 3, 3}), PlacedAt("Heart", {4, 5, 6}, {4, 5, 6})};
    m_services->availableLabels = {"Liver"};
    ASSERT_TRUE(m_services->Click(ExerciseRecorder::k_completeGroup));
    const std::shared_ptr<ExerciseRecorder> recorder = m_state.GetRecorder();
    ASSERT_TRUE(recorder->IsFinished());
    const auto* labels = std::get_if<LabelDragging>(&recorder->GetRecordedExercise()->record);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->labelTexts, (std::vector<std::string>{"Lung", "Heart", "Liver"}));
    EXPECT_EQ(labels->labelPositions, (std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(labels->secondLabelPositions, (std::vector<glm::vec3>{{1, 3, 3}, {4, 5, 6}}));
    EXPECT_EQ(labels->labelPositionSizes, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(labels->possiblePoints, 2);
    EXPECT_EQ(labels->projectName, "Brain");
    EXPECT_EQ(labels->prompt, "Place the labels in the correct locations");
    EXPECT_EQ(labels->version, 4);
    EXPECT_EQ(labels->worldState.drawingNodes.size(), 2u) << "the captured scene";
    EXPECT_EQ(m_services->Lines("labels from store").size(), 1u);
    EXPECT_EQ(m_services->primarySlots[1], "CountingTool");
    EXPECT_EQ(recorder->GetExerciseType(), LabelDraggingExercise);
}

// The surface selected becomes the exercise; the Complete button shows only while one is selected; a finish
// without a selection produces nothing and asks nothing.
TEST_F(ExerciseRecorderTest, TheSelectedSurfaceBecomesTheExercise)
{
    OpenProject();
    m_services->meshNames = {"Cortex"};
    m_state.RecordExercise(MeshSelectionExercise, true);
    m_state.Update(0.1f);
    EXPECT_EQ(m_services->drawn.count(ExerciseRecorder::k_completeGroup), 0u);
    m_services->selectedMesh = "Cortex";
    m_state.Update(0.1f);
    ASSERT_EQ(m_services->drawn.count(ExerciseRecorder::k_completeGroup), 1u);
    ASSERT_TRUE(m_services->Click(ExerciseRecorder::k_completeGroup));
    const auto* surface = std::get_if<MeshSelection>(&m_state.GetRecorder()->GetRecordedExercise()->record);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->meshName, "Cortex");
    EXPECT_EQ(surface->prompt, "Select surface Cortex");
    EXPECT_EQ(surface->explanation, "Surface Selection Exercise");
    EXPECT_EQ(surface->projectName, "Brain");
    EXPECT_EQ(surface->possiblePoints, 1);
    EXPECT_EQ(Count("message Selected surface Cortex 3000"), 1u);
    EXPECT_EQ(Count("capture"), 1u);

    MeshSelectionExerciseRecorder empty;
    m_services->selectedMesh.clear();
    empty.Init(m_services.get());
    empty.Finish();
    EXPECT_TRUE(empty.IsFinished());
    EXPECT_EQ(empty.GetRecordedExercise(), nullptr);
}

// The state: another type or a second recording is ignored; without VR the recording waits with its message;
// it begins at the first frame in VR (menus dirty), and IsRunning is false once the save question is up.
TEST_F(ExerciseRecorderTest, TheRecordingWaitsForVRAndEndsWithTheSaveQuestion)
{
    m_state.RecordExercise(PromptExercise, true);
    EXPECT_EQ(m_state.GetRecorder(), nullptr);
    m_services->headset = false;
    m_services->menuOpen = true;
    m_state.RecordExercise(ControllerExercise, true);
    const std::shared_ptr<ExerciseRecorder> first = m_state.GetRecorder();
    m_state.RecordExercise(LabelDraggingExercise, true);
    EXPECT_EQ(m_state.GetRecorder(), first);
    EXPECT_FALSE(m_services->menuOpen);
    m_state.Update(0.1f);
    m_state.Update(0.1f);
    EXPECT_EQ(Count(std::string("message ") + LearningModuleRecorderState::k_enterVRMessage + " 500"), 2u);
    EXPECT_FALSE(first->IsBegun());
    EXPECT_EQ(m_state.GetAreMenusDirty(), std::make_pair(false, false));
    m_services->headset = true;
    m_state.Update(0.1f);
    EXPECT_TRUE(first->IsBegun());
    EXPECT_EQ(m_state.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(m_state.IsRunning());
    m_state.OnPress(m_hand, nullptr, Button::Grip);
    m_state.OnUnpress(m_hand, nullptr, Button::Grip);
    m_state.Update(0.1f);
    EXPECT_FALSE(m_state.IsRunning());
    EXPECT_EQ(m_state.GetRecorder(), nullptr);
    ASSERT_EQ(m_services->prompts.size(), 1u);
    const RecordingExerciseServices::PromptShown& prompt = m_services->prompts.back();
    EXPECT_EQ(prompt.title, "Save Question?");
    EXPECT_EQ(prompt.text, "The question \"Controller\" will be saved<n>to the question list and can be deleted at any "
                           "time.");
    EXPECT_EQ(prompt.labels, (std::vector<std::string>{"Save As", "Cancel", "Save"}));
    m_state.Stop();
}

// Proposed names: "<project>_" only for an exercise that needs a project, then the type's name, numbered while
// the library holds it; a saved exercise reads back from the library file.
TEST_F(ExerciseRecorderTest, ProposedNamesAreUniqueInTheLibrary)
{
    LabelDragging labels;
    labels.projectName = "Brain";
    Controller controller;
    controller.prompt = "x";
    const ExerciseRecord labelRecord{labels}, controllerRecord{controller};
    EXPECT_EQ(m_state.ProposedName(labelRecord), "Brain_Label Dragging");
    EXPECT_EQ(m_state.ProposedName(controllerRecord), "Controller");
    ASSERT_TRUE(m_library.AddEntry("Brain_Label Dragging", std::make_shared<ExerciseRecord>(labelRecord)));
    EXPECT_EQ(m_state.ProposedName(labelRecord), "Brain_Label Dragging_1");
    ASSERT_TRUE(m_library.AddEntry("Brain_Label Dragging_1", std::make_shared<ExerciseRecord>(labelRecord)));
    EXPECT_EQ(m_state.ProposedName(labelRecord), "Brain_Label Dragging_2");

    RecordController();
    Press("Save");
    ExerciseLibrary reread;
    reread.ReloadLibrary();
    ASSERT_TRUE(reread.HasEntry("Controller"));
}

// The title sanitiser removes each of \ / : * ? " < > | and full stops, wherever and however often they stand.
TEST_F(ExerciseRecorderTest, DictatedTitlesAreSanitised)
{
    const std::pair<std::string, std::string> cases[] = {
        {"My: test?.txt", "My testtxt"},
        {"a\\b/c:d*e?f\"g<h>i|j.k", "abcdefghijk"},
        {"...", ""},
        {"Über Ärmel", "Über Ärmel"},
    };
    for (const auto& [text, clean] : cases)
        EXPECT_EQ(LearningModuleRecorderState::SanitiseExerciseTitle(text), clean) << text;
}

// Save As opens the dictation with the proposed name in its box and the sanitiser as its filter; its Cancel
// brings back the save question, whose Cancel drops the exercise; an empty title saves nothing and asks nothing
// more; a held title is numbered.
TEST_F(ExerciseRecorderTest, SaveAsTakesTheDictatedTitle)
{
    RecordController();
    Press("Save As");
    ASSERT_EQ(m_services->prompts.back().kind, "voice");
    EXPECT_EQ(m_services->prompts.back().text, "Dictate new exercise title:");
    EXPECT_EQ(m_services->prompts.back().initialText, "Controller");
    EXPECT_EQ(m_services->prompts.back().labels, (std::vector<std::string>{"Cancel", "Save"}));
    EXPECT_EQ(m_services->prompts.back().filter("a.b"), "ab");
    Press("Cancel");
    ASSERT_EQ(m_services->prompts.back().kind, "confirmation");
    Press("Cancel");
    EXPECT_EQ(m_services->prompts.size(), 3u);
    EXPECT_TRUE(m_library.GetEntries().empty());

    RecordController();
    Press("Save As");
    const size_t shown = m_services->prompts.size();
    m_dictated = "";
    Press("Save");
    EXPECT_TRUE(m_library.GetEntries().empty());
    EXPECT_EQ(m_services->prompts.size(), shown);

    ASSERT_TRUE(m_library.AddEntry("Buttons", std::make_shared<ExerciseRecord>(ExerciseRecord{Controller{}})));
    m_dictated = "Buttons";
    Press("Save");
    EXPECT_TRUE(m_library.HasEntry("Buttons_1"));
}

// A save the disk cannot take keeps the old library file and says so on the head-up display.
TEST_F(ExerciseRecorderTest, AFullDiskKeepsTheOldLibraryAndSaysSo)
{
    ASSERT_TRUE(m_library.AddEntry("Old", Grip()));
    const std::string before = LibraryTest::ReadFile(ExerciseLibrary::FilePath());
    RecordController();
    // Room for the old file, not for one holding the new exercise too.
    TestSupport::RunWithFileSizeLimit(before.size() + 10, [&] {
        Press("Save");
        EXPECT_EQ(Count(std::string("message ") + LearningModuleRecorderState::k_saveFailedMessage + " 3000"), 1u);
    });
    EXPECT_EQ(LibraryTest::ReadFile(ExerciseLibrary::FilePath()), before);
}

// A save cut short by a kill leaves the library file as it was before or after, never torn.
TEST_F(ExerciseRecorderTest, AKillDuringTheSaveLeavesTheOldOrTheNewLibrary)
{
    ASSERT_TRUE(m_library.AddEntry("Old", Grip()));
    const std::string before = LibraryTest::ReadFile(ExerciseLibrary::FilePath());
    for (int round = 0; round < 4; ++round)
    {
        TestSupport::KillDuringWork(std::chrono::microseconds(200 * round), [&](const std::function<void()>& begun) {
            RecordController();
            begun();
            for (;;)
            {
                Press("Save");
                m_library.RemoveEntry("Controller");
            }
        });
        const std::string now = LibraryTest::ReadFile(ExerciseLibrary::FilePath());
        ExerciseLibrary reread;
        reread.ReloadLibrary();
        EXPECT_TRUE(reread.HasEntry("Old")) << now.size() << " bytes";
        EXPECT_TRUE(now == before || reread.HasEntry("Controller")) << now;
    }
}

} // namespace
