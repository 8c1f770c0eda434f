#pragma once

// What the in-room interface (the menus, the virtual displays and the tablet, the prompts, the screen saver and
// the monitor's laser) takes from the engine's hub, beyond what the scene takes: the main virtual display, the
// screen saver, the tablet, the voice prompt, the presentations and their library, the podium, the room's
// confetti, the users' avatars, the desktop camera's controller and the torch mode. Core is one. An accessor returns its member unchanged, null for what is
// not created (graphics off, or a test that installs only what it needs).

#include "Scene/Projects/SceneServices.h"
#include "TsApi.h"

class AvatarManager;
class IConfettiShooter;
class Podium;
class PresentationLibrary;
class PresentationManager;
class ScreenSaver;
class Tablet;
class VirtualDisplay;
class VoicePrompt;
namespace QV
{
class CameraFreeFlightController;
}

class TS_API InterfaceServices : public SceneServices
{
public:
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    ScreenSaver* GetScreenSaver() const { return m_screenSaver; }
    Tablet* GetTablet() const { return m_tablet; }
    VoicePrompt* GetVoicePrompt() const { return m_voicePrompt; }
    PresentationManager* GetPresentationManager() const { return m_presentationManager; }
    PresentationLibrary* GetPresentationLibrary() const { return m_presentationLibrary; }
    Podium* GetPodium() const { return m_podium; }
    // The application's confetti manager, as the voice commands and the tools fire it.
    IConfettiShooter* GetConfetti() const { return m_confetti; }
    AvatarManager* GetAvatarManager() const { return m_avatarManager; }
    QV::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
    bool GetTorchMode() const { return m_torchMode; }

protected:
    InterfaceServices(Core* hub, bool graphics, bool torchMode)
        : SceneServices(hub, graphics), m_torchMode(torchMode)
    {
    }
    ~InterfaceServices() = default;

    VirtualDisplay* m_virtualDisplay = nullptr;
    ScreenSaver* m_screenSaver = nullptr;
    Tablet* m_tablet = nullptr;
    VoicePrompt* m_voicePrompt = nullptr;
    PresentationManager* m_presentationManager = nullptr;
    PresentationLibrary* m_presentationLibrary = nullptr;
    Podium* m_podium = nullptr;
    IConfettiShooter* m_confetti = nullptr;
    AvatarManager* m_avatarManager = nullptr;
    QV::CameraFreeFlightController* m_cameraController = nullptr;
    bool m_torchMode = false;
};
