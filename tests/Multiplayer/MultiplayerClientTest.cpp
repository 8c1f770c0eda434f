#include "Multiplayer/MultiplayerClient.h"

#include <gtest/gtest.h>

#include "StateSync/WorldState.h"

namespace
{
TEST(WorldStateTest, EveryEntryStartsNotSet)
{
    StateSync::WorldState world;
    const StateSync::GlobalState& global = world.GetGlobalState();
    EXPECT_EQ(global.isRoomOn, -1);
    EXPECT_EQ(global.skyboxID, -1);
    EXPECT_EQ(global.roomBrightness, -1.0f);
    EXPECT_EQ(global.useAutoBrightness, -1);
    EXPECT_EQ(global.furnitureSettingID, -1);
    EXPECT_EQ(global.chairCount, -1);
    EXPECT_EQ(global.rayCasterTransform, glm::mat4(glm::vec4(-1), glm::vec4(-1), glm::vec4(-1), glm::vec4(-1)));
    EXPECT_EQ(global.isRayCasterSaved, -1);
    EXPECT_EQ(global.isMirrorModeEnabled, -1);
    EXPECT_EQ(global.isPassthroughModeEnabled, -1);
    EXPECT_EQ(global.shouldClearWhiteboard, -1);
    EXPECT_EQ(global.scatterPlotSource, -1);
    EXPECT_EQ(global.cutMeshes, -1);
    for (const StateSync::ProjectEntries* project : {&global.mainProject, &global.attachedProject})
    {
        EXPECT_EQ(project->timepointID, -1);
        EXPECT_EQ(project->isMoviePlaying, -1);
        EXPECT_EQ(project->frameHz, -1);
    }
    EXPECT_FALSE(world.GetProjectSettingsReceived());
}

TEST(MultiplayerClientTest, OfflineUntilToldOtherwiseActiveOnlyConnectedOrRecording)
{
    MultiplayerClient client(nullptr);
    EXPECT_EQ(client.GetState(), MultiplayerClient::Offline);
    const struct
    {
        MultiplayerClient::State state;
        bool active;
    } cases[] = {{MultiplayerClient::Offline, false},   {MultiplayerClient::Initialised, false},
                 {MultiplayerClient::Connected, true},  {MultiplayerClient::Recording, true},
                 {MultiplayerClient::Paused, false}};
    for (const auto& c : cases)
    {
        client.SetState(c.state);
        EXPECT_EQ(client.IsActiveState(), c.active) << c.state;
    }
    EXPECT_FALSE(client.GetIsMuted());
    client.SetIsMuted(true);
    EXPECT_TRUE(client.GetIsMuted());
}

TEST(MultiplayerClientTest, MirrorModeIsStoredInTheWorldStateAndJournalled)
{
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    EXPECT_FALSE(client.IsMirrorModeEnabled());
    client.UpdateIsMirrorModeEnabled(true);
    EXPECT_EQ(world.GetGlobalState().isMirrorModeEnabled, 1);
    EXPECT_TRUE(client.IsMirrorModeEnabled());
    client.UpdateIsMirrorModeEnabled(false);
    EXPECT_EQ(world.GetGlobalState().isMirrorModeEnabled, 0);
    EXPECT_FALSE(client.IsMirrorModeEnabled());
    EXPECT_EQ(client.GetJournal(), (std::vector<MultiplayerClient::JournalEntry>{
                                       {"UpdateIsMirrorModeEnabled", "1"}, {"UpdateIsMirrorModeEnabled", "0"}}));

    // Without a world state the update is only journalled.
    MultiplayerClient detached(nullptr);
    detached.UpdateIsMirrorModeEnabled(true);
    EXPECT_FALSE(detached.IsMirrorModeEnabled());
    EXPECT_EQ(detached.GetJournal().size(), 1u);
}
}  // namespace
