#pragma once

// What the presenter's studio (the studio camera, the teleprompter and their controls) asks of the application: the
// device selector, the studio camera, the teleprompter and its script library, and the renderers and scenes it
// draws through. Core implements it (App/Core.h). An accessor returns null for what is not created (graphics off,
// or a test that installs only what it needs).

#include "TsApi.h"

class AudioScene;
class AvatarManager;
class BaseProject;
class CaptureManager;
class CardManager;
class DroneCamera;
class FlipMenu;
class IGeometryRenderer;
class IStudioCameraControls;
class ImageArc;
class ImageRender;
class KeyFrameManager;
class LabelTextureFactory;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
class PresentationManager;
class SupplementalFileManager;
class Teleprompter;
class TeleprompterScriptLibrary;
class VRSelector;
class VoxelProject;
namespace QV
{
class Camera;
class IMaterialFactory;
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class TS_API StudioServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual ObjectScene* GetObjectScene() const = 0;
    virtual IGeometryRenderer* GetGeometryRenderer() const = 0;
    virtual ImageRender* GetImageRender() const = 0;
    virtual LabelTextureFactory* GetLabelTextureFactory() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual QV::IMaterialFactory* GetMaterialFactory() const = 0;
    virtual SupplementalFileManager* GetSupplementalFileManager() const = 0;
    virtual CardManager* GetCardManager() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual CaptureManager* GetCaptureManager() const = 0;
    virtual bool HasGraphics() const = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetCurrentProject() const = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual AvatarManager* GetAvatarManager() const = 0;
    virtual AudioScene* GetAudioScene() const = 0;
    virtual FlipMenu* GetFlipMenu() const = 0;
    virtual ImageArc* GetImageArc() const = 0;
    virtual IStudioCameraControls* GetStudioControls() const = 0;
    virtual VRSelector* GetVRSelector() const = 0;
    virtual DroneCamera* GetDroneCamera() const = 0;
    virtual Teleprompter* GetTeleprompter() const = 0;
    virtual TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const = 0;

protected:
    StudioServices() = default;
    StudioServices(const StudioServices&) = delete;
    StudioServices& operator=(const StudioServices&) = delete;
    ~StudioServices() = default;
};
