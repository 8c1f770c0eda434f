#pragma once

// The user's own avatar model as the application finds it: a fixture model (AvatarFixtures.h) cached as the
// file of the settings "avatarGlbURL" and "avatarGlbVersion", then loaded by the manager, whose completion runs
// as a frame's update would run it.

#include <string>

#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Support/AvatarFixtures.h"

namespace TestSupport
{
// A plain face (no hands, no glasses) whose skin is a green that neither the room nor the menus show.
inline AvatarFixture GreenFace()
{
    AvatarFixture fixture;
    fixture.glasses = false;
    fixture.hands = false;
    fixture.skin[0] = 0.1;
    fixture.skin[1] = 0.8;
    fixture.skin[2] = 0.15;
    return fixture;
}

// True once the manager holds the model as the local user's.
inline bool LoadLocalAvatar(AvatarManager& avatars, const AvatarFixture& fixture,
                            const std::string& url = "https://models.example/me.glb")
{
    ConfigManager::SetStringVariable("avatarGlbURL", url);
    ConfigManager::SetIntVariable("avatarGlbVersion", 0);
    if (!AvatarCache::Write(AvatarCache::FileName(url, 0), MakeAvatarGlb(fixture)))
        return false;
    avatars.AddModel(-1);
    avatars.WaitForBackgroundWork();
    avatars.Update(0.0f);
    return avatars.HasUserAvatar(-1);
}
} // namespace TestSupport
