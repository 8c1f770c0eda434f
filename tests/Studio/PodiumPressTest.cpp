// The podium's buttons pressed as a presenter presses them: a scripted controller's pointer tip on a button and its
// trigger, through the tool chain's own object mover, run the button's action once (the studio controls record
// it), leave the button where it stands, and the mover hands the podium the hands' room poses every frame. In a
// room joined on a network of the test's own, the record button starts no countdown.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Studio/PodiumDesk.h"
#include "Studio/PodiumLayout.h"
#include "Support/LoopbackRoom.h"
#include "Support/RecordingNarrationHost.h"
#include "Support/RecordingStudioControls.h"
#include "Support/TestNetwork.h"
#include "Support/ToolTestKit.h"

// Helpers of their own name: the folder's test files share unity batches.
namespace PodiumPressTestLocal
{
std::string MoverTools()
{
    const std::string components = R"(
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="DefaultToolDevices" inputmode="always"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>)";
    std::string xml = "<tools>";
    for (const char* name : {"None", "transformTool", "CutplaneTool"})
        xml += std::string("<tool name=\"") + name + "\">" + components + "</tool>";
    return xml + "</tools>";
}

// The pose that puts a controller's pointer tip (0.07 along its -z) at `tip`.
void PlaceTip(TestSupport::ScriptedController& controller, const glm::vec3& tip)
{
    controller.SetPose(tip + 0.07f * glm::vec3(0, 0, 1), glm::mat4(1.0f));
}

class PodiumPressTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("PodiumPressTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        for (const char* key : {"tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary",
                                "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(MoverTools());
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallVoxelServices(core);
        CoreTestAccess::InstallPodium(core);
        PodiumDesk::Links links;
        links.studio = &m_studio;
        auto desk = std::make_unique<PodiumDesk>(&core, core.GetPodium(), std::move(links));
        m_desk = desk.get();
        core.GetPodium()->SetDesk(std::move(desk));
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        m_kit->GetCore().GetPodium()->SetDesk(nullptr);
        m_kit.reset();
    }

    // Shows the button and puts it on the arc of a desk at `base` facing +y, as the desk's update does.
    PodiumButton& Place(const std::string& name, const glm::vec3& base)
    {
        PodiumButton& button = *m_desk->GetButton(name);
        button.SetShown(true);
        button.m_frame = PodiumLayout::Frame(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0.0f));
        std::vector<PodiumButton::Instance> instances;
        button.Draw(base, nullptr, instances);
        return button;
    }

    TestSupport::RecordingStudioControls m_studio;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    PodiumDesk* m_desk = nullptr;
};

TEST_F(PodiumPressTest, TheTriggerOnAButtonRunsItsActionOnceAndTheButtonStays)
{
    PodiumButton& teleprompter = Place("toggleTeleprompter", glm::vec3(0, 0.6f, 1.2f));
    PodiumButton& camera = Place("toggleDroneCamera", glm::vec3(0, 0.6f, 1.2f));
    const glm::vec3 at = teleprompter.GetDrawnPosition();
    ASSERT_GT(glm::distance(at, camera.GetDrawnPosition()), 2.0f * PodiumButton::k_pointRadius)
        << "the two buttons stand apart";

    TestSupport::ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, at);
    m_kit->Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    m_kit->Frame();
    m_kit->Frame();
    EXPECT_EQ(m_studio.calls, std::vector<std::string>{"SetTeleprompterVisible 1"}) << "one action for one press";
    EXPECT_EQ(teleprompter.GetDrawnPosition(), at);
    EXPECT_EQ(teleprompter.GetPoint()->m_position, at) << "a button is never dragged along";
    m_kit->Release(true, QV::VR::IController::Trigger);
    m_kit->Frame();

    PlaceTip(right, camera.GetDrawnPosition());
    m_kit->Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    m_kit->Frame();
    EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"SetTeleprompterVisible 1", "SetDroneEnabled 1"}));

    // A hidden button is not found.
    m_kit->Release(true, QV::VR::IController::Trigger);
    teleprompter.SetShown(false);
    PlaceTip(right, at);
    m_kit->Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    m_kit->Frame();
    EXPECT_EQ(m_studio.calls.size(), 2u);
}

TEST_F(PodiumPressTest, TheMoverHandsThePodiumBothHandsRoomPoses)
{
    TestSupport::ScriptedController& right = m_kit->Controller(true);
    TestSupport::ScriptedController& left = m_kit->Controller(false);
    PlaceTip(right, glm::vec3(0.3f, 0.4f, 1.1f));
    PlaceTip(left, glm::vec3(-0.3f, 0.4f, 1.0f));
    m_kit->Frame();
    const Podium& podium = *m_kit->GetCore().GetPodium();
    // The room is the runtime's space here (the world transform is the identity).
    EXPECT_NEAR(glm::distance(podium.GetHandPosition(), glm::vec3(0.3f, 0.4f, 1.17f)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(podium.GetOtherHandPosition(), glm::vec3(-0.3f, 0.4f, 1.07f)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(podium.GetHandTransform()[3]), podium.GetHandPosition()), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(podium.GetOtherHandTransform()[3]), podium.GetOtherHandPosition()), 0.0f,
                1e-5f);
}
// In a joined room the record button starts nothing: the room's recording is the room's, not the presenter's.
TEST(PodiumInARoomTest, RecordStartsNoCountdownWhileTheRoomIsJoined)
{
    TS_RUN_IN_TEST_NETWORK();
    AppTest::UsePrivateHome("PodiumInARoomTest");
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    TestSupport::LoopbackRoom room("Podium room");
    Core core{glm::tvec2<int>(96, 96), false};
    CoreTestAccess::InstallSceneServices(core);
    CoreTestAccess::ReplaceMultiplayerClient(core, new MultiplayerClient(core.GetWorldState(), [](uint16_t port) {
        return std::make_shared<NetworkClientTransport>(port);
    }));
    CoreTestAccess::InstallVRWorldTransform(core);
    CoreTestAccess::InstallObjectSceneAndNarration(core);
    MultiplayerClient& client = *core.GetMultiplayerClient();
    auto host = std::make_unique<TestSupport::RecordingNarrationHost>(core.GetWorldState(), &client);
    TestSupport::RecordingNarrationHost& narration = *host;
    NarrationPlayer& player = *core.GetNarrationPlayer();
    player.SetHost(std::move(host));
    Podium podium;
    podium.SetDesk(std::make_unique<PodiumDesk>(&core, &podium, PodiumDesk::Links{}));
    const auto frames = [&]
    {
        client.Update(1.0f / 90.0f);
        player.Update(0.5f);
    };

    client.Init();
    client.DiscoverLocalServers();
    ASSERT_TRUE(room.Drive(frames, [&] { return !client.GetLocalServerList().empty(); }, 100));
    client.Connect(client.GetLocalServerList()[0], "");
    ASSERT_TRUE(room.Drive(frames, [&] { return client.GetUserId() > 0; }, 100));
    ASSERT_EQ(client.GetState(), MultiplayerClient::Connected);

    dynamic_cast<PodiumDesk&>(*podium.GetDesk()).Press("record");
    room.Drive(frames, [] { return false; }, 10);
    EXPECT_EQ(player.GetState(), NarrationPlayer::Idle);
    EXPECT_TRUE(narration.messages.empty()) << "no countdown";
    podium.SetDesk(nullptr);
    client.Disconnect();
}
} // namespace PodiumPressTestLocal
