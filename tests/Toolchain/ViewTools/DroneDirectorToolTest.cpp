// The drone director in the right hand over the tool kit: the radial Down and Up buttons held change the stick's
// length at 0.5 per second with the pulses of the limits, the trigger carries the studio camera (or, with the grip,
// the teleprompter) to the stick's end and drops it there, the focus and switch buttons name the next action and
// mark both menus dirty, and nothing moves during a movie capture. The studio camera is the recording kind.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingStudioControls.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::RecordingStudioControls;
using TestSupport::ScriptedController;
using TestSupport::TwoHandToolchain;

const char* const k_directorTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DroneDirectorTool" order="1">
    <component class="DroneDirectorToolLogic" inputmode="queue" priority="20"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

class DroneDirectorToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DroneDirectorToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetStringVariable("tool_0_primary", "DroneDirectorTool");
        for (const char* key : {"tool_0_secondary", "tool_1_primary", "tool_2_primary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TwoHandToolchain>(k_directorTools);
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        DroneDirectorToolLogic::SetStudioControls([this](ToolServices*) { return &m_studio; });
        Frame();
    }
    void TearDown() override
    {
        m_kit.reset();
        DroneDirectorToolLogic::SetStudioControls({});
    }

    DroneDirectorToolLogic& Director() { return *m_kit->GetActiveTool(true)->GetComponent<DroneDirectorToolLogic>(); }
    RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    void Frame(float dt = 1.0f / 90.0f) { m_kit->Frame(dt); }
    // The thumb holds a radial direction for `frames` frames, then leaves the pad (which selects it).
    void HoldRadial(const glm::vec2& thumb, int frames, float dt)
    {
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, thumb);
        for (int i = 0; i < frames; ++i)
            Frame(dt);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        m_kit->Release(true, Button::Touchpad);
        Frame(dt);
    }

    RecordingStudioControls m_studio;
    std::unique_ptr<TwoHandToolchain> m_kit;
};

TEST_F(DroneDirectorToolTest, HeldRadialButtonsChangeTheStickUpToItsLimits)
{
    // Frame times whose sums are exact: 0.5 per second gives 0.0625 per frame, the 0.125-s tick every second
    // frame. The first frame only highlights the direction; what follows is measured from the second on.
    struct Case
    {
        const char* what;
        glm::vec2 thumb;
        float start;
        // In the middle: the change over eight frames (with four ticks). At a limit (change 0): where it stops.
        float change;
        float stop;
    };
    for (const Case& c : {Case{"shorten in the middle", {0.0f, -1.0f}, 2.0f, -0.5f, 0.0f},
                          Case{"extend in the middle", {0.0f, 1.0f}, 2.0f, 0.5f, 0.0f},
                          Case{"shorten to just below the minimum", {0.0f, -1.0f}, 0.375f, 0.0f, 0.0625f},
                          Case{"extend to just above the maximum", {0.0f, 1.0f}, 9.625f, 0.0f, 10.0625f}})
    {
        SCOPED_TRACE(c.what);
        Director().SetStickLength(c.start);
        ScriptedController& hand = m_kit->Controller(true);
        m_kit->Press(true, Button::Touchpad);
        hand.SetAxis(0, c.thumb);
        Frame(0.125f);
        const float held = Director().GetStickLength();
        const size_t heldPulses = hand.GetPulses().size();
        for (int i = 0; i < 8; ++i)
            Frame(0.125f);
        const float after = Director().GetStickLength();
        const size_t afterPulses = hand.GetPulses().size();
        if (c.change != 0.0f)
        {
            EXPECT_FLOAT_EQ(after - held, c.change);
            EXPECT_EQ(afterPulses - heldPulses, 4u);
        }
        else
        {
            EXPECT_FLOAT_EQ(after, c.stop);
            // Past the limit: no change, a pulse every frame.
            for (int i = 0; i < 3; ++i)
                Frame(0.125f);
            EXPECT_FLOAT_EQ(Director().GetStickLength(), c.stop);
            EXPECT_EQ(hand.GetPulses().size() - afterPulses, 3u);
        }
        hand.SetAxis(0, glm::vec2(0.0f));
        m_kit->Release(true, Button::Touchpad);
        // Leaving the button stops the stick.
        const float stopped = Director().GetStickLength();
        Frame(0.125f);
        Frame(0.125f);
        EXPECT_FLOAT_EQ(Director().GetStickLength(), stopped);
    }
}

TEST_F(DroneDirectorToolTest, TriggerCarriesTheCameraOrWithTheGripTheTeleprompter)
{
    m_kit->Controller(true).SetPose({0.1f, 1.2f, -0.3f});
    const glm::vec3 carry = Director().CarryPoint(m_kit->Pointer(true));
    // The end of a 1-unit stick (plus the tip's 0.07) along the pointer, 0.05 higher in z.
    const glm::vec3 tip = m_kit->Controller(true).GetPointerOrigin();
    EXPECT_NEAR(glm::length(carry - glm::vec3(0.0f, 0.0f, 0.05f) - tip), 1.07f, 1e-4f);

    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Director().IsCarrying());
    m_kit->Geometry().ClearCalls();
    Frame();
    size_t cylinders = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
        cylinders += call.name == "EndCylinders";
    EXPECT_EQ(cylinders, 1u) << "the stick is drawn while carrying";
    m_kit->Controller(true).SetPose({0.2f, 1.2f, -0.3f});
    const glm::vec3 dropped = Director().CarryPoint(m_kit->Pointer(true));
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Director().IsCarrying());
    EXPECT_LT(glm::length(m_studio.dronePosition - dropped), 1e-5f);
    EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"SetShouldEnableDrone", "SetAreMenusDirty 1 1",
                                                         "SetDronePosition", "SetDronePosition",
                                                         "SetAreMenusDirty 1 1"}));

    // With the grip: the teleprompter shows and follows; the camera stays.
    m_studio.calls.clear();
    const glm::vec3 camera = m_studio.dronePosition;
    m_kit->Controller(true).SetPressed(Button::Grip, true);
    m_kit->Press(true, Button::Trigger);
    Frame();
    m_kit->Release(true, Button::Trigger);
    EXPECT_TRUE(m_studio.teleprompterVisible);
    EXPECT_LT(glm::length(m_studio.teleprompterPosition - dropped), 1e-5f);
    EXPECT_EQ(m_studio.dronePosition, camera);
    EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"SetTeleprompterVisible 1", "SetAreMenusDirty 1 1",
                                                         "SetTeleprompterPosition", "SetTeleprompterPosition",
                                                         "SetAreMenusDirty 1 1"}));
}

TEST_F(DroneDirectorToolTest, FocusAndSwitchButtonsNameTheNextActionAndMarkBothMenus)
{
    struct Step
    {
        glm::vec2 thumb;
        int focusMode;
        bool enabled;
        int direction;
        const char* label;
    };
    for (const Step& step : {Step{{-1.0f, 0.0f}, 0, false, RadialLeft, "Focus On Data"},
                             Step{{-1.0f, 0.0f}, 1, false, RadialLeft, "Focus On User"},
                             Step{{1.0f, 0.0f}, 1, true, RadialRight, "Turn Studio Camera Off"},
                             Step{{1.0f, 0.0f}, 1, false, RadialRight, "Turn Studio Camera On"}})
    {
        SCOPED_TRACE(step.label);
        m_studio.calls.clear();
        HoldRadial(step.thumb, 1, 1.0f / 90.0f);
        EXPECT_EQ(m_studio.focusMode, step.focusMode);
        EXPECT_EQ(m_studio.enabled, step.enabled);
        EXPECT_EQ(Radial().GetButtonLabel(step.direction), step.label);
        if (step.direction == RadialLeft)
        {
            EXPECT_EQ(m_studio.calls.back(), "SetAreMenusDirty 1 1");
        }
    }
}

TEST_F(DroneDirectorToolTest, NothingMovesDuringAMovieCapture)
{
    m_kit->Press(true, Button::Trigger);
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(true);
    m_studio.calls.clear();
    m_kit->Geometry().ClearCalls();
    Director().SetStickLength(2.0f);
    m_kit->Controller(true).SetPose({0.5f, 1.0f, 0.0f});
    Frame();
    EXPECT_TRUE(m_studio.calls.empty());
    EXPECT_TRUE(m_kit->Geometry().GetCalls().empty());
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(false);
    m_kit->Release(true, Button::Trigger);
}
} // namespace
