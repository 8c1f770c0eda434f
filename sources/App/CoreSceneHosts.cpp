/*
 * Forwards the scene's requests to whichever core object serves them, testing each for null right
 * before use. Only the view capture leaves work behind: its callback runs when the picture arrives
 * and goes back to the core then. The Core getters at the end choose between an installed host and
 * the core's own.
 */
#include "App/CoreSceneHosts.h"

#include <memory>
#include <utility>

#include "App/Core.h"
#include "App/HUD.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/CaptureManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Studio/DroneCamera.h"

int CoreDeviceChoice::GetCurrentState() const
{
    return m_core.GetVRSelector() ? m_core.GetVRSelector()->GetCurrentState() : 0;
}

std::shared_ptr<QV::VR> CoreDeviceChoice::GetDevice() const
{
    return m_core.GetVRSelector() ? m_core.GetVRSelector()->GetVR() : nullptr;
}

bool CoreDeviceChoice::RequestState(int state)
{
    return m_core.GetVRSelector() && m_core.GetVRSelector()->TrySetState(state);
}

void CoreRayCasterHost::ShowMessage(const std::string& text, int durationMs)
{
    if (HUD* hud = m_core.GetHUD())
        hud->ShowMessage(text, durationMs, true);
}

bool CoreRayCasterHost::CaptureView(glm::ivec2 size, std::function<void(Raster)> deliver)
{
    CaptureManager* capture = m_core.GetCaptureManager();
    if (!capture)
        return false;
    // The callback holds the core and not this host, so the host may be gone when the raster
    // arrives, but the core may not.
    Core* core = &m_core;
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::tvec2<int>(size), false, [core, deliver = std::move(deliver)](Raster raster) {
            // Cleared before delivery: a deliver that calls CaptureView again sets the mark for
            // its new capture, and clearing it afterwards would wipe that.
            if (CaptureManager* manager = core->GetCaptureManager())
                manager->SetIsThumbnailCapture(false);
            deliver(std::move(raster));
        }));
    capture->SetIsThumbnailCapture(true);
    return true;
}

void CoreRoomProgressDisplay::Show()
{
    if (HUD* hud = m_core.GetHUD())
        hud->ShowProgressBar();
}

void CoreRoomProgressDisplay::SetProgress(float fraction)
{
    if (HUD* hud = m_core.GetHUD())
        hud->SetProgress(fraction);
}

void CoreRoomProgressDisplay::Hide()
{
    if (HUD* hud = m_core.GetHUD())
        hud->HideProgressBar();
}

// [SECTION] What Core hands the scene of these

IDeviceChoice& Core::GetDeviceChoice() const
{
    // The own object is dereferenced unchecked, so it must exist whenever no other is installed.
    return m_deviceChoice ? *m_deviceChoice : *m_ownDeviceChoice;
}

RayCasterHost& Core::GetRayCasterHost() const
{
    return m_rayCasterHost ? *m_rayCasterHost : *m_ownRayCasterHost;
}

bool Core::GetStudioCameraOn() const
{
    return m_droneCamera && m_droneCamera->GetIsDroneEnabled();
}
