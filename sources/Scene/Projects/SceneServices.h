#pragma once

// What the scene (the projects, the room, the ray caster, the key frames, the crosshair and a voxel project's block
// selector) asks of the application: the two open projects, the key frames, the room, the menus' hooks, the capture
// manager, the volume library, the input and event managers, the menu state machine, the cards, the supplemental
// files, the material factory and what the managers and the volume renderer it hands on are given. Core implements
// it (App/Core.h). An accessor returns null for what is not created (graphics off, or a test that installs only
// what it needs).

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "TsApi.h"

class BaseProject;
class CaptureManager;
class CardManager;
class IDeviceChoice;
class IGeometryRenderer;
class ISceneMenus;
class InputManager;
class KeyFrameManager;
class LabelTextureFactory;
class LearningModuleState;
class MenuStateMachine;
class RayCasterHost;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
class RoomManager;
class SupplementalFileManager;
class VolumeLibrary;
class VoxelProject;
namespace QV
{
class Camera;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class TS_API SceneServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual ObjectScene* GetObjectScene() const = 0;
    virtual IGeometryRenderer* GetGeometryRenderer() const = 0;
    virtual LabelTextureFactory* GetLabelTextureFactory() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual LearningModuleState* GetLearningModuleState() const = 0;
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
    // What the projects ask of the menus and the tablet.
    virtual ISceneMenus* GetSceneMenus() const = 0;
    virtual bool HasGraphics() const = 0;
    // Reads the text engine's font styles again (an opened project's labels find them); nothing without graphics.
    virtual void ReloadFontStyles() = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() const = 0;
    virtual bool HasAttachedProject() const = 0;
    // The display-device choice (its state, device and switch).
    virtual IDeviceChoice& GetDeviceChoice() const = 0;
    // What the projects' ray casters show and capture through.
    virtual RayCasterHost& GetRayCasterHost() const = 0;
    // Whether the studio camera is on (a reset of the view then leaves the room where it is).
    virtual bool GetStudioCameraOn() const = 0;
    // The same hub as the interfaces of the layers below that this one hands it on to.
    virtual RenderServices* AsRenderServices() const = 0;
    virtual ManagerServices* AsManagerServices() const = 0;

protected:
    SceneServices() = default;
    SceneServices(const SceneServices&) = delete;
    SceneServices& operator=(const SceneServices&) = delete;
    ~SceneServices() = default;
};
