#pragma once

// What the in-room interface (the menus, the virtual displays and the tablet, the prompts, the screen saver and the
// monitor's laser) asks of the application: the main virtual display, the screen saver, the tablet, the voice
// prompt, the presentations and their library, the podium, the users' avatars, the desktop camera's controller, the
// torch mode, and of the scene what the menus show and change. Core implements it (App/Core.h). An accessor returns
// null for what is not created (graphics off, or a test that installs only what it needs).

#include "VolumeRender/Octree/RenderServices.h"
#include "TsApi.h"

class AvatarManager;
class BaseProject;
class CaptureManager;
class CardManager;
class IDeviceChoice;
class IGeometryRenderer;
class IInstancedSpheres;
class IToolNotices;
class InputManager;
class KeyFrameManager;
class LabelTextureFactory;
class LearningModuleState;
class MenuStateMachine;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
class Podium;
class PresentationLibrary;
class PresentationManager;
class RoomManager;
class SceneServices;
class ScreenSaver;
class SupplementalFileManager;
class Tablet;
class VirtualDisplay;
class VoicePrompt;
class VolumeLibrary;
class VoxelProject;
namespace QV
{
class Camera;
class CameraFreeFlightController;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class TS_API InterfaceServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual ObjectScene* GetObjectScene() const = 0;
    virtual IGeometryRenderer* GetGeometryRenderer() const = 0;
    // The instanced spheres of the frame; null without graphics.
    virtual IInstancedSpheres* GetInstancedSpheres() const = 0;
    virtual LabelTextureFactory* GetLabelTextureFactory() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual LearningModuleState* GetLearningModuleState() const = 0;
    // Where the managers show their messages (the HUD and the menus' prompts); null without graphics.
    virtual IToolNotices* GetToolNotices() const = 0;
    // The display-device choice (SceneObjects/ProjectLeaves/DeviceChoiceState.h).
    virtual IDeviceChoice& GetDeviceChoice() const = 0;
    virtual QV::EventManager* GetEventManager() const = 0;
    virtual InputManager* GetInputManager() const = 0;
    virtual MenuStateMachine* GetMenuStateMachine() const = 0;
    virtual QV::IMaterialFactory* GetMaterialFactory() const = 0;
    virtual RoomManager* GetRoom() const = 0;
    virtual VolumeLibrary* GetVolumeLibrary() const = 0;
    virtual SupplementalFileManager* GetSupplementalFileManager() const = 0;
    virtual CardManager* GetCardManager() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual CaptureManager* GetCaptureManager() const = 0;
    virtual bool HasGraphics() const = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() const = 0;
    // Deletes both projects, then takes `project` (may be null) as the main one.
    virtual void SetProject(BaseProject* project) = 0;
    // Deletes the attached project, then takes `project` as the attached one; the main one stays.
    virtual void SetAttachedProject(VoxelProject* project) = 0;
    virtual void CloseProjects() = 0;
    virtual VirtualDisplay* GetVirtualDisplay() const = 0;
    virtual ScreenSaver* GetScreenSaver() const = 0;
    virtual Tablet* GetTablet() const = 0;
    virtual VoicePrompt* GetVoicePrompt() const = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual PresentationLibrary* GetPresentationLibrary() const = 0;
    virtual Podium* GetPodium() const = 0;
    virtual AvatarManager* GetAvatarManager() const = 0;
    virtual QV::CameraFreeFlightController* GetCameraController() const = 0;
    virtual bool GetTorchMode() const = 0;
    // The same hub as the interfaces of the layers below that this one hands it on to.
    virtual RenderServices* AsRenderServices() const = 0;
    virtual SceneServices* AsSceneServices() const = 0;

protected:
    InterfaceServices() = default;
    InterfaceServices(const InterfaceServices&) = delete;
    InterfaceServices& operator=(const InterfaceServices&) = delete;
    ~InterfaceServices() = default;
};
