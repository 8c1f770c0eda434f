// The exercises done in the scene, run by the runner over recording services: asking for their project, the
// navigation and task tools, the Continue button, the label places (markers, snapping, scoring, the placements of
// an earlier run) and the surface choice (all or nothing, the earlier choice selected again), and the scene
// snapshot applied once the project is current.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Media/LearningModules/LabelDraggingExercise.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Media/LearningModules/MeshSelectionExercise.h"
#include "Support/RecordingExerciseServices.h"

namespace
{
using namespace ExerciseRecords;
using TestSupport::RecordingExerciseServices;
using Placed = LabelManagerRecords::PlacedLeaderLabelInfo;

LearningModule ModuleOf(const std::vector<Record>& records)
{
    LearningModule module("Scene");
    for (const Record& record : records)
    {
        auto exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{record});
        module.AddExercise({1, exercise->GetExerciseType(), exercise});
    }
    return module;
}

// Targets "Heart" at (0, 0, 0) and "Lung" at (5, 0, 0), whose leader line goes to (5, 2, 0); "Liver" offered
// without a place.
LabelDragging Labels(const std::string& project = "Brain", int32_t version = k_LabelDraggingExerciseVersion)
{
    LabelDragging labels;
    labels.version = version;
    labels.prompt = "Place the organs";
    labels.projectName = project;
    labels.labelTexts = {"Heart", "Lung", "Liver"};
    labels.labelPositions = {{0, 0, 0}, {5, 0, 0}};
    labels.secondLabelPositions = {{0, 0, 0}, {5, 2, 0}};
    labels.labelPositionSizes = {1.0f, 1.0f};
    labels.possiblePoints = 2;
    return labels;
}

MeshSelection Surface(const std::string& mesh = "Cortex", int32_t version = k_meshSelectionExerciseVersion)
{
    MeshSelection surface;
    surface.version = version;
    surface.prompt = "Select the cortex";
    surface.meshName = mesh;
    surface.projectName = "Brain";
    return surface;
}

Placed PlacedAt(const std::string& text, const glm::vec3& position)
{
    Placed label;
    label.text = text;
    label.position = position;
    label.secondPosition = position;
    return label;
}

class SceneExerciseTest : public ::testing::Test
{
protected:
    void SetUp() override { m_runner.SetServices(m_services); }

    void Run(const std::vector<Record>& records) { m_runner.RunPresentationLearningModule(ModuleOf(records)); }
    void OpenProject(const std::string& name = "Brain")
    {
        m_services->hasProject = true;
        m_services->projectName = name;
    }
    template <class T>
    T* Current() const
    {
        return dynamic_cast<T*>(m_runner.GetCurrentExercise().get());
    }
    size_t Count(const std::string& prefix) const { return m_services->Lines(prefix).size(); }
    size_t Markers(const std::string& kind) const
    {
        size_t n = 0;
        for (const RecordingExerciseServices::Marker& marker : m_services->markers)
            n += marker.kind == kind;
        return n;
    }

    std::shared_ptr<RecordingExerciseServices> m_services = std::make_shared<RecordingExerciseServices>();
    LearningModuleState m_runner;
};

// A project is asked for only when the exercise names one that is not current; names compare byte for byte.
TEST_F(SceneExerciseTest, TheExerciseAsksForItsProjectOnlyWhenAnotherIsCurrent)
{
    struct Case
    {
        const char* name;
        std::string exerciseProject;
        bool hasProject;
        std::string current;
        size_t requests;
    };
    const Case cases[] = {
        {"no project named", "", false, "", 0},
        {"none current", "Brain", false, "", 1},
        {"already current", "Brain", true, "Brain", 0},
        {"another current", "Brain", true, "Heart", 1},
        {"letter case differs", "Brain", true, "brain", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->hasProject = c.hasProject;
        services->projectName = c.current;
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf({Labels(c.exerciseProject), Surface()}));
        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("request").size(), c.requests);
        if (c.requests)
        {
            EXPECT_EQ(services->Lines("request").front(), "request " + c.exerciseProject);
        }
        runner.Stop();
    }
}

// Starting gives both hands the cut plane in slot 1 and the transform tool in slot 0, then the task tool in the
// primary hand's slot 2 (active), with the menu closed and locked; the end hands slot 2 back and slot 0 is active.
TEST_F(SceneExerciseTest, TheToolsOfAnExerciseAndTheirHandBack)
{
    struct Case
    {
        const char* name;
        Record record;
        const char* task;
        bool stop;
    };
    const Case cases[] = {
        {"labels, completed", Labels(), "LabelTool", false},
        {"labels, stopped", Labels(), "LabelTool", true},
        {"surface, completed", Surface(), "MeshSelectorTool", false},
        {"surface, stopped", Surface(), "MeshSelectorTool", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->menuOpen = true;
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf({c.record}));
        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("slot"),
                  (std::vector<std::string>{"slot primary 1", "slot secondary 1", "slot primary 0",
                                            "slot secondary 0", "slot primary 2"}));
        EXPECT_EQ(services->secondarySlot, 0);
        EXPECT_EQ(services->primarySlots[1], "CutplaneTool");
        EXPECT_EQ(services->secondarySlots[1], "CutplaneTool");
        EXPECT_EQ(services->primarySlots[0], "transformTool");
        EXPECT_EQ(services->secondarySlots[0], "transformTool");
        EXPECT_EQ(services->primarySlot, 2);
        EXPECT_EQ(services->primarySlots[2], c.task);
        EXPECT_FALSE(services->menuOpen);
        EXPECT_FALSE(services->menuButtonEnabled);
        EXPECT_EQ(services->buttons.count(IExercise::k_continueGroup), 1u);

        if (c.stop)
            runner.Stop();
        else
            runner.GoToNextExercise();
        EXPECT_TRUE(services->menuButtonEnabled);
        EXPECT_EQ(services->primarySlots[2], "None");
        EXPECT_EQ(services->primarySlot, 0);
        EXPECT_EQ(services->buttons.count(IExercise::k_continueGroup), 0u) << "the group is empty";
    }
}

// Two exercises in a row each have their own Continue button; the first one's completion empties the group,
// and a press of its button afterwards does nothing.
TEST_F(SceneExerciseTest, EachExerciseHasItsOwnContinueButton)
{
    OpenProject();
    m_services->meshNames = {"Cortex"};
    Run({Surface(), Surface()});
    m_runner.Update(0.1f);
    ASSERT_EQ(m_services->buttons[IExercise::k_continueGroup].size(), 1u);
    const std::function<void()> firstClick = m_services->buttons[IExercise::k_continueGroup].back();
    m_services->selectedMesh = "Cortex";
    m_runner.Update(0.1f);
    ASSERT_TRUE(m_services->Click(IExercise::k_continueGroup));
    EXPECT_EQ(m_services->buttons.count(IExercise::k_continueGroup), 0u);
    m_runner.Update(0.1f);
    ASSERT_EQ(m_runner.GetCurrentIndex(), 1u);
    ASSERT_EQ(m_services->buttons[IExercise::k_continueGroup].size(), 1u) << "the second exercise's own";
    firstClick();
    EXPECT_FALSE(m_runner.GetCurrentExercise()->GetIsCompleted());
}

// The button sits in front of and below the head (the world's translation taken twice), 0.8 and grey-yellow,
// 0.9 and green while a controller points at it.
TEST_F(SceneExerciseTest, TheContinueButtonGrowsWhileAControllerPointsAtIt)
{
    OpenProject();
    m_services->meshNames = {"Cortex"};
    m_services->world[3] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    Run({Surface()});
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->drawn.count(IExercise::k_continueGroup), 0u) << "nothing selected";
    m_services->selectedMesh = "Cortex";
    m_runner.Update(0.1f);
    const RecordingExerciseServices::ButtonDraw normal = m_services->drawn[IExercise::k_continueGroup];
    EXPECT_FLOAT_EQ(normal.sphere[0][0], 0.8f);
    EXPECT_EQ(normal.colour, glm::vec4(0.5f, 0.5f, 0.235f, 0.5f));
    EXPECT_EQ(normal.label, "Continue");
    const glm::vec3 expected(2.0f, -0.16f, -0.45f);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(normal.sphere[3][axis], expected[axis], 1e-5f) << "axis " << axis;
    m_services->highlighted = true;
    m_runner.Update(0.1f);
    const RecordingExerciseServices::ButtonDraw hovered = m_services->drawn[IExercise::k_continueGroup];
    EXPECT_FLOAT_EQ(hovered.sphere[0][0], 0.9f);
    EXPECT_EQ(hovered.colour, glm::vec4(0.0f, 1.0f, 0.0f, 0.275f));
}

// Nothing happens until the exercise's project is current; then the snapshot is applied once (only from record
// version 3 on), the mesh transforms wait for the meshes, and the labels of the exercise are offered sorted.
TEST_F(SceneExerciseTest, TheSceneIsPreparedOnceTheProjectIsCurrent)
{
    struct Case
    {
        const char* name;
        Record record;
        size_t applies;
    };
    const Case cases[] = {
        {"labels, version 4", Labels(), 1},
        {"labels, version 2", Labels("Brain", 2), 0},
        {"surface, version 3", Surface(), 1},
        {"surface, version 2", Surface("Cortex", 2), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->meshesLoading = true;
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf({c.record}));
        runner.Update(0.1f);
        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("apply").size(), 0u) << "no project yet";
        services->hasProject = true;
        services->projectName = "Brain";
        runner.Update(0.1f);
        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("apply ").size(), c.applies);
        EXPECT_EQ(services->Lines("apply meshes").size(), 0u) << "the meshes are loading";
        services->meshesLoading = false;
        runner.Update(0.1f);
        runner.Update(0.1f);
        EXPECT_EQ(services->Lines("apply meshes").size(), c.applies) << "once, when the meshes are there";
        if (c.record.index() == LabelDraggingExercise)
        {
            EXPECT_EQ(services->Lines("labels"), std::vector<std::string>{"labels Heart Liver Lung placed 0"});
        }
        runner.Stop();
    }
}

// A marker at every place no label covers (radius 0.01 at full scale, smaller when the project is shrunk), a
// leader line with its anchor for a place whose anchor differs; the button is drawn only when as many labels are
// placed as there are places, right or wrong, and is disabled before.
TEST_F(SceneExerciseTest, LabelPlacesShowUntilTakenAndContinueWaitsForAll)
{
    OpenProject();
    m_services->relativeScale = 0.5f;
    m_services->worldOffset = glm::vec3(0.0f, 0.0f, 1.0f);
    Run({Labels()});
    m_runner.Update(0.1f);
    ASSERT_EQ(Markers("sphere"), 2u);
    EXPECT_FLOAT_EQ(m_services->markers[0].size, 0.005f);
    EXPECT_EQ(m_services->markers[0].colour, glm::u8vec4(100, 175, 100, 100));
    EXPECT_EQ(m_services->markers[0].a, glm::vec3(0, 0, 1)) << "in world space";
    ASSERT_EQ(Markers("line"), 1u);
    ASSERT_EQ(Markers("point"), 1u);
    EXPECT_EQ(m_services->markers[2].a, glm::vec3(5, 0, 1));
    EXPECT_EQ(m_services->markers[2].b, glm::vec3(5, 2, 1));
    EXPECT_FLOAT_EQ(m_services->markers[2].size, 0.002f);
    EXPECT_FLOAT_EQ(m_services->markers[3].size, 0.004f);
    EXPECT_FALSE(m_services->enabledButtons[IExercise::k_continueGroup]);
    EXPECT_EQ(m_services->drawn.count(IExercise::k_continueGroup), 0u);

    // One label on a place: that marker goes; one label is not enough.
    m_services->markers.clear();
    m_services->placedLabels = {PlacedAt("Heart", {0.001f, 0.0f, 0.0f})};
    m_runner.Update(0.1f);
    EXPECT_EQ(Markers("sphere"), 1u);
    EXPECT_FALSE(m_services->enabledButtons[IExercise::k_continueGroup]);

    // Two labels, both wrong: the button shows all the same.
    m_services->placedLabels = {PlacedAt("Lung", {0, 0, 0}), PlacedAt("Heart", {5, 0, 0})};
    m_runner.Update(0.1f);
    EXPECT_TRUE(m_services->enabledButtons[IExercise::k_continueGroup]);
    EXPECT_EQ(m_services->drawn.count(IExercise::k_continueGroup), 1u);
}

// A label is worth a point on the place of its own text within 1.0 (object space); the score is taken when the
// learner presses Continue, and the project's own labels come back.
TEST_F(SceneExerciseTest, LabelsScoreOnTheirOwnPlace)
{
    struct Case
    {
        const char* name;
        std::vector<Placed> placed;
        int32_t points;
    };
    const Case cases[] = {
        {"both at 0.5", {PlacedAt("Heart", {0.5f, 0, 0}), PlacedAt("Lung", {5, 0.5f, 0})}, 2},
        {"one at 1.5", {PlacedAt("Heart", {1.5f, 0, 0}), PlacedAt("Lung", {5, 0, 0})}, 1},
        {"swapped", {PlacedAt("Lung", {0, 0, 0}), PlacedAt("Heart", {5, 0, 0})}, 0},
        {"the same text twice on its place", {PlacedAt("Heart", {0, 0, 0}), PlacedAt("Heart", {0.2f, 0, 0})}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->hasProject = true;
        services->projectName = "Brain";
        services->storedLabels = {"Own"};
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf({Labels(), Labels()}));
        runner.Update(0.1f);
        services->placedLabels = c.placed;
        runner.Update(0.1f);
        ASSERT_TRUE(services->Click(IExercise::k_continueGroup));
        const IExercisePtr done = runner.GetRunningExercises().front();
        EXPECT_TRUE(done->GetIsCompleted());
        EXPECT_EQ(done->GetResults().earnedPoints, c.points);
        EXPECT_EQ(services->availableLabels, std::vector<std::string>{"Own"}) << "the project's labels are back";
        runner.Stop();
    }
}

// A label put down near a place snaps to the nearest place within min(relative scale, 1) * 0.04 (world space),
// else stays; the label tool finds the running exercise through the runner.
TEST_F(SceneExerciseTest, ALabelPutDownNearAPlaceSnapsToIt)
{
    OpenProject();
    m_services->worldOffset = glm::vec3(10.0f, 0.0f, 0.0f);
    Run({Labels()});
    EXPECT_EQ(m_runner.GetLabelDraggingExercise(), nullptr) << "not started";
    m_runner.Update(0.1f);
    const ILabelDraggingExercise* exercise = m_runner.GetLabelDraggingExercise();
    ASSERT_NE(exercise, nullptr);
    struct Case
    {
        glm::vec3 point;
        glm::vec3 expected;
        float scale;
    };
    const Case cases[] = {
        {{10.03f, 0, 0}, {10, 0, 0}, 1.0f},
        {{10.05f, 0, 0}, {10.05f, 0, 0}, 1.0f},
        {{15, 0.039f, 0}, {15, 0, 0}, 4.0f},
        {{10.03f, 0, 0}, {10.03f, 0, 0}, 0.5f},
        {{100, 0, 0}, {100, 0, 0}, 1.0f},
    };
    for (const Case& c : cases)
    {
        m_services->relativeScale = c.scale;
        EXPECT_EQ(exercise->GetPositionCollision(c.point), c.expected) << c.point.x << " at scale " << c.scale;
    }
    m_services->hasProject = false;
    EXPECT_EQ(exercise->GetPositionCollision({10.01f, 0, 0}), glm::vec3(10.01f, 0, 0)) << "no project";
}

// A run completed before offers its placements again, with only the other names waiting; the detailed rows
// report what lies on each place (the distractor put on the lung's place among them).
TEST_F(SceneExerciseTest, ARunDoneBeforeShowsItsPlacementsAgain)
{
    OpenProject();
    Run({Labels(), Labels()});
    m_runner.Update(0.1f);
    m_services->placedLabels = {PlacedAt("Heart", {0, 0, 0}), PlacedAt("Liver", {5, 0, 0})};
    m_runner.Update(0.1f);
    ASSERT_TRUE(m_services->Click(IExercise::k_continueGroup));
    auto* first = dynamic_cast<Exercises::LabelDraggingExercise*>(m_runner.GetRunningExercises().front().get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDetailedResults(7),
              "\n,7,\"Place the organs\",1,2,\"Heart\",\"Heart\"\n,,,,,\"Lung\",\"Liver\"\n,,,,,");
    m_runner.Update(0.1f);
    m_runner.GoToPreviousExercise(false);
    m_services->journal.clear();
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->Lines("labels"), std::vector<std::string>{"labels Lung placed 2"});
}

// All or nothing, byte for byte; the selected name is the report's answer; pressing Continue with nothing
// selected (the button was drawn before) scores nothing with an empty answer.
TEST_F(SceneExerciseTest, TheSurfaceScoresOnlyItsExactName)
{
    struct Case
    {
        const char* name;
        std::string selected;
        int32_t points;
        std::string answer;
    };
    const Case cases[] = {
        {"the surface", "Cortex", 1, "\"Cortex\""},
        {"letter case", "cortex", 0, "\"cortex\""},
        {"another", "Skull", 0, "\"Skull\""},
        {"none", "", 0, "\"\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto services = std::make_shared<RecordingExerciseServices>();
        services->hasProject = true;
        services->projectName = "Brain";
        services->meshNames = {"Cortex", "cortex", "Skull"};
        LearningModuleState runner;
        runner.SetServices(services);
        runner.RunPresentationLearningModule(ModuleOf({Surface(), Surface()}));
        runner.Update(0.1f);
        services->selectedMesh = "Cortex";
        runner.Update(0.1f);
        services->selectedMesh = c.selected;
        runner.Update(0.1f);
        ASSERT_TRUE(services->Click(IExercise::k_continueGroup));
        const IExercisePtr done = runner.GetRunningExercises().front();
        EXPECT_EQ(done->GetResults().earnedPoints, c.points);
        EXPECT_EQ(done->GetResults().selectedAnswer, c.answer);
        EXPECT_EQ(done->GetResults().correctAnswer, "\"Cortex\"");
        runner.Stop();
    }
}

// The selection is cleared when the scene is prepared and, once the meshes are loaded, the choice of a run done
// before is selected again; the prompt shows every frame, also while waiting for the project.
TEST_F(SceneExerciseTest, TheEarlierSurfaceChoiceIsSelectedAgain)
{
    m_services->meshNames = {"Cortex", "Skull"};
    m_services->selectedMesh = "Skull";
    Run({Surface(), Surface()});
    m_runner.Update(0.1f);
    EXPECT_EQ(Count("prompt Select the cortex"), 1u);
    OpenProject();
    m_services->meshesLoading = true;
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->selectedMesh, "") << "cleared";
    m_services->meshesLoading = false;
    m_runner.Update(0.1f);
    m_services->selectedMesh = "Skull";
    m_runner.Update(0.1f);
    ASSERT_TRUE(m_services->Click(IExercise::k_continueGroup));
    m_runner.Update(0.1f);
    m_runner.GoToPreviousExercise(false);
    m_services->journal.clear();
    m_services->meshesLoading = true;
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->Lines("select"), std::vector<std::string>{"select "});
    m_services->meshesLoading = false;
    m_runner.Update(0.1f);
    EXPECT_EQ(m_services->Lines("select"), (std::vector<std::string>{"select ", "select Skull"}));
    EXPECT_EQ(Current<Exercises::MeshSelectionExercise>()->GetSelectedMeshName(), "Skull");
}

} // namespace
