#pragma once

// What the device choice (the selector and its window) asks of the application: the remote rendering concierge and
// the user login, and the scene's objects it sets up for a device. Core implements it (App/Core.h). An accessor
// returns null for what is not created (graphics off, or a test that installs only what it needs).

#include "TsApi.h"

class AudioScene;
class BaseProject;
class CaptureManager;
class CardManager;
class ICloudXRConcierge;
class KeyFrameManager;
class MultiplayerClient;
class PresentationManager;
class RoomManager;
class UserAuthenticator;
class VirtualDisplay;
class VolumeLibrary;
class VoxelProject;
class Wristwatch;
namespace QV
{
class Camera;
class EventManager;
class VRWorldTransform;
}

class TS_API DeviceServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual QV::EventManager* GetEventManager() const = 0;
    virtual RoomManager* GetRoom() const = 0;
    virtual VolumeLibrary* GetVolumeLibrary() const = 0;
    virtual CardManager* GetCardManager() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual CaptureManager* GetCaptureManager() const = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() const = 0;
    virtual bool HasAttachedProject() const = 0;
    virtual VirtualDisplay* GetVirtualDisplay() const = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual AudioScene* GetAudioScene() const = 0;
    virtual Wristwatch* GetWristwatch() const = 0;
    virtual ICloudXRConcierge* GetCloudXRConcierge() const = 0;
    virtual UserAuthenticator* GetUserAuthenticator() const = 0;

protected:
    DeviceServices() = default;
    DeviceServices(const DeviceServices&) = delete;
    DeviceServices& operator=(const DeviceServices&) = delete;
    ~DeviceServices() = default;
};
