#pragma once

// The hub of the engine: creates, owns and hands out every long-lived object, and holds the two open projects.
//
// Only forward declarations here, and every accessor is inline, so a feature that is given a Core* includes
// this header alone and links nothing above its own layer. The layers below the application are not given a
// Core but the service set of their layer, a base of Core that holds those members and their accessors: the
// volume renderer a RenderServices, the managers and scene objects a ManagerServices, the scene a SceneServices,
// the in-room interface an InterfaceServices, the audio an AudioServices, the tools a ToolServices, the device
// choice a DeviceServices, voice control a VoiceServices and the studio a StudioServices. An accessor returns its
// member unchanged: null for an object not created (graphics off, or a subsystem not built into this engine
// yet), so callers test it.
// Core is created and deleted on the frame thread with the GL context current; it has no lock.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "Studio/StudioServices.h"
#include "TsApi.h"

class InputManager;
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

class TS_API Core : public StudioServices
{
public:
    // The pair is the window's dots per inch, handed on to the virtual displays. With graphics false only the
    // content libraries are created.
    explicit Core(glm::tvec2<int> dpi, bool graphics = true, bool torchMode = false);
    // For the bindings: the content libraries and the card manager only.
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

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
    void SetProject(BaseProject* project);
    // Deletes the attached project, then stores the new one; the bound project is untouched.
    void SetAttachedProject(VoxelProject* project);
    void ResetProjectSelection() const;
    void CloseProjects();

    // Reads "fonts/fonts.xml" into the text engine; also used to reload the fonts.
    void LoadFontStyles();

    void SetCloseTessalyFromLayoutManagerCallback(CSharpCallback* callback) { m_closeCallback = callback; }
    void CloseTessalyFromLayoutManager();

private:
    // Tests of the layers below install their own stand-ins through it.
    friend struct CoreTestAccess;

    void CreateLibraries(bool reloadPythonScripts);
    void CreateCardManager();
    void DeleteAll();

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
    RoomShowOfCore* m_roomShow = nullptr;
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
