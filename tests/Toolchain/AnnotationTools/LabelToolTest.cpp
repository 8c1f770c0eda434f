// The label tool driven through the tool chain by scripted controllers over a project's real label manager:
// the size buttons, the name dial, placing a label and dragging its text or its leader line's end, deleting with
// the grip, the label-dragging exercise's snapping, the name filter, and the label page's name list.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ToolPageKit.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"
#include "Toolchain/Components/LabelTool/LabelToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using Placed = LabelManager::PlacedLeaderLabelInfo;
using TestSupport::TwoHandToolchain;

const char* const k_labelTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="LabelTool" order="1">
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="LabelToolLogic" inputmode="queue" priority="20"/>
    <component class="LabelToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="SwipeControlComponent" inputmode="queue" priority="4"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// An exercise whose targets are room points: a label put down within 0.04 of one snaps onto the nearest.
class TargetsExercise final : public ILabelDraggingExercise
{
public:
    explicit TargetsExercise(std::vector<glm::vec3> targets) : m_targets(std::move(targets)) {}
    glm::vec3 GetPositionCollision(const glm::vec3& point) const override
    {
        glm::vec3 best = point;
        float nearest = 0.04f;
        for (const glm::vec3& target : m_targets)
            if (glm::distance(target, point) < nearest)
            {
                nearest = glm::distance(target, point);
                best = target;
            }
        return best;
    }

private:
    std::vector<glm::vec3> m_targets;
};

class LabelToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestSupport::SetUpToolPageSuite("LabelToolTest"); }

    void SetUp() override
    {
        TestSupport::ToolPageSetup setup;
        setup.tools = k_labelTools;
        setup.primary = "LabelTool";
        setup.secondary = "LabelTool";
        setup.learningModules = true;
        setup.prompts = true;
        setup.configure = [] { ConfigManager::SetBoolVariable("showLabels", true); };
        m_kit = TestSupport::MakeToolPageKit(setup);
        Labels().LoadLabels({"Nucleus", "Membrane", "Vacuole"});
        Frame();
    }
    void TearDown() override
    {
        m_kit->GetCore().GetLearningModuleState()->SetLabelDraggingExerciseForTest(nullptr);
        m_kit.reset();
    }

    LabelManager& Labels() { return *m_kit->Project().GetLabelManager(); }
    LabelToolLogic& Logic(bool right = true) { return *m_kit->GetActiveTool(right)->GetComponent<LabelToolLogic>(); }
    LabelToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<LabelToolMenuHandler>();
    }
    const ITransformation& Placement() { return *m_kit->Project().GetTransformation(); }
    void Frame() { m_kit->Chain().Update(1.0f / 90.0f); }
    // The right pointer tip at a room point (unrotated controller: the tip 0.07 along -z from it), one frame.
    void AimAt(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
        Frame();
    }
    void Click(const glm::vec3& room)
    {
        AimAt(room);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        Frame();
    }
    void TurnThumb(int steps)
    {
        float angle = 0.0f;
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.9f, 0.0f));
        m_kit->Touch(true, Button::Touchpad);
        for (int i = 0; i < std::abs(steps); ++i)
        {
            angle += steps > 0 ? 0.5f : -0.5f;
            m_kit->Controller(true).SetAxis(0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            Frame();
        }
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    }
    std::vector<Placed> PlacedLabels() { return Labels().GetPlacedLabels(); }
    glm::vec3 RoomOf(const glm::vec3& project) { return Placement().TransformPositionToWorldSpace(project); }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// [SECTION] Hand work

TEST_F(LabelToolTest, TheSizeButtonsStopAtTheirEndsAndNewLabelsTakeTheSizeOverTheProjectsScale)
{
    const RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Labels");
    EXPECT_EQ(radial.GetButtonLabel(RadialRight), "Increase Size");
    EXPECT_EQ(radial.GetButtonLabel(RadialLeft), "Decrease Size");
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "Add Label");
    EXPECT_FLOAT_EQ(Logic().GetLabelScale(), 0.00075f);

    for (int i = 0; i < 8; ++i)
        Logic().IncreaseLabelSize();
    EXPECT_EQ(Logic().GetSizeIndex(), 7);
    EXPECT_FLOAT_EQ(Logic().GetLabelScale(), 0.00175f);
    m_kit->Project().SetScale(2.0f);
    const float ratio = Placement().GetScale() / Placement().GetDefaultScaleFactor();
    Click(glm::vec3(0.1f, 0.0f, 0.0f));
    ASSERT_EQ(PlacedLabels().size(), 1u);
    EXPECT_FLOAT_EQ(PlacedLabels()[0].scale, 0.00175f / ratio);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger); // ends the move of the new label

    for (int i = 0; i < 8; ++i)
        Logic().DecreaseLabelSize();
    EXPECT_EQ(Logic().GetSizeIndex(), 0);
    EXPECT_FLOAT_EQ(Logic().GetLabelScale(), 0.0f);
    EXPECT_FLOAT_EQ(PlacedLabels()[0].scale, 0.00175f / ratio) << "placed labels keep their size";

    // Without a bound project the buttons change nothing.
    m_kit->CloseProject();
    Logic().IncreaseLabelSize();
    EXPECT_EQ(Logic().GetSizeIndex(), 0);
}

TEST_F(LabelToolTest, TheDialStepsOneNamePerItemAcrossTheWrapInBothDirections)
{
    Labels().SetCurrentLabelIndex(0);
    // The dial starts on its last item: forward over the wrap (7 to 0) counts as one step back.
    TurnThumb(2);
    EXPECT_EQ(Labels().GetCurrentLabelIndex(), 2);
    // And back over the wrap (0 to 7) one step forward.
    TurnThumb(-2);
    EXPECT_EQ(Labels().GetCurrentLabelIndex(), 0);
    // Further back, item by item: one name forward each.
    TurnThumb(-4);
    EXPECT_EQ(Labels().GetCurrentLabelIndex(), 1);

    // A clicked touchpad does not turn the dial.
    const int32_t before = Labels().GetCurrentLabelIndex();
    m_kit->Controller(true).SetPressed(Button::Touchpad, true);
    TurnThumb(6);
    m_kit->Controller(true).SetPressed(Button::Touchpad, false);
    EXPECT_EQ(Labels().GetCurrentLabelIndex(), before);
}

struct LeaderCase
{
    const char* name;
    float scale;
    glm::vec3 offset; // room units from where the trigger was released to where the label is put down
    bool leader;
};

TEST_F(LabelToolTest, ALabelPutDownNearItsAnchorLosesItsLeaderLineFartherItKeepsIt)
{
    const LeaderCase cases[] = {
        {"0.005 away", 1.0f, glm::vec3(0.005f, 0.0f, 0.0f), false},
        {"0.0099 away", 1.0f, glm::vec3(0.0f, 0.0099f, 0.0f), false},
        {"0.0101 away", 1.0f, glm::vec3(0.0f, 0.0101f, 0.0f), true},
        {"0.03 away", 1.0f, glm::vec3(0.03f, 0.0f, 0.0f), true},
        {"scale 4: 0.008 room units away", 4.0f, glm::vec3(0.008f, 0.0f, 0.0f), false},
        {"scale 4: 0.012 room units away", 4.0f, glm::vec3(0.0f, 0.0f, 0.012f), true},
    };
    for (const LeaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Labels().ClearLabels();
        m_kit->Project().SetScale(c.scale);
        const glm::vec3 anchor(0.1f, 0.05f, 0.0f);
        Click(anchor);
        ASSERT_TRUE(Logic().IsMoving()) << "a new label follows the pointer";
        AimAt(anchor + c.offset);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        EXPECT_FALSE(Logic().IsMoving());
        const std::vector<Placed> placed = PlacedLabels();
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].text, "Nucleus");
        EXPECT_LT(glm::distance(RoomOf(placed[0].position), anchor + c.offset), 1e-4f);
        EXPECT_EQ(LabelManager::HasLeader(placed[0]), c.leader);
        if (c.leader)
        {
            EXPECT_LT(glm::distance(RoomOf(placed[0].secondPosition), anchor), 1e-4f);
        }
    }
}

TEST_F(LabelToolTest, TheEndOfALeaderLineIsDraggedOnItsOwnAndTheGripDeletesTheNearestLabel)
{
    const glm::vec3 text(0.3f, 0.3f, 0.3f), end(0.3f, 0.2f, 0.3f);
    Labels().LoadLabels({"Nucleus"}, {Placed{3, Placement().TransformPositionToObjectSpace(text), "Nucleus", 0.001f,
                                             Placement().TransformPositionToObjectSpace(end)}});
    AimAt(end + glm::vec3(0.005f, 0.0f, 0.0f));
    m_kit->Press(true, Button::Trigger);
    ASSERT_TRUE(Logic().IsMoving());
    AimAt(glm::vec3(0.35f, 0.15f, 0.3f));
    m_kit->Release(true, Button::Trigger);
    std::vector<Placed> placed = PlacedLabels();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_LT(glm::distance(RoomOf(placed[0].position), text), 1e-4f);
    EXPECT_LT(glm::distance(RoomOf(placed[0].secondPosition), glm::vec3(0.35f, 0.15f, 0.3f)), 1e-4f);
    EXPECT_FALSE(m_kit->Controller(true).GetPulses().empty());

    // The grip: the next release deletes the label nearest the pointer (here by its text), with a pulse.
    m_kit->Controller(true).ClearPulses();
    m_kit->Press(true, Button::Grip);
    AimAt(text + glm::vec3(0.0f, 0.01f, 0.0f));
    EXPECT_TRUE(Logic().IsDeleteMode());
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(PlacedLabels().empty());
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    // A grip release that never arrived: the next frame leaves delete mode all the same.
    m_kit->Controller(true).SetPressed(Button::Grip, false);
    Frame();
    EXPECT_FALSE(Logic().IsDeleteMode());
}

TEST_F(LabelToolTest, InTheDraggingExerciseLabelsSnapOntoTargetsOrGoBackWhereTheyWereGrabbed)
{
    const glm::vec3 target(0.2f, 0.2f, 0.2f);
    m_kit->GetCore().GetLearningModuleState()->SetLabelDraggingExerciseForTest(
        std::make_shared<TargetsExercise>(std::vector<glm::vec3>{target}));

    // Away from every target a release places nothing.
    Click(glm::vec3(0.6f, 0.6f, 0.6f));
    EXPECT_TRUE(PlacedLabels().empty());

    // Near the target: placed on it, and it does not follow the pointer.
    Click(target + glm::vec3(0.02f, 0.0f, 0.0f));
    std::vector<Placed> placed = PlacedLabels();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_LT(glm::distance(RoomOf(placed[0].position), target), 1e-4f);
    EXPECT_FALSE(Logic().IsMoving());

    // Grabbed and put down away from every target: back where it was grabbed.
    AimAt(target);
    m_kit->Press(true, Button::Trigger);
    ASSERT_TRUE(Logic().IsMoving());
    AimAt(glm::vec3(0.8f, 0.2f, 0.2f));
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsMoving());
    placed = PlacedLabels();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_LT(glm::distance(RoomOf(placed[0].position), target), 1e-4f);
    EXPECT_LT(glm::distance(RoomOf(placed[0].secondPosition), target), 1e-4f);
}

TEST_F(LabelToolTest, DuringACapturePreviewNothingIsDrawnButTheTriggerStillPlaces)
{
    ASSERT_NE(m_kit->GetCore().GetKeyFrameManager(), nullptr);
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturingPreview(true);
    m_kit->Geometry().ClearCalls();
    Click(glm::vec3(0.1f));
    EXPECT_TRUE(m_kit->Geometry().GetCalls().empty());
    EXPECT_EQ(PlacedLabels().size(), 1u);
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturingPreview(false);
    m_kit->Geometry().ClearCalls();
    Frame();
    EXPECT_FALSE(m_kit->Geometry().GetCalls().empty());
}

TEST_F(LabelToolTest, AMovedLabelIsLetGoWhenItsProjectCloses)
{
    Click(glm::vec3(0.1f));
    ASSERT_TRUE(Logic().IsMoving());
    m_kit->CloseProject();
    Frame();
    EXPECT_FALSE(Logic().IsMoving());
    // A new project: the pointer moves nothing of the old one, and a release places a label of the new one.
    m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
    Labels().LoadLabels({"Axon"});
    AimAt(glm::vec3(0.4f));
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(PlacedLabels().size(), 1u);
    EXPECT_EQ(PlacedLabels()[0].text, "Axon");
}

TEST_F(LabelToolTest, ARunningLearningModuleTakesTheRadialButtonsAndGivesThemBack)
{
    const RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    m_kit->GetCore().GetLearningModuleState()->SetIsRunningForTest(true);
    Frame();
    for (int32_t direction : {RadialUp, RadialDown, RadialLeft, RadialRight})
        EXPECT_EQ(radial.GetButtonLabel(direction), "");
    m_kit->GetCore().GetLearningModuleState()->SetIsRunningForTest(false);
    Frame();
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "Add Label");
}

TEST(LabelNameFilterTest, CharactersThatCannotStandInAFileNameAreRemovedTheRestKeptInOrder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.c", "abc"},
        {"Left eye.", "Left eye"},
        {"C:\\x*y\"z<w>|v", "Cxyzwv"},
        {"../../etc", "etc"},
        {"plain name 2", "plain name 2"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RemoveForbiddenFileNameCharacters(in), out) << in;
}

// [SECTION] Label page

TEST_F(LabelToolTest, ThePageListsTheNamesOnOneLineCutToTheRowAndMarksTheCurrentOne)
{
    TypefaceEntry sans;
    sans.paths = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    ASSERT_TRUE(TextEngine::GetInstance()->Init({sans}));
    TextEngine::GetInstance()->AddStyle("Regular", 24, 0, 0);
    std::string wide;
    while (TextEngine::GetInstance()->MeasureText(wide, 0).x <= 900)
        wide += "M";
    Labels().LoadLabels({"Two\r\nlines", wide, "Short"});
    Labels().SetCurrentLabelIndex(2);
    std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    ASSERT_NE(root, nullptr);
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(root->GetElement("labels_list_container"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 3u);
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 270.0f);
    EXPECT_FLOAT_EQ(list->GetSnapLength(), 90.0f);
    auto text = [list](size_t row)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(list->GetChildren()[row]->GetElement("label_text"));
        return label ? label->GetText() : "<none>";
    };
    EXPECT_EQ(text(0), "Two lines");
    const std::string cut = text(1);
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LE(TextEngine::GetInstance()->MeasureText(cut.substr(0, cut.size() - 3), 0).x, 850);
    EXPECT_EQ(text(2), "Short");
    for (size_t row = 0; row < 3; ++row)
    {
        auto* select = dynamic_cast<QV::GUIButton*>(list->GetChildren()[row]->GetElement("item_root_" + std::to_string(row)));
        ASSERT_NE(select, nullptr) << row;
        EXPECT_EQ(select->GetArgument(), std::to_string(row));
    }
    QV::RenderProxy probe;
    probe.SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    const glm::vec4 marked = probe.GetColor();
    EXPECT_EQ(list->GetChildren()[2]->GetElement("item_root_2")->GetRenderProxy().GetColor(), marked);
    EXPECT_NE(list->GetChildren()[0]->GetElement("item_root_0")->GetRenderProxy().GetColor(), marked);
    // Beside the desktop front end (no torch mode) names are added there: the page's add button is off.
    EXPECT_FALSE(root->GetElement("add_label_button")->IsActive());

    // Selecting a row makes its name current and rebuilds both pages; an empty list has no length.
    QV::BasicEvents::GUIAction select;
    select.action = "select_label";
    select.argument = "1";
    Page().OnGUIAction(select);
    EXPECT_EQ(Labels().GetCurrentLabelIndex(), 1);
    Labels().LoadLabels({});
    Labels().SetAreMenusDirty({true, true});
    Frame();
    EXPECT_TRUE(list->GetChildren().empty());
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 0.0f);
    TextEngine::GetInstance()->Release();
}

TEST_F(LabelToolTest, TheShowCheckBoxStoresTheFlagEvenWithoutAProject)
{
    m_kit->CloseProject();
    QV::BasicEvents::GUIAction hide;
    hide.action = "showLabels";
    hide.checked = false;
    Page().OnGUIAction(hide);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
    // The radial button follows the flag at the next touchpad press.
    m_kit->Project();
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetRadialMenu()->GetButtonLabel(RadialUp), "Show Labels");
    m_kit->Release(true, Button::Touchpad);

    // The radial button itself turns the flag over, relabels itself and asks every label page to rebuild.
    Labels().SetAreMenusDirty({false, false});
    Logic().ToggleShowLabels();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetRadialMenu()->GetButtonLabel(RadialUp), "Hide Labels");
    EXPECT_EQ(Labels().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
}
} // namespace
