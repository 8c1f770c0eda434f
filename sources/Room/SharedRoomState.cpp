/*
 * Applies the shared session's room visibility and floor-and-TV choice to the local room and
 * returns the skybox to show, falling back on the local skyboxID setting unless a connected client
 * and a world state are both present.
 */
#include "Room/SharedRoomState.h"

#include "Projects/SceneServices.h"
#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Room/RoomManager.h"
#include "StateSync/WorldState.h"

int FollowSharedRoomState(SceneServices* core)
{
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    // A playing or paused narration will follow the shared state too once the narration player exists.
    if (!client || !world || client->GetState() != MultiplayerClient::Connected)
        return ConfigManager::GetIntVariable("skyboxID");

    const StateSync::GlobalState& shared = world->GetGlobalState();
    const StateSync::SkyboxChoice choice = StateSync::DecodeSkyboxID(shared.skyboxID);
    if (RoomManager* room = core->GetRoom())
    {
        room->SetRoomVisibleState(shared.isRoomOn);
        // KeepFloorAndTV is called only when the choice differs from the room's; visibility is set
        // on each call.
        if (room->GetKeepTVandFloor() != choice.keepTVandFloor)
            room->KeepFloorAndTV(choice.keepTVandFloor);
    }
    return choice.skybox;
}
