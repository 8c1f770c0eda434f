/*
 * Each call reads the connection and narration state afresh and picks one of two sources: the
 * configuration, which leaves the room untouched, or the shared world state, which is also pushed
 * into the room before its skybox is returned.
 */
#include "Scene/Room/SharedRoomState.h"

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"

int FollowSharedRoomState(SceneServices* core)
{
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    // A narration plays its recorded room into the shared state as a room's server does.
    const bool narrating =
        player && (player->GetState() == NarrationPlayer::Playing || player->GetState() == NarrationPlayer::Paused);
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    // A null core leaves all three pointers null, so it ends here; past this test core is known to
    // be non-null and is used below without another check.
    if (!world || !(connected || narrating))
        return ConfigManager::GetIntVariable("skyboxID");

    const StateSync::GlobalState& shared = world->GetGlobalState();
    const StateSync::SkyboxChoice choice = StateSync::DecodeSkyboxID(shared.skyboxID);
    if (RoomManager* room = core->GetRoom())
    {
        room->SetRoomVisibleState(shared.isRoomOn);
        if (room->GetKeepTVandFloor() != choice.keepTVandFloor)
            room->KeepFloorAndTV(choice.keepTVandFloor);
    }
    return choice.skybox;
}
