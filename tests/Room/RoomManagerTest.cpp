// The room stand-in's visibility rules, the chair placement, and the frame's skybox choice that follows the
// shared world state.

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "Support/CallJournal.h"
#include "Support/ClientRecording.h"
#include "Projects/SceneTestSupport.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Room/RoomManager.h"
#include "Room/SharedRoomState.h"

namespace
{

class RoomManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("RoomManagerTest"); }
    void SetUp() override
    {
        ConfigManager::SetIntVariable("skyboxID", 0);
        TestSupport::CallJournal::Clear();
    }

    SceneTest::SceneCore m_core;
};

TEST(SkyboxIDTest, EveryNumberAndFlagRoundTrips)
{
    for (int skybox = -2; skybox <= 7; ++skybox)
        for (bool keep : {false, true})
        {
            const StateSync::SkyboxChoice choice = StateSync::DecodeSkyboxID(skybox ^ (keep ? 8 : 0));
            EXPECT_EQ(choice.skybox, skybox) << skybox << " " << keep;
            EXPECT_EQ(choice.keepTVandFloor, keep) << skybox << " " << keep;
        }
    EXPECT_EQ(StateSync::DecodeSkyboxID(-10).skybox, -2);
    EXPECT_TRUE(StateSync::DecodeSkyboxID(-10).keepTVandFloor);
}

TEST_F(RoomManagerTest, SharedSkyboxIDSelectsTheSkyboxAndTheKeepFlagWhileConnected)
{
    const struct
    {
        int shared;
        int skybox;
        bool keep;
        bool windowsHidden;
    } cases[] = {
        {10, 2, true, false},
        {3, 3, false, false},
        // Skybox -2 with the floor kept: everything but the floor and screens goes, the windows with it.
        {-10, -2, true, false},
        {-1, -1, false, true},
    };
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(), MultiplayerClient::Connected);
    m_core.World().isRoomOn = 1;
    RoomManager* room = m_core.Room();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shared);
        m_core.World().skyboxID = c.shared;
        EXPECT_EQ(FollowSharedRoomState(m_core.Get()), c.skybox);
        EXPECT_EQ(room->GetKeepTVandFloor(), c.keep);
        EXPECT_EQ(room->GetWindowsHidden(), c.windowsHidden);
        EXPECT_TRUE(room->GetRoomVisibilityState());
    }

    // The room is told only when the flag changes.
    m_core.World().skyboxID = 10;
    FollowSharedRoomState(m_core.Get());
    TestSupport::CallJournal::Clear();
    FollowSharedRoomState(m_core.Get());
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());

    // The shared visibility: a hidden room keeps the floor and screens, so its windows stay as they were.
    m_core.World().isRoomOn = 0;
    FollowSharedRoomState(m_core.Get());
    EXPECT_FALSE(room->GetRoomVisibilityState());
    EXPECT_TRUE(room->GetKeepTVandFloor());
}

TEST_F(RoomManagerTest, OfflineTheSkyboxIsTheConfiguredOneAndTheSharedStateIsIgnored)
{
    ConfigManager::SetIntVariable("skyboxID", 4);
    m_core.World().skyboxID = 10;
    m_core.World().isRoomOn = 0;
    for (MultiplayerClient::State state :
         {MultiplayerClient::Offline, MultiplayerClient::Recording, MultiplayerClient::Paused})
    {
        TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(), state);
        EXPECT_EQ(FollowSharedRoomState(m_core.Get()), 4) << state;
    }
    EXPECT_TRUE(m_core.Room()->GetRoomVisibilityState());
    EXPECT_FALSE(m_core.Room()->GetKeepTVandFloor());
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());
    EXPECT_EQ(FollowSharedRoomState(nullptr), 4);
}

TEST_F(RoomManagerTest, VisibilityChangesReapplyTheKeepChoiceOnlyWhenTheyChangeSomething)
{
    RoomManager* room = m_core.Room();
    room->SetRoomVisibleState(true);
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());
    room->KeepFloorAndTV(true);
    room->SetRoomVisibleState(false);
    EXPECT_TRUE(room->GetKeepTVandFloor());
    // Hidden with the floor kept: the windows are not touched.
    TestSupport::CallJournal::Clear();
    room->KeepFloorAndTV(true);
    EXPECT_EQ(TestSupport::CallJournal::Get(), std::vector<std::string>{"RoomManager::KeepFloorAndTV"});
    // A negative skybox hides the windows once the room shows.
    ConfigManager::SetIntVariable("skyboxID", -1);
    room->SetRoomVisibleState(true);
    EXPECT_TRUE(room->GetWindowsHidden());
}

TEST_F(RoomManagerTest, ChairPlacementNeedsAChosenChair)
{
    UserCoordinateFrameTransformation placement;
    placement.SetIntermediateTranslation(glm::vec3(5, 6, 7));
    m_core.Room()->MoveTransformToFrontOfChair(&placement);
    EXPECT_EQ(placement.GetIntermediateTranslation(), glm::vec3(5, 6, 7));
    EXPECT_EQ(placement.GetIntermediateRotation(), glm::mat4(1.0f));

    // A chair turned 90 degrees: its first column is +y, so the project goes one unit along -y.
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    placement.SetIntermediateRotation(turned);
    placement.SetIntermediateTranslation(glm::vec3(1, 1, 0));
    m_core.Room()->SetSelectedChairTransform(glm::mat4(1.0f));
    m_core.Room()->MoveTransformToFrontOfChair(&placement);
    // The transformation keeps its own intermediate placement (it ignores a whole matrix) and moves from it.
    EXPECT_NEAR(glm::distance(placement.GetIntermediateTranslation(), glm::vec3(1, 0, 0)), 0.0f, 1e-6f);
    const glm::mat4 expected = glm::rotate(turned, glm::radians(90.0f), glm::vec3(0, 0, 1));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(glm::distance(placement.GetIntermediateRotation()[k], expected[k]), 0.0f, 1e-6f);
}

TEST_F(RoomManagerTest, TextLinesAndHighlightedChairs)
{
    RoomManager* room = m_core.Room();
    room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", 12);
    room->PushTextline("%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(room->GetTextLines().substr(0, 38), "\n<c#20a0d0ff>Original Count: 12</c>\nxx");
    EXPECT_EQ(room->GetTextLines().size(), 35u + 1u + 1023u);

    room->SetHighlightedChair(true, glm::mat4(2.0f));
    room->SetHighlightedChair(true, glm::mat4(3.0f));
    EXPECT_EQ(room->GetHighlightedChairTransforms().size(), 2u);
    room->SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_TRUE(room->GetHighlightedChairTransforms().empty());
}

} // namespace
