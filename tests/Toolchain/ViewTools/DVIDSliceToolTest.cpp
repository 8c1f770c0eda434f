// The DVID slice tool over the tool kit with a project without files and a recording slice view: the slice
// placed with its corner at the controller, the slide lock, sliding by hand in whole units, the dial steps, the
// long hold that hides the slice, the no-source label, no bound project, and the menu page's two values.

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Support/RecordingDVIDSliceControl.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolLogic.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolMenuHandler.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolScene.h"

namespace DVIDSliceToolTestLocal
{
using Button = QV::VR::IController::Button;

// Both hands load the same definition. The slice tool's scene listens all the time, while the
// logic and the menu handler take queued input at priorities 20 and 15.
const char* const k_dvidTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DVIDSliceTool" order="1">
    <component class="DVIDSliceToolScene" inputmode="always"/>
    <component class="DVIDSliceToolLogic" inputmode="queue" priority="20"/>
    <component class="DVIDSliceToolMenuHandler" inputmode="queue" priority="15"/>
  </tool>
</tools>)";

// A two-hand kit in which the slice tool is the active tool of both hands. The tests pass true for
// the hand whose settings end in R and false for the one ending in L. No project is set up here: a
// test that wants one asks the kit for it.
class DVIDSliceToolTest : public ::testing::Test
{
protected:
    // Runs once before the first SetUp, so the private home is in place when the configuration is
    // loaded from it.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DVIDSliceToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    // The order matters: the configuration is loaded first, then overwritten with the test's
    // values, and the kit is built from those. The scope for the recording views stands before the
    // controllers are assigned.
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // Slot 0 holds the slice tool for both hands and the remaining slots hold None, so the
        // active tool of either hand has the components the helpers below dereference.
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "DVIDSliceTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // The tests count on these two numbers: 512 gives the plane's size and the half size of
        // 256, and both appear as text on the menu page.
        ConfigManager::SetIntVariable("sliceSizeR", 512);
        ConfigManager::SetIntVariable("sliceDistR", 5);
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_dvidTools);
        m_views = std::make_unique<TestSupport::DVIDSliceControlScope>();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        // The kit goes first, while the scope it worked with still exists. Left to the destructor,
        // the order would be reversed, because m_views is declared after m_kit.
        m_kit.reset();
        m_views.reset();
    }
    // Dereferences the component unchecked, so it needs the slice tool to be active in the primary
    // hand.
    DVIDSliceToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<DVIDSliceToolLogic>(); }
    // Goes through Project(), so the test without a bound project must not call it.
    TestSupport::RecordingDVIDSliceControl& View()
    {
        return *TestSupport::RecordingDVIDSliceControl::Of(m_kit->Project());
    }
    // A whole click with no frame in between. It yields exactly one slice request, because the
    // press alone asks for nothing and the release places the slice.
    void Trigger()
    {
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    // The billboards queued this frame: their anchors.
    std::vector<glm::vec3> Labels()
    {
        std::vector<glm::vec3> anchors;
        const auto& calls = m_kit->Geometry().GetCalls();
        // A label is recognised by three consecutive calls: vertex, label texture, end of
        // billboards. The bound is written as i + 2 < size because size - 2 would wrap around for
        // an unsigned size below 2; with no calls the loop simply doesn't run.
        for (size_t i = 0; i + 2 < calls.size(); ++i)
            if (calls[i].name == "AddVertex" && calls[i + 1].name == "SetLabelTexture" &&
                calls[i + 2].name == "EndBillboards")
            {
                // The size of the label and its texture rectangle are checked here, so each test
                // that collects anchors covers them too. A mismatch fails the test but still
                // returns the anchor.
                EXPECT_FLOAT_EQ(calls[i].value, 0.0012f);
                EXPECT_EQ(calls[i + 1].size, glm::ivec4(200, 20, 100, 10));
                anchors.push_back(calls[i].a);
            }
        return anchors;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::unique_ptr<TestSupport::DVIDSliceControlScope> m_views;
};

// Checks the geometry of one placement, then the number of requests during a held trigger, then
// the limits of the stored size.
TEST_F(DVIDSliceToolTest, TheSliceHasItsCornerAtTheControllerAndFollowsWhileTheTriggerIsHeld)
{
    TestSupport::ToolTestProject& project = m_kit->Project();
    // With a scale other than 1, world and object coordinates differ, so a corner left in world
    // space would not match.
    project.SetScale(2.0f);
    TestSupport::RecordingDVIDSliceControl& view = View();
    view.hasSource = true;
    EXPECT_FALSE(Logic().IsUnavailable());
    // Turned a quarter about z: the controller's y axis (the slice normal) points along -x.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    m_kit->Controller(true).SetPose({0.2f, 0.1f, -0.4f}, turn);
    Trigger();
    ASSERT_EQ(view.requests.size(), 1u);
    // The quarter turn takes x to (0, 1, 0) and y to (-1, 0, 0) and leaves z alone. The normal
    // follows y, and the two slice axes are the negated x and z, which gives the three vectors
    // expected below.
    const DVIDSlicePlane& plane = view.requests[0];
    EXPECT_EQ(plane.width, 512);
    EXPECT_EQ(plane.height, 512);
    const ITransformation& placement = *project.GetTransformation();
    const glm::vec3 corner = placement.TransformPositionToObjectSpace({0.2f, 0.1f, -0.4f});
    // The plane is given by its centre, so the corner lies half of 512, that is 256 object units,
    // back along both axes. Here the centre is the corner plus (0, -256, -256).
    EXPECT_LT(glm::distance(plane.centre - (plane.axis1 + plane.axis2) * 256.0f, corner), 1e-3f)
        << "the controller at one corner";
    EXPECT_LT(glm::distance(plane.normal, glm::vec3(-1.0f, 0.0f, 0.0f)), 1e-5f);
    EXPECT_LT(glm::distance(plane.axis1, glm::vec3(0.0f, -1.0f, 0.0f)), 1e-5f) << "minus the controller's x";
    EXPECT_LT(glm::distance(plane.axis2, glm::vec3(0.0f, 0.0f, -1.0f)), 1e-5f) << "minus the controller's z";
    EXPECT_TRUE(view.locked);
    EXPECT_TRUE(view.visible);

    // Held, the slice follows the controller every frame; the release places it once more.
    m_kit->Press(true, Button::Trigger);
    m_kit->Controller(true).SetPose({0.3f, 0.1f, -0.4f}, turn);
    m_kit->Frame();
    m_kit->Frame();
    // One request from the first click plus one for each of the two held frames makes 3. The press
    // adds none, and neither does the idle other hand.
    EXPECT_EQ(view.requests.size(), 3u);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(view.requests.size(), 4u);
    EXPECT_TRUE(view.moves.empty()) << "locked: no slide";

    // A stored size beyond what a request may ask for is kept to the limits.
    for (const auto& [stored, used] : {std::pair{0, 1}, std::pair{-7, 1}, std::pair{100000, 4096}})
    {
        // The size is read again at each placement, so a changed value takes effect with the next
        // click. 0 and -7 become 1, and 100000 becomes 4096.
        ConfigManager::SetIntVariable("sliceSizeR", stored);
        Trigger();
        EXPECT_EQ(view.requests.back().width, used) << stored;
    }
}

// Covers the two ways of sliding, which exclude each other through the view's lock: hand motion
// along the normal when unlocked, and the dial when locked.
TEST_F(DVIDSliceToolTest, UnlockedTheSlideMovesWholeUnitsPerFrameAndLockedTheDialSteps)
{
    TestSupport::ToolTestProject& project = m_kit->Project();
    TestSupport::RecordingDVIDSliceControl& view = View();
    view.hasSource = true;
    m_kit->Controller(true).SetPose({0.0f, 0.0f, 0.0f});
    Trigger();
    // The world length of one object unit. If one world unit were 4 object units long, this would
    // be 0.25, so hand motions below can be written in object units whatever the project's scale
    // is.
    const float unit = 1.0f / project.GetTransformation()->TransformLengthToObjectSpace(1.0f);
    // The touchpad click turns the lock off (the release is not consumed).
    m_kit->Press(true, Button::Touchpad);
    // Called on the logic directly because the test needs the return value, which the kit's
    // Release would not hand back.
    EXPECT_FALSE(Logic().OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    ASSERT_FALSE(view.locked);
    // One frame at the unmoved pose, with its moves dropped, so that the next motion is measured
    // from here and the list starts empty.
    m_kit->Frame();
    view.moves.clear();
    // Both hands hold the tool over the one view: the left hand holds still and moves it by 0 every frame.
    // 2.7 object units along the normal (+y) in one frame: 2 steps.
    m_kit->Controller(true).SetPose({0.0f, 2.7f * unit, 0.0f});
    m_kit->Frame();
    // 2.7 is cut to 2, not rounded to 3. The second entry is the other hand's 0.
    EXPECT_EQ(view.moves, (std::vector<int>{2, 0}));
    // 0.5 per frame for ten frames: nothing, but the slice is asked for again every frame.
    view.moves.clear();
    const size_t requests = view.requests.size();
    for (int frame = 1; frame <= 10; ++frame)
    {
        m_kit->Controller(true).SetPose({0.0f, (2.7f + 0.5f * float(frame)) * unit, 0.0f});
        m_kit->Frame();
    }
    // Fractions are not carried from frame to frame: the 0.7 left over from before plus 0.5 would
    // already give a step, and ten halves would give five. The 20 entries are ten frames times two
    // hands.
    EXPECT_EQ(view.moves, std::vector<int>(20, 0));
    EXPECT_EQ(view.requests.size(), requests + 20u);

    // Locked again: the dial steps, from item 5 to 0 forward and from 0 to 5 back.
    view.locked = true;
    // The lock was set on the view itself, so no release has placed the slice in between.
    view.moves.clear();
    struct Case
    {
        int before;
        int after;
        int step;
    };
    // Neighbouring items give one step, and 5 and 0 count as neighbours across the wrap. A jump
    // over several items, such as 1 to 4, has no clear direction and gives 0, as does no change.
    for (const Case& c : {Case{5, 0, 1}, Case{0, 5, -1}, Case{2, 3, 1}, Case{3, 2, -1}, Case{1, 4, 0}, Case{4, 4, 0}})
        EXPECT_EQ(DVIDSliceToolScene::StepOf(c.before, c.after), c.step) << c.before << " to " << c.after;
    m_kit->Frame();
    EXPECT_TRUE(view.moves.empty()) << "neither the hand's motion nor a still dial moves a locked slice";

    // The thumb turning on the touchpad: one step per item the dial passes, forward counter-clockwise.
    DVIDSliceToolScene& scene = *m_kit->GetActiveTool(true)->GetComponent<DVIDSliceToolScene>();
    for (const float sense : {1.0f, -1.0f})
    {
        SCOPED_TRACE(sense > 0.0f ? "counter-clockwise" : "clockwise");
        view.moves.clear();
        // The thumb is put at angle 0 before the touch begins, so each sense starts from the same
        // place on the pad.
        m_kit->Controller(true).SetAxis(0, {0.9f, 0.0f});
        m_kit->Touch(true, Button::Touchpad);
        int changes = 0;
        int item = scene.GetDial().currentItem;
        // 120 frames of 6 degrees make 720 degrees, two full turns, so the wrap between the last
        // and the first item is passed in both senses.
        for (int frame = 1; frame <= 120; ++frame)
        {
            const float angle = sense * glm::radians(6.0f) * float(frame);
            m_kit->Controller(true).SetAxis(0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            m_kit->Frame();
            // The comparison adds 1 whenever the dial shows another item. Counting on the dial
            // itself keeps the expected number of moves independent of where its items begin and
            // end.
            changes += scene.GetDial().currentItem != item;
            item = scene.GetDial().currentItem;
        }
        m_kit->Untouch(true, Button::Touchpad);
        ASSERT_GT(changes, 0);
        // One entry of 1 or -1 per change and nothing else, so frames without a change, and the
        // other hand, must not report a move of 0 while locked.
        EXPECT_EQ(view.moves, std::vector<int>(size_t(changes), sense > 0.0f ? 1 : -1));
    }
}

// The hold is timed by the frame lengths passed to the kit, so the test needs no real waiting.
TEST_F(DVIDSliceToolTest, HoldingTheTouchpadOverASecondHidesTheSliceWithOnePulse)
{
    m_kit->Project();
    TestSupport::RecordingDVIDSliceControl& view = View();
    view.hasSource = true;
    Trigger();
    ASSERT_TRUE(view.visible);
    const bool lockBefore = view.locked;
    // Drops any pulse given by the click above, so that the count below belongs to the hold.
    m_kit->Controller(true).ClearPulses();
    m_kit->Press(true, Button::Touchpad);
    // 12 frames of 0.1 make 1.2 seconds. The frames after the limit must not pulse again.
    for (int frame = 0; frame < 12; ++frame)
        m_kit->Frame(0.1f);
    EXPECT_FALSE(view.visible);
    ASSERT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    EXPECT_FLOAT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 0.5f);
    m_kit->Release(true, Button::Touchpad);
    EXPECT_NE(view.locked, lockBefore) << "the release still toggles the lock";
    // Shorter holds keep it.
    Trigger();
    // The click has just made the slice visible again. Nine frames make 0.9 seconds; both holds
    // stay clear of exactly one second, where the rounding of summed 0.1f would decide.
    m_kit->Press(true, Button::Touchpad);
    for (int frame = 0; frame < 9; ++frame)
        m_kit->Frame(0.1f);
    m_kit->Release(true, Button::Touchpad);
    EXPECT_TRUE(view.visible);
}

// The recording view starts without a source, so hasSource is left untouched here.
TEST_F(DVIDSliceToolTest, WithoutASourceTheToolIsDimmedShowsItsLabelAndStillSetsTheFlags)
{
    m_kit->Project();
    TestSupport::RecordingDVIDSliceControl& view = View();
    EXPECT_TRUE(Logic().IsUnavailable());
    m_kit->Controller(true).SetPose({0.1f, 0.2f, 0.3f});
    // The other hand is moved far off so that its label can't be mistaken for the one checked
    // below.
    m_kit->Controller(false).SetPose({5.0f, 5.0f, 5.0f});
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    const std::vector<glm::vec3> anchors = Labels();
    ASSERT_EQ(anchors.size(), 2u) << "one label per hand";
    // The tip lies 0.07 in front of the controller along -z, so the expected anchor is (0.1, 0.21,
    // 0.23).
    EXPECT_LT(glm::distance(anchors[0], glm::vec3(0.1f, 0.2f + 0.01f, 0.3f - 0.07f)), 1e-6f)
        << "0.01 above the pointer tip";
    // The release still sets the flags; the view ignores the request; a held trigger does not repeat it.
    m_kit->Press(true, Button::Trigger);
    m_kit->Frame();
    m_kit->Frame();
    EXPECT_TRUE(view.requests.empty());
    m_kit->Release(true, Button::Trigger);
    // Without a source a held trigger asks for nothing, and the single request comes from the
    // release. The recorder lists it but keeps its current plane empty.
    EXPECT_EQ(view.requests.size(), 1u);
    EXPECT_EQ(view.current.width, 0) << "ignored without a source";
    EXPECT_TRUE(view.locked);
    EXPECT_TRUE(view.visible);

    // A slice view that cannot be steered counts as one without a source.
    EXPECT_EQ(IDVIDSliceControl::Of(nullptr), nullptr);
}

// Neither Project() nor View() may be called here, since both would bring a project in.
TEST_F(DVIDSliceToolTest, WithoutABoundProjectNothingIsDrawnAndReleasesAreNotConsumed)
{
    // No project is not the same as no source: the tool does not count as unavailable, and no
    // label is shown.
    EXPECT_FALSE(Logic().IsUnavailable());
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    EXPECT_TRUE(Labels().empty());
    DVIDSliceToolLogic& logic = Logic();
    EXPECT_TRUE(logic.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger)) << "the press is taken";
    EXPECT_FALSE(logic.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(logic.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    EXPECT_FALSE(logic.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Grip));
}

// Each hand's page reads and writes the settings with its own suffix.
TEST_F(DVIDSliceToolTest, ThePageShowsTheHandsSizeAndDistanceAndStoresChanges)
{
    // The left values differ from the right ones of SetUp, so a page that read the wrong hand's
    // settings would show it.
    ConfigManager::SetIntVariable("sliceSizeL", 128);
    ConfigManager::SetIntVariable("sliceDistL", 3);
    DVIDSliceToolMenuHandler& right = *m_kit->GetActiveTool(true)->GetComponent<DVIDSliceToolMenuHandler>();
    DVIDSliceToolMenuHandler& left = *m_kit->GetActiveTool(false)->GetComponent<DVIDSliceToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> rightRoot = right.BuildMenu();
    std::unique_ptr<QV::GUIElement> leftRoot = left.BuildMenu();
    ASSERT_TRUE(rightRoot && leftRoot);
    // A missing element or one of another type gives a text no label would hold, so the comparison
    // fails instead of the test crashing. The value helper does the same with -1.
    const auto text = [](std::unique_ptr<QV::GUIElement>& root, const char* name) {
        auto* label = dynamic_cast<QV::GUILabel*>(root->GetElement(name));
        return label ? label->GetText() : std::string("(none)");
    };
    const auto value = [](std::unique_ptr<QV::GUIElement>& root, const char* name) {
        auto* slider = dynamic_cast<QV::GUISlider*>(root->GetElement(name));
        return slider ? slider->GetValue() : -1.0f;
    };
    EXPECT_EQ(text(rightRoot, "slice_size_value"), " 512 ");
    EXPECT_EQ(text(rightRoot, "slice_dist_value"), " 5 ");
    EXPECT_FLOAT_EQ(value(rightRoot, "slice_size_slider"), 512.0f);
    EXPECT_EQ(text(leftRoot, "slice_size_value"), " 128 ");
    EXPECT_FLOAT_EQ(value(leftRoot, "slice_cutplane_dist"), 3.0f);

    QV::BasicEvents::GUIAction action;
    action.action = "slice_size";
    // The slider's fraction is cut off: 300.9 is stored as 300, where rounding would give 301.
    action.value = 300.9f;
    right.OnGUIAction(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeR"), 300);
    EXPECT_EQ(text(rightRoot, "slice_size_value"), " 300 ");
    action.action = "slice_dist";
    action.value = 7.2f;
    left.OnGUIAction(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistL"), 7);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 5);
    // The value is still 7.2 from the action before, so an unknown action that was stored by
    // mistake would replace the 300.
    action.action = "something_else";
    right.OnGUIAction(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeR"), 300);
}

} // namespace DVIDSliceToolTestLocal
