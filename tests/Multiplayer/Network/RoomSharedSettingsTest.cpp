// The render settings a room shares reach the other users' projects: a client's world state says that shared
// project settings were received (what the frame's project update applies) when a state from the server brings
// other render settings for the main or the attached project, and only then. Two clients in a real room on a
// network of the test's own.

#include <gtest/gtest.h>

#include <memory>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LoopbackRoom.h"
#include "Support/TestNetwork.h"

namespace RoomSharedSettingsTestLocal
{
struct User
{
    StateSync::WorldState world;
    MultiplayerClient client{&world, NetworkClientTransport::Factory()};
};
} // namespace RoomSharedSettingsTestLocal

TEST(RoomSharedSettings, AProjectHearsOfTheRoomsRenderSettingsWhenTheyChange)
{
    TS_RUN_IN_TEST_NETWORK();
    using User = RoomSharedSettingsTestLocal::User;
    TestSupport::LoopbackRoom room("Lab room");
    User ada, bob;
    ServerInfo server;
    server.address = 0x7F000001u;
    for (User* user : {&ada, &bob})
    {
        user->client.Init();
        user->client.Connect(server, "");
    }
    const auto frame = [&] {
        ada.client.Update(1.0f / 60.0f);
        bob.client.Update(1.0f / 60.0f);
    };
    const auto received = [&](bool attached) { return bob.world.GetProjectSettingsReceived(attached); };
    const auto clear = [&] {
        bob.world.SetProjectSettingsReceived(false, false);
        bob.world.SetProjectSettingsReceived(true, false);
    };
    ASSERT_TRUE(room.Drive(frame, [&] { return ada.client.GetUserId() > 0 && bob.client.GetUserId() > 0; }));
    // The first state brings everything.
    EXPECT_TRUE(received(false));
    EXPECT_TRUE(received(true));

    // Quiet ticks bring nothing new.
    clear();
    for (int tick = 0; tick < 10; ++tick)
        room.Drive(frame, [] { return false; }, 1);
    EXPECT_FALSE(received(false));
    EXPECT_FALSE(received(true));

    struct Change
    {
        const char* what;
        std::function<void()> make;
        std::function<bool()> arrived;
        bool attached;
    };
    const std::vector<Change> changes = {
        {"the render mode", [&] { ada.client.UpdateShaderRenderID(1); },
         [&] { return bob.world.Get(StateSync::Global::ShaderRenderID) == 1; }, false},
        {"the variant", [&] { ada.client.UpdateShaderVariant(3); },
         [&] { return bob.world.Get(StateSync::Global::ShaderVariant) == 3; }, false},
        {"the uniforms", [&] { ada.client.UpdateShaderUniforms("{\"Brightness\":0.5}"); },
         [&] { return bob.world.GetSlots().Get<StateSync::Slot::ShaderUniforms>() == "{\"Brightness\":0.5}"; }, false},
        {"the attached project's variant", [&] { ada.client.UpdateAttachedShaderVariant(2); },
         [&] { return bob.world.Get(StateSync::Global::AttachedShaderVariant) == 2; }, true},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.what);
        clear();
        change.make();
        ASSERT_TRUE(room.Drive(frame, change.arrived));
        EXPECT_TRUE(received(change.attached));
        EXPECT_FALSE(received(!change.attached)) << "the other project's settings did not change";
    }
    // Another shared change that is no render setting says nothing to the projects.
    clear();
    ada.client.UpdateSkyboxID(4);
    ASSERT_TRUE(room.Drive(frame, [&] { return bob.world.Get(StateSync::Global::SkyboxID) == 4; }));
    EXPECT_FALSE(received(false));
    EXPECT_FALSE(received(true));
}
