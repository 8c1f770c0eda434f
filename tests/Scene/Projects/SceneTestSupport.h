#pragma once

// A Core for the scene tests: the one built without graphics (no window, no GL), given the scene services that
// a graphics run creates (its geometry renderer, the room, the key-frame manager, the world state and the
// multiplayer client). Core deletes them as it deletes its own. The objects made through the scene object
// factory are the recording kinds (tests/Support/RecordingSceneObjects.h), here and in every project.

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/Input/InputManager.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Studio/ConfettiManager.h"
#include "Studio/DroneCamera.h"
#include "Studio/StudioControlsOfCore.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Capture/CaptureManager.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Render/GUI/EventManager.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Framework/VRWorldTransform.h"
#include "Render/Scene/QVCamera.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Room/RoomManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingDeviceChoice.h"
#include "Support/RecordingSceneObjects.h"

struct CoreTestAccess
{
    // The device choice the layers below see, in place of the core's own (not owned; null restores the core's).
    static void InstallDeviceChoice(Core& core, IDeviceChoice* choice) { core.m_deviceChoice = choice; }
    // The ray casters' host in place of the core's own (not owned; null restores the core's).
    static void InstallRayCasterHost(Core& core, RayCasterHost* host) { core.m_rayCasterHost = host; }
    // `transport`: what the multiplayer client sends through (nothing by default).
    static void InstallSceneServices(Core& core, ClientTransportFactory transport = {})
    {
        TestSupport::RecordSceneObjects();
        SceneObjectFactory& objects = SceneObjectFactory::Get();
        core.m_geometryRenderer = objects.MakeGeometryRenderer(0).release();
        core.m_room = objects.MakeRoomManager().release();
        core.m_room->Init(&core);
        core.m_keyFrameManager = objects.MakeKeyFrameManager(&core).release();
        core.m_worldState = new StateSync::WorldState();
        core.m_multiplayerClient = new MultiplayerClient(core.m_worldState, std::move(transport));
    }
    // The core's record of what this user draws for the room, over the core's renderer and client.
    static void InstallUserGeometrySync(Core& core)
    {
        core.m_userGeometrySync = new UserGeometrySync([&core]
        {
            return UserGeometrySync::Peers{core.m_geometryRenderer, core.m_multiplayerClient,
                                           core.m_narrationPlayer, core.m_worldState};
        });
    }
    // What a voxel project reaches beyond the base project's services: the input actions, the object scene,
    // the label factory, the supplemental display, the narration player, the learning module state, the
    // tablet, the menus, the screen saver and the event manager.
    static void InstallVoxelServices(Core& core)
    {
        core.m_eventManager = new QV::EventManager();
        core.m_inputManager = new InputManager();
        core.m_objectScene = new ObjectScene();
        // A label factory or menus the test installed before stay (the tools may hold them already); overwritten,
        // they leaked.
        if (!core.m_labelTextureFactory)
            core.m_labelTextureFactory = new LabelTextureFactory();
        TestSupport::RecordSceneObjects();
        core.m_supplementalFileManager = SceneObjectFactory::Get().MakeSupplementalFileManager().release();
        core.m_narrationPlayer = SceneObjectFactory::Get().MakeNarrationPlayer().release();
        core.m_learningModuleState = new LearningModuleState();
        core.m_tablet = new Tablet(&core);
        core.m_tablet->Init(glm::ivec2(780, 520), glm::ivec2(72, 72));
        if (!core.m_menuStateMachine)
            core.m_menuStateMachine = SceneObjectFactory::Get().MakeMenuStateMachine().release();
        core.m_screenSaver = new ScreenSaver(&core);
    }
    // What the measurement manager reaches without graphics: the object scene and the narration player.
    static void InstallObjectSceneAndNarration(Core& core)
    {
        core.m_objectScene = new ObjectScene();
        TestSupport::RecordSceneObjects();
        core.m_narrationPlayer = SceneObjectFactory::Get().MakeNarrationPlayer().release();
    }
    // The learning module state alone (no module runs); the Core deletes it.
    static void InstallLearningModuleState(Core& core)
    {
        if (!core.m_learningModuleState)
            core.m_learningModuleState = new LearningModuleState();
    }
    // The recording of exercises alone (nothing records); the Core deletes it.
    static void InstallLearningModuleRecorderState(Core& core)
    {
        if (!core.m_learningModuleRecorderState)
            core.m_learningModuleRecorderState = new LearningModuleRecorderState();
    }
    // A screen saver as a new one starts: off, exhibit mode off, nothing idle yet.
    static void RenewScreenSaver(Core& core)
    {
        delete core.m_screenSaver;
        core.m_screenSaver = new ScreenSaver(&core);
    }
    // The desktop camera controller of a graphics run, over the VR world transform (installed when missing) and
    // listening on the core's event manager; the Core deletes both.
    static void InstallCameraController(Core& core)
    {
        if (!core.m_vrWorldTransform)
            core.m_vrWorldTransform = new QV::VRWorldTransform();
        core.m_cameraController = new QV::CameraFreeFlightController(core.m_vrWorldTransform);
        if (core.m_eventManager)
            core.m_cameraController->RegisterEvents(core.m_eventManager);
    }
    // What the capture manager reaches: itself, the camera, the presentation player and the menus (null keeps the
    // core's own); the Core owns them, as in a graphics run.
    static void InstallCaptureServices(Core& core, CaptureManager* capture, MenuStateMachine* menus)
    {
        SetCaptureManager(core, capture);
        if (!core.m_camera)
            core.m_camera = new QV::Camera();
        if (!core.m_presentationManager)
            core.m_presentationManager = new PresentationManager();
        if (menus && menus != core.m_menuStateMachine)
        {
            delete core.m_menuStateMachine;
            core.m_menuStateMachine = menus;
        }
    }
    // The in-VR screen; the Core deletes it.
    static void InstallVirtualDisplay(Core& core) { core.m_virtualDisplay = new VirtualDisplay(); }
    // The presenter's podium without the desk a graphics run installs (its flag, mode and hand poses only); the
    // Core deletes it.
    static void InstallPodium(Core& core) { core.m_podium = new Podium(); }
    // The studio camera (its mirror joins the image panels installed before) and the director's studio controls
    // over it, as a graphics run makes them; the Core deletes them.
    static void InstallStudio(Core& core)
    {
        core.m_droneCamera = new DroneCamera(&core);
        core.m_studioControls = new StudioControlsOfCore(&core);
    }
    // The room's confetti over the core's renderer, world state and client, also as the tools reach it; the Core
    // deletes it.
    static void InstallConfetti(Core& core)
    {
        core.m_confettiManager = new ConfettiManager(&core);
        core.m_confetti = core.m_confettiManager;
    }
    static void DeleteStudio(Core& core)
    {
        delete core.m_studioControls;
        core.m_studioControls = nullptr;
        delete core.m_droneCamera;
        core.m_droneCamera = nullptr;
    }
    // The image panels and their arc; the Core deletes them.
    static void InstallImagePanels(Core& core)
    {
        core.m_imageRender = new ImageRender(&core);
        core.m_imageArc = new ImageArc(&core);
    }
    // The camera, the virtual display and the prompts of a graphics run; the Core deletes them (the display
    // before the prompts' users).
    static void InstallCamera(Core& core) { core.m_camera = new QV::Camera(); }
    static void InstallLabelTextureFactory(Core& core)
    {
        if (!core.m_labelTextureFactory)
            core.m_labelTextureFactory = new LabelTextureFactory();
    }
    static void InstallVirtualDisplay(Core& core, VirtualDisplay* display)
    {
        core.m_virtualDisplay = display;
        if (core.m_menuStateMachine)
            core.m_menuStateMachine->SetVirtualDisplay(display);
    }
    static void InstallPrompts(Core& core, ConfirmationPrompt* confirmation, VoicePrompt* voice)
    {
        core.m_confirmationPrompt = confirmation;
        core.m_voicePrompt = voice;
    }
    // The flip menu (not owned: the Core does not delete it); null takes it away.
    static void InstallFlipMenu(Core& core, FlipMenu* flip) { core.m_flipMenu = flip; }
    // The VR world transform a graphics run creates; the Core deletes it.
    static void InstallVRWorldTransform(Core& core) { core.m_vrWorldTransform = new QV::VRWorldTransform(); }
    // The core takes the factory over (and deletes one it had).
    static void SetMaterialFactory(Core& core, QV::IMaterialFactory* factory)
    {
        delete core.m_materialFactory;
        core.m_materialFactory = factory;
    }
    // A flip menu the test owns; it hands it back (null) before the Core goes.
    static void SetFlipMenu(Core& core, FlipMenu* menu) { core.m_flipMenu = menu; }
    // The voice command manager a graphics run creates (its handler groups registered afterwards, as Core
    // does); the Core deletes it.
    static void SetVoiceCommandManager(Core& core, VoiceCmd::VoiceCommandManager* manager)
    {
        core.m_voiceCommandManager = manager;
    }
    // Frees the core's library and gives it a new, empty one (the file is not read).
    static void ReplaceVolumeLibrary(Core& core)
    {
        delete core.m_volumeLibrary;
        core.m_volumeLibrary = new VolumeLibrary();
    }
    // The capture manager a graphics run creates; the Core deletes it.
    static void InstallCaptureManager(Core& core) { SetCaptureManager(core, new CaptureManager()); }
    // Makes `capture` the core's manager (the one it had is not deleted) with the frame steps that drive it, as
    // the Core makes its own; the manager it already has keeps its steps.
    static void SetCaptureManager(Core& core, CaptureManager* capture)
    {
        if (capture != core.m_captureManager || !core.m_captureFrame)
            core.m_captureFrame = capture ? std::make_unique<CaptureManagerFrame>(core, *capture) : nullptr;
        core.m_captureManager = capture;
        if (capture)
            capture->SetScene(&core);
    }
    // The card manager as a graphics run makes it: its store, and the hooks that read the viewer and the projects.
    static void InstallCardManager(Core& core) { core.CreateCardManager(); }
    // The audio services a graphics run creates (the scene opens the sound devices); the Core deletes them.
    static void InstallAudio(Core& core, AudioScene* scene, AudioRecorder* recorder, WaveWriter* writer)
    {
        core.m_audioScene = scene;
        core.m_audioRecorder = recorder;
        core.m_waveWriter = writer;
    }
    // The narration player alone (the recording kind); the Core deletes it.
    static void InstallNarrationPlayer(Core& core)
    {
        TestSupport::RecordSceneObjects();
        // A player installed before (with the voxel services, of the same recording factory) stays: overwritten,
        // it leaked.
        if (core.m_narrationPlayer)
            return;
        core.m_narrationPlayer = SceneObjectFactory::Get().MakeNarrationPlayer().release();
    }
    // The presentation player (the Core deletes it), and the torch mode a Core is made with.
    static void InstallPresentationManager(Core& core) { core.m_presentationManager = new PresentationManager(); }
    static void SetTorchMode(Core& core, bool torchMode) { core.m_torchMode = torchMode; }
    // The narration library over the narration folder of the current ProgramData root, read as the application
    // reads it at its start; the Core deletes it.
    static void InstallNarrationLibrary(Core& core)
    {
        delete core.m_narrationLibrary;
        core.m_narrationLibrary = new NarrationLibrary();
        core.m_narrationLibrary->ReloadLibrary();
    }
    // The presentation library over the presentation folder of the current ProgramData root, read as the
    // application reads it at its start; the Core deletes it.
    static void InstallPresentationLibrary(Core& core)
    {
        delete core.m_presentationLibrary;
        core.m_presentationLibrary = new PresentationLibrary();
        core.m_presentationLibrary->ReloadLibrary();
    }
    // A client of the test's own kind in place of the installed one; the Core deletes it.
    static void ReplaceMultiplayerClient(Core& core, MultiplayerClient* client)
    {
        delete core.m_multiplayerClient;
        core.m_multiplayerClient = client;
    }
    // The menus alone (the recording kind) unless the core has menus already; the Core deletes them.
    static void InstallMenus(Core& core)
    {
        TestSupport::RecordSceneObjects();
        if (!core.m_menuStateMachine)
            core.m_menuStateMachine = SceneObjectFactory::Get().MakeMenuStateMachine().release();
    }
    // A sampler made by the test for a Core without graphics; the Core deletes it.
    static void SetLinearSampler(Core& core, unsigned int sampler) { core.m_linearSampler = sampler; }
};

namespace SceneTest
{

class SceneCore
{
public:
    SceneCore() : m_core(glm::tvec2<int>(96, 96), false)
    {
        CoreTestAccess::InstallSceneServices(m_core);
        CoreTestAccess::InstallDeviceChoice(m_core, &m_choice);
    }

    Core* Get() { return &m_core; }
    TestSupport::RecordingGeometryRenderer* Renderer() { return TestSupport::Recorded(m_core.GetGeometryRenderer()); }
    RoomManager* Room() { return m_core.GetRoom(); }
    KeyFrameManager* KeyFrames() { return m_core.GetKeyFrameManager(); }
    StateSync::GlobalState& World() { return m_core.GetWorldState()->GetGlobalState(); }
    MultiplayerClient* Client() { return m_core.GetMultiplayerClient(); }
    // The device choice the scene sees: the plain window without a device until a test sets it.
    TestSupport::RecordingDeviceChoice& Choice() { return m_choice; }

private:
    // Before the core, which asks it until it is gone.
    TestSupport::RecordingDeviceChoice m_choice;
    Core m_core;
};

} // namespace SceneTest
