#pragma once

// The hub of the engine: creates, owns and hands out every long-lived object, and holds the two open projects.
//
// Only forward declarations here, and every accessor is inline. The layers below the application are not given a
// Core but an interface of their own, each holding only the accessors that layer uses, and Core implements them
// all: the volume renderer a RenderServices, the managers and scene objects a ManagerServices, the scene a
// SceneServices, the in-room interface an InterfaceServices, the audio an AudioServices, the tools a ToolServices,
// the device choice a DeviceServices, voice control a VoiceServices and the studio a StudioServices. None derives
// from another, so a layer links nothing for the sake of its interface. An accessor returns its member unchanged:
// null for an object not created (graphics off, or a subsystem not built into this engine yet), so callers test it.
// Core is created and deleted on the frame thread with the GL context current; it has no lock.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Audio/AudioServices.h"
#include "DeviceSelector/DeviceServices.h"
#include "Interface/MenuStates/InterfaceServices.h"
#include "Scene/Projects/SceneServices.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Studio/StudioServices.h"
#include "Toolchain/ToolServices.h"
#include "VoiceControl/VoiceServices.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "Capture/CaptureScene.h"
#include "DataLibraries/Cards/CardHost.h"
#include "TsApi.h"

class InputManager;
class AudioScene;
class AvatarManager;
class ConfirmationPrompt;
class DroneCamera;
class FlipMenu;
class ICloudXRConcierge;
class IConfettiShooter;
class IExerciseRecorderControls;
class IDeviceChoice;
class IRoomShowControls;
class RayCasterHost;
class RoomProgressDisplay;
class IStudioCameraControls;
class ImageArc;
class Teleprompter;
class TeleprompterScriptLibrary;
class UserAuthenticator;
class UserGeometrySync;
class VRSelector;
class Wristwatch;
class IToolNotices;
class IGeometryRenderer;
class VirtualDisplay;
class ObjectScene;
class MenuStateMachine;
class RoomManager;
class OrreryRelay;
class LabelTextureFactory;
class BaseProject;
class VoxelProject;
class VolumeLibrary;
class SupplementalLibrary;
class NarrationLibrary;
class PresentationLibrary;
class PythonScriptLibrary;
class ShaderSettingLibrary;
class SupplementalFileManager;
class CardManager;
class KeyFrameManager;
class MonitorLaser;
class ScreenSaver;
class CaptureManager;
class CaptureManagerFrame;
class MultiplayerServer;
class MultiplayerClient;
class NarrationPlayer;
class Tablet;
class ServerSecretaryRelay;
class PresentationManager;
class ConfettiManager;
class AudioRecorder;
class WaveWriter;
class HUD;
class DDEHandler;
class Podium;
class ViewDataSupplier;
class ImageRender;
class Preview;
class SupplementalPreview;
class NarrationPreview;
class RoomShowOfCore;
class PresentationsDataSupplier;
class NNGListener;
class PrimativeMeshRenderer;
class VoicePrompt;
class MaskOctreeRasterExtractor;
class S3Handler;
class EC2Handler;
class SSMHandler;
class LearningModuleState;
class LearningModuleRecorderState;
class IVolumeScene;
class IAnnotationScene;
class ISceneMenus;
class CSharpCallback;
class MP4Decoder;
class QuestionLibrary;
class ExerciseLibrary;
class CoreExerciseRecorderControls;
class ClassroomFileSync;
namespace ClassroomSync
{
class PresentationShelf;
}
namespace QV
{
class Camera;
class CameraFreeFlightController;
class EventManager;
class IMaterialFactory;
class VRWorldTransform;
}
namespace VoiceCmd
{
class VoiceCommandManager;
class WhisperRunner;
}
namespace StateSync
{
class WorldState;
}

class TS_API Core final : public RenderServices,
                          public ManagerServices,
                          public SceneServices,
                          public InterfaceServices,
                          public AudioServices,
                          public ToolServices,
                          public DeviceServices,
                          public VoiceServices,
                          public StudioServices,
                          public ICardHost,
                          public ICaptureScene
{
public:
    // The pair is the window's dots per inch, handed on to the virtual displays. With graphics false only the
    // content libraries are created. A lean Core (for a command that draws one picture of a project and ends)
    // leaves out what such a picture never uses: the tablet, the audio scene and its device, the podium, the
    // head-up display and the local control channel; their accessors answer null, as without graphics. The
    // fonts are then read by the project's opening alone.
    explicit Core(glm::tvec2<int> dpi, bool graphics = true, bool torchMode = false, bool lean = false);
    // For the bindings: the content libraries and the card manager only.
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // What the layers below reach through their interfaces.
    QV::VRWorldTransform* GetVRWorldTransform() const override { return m_vrWorldTransform; }
    QV::Camera* GetCamera() const override { return m_camera; }
    IVolumeScene* GetVolumeScene() const override { return m_volumeScene; }
    unsigned int GetLinearSampler() const override { return m_linearSampler; }
    int GetVRamSizeGLint() const override { return m_vramSizeGLint; }
    MultiplayerClient* GetMultiplayerClient() const override { return m_multiplayerClient; }
    StateSync::WorldState* GetWorldState() const override { return m_worldState; }
    ObjectScene* GetObjectScene() const override { return m_objectScene; }
    IGeometryRenderer* GetGeometryRenderer() const override { return m_geometryRenderer; }
    ImageRender* GetImageRender() const override { return m_imageRender; }
    IAnnotationScene* GetAnnotationScene() const override { return m_annotationScene; }
    LabelTextureFactory* GetLabelTextureFactory() const override { return m_labelTextureFactory; }
    NarrationPlayer* GetNarrationPlayer() const override { return m_narrationPlayer; }
    LearningModuleState* GetLearningModuleState() const override { return m_learningModuleState; }
    LearningModuleRecorderState* GetLearningModuleRecorderState() const override
    {
        return m_learningModuleRecorderState;
    }
    IToolNotices* GetToolNotices() const override { return m_toolNotices; }
    // The display-device choice over the VR selector, and the ray casters' host over the head-up display and the
    // capture manager (App/CoreSceneHosts.h), or the ones a test installed.
    IDeviceChoice& GetDeviceChoice() const override;
    RayCasterHost& GetRayCasterHost() const override;
    bool GetStudioCameraOn() const override;
    // The hub as each interface it hands on.
    InterfaceServices* AsInterfaceServices() const override { return const_cast<Core*>(this); }
    ManagerServices* AsManagerServices() const override { return const_cast<Core*>(this); }
    RenderServices* AsRenderServices() const override { return const_cast<Core*>(this); }
    SceneServices* AsSceneServices() const override { return const_cast<Core*>(this); }
    QV::EventManager* GetEventManager() const override { return m_eventManager; }
    InputManager* GetInputManager() const override { return m_inputManager; }
    MenuStateMachine* GetMenuStateMachine() const override { return m_menuStateMachine; }
    QV::IMaterialFactory* GetMaterialFactory() const override { return m_materialFactory; }
    RoomManager* GetRoom() const override { return m_room; }
    VolumeLibrary* GetVolumeLibrary() const override { return m_volumeLibrary; }
    SupplementalFileManager* GetSupplementalFileManager() const override { return m_supplementalFileManager; }
    CardManager* GetCardManager() const override { return m_cardManager; }
    // The VR selector's auto-bind, for the card store's message; false without a selector.
    bool GetAutoBindsHeadset() const override;
    // What the captures ask of the scene: a video waits while either project still loads meshes; one-shot
    // pictures render at full resolution where the settings ask for it.
    bool IsReadyForVideoFrame() const override;
    void SetCaptureFullResolution(bool on) override;
    KeyFrameManager* GetKeyFrameManager() const override { return m_keyFrameManager; }
    CaptureManager* GetCaptureManager() const override { return m_captureManager; }
    // The capture's per-frame work on the capture manager's state (null without a manager).
    CaptureManagerFrame* GetCaptureFrame() const { return m_captureFrame.get(); }
    ISceneMenus* GetSceneMenus() const override { return m_sceneMenus; }
    bool HasGraphics() const override { return m_graphics; }
    BaseProject* GetProject() const override { return m_project; }
    VoxelProject* GetAttachedProject() const override { return m_attachedProject; }
    VoxelProject* GetCurrentProject() const override;
    bool HasAttachedProject() const override { return m_attachedProject != nullptr; }
    VirtualDisplay* GetVirtualDisplay() const override { return m_virtualDisplay; }
    ScreenSaver* GetScreenSaver() const override { return m_screenSaver; }
    Tablet* GetTablet() const override { return m_tablet; }
    VoicePrompt* GetVoicePrompt() const override { return m_voicePrompt; }
    PresentationManager* GetPresentationManager() const override { return m_presentationManager; }
    PresentationLibrary* GetPresentationLibrary() const override { return m_presentationLibrary; }
    Podium* GetPodium() const override { return m_podium; }
    IConfettiShooter* GetConfetti() const override { return m_confetti; }
    AvatarManager* GetAvatarManager() const override { return m_avatarManager; }
    QV::CameraFreeFlightController* GetCameraController() const override { return m_cameraController; }
    bool GetTorchMode() const override { return m_torchMode; }
    AudioScene* GetAudioScene() const override { return m_audioScene; }
    AudioRecorder* GetAudioRecorder() const override { return m_audioRecorder; }
    WaveWriter* GetWaveWriter() const override { return m_waveWriter; }
    UserGeometrySync* GetUserGeometrySync() const override { return m_userGeometrySync; }
    ConfirmationPrompt* GetConfirmationPrompt() const override { return m_confirmationPrompt; }
    FlipMenu* GetFlipMenu() const override { return m_flipMenu; }
    Wristwatch* GetWristwatch() const override { return m_wristwatch; }
    ImageArc* GetImageArc() const override { return m_imageArc; }
    IStudioCameraControls* GetStudioControls() const override { return m_studioControls; }
    bool HasBoundProject() const override;
    IRoomShowControls* GetRoomShowControls() const override { return m_roomShow; }
    IExerciseRecorderControls* GetExerciseRecorder() const override { return m_exerciseRecorder; }
    ICloudXRConcierge* GetCloudXRConcierge() const override { return m_cloudXRConcierge; }
    UserAuthenticator* GetUserAuthenticator() const override { return m_userAuthenticator; }
    VoiceCmd::VoiceCommandManager* GetVoiceCommandManager() const override { return m_voiceCommandManager; }
    VRSelector* GetVRSelector() const override { return m_vrSelector; }
    DroneCamera* GetDroneCamera() const override { return m_droneCamera; }
    Teleprompter* GetTeleprompter() const override { return m_teleprompter; }
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const override { return m_teleprompterScriptLibrary; }
    // The room's slides and confetti, and the exercise recorder, as the layers that own them install them (not
    // owned; null until installed).
    void SetRoomShowControls(IRoomShowControls* show) { m_roomShow = show; }
    void SetExerciseRecorder(IExerciseRecorderControls* recorder) { m_exerciseRecorder = recorder; }

    // The display of the narrator's panel, beside the main one.
    VirtualDisplay* GetNarratorVirtualDisplay() const { return m_narratorVirtualDisplay; }
    OrreryRelay* GetOrreryRelay() const { return m_orreryRelay; }
    // Speech to text of the voice commands and the dictation prompt (null only on a Core without graphics).
    std::shared_ptr<VoiceCmd::WhisperRunner> GetWhisperRunner() const { return m_whisperRunner; }
    SupplementalLibrary* GetSupplementalLibrary() const { return m_supplementalLibrary; }
    NarrationLibrary* GetNarrationLibrary() const { return m_narrationLibrary; }
    PythonScriptLibrary* GetPythonScriptLibrary() const { return m_pythonScriptLibrary; }
    ShaderSettingLibrary* GetShaderSettingLibrary() const { return m_shaderSettingLibrary; }
    MonitorLaser* GetMonitorLaser() const { return m_monitorLaser; }
    MultiplayerServer* GetLocalServer() const { return m_localServer; }
    ServerSecretaryRelay* GetServerSecretaryRelay() const { return m_serverSecretaryRelay; }
    ConfettiManager* GetConfettiManager() const { return m_confettiManager; }
    HUD* GetHUD() const { return m_hud; }
    // Where the engine's managers show their messages (GetToolNotices).
    void SetToolNotices(IToolNotices* notices) { m_toolNotices = notices; }
    DDEHandler* GetDDEHandler() const { return m_ddeHandler; }
    ViewDataSupplier* GetViewDataSupplier() const { return m_viewDataSupplier; }
    Preview* GetPreview() const { return m_preview; }
    SupplementalPreview* GetSlidePreview() const { return m_slidePreview; }
    NarrationPreview* GetNarrationPreview() const { return m_narrationPreview; }
    // The podium's modes: the narrations' preview (viewer) or the slides' (recorder) becomes the one shown and
    // active, the other one inactive. The panel kinds shown are the podium's to choose.
    void ShowNarrationPreview(bool narrations);
    PresentationsDataSupplier* GetPresentationsDataSupplier() const { return m_presentationsDataSupplier; }
    NNGListener* GetNNGListener() const { return m_nngListener; }
    PrimativeMeshRenderer* GetInstancedMeshRenderer() const { return m_instancedMeshRenderer; }
    IInstancedSpheres* GetInstancedSpheres() const override;
    MaskOctreeRasterExtractor* GetMaskOctreeExtractor() const { return m_maskOctreeExtractor; }
    S3Handler* GetS3Handler() const { return m_s3Handler; }
    EC2Handler* GetEC2Handler() const { return m_ec2Handler; }
    SSMHandler* GetSSMHandler() const { return m_ssmHandler; }
    MP4Decoder* GetMP4Decoder() const { return m_mp4Decoder; }
    QuestionLibrary* GetQuestionLibrary() const { return m_questionLibrary; }
    ExerciseLibrary* GetExerciseLibrary() const { return m_exerciseLibrary; }
    ClassroomFileSync* GetClassroomFileSync() const { return m_classroomFileSync; }
    void SetPreview(Preview* preview) { m_preview = preview; }

    void* GetHWND() const { return m_hwnd; }
    void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
    void SetVRamSizeGLint(int query) { m_vramSizeGLint = query; }
    int GetBuildNumber() const { return m_buildNumber; }
    void SetBuildNumber(int number) { m_buildNumber = number; }
    void SetTorchMode(bool torchMode) { m_torchMode = torchMode; }

    // Projects (the scene's set holds the bound and the attached one).
    VoxelProject* GetPreviousProject() const;
    // Deletes both projects, then stores the new bound project (may be null).
    void SetProject(BaseProject* project) override;
    // Deletes the attached project, then stores the new one; the bound project is untouched.
    void SetAttachedProject(VoxelProject* project) override;
    void ResetProjectSelection() const;
    void CloseProjects() override;

    // Reads "fonts/fonts.xml" into the text engine; also used to reload the fonts.
    void LoadFontStyles();
    // What an opened project asks for: the fonts read again where there is a text engine (graphics on).
    void ReloadFontStyles() override
    {
        if (m_graphics)
            LoadFontStyles();
    }

    void SetCloseTessalyFromLayoutManagerCallback(CSharpCallback* callback) { m_closeCallback = callback; }
    void CloseTessalyFromLayoutManager();

private:
    // Tests of the layers below install their own stand-ins through it.
    friend struct CoreTestAccess;

    void CreateLibraries(bool reloadPythonScripts);
    void CreateCardManager();
    void DeleteAll();

    // What the interfaces hand out.
    unsigned int m_linearSampler = 0;
    int m_vramSizeGLint = 0;
    IVolumeScene* m_volumeScene = nullptr;
    QV::Camera* m_camera = nullptr;
    QV::VRWorldTransform* m_vrWorldTransform = nullptr;
    MultiplayerClient* m_multiplayerClient = nullptr;
    StateSync::WorldState* m_worldState = nullptr;
    ObjectScene* m_objectScene = nullptr;
    IGeometryRenderer* m_geometryRenderer = nullptr;
    ImageRender* m_imageRender = nullptr;
    IAnnotationScene* m_annotationScene = nullptr;
    LabelTextureFactory* m_labelTextureFactory = nullptr;
    NarrationPlayer* m_narrationPlayer = nullptr;
    LearningModuleState* m_learningModuleState = nullptr;
    LearningModuleRecorderState* m_learningModuleRecorderState = nullptr;
    IToolNotices* m_toolNotices = nullptr;
    QV::EventManager* m_eventManager = nullptr;
    InputManager* m_inputManager = nullptr;
    MenuStateMachine* m_menuStateMachine = nullptr;
    QV::IMaterialFactory* m_materialFactory = nullptr;
    RoomManager* m_room = nullptr;
    BaseProject* m_project = nullptr;
    VoxelProject* m_attachedProject = nullptr;
    VolumeLibrary* m_volumeLibrary = nullptr;
    SupplementalFileManager* m_supplementalFileManager = nullptr;
    CardManager* m_cardManager = nullptr;
    KeyFrameManager* m_keyFrameManager = nullptr;
    CaptureManager* m_captureManager = nullptr;
    // Goes before the manager it drives.
    std::unique_ptr<CaptureManagerFrame> m_captureFrame;
    ISceneMenus* m_sceneMenus = nullptr;
    bool m_graphics = false;
    bool m_lean = false;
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
    AudioScene* m_audioScene = nullptr;
    AudioRecorder* m_audioRecorder = nullptr;
    WaveWriter* m_waveWriter = nullptr;
    UserGeometrySync* m_userGeometrySync = nullptr;
    ConfirmationPrompt* m_confirmationPrompt = nullptr;
    FlipMenu* m_flipMenu = nullptr;
    Wristwatch* m_wristwatch = nullptr;
    ImageArc* m_imageArc = nullptr;
    IStudioCameraControls* m_studioControls = nullptr;
    IRoomShowControls* m_roomShow = nullptr;
    IExerciseRecorderControls* m_exerciseRecorder = nullptr;
    ICloudXRConcierge* m_cloudXRConcierge = nullptr;
    UserAuthenticator* m_userAuthenticator = nullptr;
    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
    VRSelector* m_vrSelector = nullptr;
    // Core's own hosts of the scene (App/CoreSceneHosts.h), and those that replace them (a test's; not owned).
    std::unique_ptr<IDeviceChoice> m_ownDeviceChoice;
    IDeviceChoice* m_deviceChoice = nullptr;
    std::unique_ptr<RayCasterHost> m_ownRayCasterHost;
    RayCasterHost* m_rayCasterHost = nullptr;
    std::unique_ptr<RoomProgressDisplay> m_roomProgressDisplay;
    DroneCamera* m_droneCamera = nullptr;
    Teleprompter* m_teleprompter = nullptr;
    TeleprompterScriptLibrary* m_teleprompterScriptLibrary = nullptr;


    VirtualDisplay* m_narratorVirtualDisplay = nullptr;
    OrreryRelay* m_orreryRelay = nullptr;
    std::shared_ptr<VoiceCmd::WhisperRunner> m_whisperRunner;
    SupplementalLibrary* m_supplementalLibrary = nullptr;
    NarrationLibrary* m_narrationLibrary = nullptr;
    PythonScriptLibrary* m_pythonScriptLibrary = nullptr;
    ShaderSettingLibrary* m_shaderSettingLibrary = nullptr;
    MonitorLaser* m_monitorLaser = nullptr;
    MultiplayerServer* m_localServer = nullptr;
    ServerSecretaryRelay* m_serverSecretaryRelay = nullptr;
    ConfettiManager* m_confettiManager = nullptr;
    HUD* m_hud = nullptr;
    DDEHandler* m_ddeHandler = nullptr;
    ViewDataSupplier* m_viewDataSupplier = nullptr;
    Preview* m_preview = nullptr;
    // Core's own preview of the slides; m_preview is the one shown.
    SupplementalPreview* m_slidePreview = nullptr;
    NarrationPreview* m_narrationPreview = nullptr;
    // The room's show as the tools reach it (installed into the tool services).
    RoomShowOfCore* m_roomShowOfCore = nullptr;
    PresentationsDataSupplier* m_presentationsDataSupplier = nullptr;
    NNGListener* m_nngListener = nullptr;
    PrimativeMeshRenderer* m_instancedMeshRenderer = nullptr;
    MaskOctreeRasterExtractor* m_maskOctreeExtractor = nullptr;
    S3Handler* m_s3Handler = nullptr;
    EC2Handler* m_ec2Handler = nullptr;
    SSMHandler* m_ssmHandler = nullptr;
    CSharpCallback* m_closeCallback = nullptr;
    MP4Decoder* m_mp4Decoder = nullptr;
    QuestionLibrary* m_questionLibrary = nullptr;
    ExerciseLibrary* m_exerciseLibrary = nullptr;
    CoreExerciseRecorderControls* m_exerciseRecorderControls = nullptr;
    ClassroomFileSync* m_classroomFileSync = nullptr;
    // The presentation library as the classroom file sync sees it; it outlives the sync.
    std::unique_ptr<ClassroomSync::PresentationShelf> m_presentationShelf;
    void* m_hwnd = nullptr;
    int m_buildNumber = 0;
};

// The scene's answers (Scene/Projects/VoxelProject.h) for a whole hub, which every interface's overload would take
// equally.
inline VoxelProject* CurrentVoxelProject(const Core* core)
{
    return core ? core->GetCurrentProject() : nullptr;
}
inline bool IsAttachedBoundToCurrent(const Core* core)
{
    return core && core->HasBoundProject();
}
