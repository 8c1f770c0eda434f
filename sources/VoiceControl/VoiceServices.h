#pragma once

// What voice control (the command manager and its handler groups) asks of the application: the voice command
// manager the groups register their rules with, and the objects of the scene and the room the commands change.
// Core implements it (App/Core.h), and the voice classes hold it. An accessor returns null for what is not created
// (a test that installs only what it needs).

#include "TsApi.h"

class BaseProject;
class CaptureManager;
class IConfettiShooter;
class IToolNotices;
class InterfaceServices;
class KeyFrameManager;
class MenuStateMachine;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
class Podium;
class RenderServices;
class RoomManager;
class VoxelProject;
namespace QV
{
class EventManager;
}
namespace StateSync
{
class WorldState;
}
namespace VoiceCmd
{
class VoiceCommandManager;
}

class TS_API VoiceServices
{
public:
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual ObjectScene* GetObjectScene() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual QV::EventManager* GetEventManager() const = 0;
    virtual MenuStateMachine* GetMenuStateMachine() const = 0;
    virtual RoomManager* GetRoom() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual CaptureManager* GetCaptureManager() const = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() const = 0;
    virtual VoxelProject* GetCurrentProject() const = 0;
    virtual Podium* GetPodium() const = 0;
    // The application's confetti manager, as the voice commands and the tools fire it.
    virtual IConfettiShooter* GetConfetti() const = 0;
    virtual VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const = 0;
    // Where the voice answers show (the head-up display's message line); null until the application installs it.
    virtual IToolNotices* GetToolNotices() const = 0;
    // The same hub as the interfaces of the layers below that this one hands it on to.
    virtual RenderServices* AsRenderServices() const = 0;
    virtual InterfaceServices* AsInterfaceServices() const = 0;

protected:
    VoiceServices() = default;
    VoiceServices(const VoiceServices&) = delete;
    VoiceServices& operator=(const VoiceServices&) = delete;
    ~VoiceServices() = default;
};
