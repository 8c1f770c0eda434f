#pragma once

// The frame's skybox choice. While the multiplayer client is connected, or a narration plays or is paused, the
// room follows the shared world state: its visibility from IsRoomOn, and the skybox and the keep-floor-and-screens
// flag from SkyboxID (the room is told only when the flag changed). Otherwise the skybox is the configuration int
// "skyboxID".

#include "TsApi.h"

class SceneServices;

// Returns the skybox id to draw this frame; applies the shared visibility and flag to Core's room on the way.
TS_API int FollowSharedRoomState(SceneServices* core);
