#pragma once

// What the tools (the toolchain, its components and the hand tools of every tool target) ask of the application:
// the record of what this user draws for the room, the confirmation prompt, the flip menu and the wristwatch on the
// hands, the picture arc, the room's show and the exercise recorder, and of the scene and the interface what the
// tools reach. Core implements it (App/Core.h), and the tools hold it. An accessor returns null for what is not
// created (graphics off, or a test that installs only what it needs).

#include "TsApi.h"

class AudioRecorder;
class AudioScene;
class BaseProject;
class CaptureManager;
class CardManager;
class ConfirmationPrompt;
class FlipMenu;
class IConfettiShooter;
class IDeviceChoice;
class IExerciseRecorderControls;
class IGeometryRenderer;
class IRoomShowControls;
class IStudioCameraControls;
class ImageArc;
class KeyFrameManager;
class LabelTextureFactory;
class LearningModuleRecorderState;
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
class UserGeometrySync;
class VirtualDisplay;
class VoicePrompt;
class VoxelProject;
class Wristwatch;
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

class TS_API ToolServices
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
    // The recording of exercises by demonstration (the exercise creator's).
    virtual LearningModuleRecorderState* GetLearningModuleRecorderState() const = 0;
    virtual QV::EventManager* GetEventManager() const = 0;
    virtual MenuStateMachine* GetMenuStateMachine() const = 0;
    virtual QV::IMaterialFactory* GetMaterialFactory() const = 0;
    virtual RoomManager* GetRoom() const = 0;
    virtual SupplementalFileManager* GetSupplementalFileManager() const = 0;
    virtual CardManager* GetCardManager() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() const = 0;
    virtual CaptureManager* GetCaptureManager() const = 0;
    // Projects. The bound project is the main one; the attached one is shown beside it.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() const = 0;
    virtual VoxelProject* GetCurrentProject() const = 0;
    virtual VirtualDisplay* GetVirtualDisplay() const = 0;
    virtual ScreenSaver* GetScreenSaver() const = 0;
    virtual Tablet* GetTablet() const = 0;
    virtual VoicePrompt* GetVoicePrompt() const = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual PresentationLibrary* GetPresentationLibrary() const = 0;
    virtual Podium* GetPodium() const = 0;
    // The application's confetti manager, as the voice commands and the tools fire it.
    virtual IConfettiShooter* GetConfetti() const = 0;
    virtual bool GetTorchMode() const = 0;
    virtual AudioScene* GetAudioScene() const = 0;
    virtual AudioRecorder* GetAudioRecorder() const = 0;
    virtual UserGeometrySync* GetUserGeometrySync() const = 0;
    virtual ConfirmationPrompt* GetConfirmationPrompt() const = 0;
    virtual FlipMenu* GetFlipMenu() const = 0;
    virtual Wristwatch* GetWristwatch() const = 0;
    virtual ImageArc* GetImageArc() const = 0;
    // True when the current project is the bound one and an attached project is bound to it.
    virtual bool HasBoundProject() const = 0;
    // The room's slides and confetti, and the exercise recorder, as the layers that own them install them (not
    // owned; null until installed).
    virtual IRoomShowControls* GetRoomShowControls() const = 0;
    virtual IExerciseRecorderControls* GetExerciseRecorder() const = 0;
    // The display-device choice (its state, device and switch).
    virtual IDeviceChoice& GetDeviceChoice() const = 0;
    // The same hub as the interfaces of the layers below that this one hands it on to.
    virtual SceneServices* AsSceneServices() const = 0;
    virtual IStudioCameraControls* GetStudioControls() const = 0;

protected:
    ToolServices() = default;
    ToolServices(const ToolServices&) = delete;
    ToolServices& operator=(const ToolServices&) = delete;
    ~ToolServices() = default;
};

// The current voxel project, and whether an attached project is bound to it, as the scene answers them for its own
// interface (Scene/Projects/VoxelProject.h); null or false without tools.
inline VoxelProject* CurrentVoxelProject(const ToolServices* tools)
{
    return tools ? tools->GetCurrentProject() : nullptr;
}
inline bool IsAttachedBoundToCurrent(const ToolServices* tools)
{
    return tools && tools->HasBoundProject();
}
