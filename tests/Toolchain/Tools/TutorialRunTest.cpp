// The tutorial run end to end through the tool chain, with scripted controllers: the steps end on time, on the
// teleport's press and release (grip and touchpad held on a headset with a touchpad) and when the object mover
// has moved something; a step that keeps objects where they are stops the mover; the menu action asks for its
// hint labels; the step after the last ends the tutorial.

#include <cstring>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

const char* const k_tutorialTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="walkTool" order="1">
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="TeleportComponent"/>
    <component class="SwipeControlComponent" inputmode="always"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>
  </tool>
</tools>)";

const char* const k_tutorialColours = R"(<ColorVariables>
  <Color name="Accent" value="3A9BDCFF"/>
  <Color name="GreenTeleport" value="4CD964C0"/>
</ColorVariables>)";

const char* const k_tutorialSteps = R"(<tutorial>
  <step name="welcome" text="Welcome" duration="300"/>
  <step name="teleport" text="Press to aim" endevent="TeleportPress"><var name="TriggerButton" value="true"/></step>
  <step name="release" text="Release to move" endevent="TeleportUnpress"/>
  <step name="grab" text="Move the box" endevent="MenuMoveStep"/>
  <step name="still" text="Look around" duration="500"><var name="NoObjectMover" value="true"/></step>
</tutorial>)";

class TutorialRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("TutorialRunTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, true);
        for (const char* key : {"primaryFreeFly", "secondaryFreeFly"})
            ConfigManager::SetBoolVariable(key, false);
        QV::GUILoader::GetInstance()->ParseColorVariables(k_tutorialColours, std::strlen(k_tutorialColours));
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "walkTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        MovementComponent::ResetShared();
        m_kit = std::make_unique<TwoHandToolchain>(k_tutorialTools);
        m_kit->Device().deviceType = QV::k_deviceHtc;
        CoreTestAccess::InstallVoxelServices(m_kit->GetCore());
        m_kit->AssignControllers();
        m_kit->GetCore().GetRoom()->SetWalkingArea(glm::vec3(-3.0f, -3.0f, 0.0f), glm::vec3(3.0f, 3.0f, 0.0f));
        m_kit->GetCore().GetVRWorldTransform()->SetStoredPoint(glm::vec3(0.0f, 0.0f, 1.7f));
        Run(0.02f);
        Tutorial::GetInstance().LoadFromText(k_tutorialSteps);
    }
    void TearDown() override
    {
        Tutorial::GetInstance().LoadFromText("<tutorial/>");
        Tutorial::GetInstance().Update(0.0f);
        m_kit.reset();
        MovementComponent::ResetShared();
    }

    // Frames of 10 ms, as the main loop runs them: the tools, then the tutorial.
    void Run(float seconds)
    {
        for (int i = 0; i < int(seconds / 0.01f + 0.5f); ++i)
        {
            m_kit->Chain().Update(0.01f);
            Tutorial::GetInstance().Update(0.01f);
        }
    }
    int32_t Step() const { return Tutorial::GetInstance().GetCurrentStep(); }
    TestSupport::ScriptedController& Hand() { return m_kit->Controller(true); }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

TEST_F(TutorialRunTest, TheTutorialRunsThroughTheToolsToItsEnd)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Start();
    Run(0.2f);
    EXPECT_EQ(Step(), 0);
    Run(0.2f);
    ASSERT_EQ(Step(), 1) << "the welcome timed out";
    EXPECT_TRUE(tutorial.GetStepSetting("TriggerButton"));

    // Aim down at the floor in front, press: the press ends the step; the release moves and ends the next.
    Hand().SetPose(glm::vec3(1.0f, 0.0f, 1.0f),
                   glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    Run(0.5f);
    EXPECT_EQ(Step(), 1) << "waits however long";
    Hand().SetPressed(Button::Grip, true);
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(Step(), 2);
    Run(0.3f);
    m_kit->Release(true, Button::Touchpad);
    Hand().SetPressed(Button::Grip, false);
    EXPECT_EQ(Step(), 3);
    Run(0.05f);

    // A box at the pointer's tip, grabbed and let go: the mover's move ends the step.
    auto box = std::make_shared<InteractiveCuboid>();
    box->SetSize(glm::vec3(0.2f));
    Hand().SetPose(glm::vec3(0.0f, 0.0f, 0.57f));
    box->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-0.1f, -0.1f, 0.4f)));
    m_kit->GetCore().GetObjectScene()->AddObject(box, ObjectScene::k_defaultGroup);
    Run(0.02f);
    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(m_kit->GetActiveTool(true)->GetObjectMover()->GetGrab().grabbing);
    Hand().SetPose(glm::vec3(0.1f, 0.0f, 0.57f));
    Run(0.02f);
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Step(), 4);

    // While objects are to stay put, the trigger grabs nothing.
    EXPECT_TRUE(tutorial.GetStepSetting("NoObjectMover"));
    m_kit->Press(true, Button::Trigger);
    EXPECT_FALSE(m_kit->GetActiveTool(true)->GetObjectMover()->GetGrab().grabbing);
    m_kit->Release(true, Button::Trigger);
    Run(0.6f);
    EXPECT_FALSE(tutorial.IsActive()) << "the step after the last ends it";
    EXPECT_EQ(Step(), 0);
    EXPECT_FALSE(tutorial.GetStepSetting("NoObjectMover"));
    m_kit->GetCore().GetObjectScene()->ClearGroup(ObjectScene::k_defaultGroup);
}

} // namespace
