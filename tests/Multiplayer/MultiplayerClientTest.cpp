#include "Multiplayer/MultiplayerClient.h"

#include <gtest/gtest.h>

#include "StateSync/WorldState.h"

namespace
{
// The scene's names for the fields read the world state's defaults.
TEST(WorldStateTest, EveryEntryStartsAtItsDefault)
{
    StateSync::WorldState world;
    const StateSync::GlobalState& global = world.GetGlobalState();
    EXPECT_EQ(global.isRoomOn, true);
    EXPECT_EQ(global.skyboxID, -1);
    EXPECT_EQ(global.roomBrightness, 1.0f);
    EXPECT_EQ(global.useAutoBrightness, true);
    EXPECT_EQ(global.furnitureSettingID, 0);
    EXPECT_EQ(global.chairCount, 0);
    EXPECT_EQ(global.rayCasterTransform, glm::mat4(0.0f));
    EXPECT_EQ(global.isRayCasterSaved, false);
    EXPECT_EQ(global.isMirrorModeEnabled, false);
    EXPECT_EQ(global.isPassthroughModeEnabled, false);
    EXPECT_EQ(global.shouldClearWhiteboard, false);
    EXPECT_EQ(global.scatterPlotSource, 0);
    EXPECT_EQ(global.cutMeshes, false);
    for (const StateSync::ProjectEntries* project : {&global.mainProject, &global.attachedProject})
    {
        EXPECT_EQ(project->timepointID, 0u);
        EXPECT_EQ(project->isMoviePlaying, false);
        EXPECT_EQ(project->frameHz, 0);
        EXPECT_EQ(project->transform, StateSync::UnsetProjectTransformation());
    }
    EXPECT_FALSE(world.GetProjectSettingsReceived(false));
    EXPECT_FALSE(world.GetProjectSettingsReceived(true));
    world.SetProjectSettingsReceived(true, true);
    EXPECT_FALSE(world.GetProjectSettingsReceived(false));
    EXPECT_TRUE(world.GetProjectSettingsReceived(true));
    world.SetProjectSettingsReceived(true);
    EXPECT_TRUE(world.GetProjectSettingsReceived(false));
    world.Reset();
    EXPECT_FALSE(world.GetProjectSettingsReceived(true));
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

// Each project operation writes the entry of its own project and leaves the other project's at its default.
TEST(MultiplayerClientTest, ProjectUpdatesGoToTheMainOrTheAttachedEntries)
{
    const glm::mat4 moved = glm::mat4(2.0f);
    const struct
    {
        const char* name;
        void (*update)(MultiplayerClient&, const glm::mat4&);
        bool attached;
    } cases[] = {
        {"main", [](MultiplayerClient& c, const glm::mat4& m) {
             c.UpdateProjectTransform(m);
             c.UpdateShaderVariant(3);
             c.UpdateColorMatrix(glm::ivec4(1, 2, 3, 4));
             c.UpdateTimepointID(7);
             c.UpdateIsMoviePlaying(true);
             c.UpdateFrameHz(5);
             c.UpdateShaderRenderID(100);
             c.UpdateShaderUniforms("{}");
             c.UpdateColorPalette(2);
             c.UpdateNewColorPalette("fire");
             c.UpdateRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {4, 1, 1}));
             c.UpdateMeshTransform(m);
         }, false},
        {"attached", [](MultiplayerClient& c, const glm::mat4& m) {
             c.UpdateAttachedProjectTransform(m);
             c.UpdateAttachedShaderVariant(3);
             c.UpdateAttachedColorMatrix(glm::ivec4(1, 2, 3, 4));
             c.UpdateAttachedTimepointID(7);
             c.UpdateIsAttachedMoviePlaying(true);
             c.UpdateAttachedFrameHz(5);
             c.UpdateAttachedShaderRenderID(100);
             c.UpdateAttachedShaderUniforms("{}");
             c.UpdateAttachedColorPalette(2);
             c.UpdateNewAttachedColorPalette("fire");
             c.UpdateAttachedRasterPalette(Raster::ConstructEmpty(Raster::RGBA8, {4, 1, 1}));
             c.UpdateAttachedMeshTransform(m);
         }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        c.update(client, moved);
        const StateSync::GlobalState& global = world.GetGlobalState();
        const StateSync::ProjectEntries& set = c.attached ? global.attachedProject : global.mainProject;
        const StateSync::ProjectEntries& unset = c.attached ? global.mainProject : global.attachedProject;
        EXPECT_EQ(set.transform, moved);
        EXPECT_EQ(set.shaderVariant, 3);
        EXPECT_EQ(set.colorMatrix, glm::ivec4(1, 2, 3, 4));
        EXPECT_EQ(set.timepointID, 7);
        EXPECT_EQ(set.isMoviePlaying, 1);
        EXPECT_EQ(set.frameHz, 5);
        EXPECT_EQ(set.shaderRenderID, 100);
        EXPECT_EQ(set.shaderUniforms, "{}");
        EXPECT_EQ(set.colorPalette, 2);
        EXPECT_EQ(set.colorPaletteID, "fire");
        EXPECT_TRUE(set.rasterPalette.Get().Valid());
        EXPECT_EQ(set.meshTransform, moved);
        EXPECT_EQ(unset.transform, StateSync::UnsetProjectTransformation());
        EXPECT_EQ(unset.shaderVariant, -1);
        EXPECT_EQ(unset.colorMatrix, glm::ivec4(-1));
        EXPECT_EQ(unset.timepointID, 0u);
        EXPECT_EQ(unset.isMoviePlaying, false);
        EXPECT_EQ(unset.frameHz, 0);
        EXPECT_EQ(unset.shaderRenderID, -1);
        EXPECT_TRUE(unset.shaderUniforms.Get().empty());
        EXPECT_EQ(unset.colorPalette, -1);
        EXPECT_TRUE(unset.colorPaletteID.Get().empty());
        EXPECT_FALSE(unset.rasterPalette.Get().Valid());
        EXPECT_EQ(unset.meshTransform, glm::mat4(0.0f));
        EXPECT_EQ(client.GetJournal().size(), 12u);
    }
}

TEST(MultiplayerClientTest, GlobalUpdatesAreStoredAndSomeCollectionsOnlyJournalled)
{
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    client.UpdateCutplanes(std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    client.UpdateRayCasterTransform(glm::mat4(1.0f));
    client.UpdateIsRayCasterSaved(false);
    client.UpdateMVDSource(2);
    client.UpdateCutMeshes(true);
    client.UpdateCountingPoints({});
    client.UpdateMeshOpacities({"\t", 0});
    client.UpdateTransferFunctionColors({{0.5f, glm::vec3(1.0f)}});
    client.UpdateTransferFunctionOpacity({{0.0f, 0.0f}, {1.0f, 1.0f}});
    client.UpdateSurfaceTagOpacities({{"cell", 0.5f}});
    client.UpdateSurfaceGlobalOpacity(0.25f);
    const StateSync::GlobalState& global = world.GetGlobalState();
    EXPECT_EQ(global.transferFunctionColors.Get().size(), 1u);
    EXPECT_EQ(global.transferFunctionOpacity.Get().size(), 2u);
    EXPECT_EQ(global.surfaceTagOpacities.Get().at("cell"), 0.5f);
    EXPECT_EQ(global.surfaceGlobalOpacity, 0.25f);
    EXPECT_EQ(global.cutplanes.Get().size(), 10u);
    EXPECT_EQ(global.rayCasterTransform, glm::mat4(1.0f));
    EXPECT_EQ(global.isRayCasterSaved, 0);
    EXPECT_EQ(global.scatterPlotSource, 2);
    EXPECT_EQ(global.cutMeshes, 1);
    const auto& journal = client.GetJournal();
    ASSERT_EQ(journal.size(), 11u);
    EXPECT_EQ(journal[5], (MultiplayerClient::JournalEntry{"UpdateCountingPoints", "0"}));
    EXPECT_EQ(journal[6].operation, "UpdateMeshOpacities");

    world.Reset();
    EXPECT_EQ(world.GetGlobalState().cutplanes, std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    EXPECT_EQ(world.GetGlobalState().cutMeshes, false);
    EXPECT_TRUE(world.GetGlobalState().transferFunctionColors.Get().empty());
    EXPECT_EQ(world.GetGlobalState().surfaceGlobalOpacity, 0.0f);
}
}  // namespace
