// The key-frame tool driven through the tool chain by scripted controllers over the real key-frame manager:
// stepping the time with the radial buttons, placing and copying key frames with their refusals, the preview
// frustum, and key frames placed at three controller poses played back into the live world state. The menu's
// page: the time line's markers, highlights and turn bars, the controls' states and colours, the prompts, the
// export and its cancelling, the zoom of each hand and the seek from a press on the time line.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Capture/CaptureManager.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITimeline.h"
#include "Scene/Room/RoomManager.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;
namespace G = StateSync::Global;

// Drives the key-frame tool and its menu page through the tool chain and reads the results from
// the key-frame manager, its world-state track and the live world state. The first fixture builds
// a core with the tool in the right hand; its helpers set the controller or the dial and then run
// a frame, which is when the tool takes the input up. Many of these frames last no time, so the
// step timer gains nothing by accident. The second fixture adds a page built by the menu handler,
// and its tests send actions to the handler or change the state and look at the page's elements.
const glm::ivec3 k_previewGrey(200, 200, 200);

// The turn is applied first and the move second, so the position stands unchanged in the last
// column whatever the angle.
glm::mat4 KeyFramePose(const glm::vec3& position, float turnAboutY)
{
    return glm::translate(glm::mat4(1.0f), position) *
           glm::rotate(glm::mat4(1.0f), turnAboutY, glm::vec3(0.0f, 1.0f, 0.0f));
}

// Each test gets its own kit, and the helpers look the tool, the track and the world state up at
// each call instead of keeping references. A test that resets m_kit must not call them afterwards.
class KeyFrameToolTest : public ::testing::Test
{
protected:
    // The private home is chosen before the first LoadConfig. The page fixture below inherits this
    // function, so it runs once for that suite too.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("KeyFrameToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        // The settings are loaded first and then overwritten, so a value stored by an earlier test
        // does not reach this one.
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        // Off by default, so a placed key frame takes the viewer's camera; the play-back test
        // turns it on.
        ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // The tools of both hands are named before the kit is built and the controllers are
        // assigned.
        ConfigManager::SetStringVariable("tool_0_primary", "KeyFrameTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "None");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // The shipped tool chain is used here, so the tests also depend on its key-frame tool
        // having the logic, scene, menu and radial components.
        m_kit = std::make_unique<TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallLearningModuleState(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
        // A third of a second of frames lets the dial come to rest before a test begins, so its
        // settling is not taken for a step of the time.
        RestingFrames(30);
    }
    void TearDown() override { m_kit.reset(); }

    KeyFrameToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolLogic>(); }
    const RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    KeyFrameToolScene& Scene() { return *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolScene>(); }
    // The dial resting in the middle of an item, taken up by one frame.
    void RestDialOn(int item)
    {
        // The half puts the angle in the middle of the item, away from the borders where rounding
        // could pick the neighbour. With twelve items, item 5 lies at 5.5 * 30 = 165 degrees.
        Scene().GetDial().value = (float(item) + 0.5f) * glm::two_pi<float>() / float(KeyFrameToolScene::k_keyFrameDialItems);
        Frame(0.0f);
    }
    KeyFrameManager& Manager() { return *m_kit->GetCore().GetKeyFrameManager(); }
    ITrack& Track() { return *Manager().GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack); }
    StateSync::WorldState& Live() { return *m_kit->GetCore().GetWorldState(); }
    void Frame(float dt) { m_kit->Frame(dt); }
    // Ordinary frames: the scene's dial, left alone, settles in the middle of its item without turning over.
    void RestingFrames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame(1.0f / 90.0f);
    }

    // The thumb on a radial direction with the touchpad pressed: the menu opens and highlights it (a frame of
    // no time, so that the step timer starts from nothing).
    void HoldRadial(int32_t direction)
    {
        // The factor 0.9 keeps the thumb inside the pad's rim while pointing clearly in the
        // direction. The axis is set before the press, so the frame below already sees the
        // direction.
        m_kit->Controller(true).SetAxis(0, 0.9f * RadialDirectionVector(direction));
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Press(true, Button::Touchpad);
        Frame(0.0f);
    }
    // Lifting the thumb confirms the highlighted direction.
    void LetGoOfRadial()
    {
        // The button and the touch both end before the frame, and that frame confirms the
        // direction highlighted last.
        m_kit->Release(true, Button::Touchpad);
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        Frame(0.0f);
    }
    // Both frames last no time, so a click on a step button would select it without moving the
    // time.
    void ClickRadial(int32_t direction)
    {
        HoldRadial(direction);
        LetGoOfRadial();
    }
    // The key frame is placed by the release, not by the press; the frame between them lets the
    // tool run once with the trigger held.
    void PullTrigger()
    {
        m_kit->Press(true, Button::Trigger);
        Frame(0.0f);
        m_kit->Release(true, Button::Trigger);
        Frame(0.0f);
    }
    // Counts the recorded vertices in the preview's colour, leaving alpha out. The count runs over
    // the calls recorded so far, so a test that expects none clears them before its frame.
    size_t PreviewVertices()
    {
        size_t count = 0;
        for (const auto& call : m_kit->Geometry().GetCalls())
            if (call.name == "AddVertex" && glm::ivec3(call.colour) == k_previewGrey)
                ++count;
        return count;
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

TEST_F(KeyFrameToolTest, TheStepButtonsMoveTheTimeInHundredMillisecondStepsAndStopAtZero)
{
    // One step of 100 ms is due for each 0.05 s held: 0.12 s gives two steps and leaves 0.02 s in
    // the timer. The steps of one frame count as one move, and a move below 0 is refused whole:
    // from 100, two steps left would end at -100, so the time stays at 100 instead of stopping at
    // 0. The timer is used up all the same.
    const struct
    {
        int32_t direction;
        int32_t start;
        std::vector<float> frames;
        int32_t time;
        // The seconds short of a whole step, which are carried into the next frame: 0.03 and 0.03
        // make one step and leave 0.01.
        float leftInTimer;
    } cases[] = {
        {RadialRight, 0, {0.03f}, 0, 0.03f},
        {RadialRight, 0, {0.03f, 0.03f}, 100, 0.01f},
        {RadialRight, 0, {0.12f}, 200, 0.02f},
        {RadialRight, 500, {0.5f}, 1500, 0.0f},
        {RadialLeft, 1000, {0.12f}, 800, 0.02f},
        {RadialLeft, 0, {0.12f}, 0, 0.02f},
        {RadialLeft, 100, {0.12f}, 100, 0.02f},
    };
    for (const auto& c : cases)
    {
        // With false the time moves but the track's state is not written into the live world
        // state.
        Manager().SetTime(c.start, false);
        HoldRadial(c.direction);
        for (float dt : c.frames)
            Frame(dt);
        EXPECT_EQ(Manager().GetTime(), c.time) << c.direction << " from " << c.start << ", " << c.frames.size();
        EXPECT_NEAR(Logic().GetStepTimer(), c.leftInTimer, 1e-4f) << c.direction << " from " << c.start;
        // Confirming the button ends the stepping: long frames afterwards leave the time alone.
        LetGoOfRadial();
        // 45 frames are half a second, which would be ten steps if the button still counted as
        // held.
        RestingFrames(45);
        EXPECT_EQ(Manager().GetTime(), c.time);
    }

    // In move mode the key frame under the time travels with it, and the later ones by as much.
    Track().AddKeyFrame(1000, 0, true);
    Track().AddKeyFrame(3000, 0, true);
    Manager().SetTime(1000, false);
    Logic().SetMoveKeyFrame(true);
    HoldRadial(RadialRight);
    // Two steps of 100 ms in one frame: 1000 becomes 1200, and 3000 moves by the same 200 to 3200,
    // so the distance between the key frames stays.
    Frame(0.12f);
    LetGoOfRadial();
    EXPECT_EQ(Manager().GetTime(), 1200);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{1200, 0}, {3200, 0}}));
}

TEST_F(KeyFrameToolTest, TheTriggerPlacesAKeyFrameOfTheLiveStateWithoutRotationAndReplacesOneItCovers)
{
    const glm::mat4 viewer = KeyFramePose({0.0f, -2.0f, 1.5f}, 0.0f);
    Live().Set(G::HeadTransform, 0, viewer);
    // A turn is planted in the live state to show that placing with the trigger leaves it out of
    // the key frame and clears it in the live state.
    Live().Set(G::RotationCount, 3);
    Live().Set(G::RotationDirection, glm::vec3(0.0f, 0.0f, 1.0f));
    Manager().SetTime(1500, false);
    Manager().SetAreMenusDirty(false, false);

    // Press and release are sent apart here, not through PullTrigger, to look at the preview while
    // the trigger is held.
    m_kit->Press(true, Button::Trigger);
    Frame(0.0f);
    EXPECT_TRUE(Logic().IsTriggerHeld());
    EXPECT_GT(PreviewVertices(), 0u) << "the frustum of the key frame to be placed is drawn while the trigger is held";
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsTriggerHeld());

    // No frame runs after the release: the key frame is there as soon as the release has been
    // handled.
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{1500, 0}}));
    // Placing also turns playback on, asks for a preview picture and marks the menus of both
    // hands, all of which were not so before or were reset above.
    EXPECT_TRUE(Manager().GetAreKeyFramesActive());
    EXPECT_TRUE(Manager().GetIsCapturingPreview());
    EXPECT_EQ(Manager().GetAreMenusDirtyPair(), (std::pair<bool, bool>{true, true}));
    EXPECT_EQ(Live().Get(G::RotationCount), 0);
    EXPECT_EQ(Live().Get(G::RotationDirection), glm::vec3(0.0f));
    // With true the state at this time is written into the live world state. The tests read a key
    // frame's content this way, since GetKeyFrames gives only times and holds.
    Manager().SetTime(1500, true);
    EXPECT_EQ(Live().Get(G::HeadTransform, 0), viewer) << "without the controller setting the viewer's camera stays";

    // A key frame with a hold over the time takes the new state and keeps its span.
    Track().AddKeyFrame(3000, 1000, true);
    // The hold covers 3000 to 4000, so the time 3500 set below lies inside it. The key frame keeps
    // its start and hold and takes the new camera; none is added at 3500.
    const glm::mat4 moved = KeyFramePose({1.0f, -2.0f, 1.5f}, 0.0f);
    Live().Set(G::HeadTransform, 0, moved);
    Manager().SetTime(3500, false);
    PullTrigger();
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{1500, 0}, {3000, 1000}}));
    // The live camera is put back first, so finding the moved one below proves that it came out of
    // the key frame.
    Live().Set(G::HeadTransform, 0, viewer);
    Manager().SetTime(3000, true);
    EXPECT_EQ(Live().Get(G::HeadTransform, 0), moved);
}

TEST_F(KeyFrameToolTest, ACaptureOrAMissingProjectRefusesTheTriggerAndTheCopyButNotTheToggle)
{
    // The case without a project has to stay last, because the loop closes the project and does
    // not open it again.
    const struct
    {
        const char* what;
        bool capturing;
        bool project;
    } cases[] = {{"a capture runs", true, true}, {"no project", false, false}};
    for (const auto& c : cases)
    {
        Manager().SetIsCapturing(c.capturing);
        if (!c.project)
            m_kit->CloseProject();
        // The logic is called directly because the tool chain would not pass the trigger on during
        // a capture. A refused press returns false, and so does the release that follows it.
        EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger)) << c.what;
        EXPECT_FALSE(Logic().OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger)) << c.what;
        Logic().CopyPreviousKeyFrame();
        // The tool chain itself holds the controllers back during a capture; without a project it passes them.
        PullTrigger();
        ClickRadial(RadialDown);
        // Neither the direct calls nor the controller's input may have left a key frame or turned
        // playback on.
        EXPECT_TRUE(Track().GetKeyFrames().empty()) << c.what;
        EXPECT_FALSE(Manager().GetAreKeyFramesActive()) << c.what;

        // Turning playback over still works and the Up button shows the new state.
        if (c.capturing)
            Logic().ToggleKeyFrames();
        else
            ClickRadial(RadialUp);
        // Playback was off before, so one toggle turns it on. The capture case calls the logic
        // itself, as the radial menu would not get the click.
        EXPECT_TRUE(Manager().GetAreKeyFramesActive()) << c.what;
        EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Turn Off Key Frames") << c.what;
        // Both flags go back, so the next case again starts with playback off and its toggle turns
        // it on.
        Manager().SetAreKeyFramesActive(false);
        Manager().SetIsCapturing(false);
    }
}

TEST_F(KeyFrameToolTest, CopyPreviousTakesTheEarlierCameraAndAddsNothingOnAnEmptyTrack)
{
    // With no earlier key frame to copy from, the click adds nothing and must not leave its
    // request behind for the next placing.
    ClickRadial(RadialDown);
    EXPECT_TRUE(Track().GetKeyFrames().empty());
    EXPECT_FALSE(Manager().GetUsePrevCamera()) << "the empty track clears the request";

    const glm::mat4 first = KeyFramePose({0.0f, -1.0f, 1.0f}, 0.3f);
    Live().Set(G::HeadTransform, 0, first);
    PullTrigger();
    // The live camera is moved far away, so a key frame that wrongly took the live state would
    // differ from the copied one.
    Live().Set(G::HeadTransform, 0, KeyFramePose({5.0f, 5.0f, 5.0f}, 1.0f));
    Manager().SetTime(2000, false);
    // At 2000 the earlier key frame is the one at 0; its camera goes into a new key frame at 2000.
    ClickRadial(RadialDown);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {2000, 0}}));
    Manager().SetTime(2000, true);
    EXPECT_EQ(Live().Get(G::HeadTransform, 0), first);
}

TEST_F(KeyFrameToolTest, ATurnedElsewhereStateShowsOnTheUpButtonAndALostReleaseEndsThePreview)
{
    // The state is changed at the manager, not through the tool, so the label can follow only
    // because the tool looks at it in its frame.
    Manager().SetAreKeyFramesActive(true);
    Frame(0.0f);
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Turn Off Key Frames");
    Manager().SetAreKeyFramesActive(false);
    Frame(0.0f);
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Turn On Key Frames");

    m_kit->Press(true, Button::Trigger);
    Frame(0.0f);
    EXPECT_TRUE(Logic().IsTriggerHeld());
    // The controller shows the trigger up although no release reached the tool.
    m_kit->Controller(true).SetPressed(Button::Trigger, false);
    // Cleared after the frame that drew the preview, so the count below belongs to the next frame
    // alone.
    m_kit->Geometry().ClearCalls();
    Frame(0.0f);
    EXPECT_FALSE(Logic().IsTriggerHeld());
    EXPECT_EQ(PreviewVertices(), 0u);
    // A lost release ends the preview without placing: only a release that reaches the tool places
    // a key frame.
    EXPECT_TRUE(Track().GetKeyFrames().empty());
}

TEST_F(KeyFrameToolTest, TheDialScrubsOneStepPerChangeAndTheScreenShowsTimeAndFrame)
{
    // A falling item number adds 100 ms and a rising one takes 100 ms off. The ends join, so 0 to
    // 11 counts as falling and 11 to 0 as rising. The distance does not count: 3 to 6 is three
    // items but one step.
    const struct
    {
        int before;
        int after;
        int32_t step;
    } turns[] = {{5, 4, 100}, {4, 5, -100}, {0, 11, 100}, {11, 0, -100}, {3, 6, -100}, {7, 7, 0}};
    for (const auto& c : turns)
    {
        RestDialOn(c.before);
        // Set after the dial rests on the first item, because that turn may itself have stepped
        // the time.
        Manager().SetTime(5000, false);
        RestDialOn(c.after);
        EXPECT_EQ(Manager().GetTime(), 5000 + c.step) << c.before << " to " << c.after;
    }
    RestDialOn(0);
    Manager().SetTime(0, false);
    // A rising item would take 100 ms off; at 0 the step is refused.
    RestDialOn(1);
    EXPECT_EQ(Manager().GetTime(), 0) << "the time does not go below 0";

    TestSupport::RecordingTabletLines lines;
    Scene().GetTabletScreen().SetLineObserver(&lines);
    // 12340 ms shows as 12.3 s, with one decimal. The track is empty, so no frame number can be
    // named.
    Manager().SetTime(12340, false);
    Frame(0.0f);
    ASSERT_EQ(lines.LastLines().size(), 1u);
    EXPECT_EQ(lines.LastLines()[0].text,
              "<b><c#60c060ff>Time (s):  </c></b>12.3<n><b><c#6060c0ff>Frame:  </c></b>None");
    Track().AddKeyFrame(1000, 0, true);
    Track().AddKeyFrame(4000, 2000, true);
    Track().AddKeyFrame(8000, 0, true);
    // 5500 lies in the second key frame's hold, 4000 to 6000, so the screen names #2 although no
    // key frame starts there.
    Manager().SetTime(5500, false);
    Frame(0.0f);
    EXPECT_EQ(lines.LastLines()[0].text,
              "<b><c#60c060ff>Time (s):  </c></b>5.5<n><b><c#6060c0ff>Frame:  </c></b> #2 ");
    // The observer is a local object and the scene outlives it until TearDown, so it is taken off
    // before the test ends.
    Scene().GetTabletScreen().SetLineObserver(nullptr);

    // In move mode the dial's step takes the key frame under the time along (and the later ones by as much).
    RestDialOn(1);
    Logic().SetMoveKeyFrame(true);
    Manager().SetTime(4000, false);
    // One item down is one step forward: 4000 goes to 4100 with its hold of 2000 kept, and 8000 to
    // 8100. The key frame at 1000 lies before the time and stays.
    RestDialOn(0);
    EXPECT_EQ(Manager().GetTime(), 4100);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 0}, {4100, 2000}, {8100, 0}}));
}

TEST_F(KeyFrameToolTest, ASeekOnTheTimeLineSnapsToTheGridAndStopsAHundredSecondsPastTheLastKeyFrame)
{
    KeyFrameToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>();
    // A seek is cut down to whole tenths of a second, so 1234 gives 1200 and 99 gives 0. The limit
    // is 100000 ms past the start of the last key frame, not past the end of its hold: with one at
    // 2000 holding 500, it is 102000. An empty track counts from 0.
    const struct
    {
        std::map<int32_t, int32_t> frames;
        int32_t seek;
        int32_t time;
    } seeks[] = {
        {{}, 1234, 1200},
        {{}, 99, 0},
        {{}, 250000, 100000},
        {{{0, 0}, {2000, 500}}, 150000, 102000},
        {{{0, 0}, {2000, 500}}, 102099, 102000},
        {{{0, 0}, {2000, 500}}, 101999, 101900},
    };
    for (const auto& c : seeks)
    {
        Track().DeleteAllKeyFrames();
        for (const auto& [time, hold] : c.frames)
            Track().AddKeyFrame(time, hold, true);
        // The starting time is none of the expected results, so a seek that did nothing would be
        // noticed.
        Manager().SetTime(700, false);
        menu.SeekFromTimeline(c.seek);
        EXPECT_EQ(Manager().GetTime(), c.time) << c.seek << " over " << c.frames.size() << " key frames";
    }

    // In move mode the key frame under the time goes to the snapped time.
    Manager().SetTime(2000, false);
    Logic().SetMoveKeyFrame(true);
    // The track still holds the key frames of the last case. 2550 snaps to 2500, and the key frame
    // at 2000 goes there with its hold of 500.
    menu.SeekFromTimeline(2550);
    EXPECT_EQ(Manager().GetTime(), 2500);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {2500, 500}}));
}

// Builds the event a control of the page would send. Which field counts depends on the action: the
// value for the hold and the zoom, the checked state for the boxes, and both argument and checked
// state for the turn buttons.
QV::BasicEvents::GUIAction KeyFrameMenuAction(const std::string& action, const std::string& argument = "",
                                              bool checked = false, float value = 0.0f)
{
    QV::BasicEvents::GUIAction event;
    event.action = action;
    event.argument = argument;
    event.checked = checked;
    event.value = value;
    return event;
}

TEST_F(KeyFrameToolTest, TheMenuSetsHoldsInWholeTenthsPlaysJumpsAndTurnsTheKeyFrameUnderTheTime)
{
    KeyFrameToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>();
    // With no key frames the button must leave playing off, not start an empty sequence.
    menu.OnGUIAction(KeyFrameMenuAction("keyframe_pause_play"));
    EXPECT_FALSE(Manager().GetPlayKeyFrameSequence()) << "nothing to play on an empty track";

    Track().AddKeyFrame(0, 0, true);
    Track().AddKeyFrame(2000, 0, true);
    Track().AddKeyFrame(5000, 0, true);
    Manager().SetTime(2000, false);
    // The slider's seconds are cut down to whole tenths: 1.26 s gives 1200 ms and 0.05 s gives 0.
    // From 2000, 3.5 s would end at 5500, past the next key frame at 5000, so it is refused and
    // the hold of the row before, 2900, remains.
    const struct
    {
        float seconds;
        int32_t hold;
    } holds[] = {{1.26f, 1200}, {0.05f, 0}, {2.99f, 2900}, {3.5f, 2900}};
    for (const auto& c : holds)
    {
        menu.OnGUIAction(KeyFrameMenuAction("keyframe_hold", "", false, c.seconds));
        EXPECT_EQ(Track().GetKeyFrames().at(2000), c.hold) << c.seconds << " s (one reaching the next is refused)";
    }

    // The jumps go by the key frames' starts: from 2000 on to 5000, then back to 2000, where the
    // following steps expect the time to be.
    menu.OnGUIAction(KeyFrameMenuAction("jump_next"));
    EXPECT_EQ(Manager().GetTime(), 5000);
    menu.OnGUIAction(KeyFrameMenuAction("jump_previous"));
    EXPECT_EQ(Manager().GetTime(), 2000);

    Logic().SetMoveKeyFrame(true);
    menu.OnGUIAction(KeyFrameMenuAction("keyframe_pause_play"));
    EXPECT_TRUE(Manager().GetPlayKeyFrameSequence());
    EXPECT_FALSE(Logic().GetMoveKeyFrame()) << "playing ends the move mode";
    menu.OnGUIAction(KeyFrameMenuAction("keyframe_pause_play"));
    EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
    menu.OnGUIAction(KeyFrameMenuAction("move_keyframe", "", true));
    EXPECT_TRUE(Logic().GetMoveKeyFrame());
    Logic().SetMoveKeyFrame(false);
    menu.OnGUIAction(KeyFrameMenuAction("use_controller", "", true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("placeFramesWithControllerTransform"));

    // The turn goes into the key frame under the time, which keeps its span; a box turned off takes it away.
    Manager().SetAreKeyFramesActive(true);
    // The rows build on one another: "custom" keeps the direction of the z_pos row before it. An
    // axis without "_pos" points the negative way, so "x" gives -1. Unchecking clears both count
    // and direction.
    const struct
    {
        const char* argument;
        bool checked;
        int32_t count;
        glm::vec3 direction;
    } turns[] = {{"y_neg", true, 1, {0, -1, 0}}, {"z_pos", true, 1, {0, 0, 1}}, {"custom", true, 1, {0, 0, 1}},
                 {"x", true, 1, {-1, 0, 0}}, {"x_pos", false, 0, {0, 0, 0}}};
    for (const auto& c : turns)
    {
        menu.OnGUIAction(KeyFrameMenuAction("360", c.argument, c.checked));
        EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {2000, 2900}, {5000, 0}})) << c.argument;
        // A count that no row expects is planted, so the value read below must have come from the
        // key frame.
        Live().Set(G::RotationCount, 7);
        Manager().SetTime(2000, true);
        EXPECT_EQ(Live().Get(G::RotationCount), c.count) << c.argument;
        EXPECT_EQ(Live().Get(G::RotationDirection), c.direction) << c.argument;
    }

    // The way back from a direction to its button. 0.6, 0.8 has length 1 but lies on no axis, so
    // it belongs to the custom button; no direction gives an empty name.
    const struct
    {
        glm::vec3 direction;
        const char* button;
    } names[] = {{{1, 0, 0}, "x_pos"}, {{0, 0, -1}, "z_neg"}, {{0.6f, 0.8f, 0}, "custom"}, {{0, 0, 0}, ""}};
    for (const auto& c : names)
        EXPECT_EQ(KeyFrameToolMenuHandler::RotationButtonOf(c.direction), c.button);
}

// Three key frames placed with the controller's camera at three poses and times reached with the step button,
// then played: the live world state's camera passes through each pose at its time.
TEST_F(KeyFrameToolTest, KeyFramesPlacedAtThreePosesPlayBackThroughTheLiveWorldState)
{
    // From here on a placed key frame takes its camera from the controller's pose, not from the
    // viewer's head.
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", true);
    QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
    // The world is turned and raised, so a pose stored in room coordinates, without the world's
    // transform, would not match.
    world.SetAngle(glm::half_pi<float>());
    world.SetPosition({0.0f, 0.0f, 1.0f});

    const glm::vec3 positions[] = {{0.5f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.2f}, {-0.5f, 0.0f, 0.4f}};
    const float turns[] = {0.0f, 0.5f, 1.0f};
    std::vector<glm::mat4> expected;
    for (int i = 0; i < 3; ++i)
    {
        const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), turns[i], glm::vec3(0.0f, 1.0f, 0.0f));
        m_kit->Controller(true).SetPose(positions[i], rotation);
        // The controller's pose in the room, turned a quarter about z and raised by the world's offset.
        const glm::vec3 p = positions[i];
        // A quarter turn about z takes (x, y) to (-y, x), and the offset adds 1 to z: (0.5, 0, 0)
        // becomes (0, 0.5, 1). The world's turn stands left of the controller's own, so it is
        // applied after it.
        expected.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(-p.y, p.x, p.z + 1.0f)) *
                           glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f)) * rotation);
        PullTrigger();
        // Half a second on the step button is a second of animation.
        HoldRadial(RadialRight);
        // Ten steps of 0.05 s, each worth 100 ms, move the time on by 1000.
        Frame(0.5f);
        LetGoOfRadial();
    }
    // The time is stepped on after the third key frame as well, so it ends 1000 past the last one,
    // at 2000.
    EXPECT_EQ(Manager().GetTime(), 3000);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {1000, 0}, {2000, 0}}));

    // Compares each element within a small tolerance, since the matrix products and the play-back
    // round differently.
    const auto near = [](const glm::mat4& a, const glm::mat4& b)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (std::abs(a[c][r] - b[c][r]) > 1e-4f)
                    return false;
        return true;
    };
    // The live camera is reset, so even the first pose must be brought in by playing.
    Live().Set(G::HeadTransform, 0, glm::mat4(1.0f));
    Manager().SetTime(0, false);
    Manager().SetAreKeyFramesActive(true);
    // Playing needs both switches: the key frames active and the sequence running from the time
    // set above.
    Manager().SetPlayKeyFrameSequence(true);
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            for (int half = 0; half < 2; ++half)
            {
                // Two halves make the second between two key frames, so there is also an update
                // midway. The frame of no time runs the tool over the playing state and must not
                // disturb it.
                Manager().Update(0.5f);
                Frame(0.0f);
            }
        else
            Manager().Update(0.0f);
        // At i = 0 the update of no time brings in the first pose without moving on; after that
        // each round adds 1000 ms.
        EXPECT_EQ(Manager().GetTime(), 1000 * i);
        EXPECT_TRUE(near(Live().Get(G::HeadTransform, 0), expected[size_t(i)]))
            << "pose " << i << " at " << Manager().GetTime();
    }
    Manager().SetPlayKeyFrameSequence(false);
}
} // namespace

namespace
{
// The key-frame page of the right hand over the fixture's tool chain.
class KeyFrameMenuPageTest : public KeyFrameToolTest
{
protected:
    void SetUp() override
    {
        // The base builds the kit that Menu() looks into, so it comes before the rest.
        KeyFrameToolTest::SetUp();
        // Each test starts from the shipped zoom, whatever an earlier test process stored.
        ConfigManager::SetFloatVariable("timelineZoomR", 1.0f);
        ConfigManager::SetFloatVariable("timelineZoomL", 1.0f);
        m_page = Menu().BuildMenu();
        // A failed assertion in SetUp keeps the test body from running, so the tests use the page
        // and its time line without asking again.
        ASSERT_TRUE(m_page);
        ASSERT_TRUE(Timeline());
    }
    KeyFrameToolMenuHandler& Menu() { return *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>(); }
    QV::GUIElement* Element(const std::string& name) { return m_page->GetElement(name); }
    QV::GUITimeline* Timeline() { return dynamic_cast<QV::GUITimeline*>(Element("keyframe_timeline")); }
    // When the label is missing or of another kind, the text returned names it, so a failed
    // comparison tells which one it was.
    std::string Text(const std::string& name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Element(name));
        return label ? label->GetText() : "<no label " + name + ">";
    }
    // The constraint of a kind as (unit, value); (-1, 0) when the element has none.
    static std::pair<int, float> Constraint(const QV::GUIElement& element, QV::ConstraintKind kind)
    {
        // The first constraint of the kind wins. No unit is -1, so an element without the
        // constraint cannot match an expected pair.
        for (const QV::GUIConstraint& c : element.GetConstraints())
            if (c.kind == kind)
                return {int(c.unit), c.value};
        return {-1, 0.0f};
    }
    static glm::vec4 Colour(const char* variable) { return QV::GUILoader::GetInstance()->GetColorVariable(variable); }
    // The names of the time line's children in drawing order.
    std::vector<std::string> TimelineChildren()
    {
        std::vector<std::string> names;
        for (const QV::GUIElement* child : Timeline()->GetChildren())
            names.push_back(child->GetName());
        return names;
    }

    // Lives longer than the kit: TearDown resets m_kit, and the page goes only with the fixture.
    // It must therefore not need its tool when it is destroyed.
    std::unique_ptr<QV::GUIElement> m_page;
};

using Kind = QV::ConstraintKind;
// The units as plain numbers, to compare with the pairs that Constraint returns.
constexpr int k_rel = int(QV::ConstraintUnit::rel);
constexpr int k_pt = int(QV::ConstraintUnit::pt);

TEST_F(KeyFrameMenuPageTest, TheTimeLineLaysOutMarkersHighlightsAndTurnBarsAsSharesOfTheTotal)
{
    // The first key frame turns (no bar: nothing comes before it), the third turns after the second's hold.
    Live().Set(G::RotationCount, 1);
    // The turn is set before each key frame is added with false, because the key frame takes it
    // from the live state at that moment. Only the first and third get a count of 1.
    Live().Set(G::RotationDirection, glm::vec3(0, 1, 0));
    Track().AddKeyFrame(0, 500, false);
    Live().Set(G::RotationCount, 0);
    Track().AddKeyFrame(2500, 1000, false);
    Live().Set(G::RotationCount, 1);
    Track().AddKeyFrame(6000, 0, false);
    // 3000 lies in the second key frame's hold, 2500 to 3500, so that one is highlighted.
    Manager().SetTime(3000, false);
    Manager().SetAreMenusDirty(true, true);
    Frame(0.0f);
    // With a total of 10000 ms, 100 ms are one per cent of the line; the shares below follow from
    // this.
    ASSERT_EQ(Manager().GetTotalTime(), 10000);
    EXPECT_EQ(Timeline()->GetDuration(), 10000);
    // The first flag of the pair belongs to the right hand, whose page has just been rebuilt. The
    // other must stay up, or the left hand's page would miss the change.
    EXPECT_EQ(Manager().GetAreMenusDirtyPair(), (std::pair<bool, bool>{false, true})) << "only this hand's flag";

    // The highlight lies behind its marker; the cursor stays in front of every item.
    EXPECT_EQ(TimelineChildren(),
              (std::vector<std::string>{"keyframe_rotation_3500", "keyframe_event_0", "keyframe_event_2500_background",
                                        "keyframe_event_2500", "keyframe_event_6000", "keyframe_timeline_cursor"}));
    // A hold of 1000 is 10 % wide and a start of 2500 lies at 25 %. The highlight sticks out by
    // 0.25 % at each side, hence 10.5 and 24.75, and by 2 % above and below, hence 44 and 28.
    // Without a hold a share would be 0, so that marker has a fixed 5 pt.
    const struct
    {
        const char* name;
        std::pair<int, float> width, height, top, left;
        const char* colour;
    } items[] = {
        {"keyframe_event_0", {k_rel, 5.0f}, {k_rel, 40.0f}, {k_rel, 30.0f}, {k_rel, 0.0f}, "AccentSolid"},
        {"keyframe_event_2500", {k_rel, 10.0f}, {k_rel, 40.0f}, {k_rel, 30.0f}, {k_rel, 25.0f}, "AccentBrightSolid"},
        {"keyframe_event_2500_background", {k_rel, 10.5f}, {k_rel, 44.0f}, {k_rel, 28.0f}, {k_rel, 24.75f},
         "ContrastAccent"},
        {"keyframe_event_6000", {k_pt, 5.0f}, {k_rel, 40.0f}, {k_rel, 30.0f}, {k_rel, 60.0f}, "AccentSolid"},
    };
    for (const auto& item : items)
    {
        const QV::GUIElement* element = Element(item.name);
        ASSERT_TRUE(element) << item.name;
        EXPECT_EQ(Constraint(*element, Kind::width), item.width) << item.name;
        EXPECT_EQ(Constraint(*element, Kind::height), item.height) << item.name;
        EXPECT_EQ(Constraint(*element, Kind::top), item.top) << item.name;
        EXPECT_FLOAT_EQ(Constraint(*element, Kind::left).second, item.left.second) << item.name;
        EXPECT_EQ(element->GetColor(), Colour(item.colour)) << item.name;
    }
    const QV::GUIElement* bar = Element("keyframe_rotation_3500");
    // The bar runs from 2500 + 1000 = 3500 to the third key frame at 6000, which is 35 % to 60 %.
    // Its name carries the time at which it starts.
    EXPECT_FLOAT_EQ(Constraint(*bar, Kind::left).second, 35.0f);
    EXPECT_FLOAT_EQ(Constraint(*bar, Kind::width).second, 25.0f) << "from the end of the hold to the key frame";
    EXPECT_EQ(bar->GetColor(), Colour("ContrastAccent"));
    // The labels count the key frames from 1 in the order of time, while the elements are named
    // after their start times.
    const char* labels[] = {" F1 ", " F2 ", " F3 "};
    const char* markers[] = {"keyframe_event_0", "keyframe_event_2500", "keyframe_event_6000"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Text(std::string(markers[i]) + "_label"), labels[i]);
    // The cursor at the time; it pulses only while no key frame lies under the time.
    const QV::GUIElement* cursor = Element("keyframe_timeline_cursor");
    EXPECT_FLOAT_EQ(Constraint(*cursor, Kind::left).second, 30.0f);
    EXPECT_EQ(cursor->GetRenderProxy().GetMaterial()->GetName(), "keyframe_cursor_static");

    // A key frame of hold 0 under the time gets a highlight 10 pt wide; a rebuild leaves other children alone.
    Manager().SetTime(6000, false);
    Frame(0.0f);
    EXPECT_EQ(Constraint(*Element("keyframe_event_6000_background"), Kind::width), (std::pair<int, float>{k_pt, 10.0f}));
    EXPECT_FALSE(Element("keyframe_event_2500_background"));
    Manager().SetTime(8000, false);
    Frame(0.0f);
    EXPECT_EQ(Element("keyframe_timeline_cursor")->GetRenderProxy().GetMaterial()->GetName(), "keyframe_cursor_pulsing");
    // The turn bar, three markers and the cursor: the highlight is gone because no key frame lies
    // at 8000.
    EXPECT_EQ(TimelineChildren().size(), 5u);

    // Resting time and clean flags rebuild nothing: the items stay the same objects.
    const QV::GUIElement* before = Element("keyframe_event_2500");
    Frame(0.0f);
    EXPECT_EQ(Element("keyframe_event_2500"), before);
    Track().DeleteAllKeyFrames();
    // The time has not changed since the last frame, so the flags are what makes the page rebuild.
    Manager().SetAreMenusDirty(true, true);
    Frame(0.0f);
    EXPECT_EQ(TimelineChildren(), (std::vector<std::string>{"keyframe_timeline_cursor"}));
}

TEST_F(KeyFrameMenuPageTest, TheControlsFollowTheKeyFrameUnderTheTimeAndTheTurnOfTheWorldState)
{
    const auto active = [&](const char* name) { return Element(name)->IsActive(); };
    const auto colour = [&](const char* name) { return Element(name)->GetColor(); };
    // The buttons that need at least one key frame anywhere; the one under the time does not
    // matter to them.
    const char* const whenAny[] = {"prev_keyframe_button", "next_keyframe_button", "delete_all_keyframes_button",
                                   "pause_play_button", "export_button"};
    Frame(0.0f);
    for (const char* name : whenAny)
    {
        EXPECT_FALSE(active(name)) << name;
        // The colour is checked beside the active state, because the page sets the two apart.
        EXPECT_EQ(colour(name), Colour("InactiveButton")) << name;
    }
    EXPECT_EQ(colour("move_keyframe_checkbox"), Colour("InactiveLightGray"));
    EXPECT_EQ(Text("current_keyframe_label"), "<b>No Frame</b>");
    EXPECT_FALSE(active("360_buttons_root"));
    EXPECT_EQ(Text("capture_button_label"), "Export video");
    EXPECT_EQ(Text("pause_play_button_label"), "Preview key frames");

    Track().AddKeyFrame(0, 0, true);
    Track().AddKeyFrame(1000, 0, true);
    Track().AddKeyFrame(2000, 1500, true);
    // 2700 lies in the hold of the third key frame, 2000 to 3500, so the controls must find it by
    // its span and not by its start.
    Manager().SetTime(2700, false);
    Manager().SetAreMenusDirty(true, true);
    Frame(0.0f);
    for (const char* name : whenAny)
        EXPECT_TRUE(active(name)) << name;
    EXPECT_EQ(colour("prev_keyframe_button"), Colour("Button"));
    EXPECT_EQ(colour("export_button"), Colour("AccentDark"));
    EXPECT_EQ(colour("delete_keyframe_button"), Colour("AccentDark"));
    EXPECT_EQ(colour("move_keyframe_checkbox"), Colour("AccentSolid"));
    EXPECT_EQ(Text("current_keyframe_label"), "<b>Frame 3</b>");
    // The slider shows seconds: the hold of 1500 ms is 1.5.
    EXPECT_FLOAT_EQ(dynamic_cast<QV::GUISlider*>(Element("keyframe_hold_slider"))->GetValue(), 1.5f);
    EXPECT_TRUE(active("360_buttons_root"));
    EXPECT_TRUE(Manager().GetShowRotationHandle());

    // The button of the world state's turn direction is marked; a direction off the axes is the handle's.
    const struct
    {
        glm::vec3 direction;
        const char* marked;
    } turns[] = {{{0, -1, 0}, "y_neg"}, {{0.6f, 0.8f, 0}, "custom"}, {{0, 0, 0}, nullptr}};
    for (const auto& c : turns)
    {
        // Neither the time nor a dirty flag changes here, so the marks must follow the live
        // direction in an ordinary frame.
        Live().Set(G::RotationDirection, c.direction);
        Frame(0.0f);
        // All seven buttons are looked at in each case, so a mark left over from the case before
        // is noticed. With no direction none is marked.
        for (const char* name : {"x_pos", "x_neg", "y_pos", "y_neg", "z_pos", "z_neg", "custom"})
            EXPECT_EQ(colour(name), Colour(c.marked && std::string(name) == c.marked ? "AccentDarker" : "Button"))
                << name << " for " << c.direction.x << "," << c.direction.y;
    }

    // The first key frame cannot turn: it has nothing to turn from.
    Manager().SetTime(0, false);
    Frame(0.0f);
    EXPECT_EQ(Text("current_keyframe_label"), "<b>Frame 1</b>");
    EXPECT_FALSE(active("360_buttons_root"));
    // The handle in the world goes with the buttons: both are hidden on the first key frame.
    EXPECT_FALSE(Manager().GetShowRotationHandle());

    // The switch shows the setting; playing shows on its button's label at the next rebuild.
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", true);
    Menu().OnGUIAction(KeyFrameMenuAction("keyframe_pause_play"));
    Frame(0.0f);
    EXPECT_TRUE(dynamic_cast<QV::GUICheckBox*>(Element("place_with_controller_checkbox"))->IsChecked());
    EXPECT_EQ(Text("pause_play_button_label"), "Pause key frames");
    Manager().SetPlayKeyFrameSequence(false);
}

TEST_F(KeyFrameMenuPageTest, DeletingAsksFirstAndCancelKeepsTheKeyFrames)
{
    Track().AddKeyFrame(0, 0, true);
    Track().AddKeyFrame(1000, 0, true);
    Track().AddKeyFrame(2000, 0, true);
    Manager().SetTime(2000, false);
    // The kit records the prompts instead of asking. Buttons and callbacks share their index: 0
    // cancels, 1 deletes.
    auto& prompts = m_kit->Notices().prompts;

    Menu().OnGUIAction(KeyFrameMenuAction("delete_keyframe"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "The selected frame will be permanently deleted.");
    EXPECT_EQ(prompts[0].title, "Delete selected key frame?");
    EXPECT_EQ(prompts[0].buttons[0], "Cancel");
    EXPECT_EQ(prompts[0].buttons[1], "Delete");
    // Both answers are tried on the same recorded prompt, and Cancel comes first because it must
    // leave all three key frames for Delete.
    prompts[0].callbacks[0]();
    EXPECT_EQ(Track().GetKeyFrames().size(), 3u);
    prompts[0].callbacks[1]();
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {1000, 0}}));
    EXPECT_EQ(Manager().GetTime(), 1000) << "back to the key frame before";
    // No frame runs between the answer and this line: the deletion refreshes the page itself.
    EXPECT_EQ(Text("current_keyframe_label"), "<b>Frame 2</b>");

    Menu().OnGUIAction(KeyFrameMenuAction("delete_all_keyframes"));
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].message, "All frames will be permanently deleted.");
    EXPECT_EQ(prompts[1].title, "Delete all key frames?");
    prompts[1].callbacks[0]();
    EXPECT_EQ(Track().GetKeyFrames().size(), 2u);
    prompts[1].callbacks[1]();
    EXPECT_TRUE(Track().GetKeyFrames().empty());
    EXPECT_EQ(TimelineChildren(), (std::vector<std::string>{"keyframe_timeline_cursor"}));

    // Without a bound project there is nothing to delete everything of.
    Track().AddKeyFrame(0, 0, true);
    // A key frame is there again, so only the missing project can be the reason that no third
    // prompt appears.
    m_kit->GetCore().SetProject(nullptr);
    Menu().OnGUIAction(KeyFrameMenuAction("delete_all_keyframes"));
    EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(KeyFrameMenuPageTest, ExportStartsOnlyWithKeyFramesAndASecondPressCancelsIt)
{
    Core& core = m_kit->GetCore();
    // The fixture installs no capture manager, so this test puts one in before the first export
    // action.
    CoreTestAccess::InstallCaptureManager(core);
    CaptureManager& capture = *core.GetCaptureManager();
    Menu().OnGUIAction(KeyFrameMenuAction("keyframe_capture"));
    EXPECT_FALSE(capture.HasCaptureReceiver()) << "nothing to export";

    Track().AddKeyFrame(0, 0, true);
    Track().AddKeyFrame(2000, 0, true);
    // 1250 lies between the two key frames: exporting needs key frames on the track, not one under
    // the time.
    Manager().SetTime(1250, false);
    Menu().OnGUIAction(KeyFrameMenuAction("keyframe_capture"));
    EXPECT_TRUE(capture.HasCaptureReceiver());
    // The press only asks for the capture; the manager is not capturing until the flag is set
    // below.
    EXPECT_TRUE(Manager().GetShouldStartCapture());
    EXPECT_EQ(Manager().GetAreMenusDirtyPair(), (std::pair<bool, bool>{true, true}));

    // The capture manager starts it; the page offers to cancel, and cancelling takes everything down.
    Manager().SetIsCapturing(true);
    Frame(0.0f);
    EXPECT_EQ(Text("capture_button_label"), "Cancel export");
    Menu().OnGUIAction(KeyFrameMenuAction("keyframe_capture"));
    EXPECT_FALSE(capture.HasCaptureReceiver());
    EXPECT_FALSE(Manager().GetIsCapturing());
    Frame(0.0f);
    EXPECT_EQ(Text("capture_button_label"), "Export video");
}

TEST_F(KeyFrameMenuPageTest, EachHandKeepsItsZoomAndTheTimeLineWidensInItsWindow)
{
    MenuToolDisplay display;
    // The same tool now sits in both hands, each with its own menu handler, page and zoom setting.
    ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "KeyFrameTool", display));
    KeyFrameToolMenuHandler& left = *m_kit->GetActiveTool(false)->GetComponent<KeyFrameToolMenuHandler>();
    // Stored before the left page is built, which reads it then.
    ConfigManager::SetFloatVariable("timelineZoomL", 1.5f);
    const std::unique_ptr<QV::GUIElement> leftPage = left.BuildMenu();
    ASSERT_TRUE(leftPage);
    auto* leftTimeline = dynamic_cast<QV::GUITimeline*>(leftPage->GetElement("keyframe_timeline"));
    ASSERT_TRUE(leftTimeline);
    // The width at zoom 1, taken from the right hand's page; the left page comes from the same
    // layout, so it serves for both.
    const float base = Timeline()->GetBaseWidth();
    ASSERT_GT(base, 0.0f);
    EXPECT_FLOAT_EQ(Constraint(*leftTimeline, Kind::width).second, 1.5f * base) << "the stored zoom at load";

    // Going from 3 to 2 shows that the width is worked out from the base: multiplying the current
    // width would give 6 times the base instead of 2.
    for (float zoom : {3.0f, 2.0f})
    {
        QV::BasicEvents::GUIAction action = KeyFrameMenuAction("keyframe_timeline_zoom", "", false, zoom);
        Menu().OnGUIAction(action);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("timelineZoomR"), zoom);
        EXPECT_FLOAT_EQ(Constraint(*Timeline(), Kind::width).second, zoom * base) << "zoom times the base width";
        // The window's inner length has to grow with the line, or its end could not be scrolled
        // to.
        EXPECT_FLOAT_EQ(dynamic_cast<QV::GUIScrollWindow*>(Element("keyframe_timeline_scrollwindow"))->GetInternalLength(),
                        zoom * base);
        EXPECT_FLOAT_EQ(dynamic_cast<QV::GUISlider*>(Element("keyframe_timeline_zoom_slider"))->GetValue(), zoom);
    }
    // Zooming on the right must change neither the left hand's setting nor its page.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("timelineZoomL"), 1.5f);
    EXPECT_FLOAT_EQ(Constraint(*leftTimeline, Kind::width).second, 1.5f * base);
}

TEST_F(KeyFrameMenuPageTest, APressOnTheTimeLineSeeksInTheCompletionPass)
{
    Track().AddKeyFrame(0, 0, true);
    Track().AddKeyFrame(4000, 0, true);
    QV::GUISurface surface;
    surface.aspect = 4.0f / 3.0f;
    surface.width = 640;
    surface.height = 480;
    // The pointer positions below are taken from the laid-out rectangle, so the layout comes
    // first.
    m_page->Layout(surface, 0.0f, false);
    QV::GUITimeline& timeline = *Timeline();
    QV::GUIActor& actor = *timeline.GetActor();
    const float left = timeline.GetLayoutCentre().x - timeline.GetLayoutHalfSize().x;
    const float width = 2.0f * timeline.GetLayoutHalfSize().x;
    const float y = timeline.GetLayoutCentre().y;
    // Runs what was queued before, so the later updates bring in only the seeks made here.
    TaskManager::GetInstance()->Update();

    // 0.3456 of a 10 s line is 3456 ms, on the grid 3400; dragging on to 0.55 gives 5500.
    actor.OnHover(left + 0.3456f * width, y, 0);
    // The press carries no position of its own; it uses the one from the hover before it.
    actor.OnPointerButton(true, 0);
    EXPECT_EQ(Manager().GetTime(), 0) << "not before the completions run";
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Manager().GetTime(), 3400);
    // The cursor stands at 3400 of 10000 ms, 34 %, without a frame in between: the seek moves it
    // itself.
    EXPECT_FLOAT_EQ(Constraint(*Element("keyframe_timeline_cursor"), Kind::left).second, 34.0f);
    // With the button still down a drag queues another seek, which again waits for the update.
    actor.OnDrag(left + 0.55f * width, y, 0);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Manager().GetTime(), 5500);
    actor.OnPointerButton(false, 0);
    actor.OnDrag(left + 0.1f * width, y, 0);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Manager().GetTime(), 5500) << "moves after the release do not seek";

    // A seek queued by a page whose tool is gone is dropped.
    actor.OnHover(left + 0.2f * width, y, 0);
    actor.OnPointerButton(true, 0);
    // Takes the tool away while its seek is still queued. The page and its actor live on in
    // m_page, and the update below must run without reaching the tool.
    m_kit.reset();
    TaskManager::GetInstance()->Update();
}
} // namespace
