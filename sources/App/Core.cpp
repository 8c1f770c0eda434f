#include "App/Core.h"
#include "App/FinishedFileUploads.h"

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <json/writer.h>

#include "App/CSharpCallback.h"
#include "App/FontList.h"
#include "App/tsApplication.h"
#include "App/CoreSceneHosts.h"
#include "App/HUD.h"
#include "Capture/CaptureManager.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "App/PrimativeMeshRenderer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/DictationAudio.h"
#include "Audio/MP4Decoder.h"
#include "Audio/SileroVAD.h"
#include "Audio/WaveWriter.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/LegacyDatabaseImporter.h"
#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Media/Libraries/Exercises/QuestionLibrary.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "App/CoreExerciseServices.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/Input/InputManager.h"
#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Toolchain/Components/CameraTool/CameraToolLogic.h"
#include "Toolchain/Components/NarratorTool/NarratorToolLogic.h"
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"
#include "App/IPC/IpcCommand.h"
#include "Orrery/CatalogueSuppliers.h"
#include "Orrery/OrreryRelay.h"
#include "App/IPC/IpcCoreServices.h"
#include "App/IPC/NNGListener.h"
#include "App/LaunchLinks/DDEHandler.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Scene/Projects/CoreAnnotationScene.h"
#include "Scene/Projects/CoreVolumeScene.h"
#include "Interface/MenuStates/CoreSceneMenus.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Online/ServerSecretaryRelay.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "App/CoreNarrationHost.h"
#include "App/CoreSupplementalHost.h"
#include "App/CorePresentationHost.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Online/AWS/MachineHandlers.h"
#include "Online/AWS/S3Handler.h"
#include "Media/Presentations/Podium.h"
#include "Studio/PodiumDesk.h"
#include "Studio/ConfettiManager.h"
#include "Studio/DroneCamera.h"
#include "Studio/Preview.h"
#include "Studio/RoomShowOfCore.h"
#include "Studio/StudioControlsOfCore.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/EventManager.h"
#include "Render/Materials/MaterialFactory.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "Scene/Room/RoomManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "Interface/VirtualDisplay/Wristwatch.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Studio/Teleprompter.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "VoiceControl/VoiceCommandHandler.h"
#include "VoiceControl/Speech/SpeechVoiceActivityModel.h"
#include "VoiceControl/Speech/WhisperRunner.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace
{
template <class T> void DeleteAndNull(T*& member)
{
    delete member;
    member = nullptr;
}

void CapturePlacement(const BaseProject& project, CardManager::ProjectCapture& capture)
{
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    capture.position = placement->GetTranslation();
    capture.rotation = glm::quat_cast(glm::mat3(placement->GetRotation()));
    capture.scale = placement->GetScale();
}

// A voxel project's frame and its render settings as the JSON library's default stream writer puts them.
void CaptureVolumeState(const VoxelProject& project, CardManager::ProjectCapture& capture)
{
    capture.frame = project.GetCurrentFrameId();
    if (RenderSchemes* schemes = project.GetRenderSchemes())
        capture.renderSettings = Json::writeString(Json::StreamWriterBuilder(), schemes->Serialize());
}

// The presentation library as the classroom file sync takes presentations into it. The sync calls from its own
// thread; the library holds its own lock.
class CorePresentationShelf final : public ClassroomSync::PresentationShelf
{
public:
    explicit CorePresentationShelf(PresentationLibrary& library) : m_library(library) {}
    bool ImportFile(const boost::filesystem::path& file) override { return m_library.ImportFile(file); }
    void ChangeFileLocation(const std::string& fileName, const std::string& folder) override
    {
        m_library.ChangeFileLocation(fileName, folder);
    }
    QV::FileHandle GetPresentationFileHandle(const std::string& fileName) override
    {
        return m_library.GetPresentationFileHandle(fileName);
    }
    std::string GetPathFromFilename(const std::string& fileName) override
    {
        return m_library.GetPathFromFilename(fileName).string();
    }
    void CreateFolder(const std::string& folder) override { m_library.CreateFolder(folder); }

private:
    PresentationLibrary& m_library;
};
} // namespace

// The content libraries, the card manager and every other manager are created here, at their places in the
// order, as their subsystems join the engine; until then their members stay null.
Core::Core(glm::tvec2<int>, bool graphics, bool torchMode, bool lean)
    : m_graphics(graphics), m_lean(lean), m_torchMode(torchMode),
      m_ownDeviceChoice(std::make_unique<CoreDeviceChoice>(*this)),
      m_ownRayCasterHost(std::make_unique<CoreRayCasterHost>(*this)),
      m_roomProgressDisplay(std::make_unique<CoreRoomProgressDisplay>(*this))
{
    m_volumeScene = new CoreVolumeScene(this);
    m_annotationScene = new CoreAnnotationScene(this);
    m_sceneMenus = new CoreSceneMenus(this);
    if (graphics)
    {
        // Every project's opening reads them again (SceneServices::ReloadFontStyles), and a lean start draws no text
        // before its project is open.
        if (!lean)
            LoadFontStyles();
        glGenSamplers(1, &m_linearSampler);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    CreateLibraries(true);
    if (!graphics)
        return;

    // The legacy import closes its own card store before the core's card manager opens it.
    LegacyDatabaseImporter legacyImport;

    // In the order below each object finds the siblings it is given already made.
    m_eventManager = new QV::EventManager();
    m_geometryRenderer = SceneObjectFactory::Get().MakeGeometryRenderer(0).release();
    m_geometryRenderer->InitShaders();
    m_userGeometrySync = new UserGeometrySync([this]
    {
        return UserGeometrySync::Peers{m_geometryRenderer, m_multiplayerClient, m_narrationPlayer, m_worldState};
    });
    m_inputManager = new InputManager();
    m_inputManager->Subscribe(m_eventManager);
    {
        auto* factory = new MaterialFactory();
        factory->LoadMaterialList("Materials.xml");
        m_materialFactory = factory;
    }
    m_objectScene = new ObjectScene();
    // The main display, then the narrator's, each with a grab handle of its own; each places itself in front of
    // the camera (made below) on its first update.
    m_virtualDisplay = new VirtualDisplay();
    m_narratorVirtualDisplay = new VirtualDisplay();
    for (VirtualDisplay* display : {m_virtualDisplay, m_narratorVirtualDisplay})
    {
        display->Init(this, m_materialFactory, 2, 2, glm::vec2(1.175f, 0.4f), 0.5f, glm::ivec2(0));
        auto handle = std::make_shared<InteractivePoint>();
        m_objectScene->AddObject(handle, "Default");
        display->SetHandleObject(handle);
    }
    if (!lean)
    {
        m_tablet = new Tablet(this);
        m_tablet->Init(glm::ivec2(780, 520), glm::ivec2(72, 72));
    }
    m_wristwatch = new Wristwatch(this);
    m_wristwatch->Init();
    m_audioRecorder = new AudioRecorder();
    m_waveWriter = new WaveWriter();
    m_menuStateMachine = SceneObjectFactory::Get().MakeMenuStateMachine().release();
    m_menuStateMachine->SetVirtualDisplay(m_virtualDisplay);
    m_menuStateMachine->SetNarratorVirtualDisplay(m_narratorVirtualDisplay);
    m_room = SceneObjectFactory::Get().MakeRoomManager().release();
    m_room->Init(this);
    m_room->SetProgressDisplay(m_roomProgressDisplay.get());
    m_userAuthenticator = new UserAuthenticator();
    m_s3Handler = new S3Handler(m_userAuthenticator);
    m_ec2Handler = new EC2Handler(m_userAuthenticator);
    m_ssmHandler = new SSMHandler(m_userAuthenticator);
    m_orreryRelay = new OrreryRelay();
    m_orreryRelay->SetRoomManager(m_room, m_userAuthenticator);
    m_presentationsDataSupplier = new PresentationsDataSupplier();
    m_viewDataSupplier = new ViewDataSupplier();
    m_vrWorldTransform = new QV::VRWorldTransform();
    m_labelTextureFactory = new LabelTextureFactory();
    m_labelTextureFactory->Init();
    // The voice handler groups reach the manager through Core while RegisterHandlers creates them.
    m_voiceCommandManager = new VoiceCmd::VoiceCommandManager(this);
    m_voiceCommandManager->RegisterHandlers();
    m_camera = new QV::Camera();
    m_keyFrameManager = SceneObjectFactory::Get().MakeKeyFrameManager(this).release();
    // The selector gets its device from Init, which start-up calls once the tool chain exists.
    m_vrSelector = new VRSelector(this);
    m_vrSelector->SetProjectSelectionReset([this] { ResetProjectSelection(); });
    CreateCardManager();
    m_monitorLaser = new MonitorLaser(this);
    m_screenSaver = new ScreenSaver(this);
    m_captureManager = new CaptureManager();
    m_captureFrame = std::make_unique<CaptureManagerFrame>(*this, *m_captureManager);
    m_captureManager->SetScene(this);
    // A saved video goes to the signed-in user's cloud storage (and the class's), by its file name alone.
    m_captureManager->SetVideoUpload([this](const std::string& path) { FinishedFileUploads::QueueFromCore(this, path); });
    m_imageRender = new ImageRender(this);
    if (!lean)
    {
        m_audioScene = new AudioScene(this, m_torchMode ? VoiceCmd::MakeSpeechVoiceActivityModel() : nullptr);
        m_audioScene->SetCaptureSink(m_captureManager);
        // The studio camera's voice goes to the room while it is on.
        m_audioScene->SetHooks({[this] { return m_droneCamera && m_droneCamera->GetIsDroneEnabled(); }});
    }
    m_narrationPlayer = SceneObjectFactory::Get().MakeNarrationPlayer().release();
    m_narrationPlayer->SetHost(std::make_unique<CoreNarrationHost>(this));
    m_worldState = new StateSync::WorldState();
    m_worldState->Reset();
    // The client joins rooms over the network; the local server only runs once the front end starts it.
    m_multiplayerClient = new MultiplayerClient(m_worldState, NetworkClientTransport::Factory());
    if (m_graphics)
        m_localServer = new MultiplayerServer();
    m_serverSecretaryRelay = new ServerSecretaryRelay();
    // The local room's status goes to the room directory, queued from the server's loop without waiting.
    if (m_localServer)
        m_localServer->SetStatusReporter(&ServerSecretaryRelay::ReportServerStatus);
    m_avatarManager = new AvatarManager(AvatarHost{
        [this] { return m_multiplayerClient->GetUserId(); }, [this] { return m_multiplayerClient->GetClientSlots(); },
        [this] { return m_narrationPlayer && (m_narrationPlayer->GetState() == 2 || m_narrationPlayer->GetState() == 3); },
        m_worldState});
    if (m_graphics)
        m_avatarManager->AddModel(-1);
    m_supplementalFileManager = SceneObjectFactory::Get().MakeSupplementalFileManager().release();
    m_supplementalFileManager->SetHost(std::make_unique<CoreSupplementalHost>(this));
    m_presentationManager = new PresentationManager();
    if (!lean)
    {
        m_hud = new HUD(this);
        m_hud->Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    }
    m_ddeHandler = new DDEHandler(this);
    m_imageArc = new ImageArc(this);
    // The teleprompter's frame buffer and GUI document need graphics; without them it stays empty and hidden.
    m_teleprompter = new Teleprompter(this);
    if (m_graphics)
        m_teleprompter->Init();
    if (!lean)
        m_podium = new Podium();
    m_droneCamera = new DroneCamera(this);
    // The teleprompter rides beside the studio camera when the camera moves.
    m_droneCamera->SetCarried(DroneCamera::Carried{
        [this] { return m_teleprompter ? m_teleprompter->GetPosition() : glm::vec3(0.0f); },
        [this](const glm::vec3& p)
        {
            if (m_teleprompter)
                m_teleprompter->SetPosition(p);
        }});
    m_confettiManager = new ConfettiManager(this);
    m_confetti = m_confettiManager;
    // The slides' pictures for the presenter, after the studio camera's mirror among the image panels.
    if (m_graphics)
    {
        m_slidePreview = new SupplementalPreview();
        m_slidePreview->SetCore(this);
        m_slidePreview->Initialize();
        m_preview = m_slidePreview;
        m_narrationPreview = new NarrationPreview();
        m_narrationPreview->SetCore(this);
        m_narrationPreview->Initialize();
    }
    m_roomShowOfCore = new RoomShowOfCore(this, [this] { return m_preview; }, m_confettiManager);
    SetRoomShowControls(m_roomShowOfCore);
    m_studioControls = new StudioControlsOfCore(this);
    StudioControlsOfCore::InstallForDirector();
    // The podium's desk drives the studio through the director's controls and installs the preview of its mode
    // (slides for the recorder, narrations for the viewer) into the hub.
    PodiumDesk::Links desk;
    desk.studio = m_studioControls;
    desk.scenePreview = m_slidePreview;
    desk.narrationPreview = m_narrationPreview;
    desk.getPreview = [this] { return m_preview; };
    // The preview left goes inactive; the desk's next update sets the installed one's flag.
    desk.setPreview = [this](Preview* preview)
    { ShowNarrationPreview(preview && preview == static_cast<Preview*>(m_narrationPreview)); };
    desk.showMessage = [this](const std::string& text, int ms)
    {
        if (m_hud)
            m_hud->ShowMessage(text, ms, false);
    };
    if (m_podium)
        m_podium->SetDesk(std::make_unique<PodiumDesk>(this, m_podium, std::move(desk)));
    m_instancedMeshRenderer = new PrimativeMeshRenderer(this);
    m_confirmationPrompt = new ConfirmationPrompt(this);
    m_voicePrompt = new VoicePrompt(this);
    auto dictation = std::make_shared<DictationAudio>(this);
    m_voicePrompt->SetAudio(dictation);
    // Speech to text listens only in torch mode (voice control's mode); the recording is the one the caller named
    // on the shared WAV writer.
    {
        VoiceCmd::WhisperRunner::Setup speech;
        speech.enabled = m_torchMode;
        speech.writeRecording = [writer = m_waveWriter] { return writer && writer->Write(); };
        m_whisperRunner = std::make_shared<VoiceCmd::WhisperRunner>(std::move(speech));
    }
    m_voicePrompt->SetSpeechToText(m_whisperRunner);
    // The flip menu's grab points join the object scene.
    m_flipMenu = new FlipMenu(this);
    m_flipMenu->RefreshGrabMove();
    m_maskOctreeExtractor = new MaskOctreeRasterExtractor(this);
    m_cloudXRConcierge = SceneObjectFactory::Get().MakeCloudXRConcierge().release();
    // The camera's photos of a class or an administrator go to the signed-in user's storage.
    {
        CameraToolLogic::UploadServices uploads;
        uploads.isLoggedIn = [users = m_userAuthenticator] { return users->IsLoggedIn(); };
        uploads.hasJoinedClass = [concierge = m_cloudXRConcierge] { return concierge->GetHasJoinedClass(); };
        uploads.autoBind = [this] { return m_vrSelector && m_vrSelector->GetAutoBindSteamVR(); };
        uploads.classCode = [concierge = m_cloudXRConcierge] { return concierge->GetHardwareClassCode(); };
        uploads.userKeyPrefix = [storage = m_s3Handler] { return storage->GetUserPrefix(); };
        uploads.adminId = [users = m_userAuthenticator] { return users->GetAdminID(); };
        uploads.upload = [storage = m_s3Handler](const std::string& source, const std::string& key)
        { storage->AddUploadTask(source, key); };
        CameraToolLogic::SetUploadServices(std::move(uploads));
    }
    // A survey's answers are filed under the machine's class, or under the administrator while the headset is
    // bound to one.
    SurveyMenuState::SetClassIdSource([this]
    {
        if (m_vrSelector && m_vrSelector->GetAutoBindSteamVR())
            return m_userAuthenticator ? m_userAuthenticator->GetAdminID() : std::string();
        return m_cloudXRConcierge ? m_cloudXRConcierge->GetHardwareClassCode() : std::string();
    });
    // The narrator's slide buttons step the presenter's current preview (any core's: the tools hand their own).
    NarratorToolLogic::SetSlideStepper([](ToolServices* services, bool next)
    {
        if (Preview* preview = services ? static_cast<Core*>(services)->GetPreview() : nullptr)
            next ? preview->Next() : preview->Previous();
    });
    // A narration's video goes to the cloud where the account allows it (and is then made at default quality).
    NarratorToolMenuHandler::SetVideoUploadQuery([this]
    {
        const FinishedFileUploads::Account account = FinishedFileUploads::AccountOf(this);
        return account.loggedIn && (account.joinedClass || account.autoBind);
    });
    // The dashboard's commands are the local control channel's, run to their end one after the other.
    m_cloudXRConcierge->SetCommandRunner(
        [this](uint32_t type, const std::string& argument, const std::atomic<bool>& stop)
        {
            RunIpcCommandToEnd(
                type, this, argument,
                [](const std::string& line) { Print(0, "Dashboard command executed: %s", line.c_str()); }, stop);
        });
    m_mp4Decoder = new MP4Decoder(this);
    m_learningModuleState = new LearningModuleState();
    // Modules run by name are found where the narration library files them.
    m_learningModuleState->SetNarrationLibrary(m_narrationLibrary);
    m_learningModuleRecorderState = new LearningModuleRecorderState();
    m_exerciseRecorderControls = new CoreExerciseRecorderControls(m_learningModuleRecorderState);
    SetExerciseRecorder(m_exerciseRecorderControls);
    m_presentationManager->SetServices(m_narrationPlayer, m_learningModuleState,
                                       std::make_unique<CorePresentationHost>(this));
    m_narrationPlayer->SetPresentationManager(m_presentationManager);
    m_cameraController = new QV::CameraFreeFlightController(m_vrWorldTransform);
    // Last, although its place is after the launch-link handler: its thread runs scripts' commands against the
    // members, which must all be set before a peer can connect.
    SetIpcServices(MakeCoreIpcServices());
    // A picture's process takes no commands from other programs.
    if (!lean)
        m_nngListener = new NNGListener(this);

    // The voice-control component hands its sentences to the manager (the answers show through the tool notices).
    {
        VoiceControlComponent::Services voice = VoiceControlComponent::GetServices();
        voice.audio = dictation;
        voice.speech = m_whisperRunner;
        voice.processCommand = [this](const std::string& sentence) {
            if (m_voiceCommandManager)
                m_voiceCommandManager->ProcessCommand(m_eventManager, sentence);
        };
        VoiceControlComponent::SetServices(std::move(voice));
    }
}

Core::Core()
    : m_ownDeviceChoice(std::make_unique<CoreDeviceChoice>(*this)),
      m_ownRayCasterHost(std::make_unique<CoreRayCasterHost>(*this)),
      m_roomProgressDisplay(std::make_unique<CoreRoomProgressDisplay>(*this))
{
    SetIpcServices(MakeCoreIpcServices());
    m_volumeScene = new CoreVolumeScene(this);
    m_annotationScene = new CoreAnnotationScene(this);
    m_sceneMenus = new CoreSceneMenus(this);
    CreateLibraries(true);
    CreateCardManager();
}

void Core::CreateLibraries(bool reloadPythonScripts)
{
    m_volumeLibrary = new VolumeLibrary();
    // The presentation library joins the sync once it exists (below).
    m_classroomFileSync = new ClassroomFileSync(m_volumeLibrary, nullptr);
    m_volumeLibrary->ReloadLibrary();
    m_supplementalLibrary = new SupplementalLibrary();
    m_supplementalLibrary->ReloadLibrary();
    m_narrationLibrary = new NarrationLibrary();
    m_narrationLibrary->ReloadLibrary();
    m_presentationLibrary = new PresentationLibrary(m_volumeLibrary);
    m_presentationLibrary->ReloadLibrary();
    m_presentationLibrary->SetEncryptionKey(ConfigManager::GetStringVariable(PresentationLibrary::k_keyVariable));
    // The player opens enciphered presentations with the library's key, whatever the front end set it to; the
    // library is the one in place when the key is asked for, which may have replaced this one.
    PresentationManager::SetEncryptionKeySource([this] { return m_presentationLibrary->GetEncryptionKey(); });
    m_presentationShelf = std::make_unique<CorePresentationShelf>(*m_presentationLibrary);
    m_classroomFileSync->SetPresentationShelf(m_presentationShelf.get());
    m_pythonScriptLibrary = new PythonScriptLibrary();
    if (reloadPythonScripts)
        m_pythonScriptLibrary->ReloadLibrary();
    m_teleprompterScriptLibrary = new TeleprompterScriptLibrary();
    m_teleprompterScriptLibrary->ReloadLibrary();
    m_shaderSettingLibrary = new ShaderSettingLibrary();
    m_shaderSettingLibrary->ReloadLibrary();
    m_exerciseLibrary = new ExerciseLibrary();
    m_exerciseLibrary->ReloadLibrary();
    m_questionLibrary = new QuestionLibrary();
    m_questionLibrary->ReloadLibrary();
    // Questions whose titles the exercise library lacks become exercises there, at every start.
    if (!m_questionLibrary->GetEntries().empty())
        m_exerciseLibrary->ConvertFromQuestionLibrary(m_questionLibrary->GetEntries());
}

// The card manager reaches the room through the client and the world state, whichever exist when it asks.
void Core::CreateCardManager()
{
    m_cardManager = new CardManager(this);
    m_cardManager->SetRestoreHandler([this](const CardManager::RestoreRequest& request) { OpenCardProjects(this, request); });
    CardManager::SessionHooks session;
    session.sharedNames = [this]
    {
        return m_worldState ? std::make_pair(m_worldState->GetOpenedProject(), m_worldState->GetAttachedProject())
                            : std::pair<std::string, std::string>();
    };
    session.publish = [this](const std::string& opened, const std::string& attached)
    {
        if (m_multiplayerClient)
        {
            m_multiplayerClient->UpdateOpenedProject(opened);
            m_multiplayerClient->UpdateAttachedProject(attached);
        }
    };
    session.connected = [this]
    { return m_multiplayerClient && m_multiplayerClient->GetState() == MultiplayerClient::Connected; };
    m_cardManager->SetSessionHooks(std::move(session));
    // The viewer's pose; each project's name and placement, and a voxel project's frame and render settings.
    m_cardManager->SetCaptureHook([this]
    {
        CardManager::CaptureState state;
        if (m_vrWorldTransform)
        {
            state.viewerPosition = m_vrWorldTransform->TransformStoredPoint();
            state.viewerRotation = glm::quat_cast(glm::mat3(m_vrWorldTransform->GetMatrix()));
        }
        if (m_project)
        {
            state.hasBound = true;
            state.bound.name = m_project->GetProjectName();
            state.bound.isVoxelProject = m_project->ToVoxelProject() != nullptr;
            CapturePlacement(*m_project, state.bound);
            if (const VoxelProject* volume = m_project->ToVoxelProject())
                CaptureVolumeState(*volume, state.bound);
        }
        if (m_attachedProject)
        {
            state.hasAttached = true;
            state.attached.name = m_attachedProject->GetProjectName();
            state.attached.isVoxelProject = true;
            CapturePlacement(*m_attachedProject, state.attached);
            CaptureVolumeState(*m_attachedProject, state.attached);
        }
        return state;
    });
}

bool Core::IsReadyForVideoFrame() const
{
    for (BaseProject* project : {m_project, static_cast<BaseProject*>(m_attachedProject)})
        if (project && project->GetMeshManager() && project->GetMeshManager()->IsLoading())
            return false;
    return true;
}

// One-shot pictures switch the volumes to full resolution for their render where "highResCameraCapture" asks
// for it; thumbnails and key-frame previews keep the resolution on screen.
void Core::SetCaptureFullResolution(bool on)
{
    if (!ConfigManager::GetBoolVariable("highResCameraCapture"))
        return;
    if ((m_captureManager && (m_captureManager->GetIsThumbnailCapture() || m_captureManager->GetIsSeekThumbnailCapture())) ||
        (m_keyFrameManager && m_keyFrameManager->GetIsCapturingPreview()))
        return;
    for (VoxelProject* project : {BaseProject::ToVoxelProject(m_project), m_attachedProject})
    {
        if (!project || !project->GetOctree())
            continue;
        project->GetOctree()->SetForceHighRes(on);
        project->GetOctree()->Update();
        if (m_keyFrameManager && on)
            m_keyFrameManager->SaveStrideAndFoveation(project);
        else if (m_keyFrameManager)
            m_keyFrameManager->RecoverStrideAndFoveation(project);
    }
}

bool Core::GetAutoBindsHeadset() const
{
    return m_vrSelector && m_vrSelector->GetAutoBindSteamVR();
}

IInstancedSpheres* Core::GetInstancedSpheres() const
{
    return m_instancedMeshRenderer;
}

Core::~Core()
{
    DeleteAll();
    // Last: whatever the projects' drivers still run asks the scene until they are gone.
    DeleteAndNull(m_volumeScene);
    DeleteAndNull(m_annotationScene);
    DeleteAndNull(m_sceneMenus);
}

// Objects that run threads of their own are stopped before anything they might reach is deleted; the rest go
// in the fixed order, each member nulled at once so that a later destructor sees null for what is gone.
void Core::DeleteAll()
{
    // The control channel's thread reaches everything below: it stops first.
    DeleteAndNull(m_nngListener);
    // The camera's uploads reach the storage, the sign-in and the concierge.
    CameraToolLogic::SetUploadServices({});
    NarratorToolMenuHandler::SetVideoUploadQuery({});
    SurveyMenuState::SetClassIdSource({});
    DeleteAndNull(m_ddeHandler);
    DeleteAndNull(m_podium);
    SetRoomShowControls(nullptr);
    DeleteAndNull(m_roomShowOfCore);
    m_confetti = nullptr;
    DeleteAndNull(m_confettiManager);
    m_preview = nullptr;
    DeleteAndNull(m_slidePreview);
    DeleteAndNull(m_narrationPreview);
    DeleteAndNull(m_studioControls);
    // Stores its place; its receiver leaves the capture manager with the manager.
    DeleteAndNull(m_droneCamera);
    // Stores its place in the configuration; before the libraries and the renderers it reads.
    DeleteAndNull(m_teleprompter);
    // Before the object scene, which holds the flip menu's grab points.
    DeleteAndNull(m_flipMenu);
    DeleteAndNull(m_maskOctreeExtractor);
    DeleteAndNull(m_wristwatch);
    // The projects run worker threads of their own that reach the managers below: they stop first.
    CloseProjects();
    // Saves the command log; its handler groups leave the event manager, which is still there.
    if (m_voiceCommandManager)
    {
        VoiceControlComponent::Services voice = VoiceControlComponent::GetServices();
        voice.processCommand = nullptr;
        voice.audio = nullptr;
        voice.speech = nullptr;
        VoiceControlComponent::SetServices(std::move(voice));
    }
    // A transcription still running finishes; the runner's worker ends before the WAV writer goes.
    if (m_whisperRunner)
        m_whisperRunner->Stop();
    m_whisperRunner.reset();
    DeleteAndNull(m_voiceCommandManager);
    DeleteAndNull(m_hud);
    DeleteAndNull(m_instancedMeshRenderer);
    DeleteAndNull(m_classroomFileSync);
    DeleteAndNull(m_volumeLibrary);
    DeleteAndNull(m_teleprompterScriptLibrary);
    PresentationManager::SetEncryptionKeySource({});
    m_presentationShelf.reset();
    DeleteAndNull(m_presentationLibrary);
    if (m_learningModuleState)
        m_learningModuleState->SetNarrationLibrary(nullptr);
    DeleteAndNull(m_narrationLibrary);
    DeleteAndNull(m_supplementalLibrary);
    DeleteAndNull(m_pythonScriptLibrary);
    DeleteAndNull(m_shaderSettingLibrary);
    DeleteAndNull(m_exerciseLibrary);
    DeleteAndNull(m_questionLibrary);
    DeleteAndNull(m_labelTextureFactory);
    DeleteAndNull(m_viewDataSupplier);
    DeleteAndNull(m_presentationsDataSupplier);
    DeleteAndNull(m_orreryRelay);
    DeleteAndNull(m_room);
    DeleteAndNull(m_ssmHandler);
    DeleteAndNull(m_ec2Handler);
    DeleteAndNull(m_s3Handler);
    DeleteAndNull(m_userAuthenticator);
    DeleteAndNull(m_menuStateMachine);
    DeleteAndNull(m_voicePrompt);
    DeleteAndNull(m_confirmationPrompt);
    DeleteAndNull(m_virtualDisplay);
    DeleteAndNull(m_narratorVirtualDisplay);
    DeleteAndNull(m_tablet);
    // A video still being written is finished before the scene it asks goes.
    // The audio scene pushes the blocks of a recording into the capture manager until it goes.
    if (m_audioScene)
        m_audioScene->SetCaptureSink(nullptr);
    m_captureFrame.reset();
    DeleteAndNull(m_captureManager);
    DeleteAndNull(m_screenSaver);
    DeleteAndNull(m_monitorLaser);
    DeleteAndNull(m_imageArc);
    DeleteAndNull(m_imageRender);
    DeleteAndNull(m_objectScene);
    DeleteAndNull(m_materialFactory);
    DeleteAndNull(m_inputManager);
    DeleteAndNull(m_userGeometrySync);
    DeleteAndNull(m_geometryRenderer);
    DeleteAndNull(m_vrWorldTransform);
    DeleteAndNull(m_cardManager);
    DeleteAndNull(m_keyFrameManager);
    DeleteAndNull(m_vrSelector);
    // The narration player's audio track plays through the audio scene's context: it goes first.
    // The avatars' pool reads the client, the narration player and the world state: it stops first.
    DeleteAndNull(m_avatarManager);
    DeleteAndNull(m_serverSecretaryRelay);
    DeleteAndNull(m_narrationPlayer);
    DeleteAndNull(m_multiplayerClient);
    DeleteAndNull(m_localServer);
    DeleteAndNull(m_mp4Decoder);
    DeleteAndNull(m_audioScene);
    DeleteAndNull(m_audioRecorder);
    DeleteAndNull(m_waveWriter);
    DeleteAndNull(m_worldState);
    DeleteAndNull(m_supplementalFileManager);
    DeleteAndNull(m_presentationManager);
    DeleteAndNull(m_cloudXRConcierge);
    DeleteAndNull(m_cameraController);
    DeleteAndNull(m_eventManager);
    // Kept objects: nothing else refers to them once the managers are gone.
    DeleteAndNull(m_camera);
    SetExerciseRecorder(nullptr);
    DeleteAndNull(m_exerciseRecorderControls);
    DeleteAndNull(m_learningModuleRecorderState);
    DeleteAndNull(m_learningModuleState);
    if (m_linearSampler != 0)
    {
        glDeleteSamplers(1, &m_linearSampler);
        m_linearSampler = 0;
    }
    m_whisperRunner.reset();
}

VoxelProject* Core::GetPreviousProject() const
{
    if (m_attachedProject && !m_attachedProject->GetIsCurrent())
        return m_attachedProject;
    return m_project ? m_project->ToVoxelProject() : nullptr;
}

void Core::ShowNarrationPreview(bool narrations)
{
    Preview* shown = narrations ? static_cast<Preview*>(m_narrationPreview) : m_slidePreview;
    Preview* hidden = narrations ? static_cast<Preview*>(m_slidePreview) : m_narrationPreview;
    if (hidden)
        hidden->SetIsActive(false);
    if (shown)
        shown->SetIsActive(true);
    m_preview = shown;
}

void Core::SetProject(BaseProject* project)
{
    DeleteAndNull(m_project);
    DeleteAndNull(m_attachedProject);
    m_project = project;
}

void Core::SetAttachedProject(VoxelProject* project)
{
    DeleteAndNull(m_attachedProject);
    m_attachedProject = project;
}

void Core::ResetProjectSelection() const
{
    if (m_attachedProject)
    {
        m_attachedProject->SetIsBound(true);
        m_attachedProject->SetIsCurrent(false);
        m_attachedProject->SetMoveMeshOnly(false);
    }
    if (m_project)
    {
        if (VoxelProject* voxel = m_project->ToVoxelProject())
            voxel->SetIsCurrent(true);
        m_project->SetMoveMeshOnly(false);
    }
}

void Core::CloseProjects()
{
    DeleteAndNull(m_project);
    DeleteAndNull(m_attachedProject);
}

void Core::LoadFontStyles()
{
    const char* const path = "fonts/fonts.xml";
    Print(0, "Reading Font File: %s", path);
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::Resources);
    if (!file.Valid())
    {
        Print(2, "Missing file: %s", path);
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    const std::string text = file.ReadAll();
    std::vector<TypefaceEntry> typefaces;
    std::vector<FontStyleEntry> styles;
    if (ParseFontList(text, typefaces, styles) != FontListStatus::Ok)
    {
        Print(2, "No root node in document!");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    TextEngine* engine = TextEngine::GetInstance();
    engine->Init(typefaces);
    for (const FontStyleEntry& style : styles)
        engine->AddStyle(style.name, style.height, style.stroke, style.shadow);
}

void Core::CloseTessalyFromLayoutManager()
{
    if (m_closeCallback)
        m_closeCallback->PerformVoidCallback();
}

VoxelProject* Core::GetCurrentProject() const
{
    return CurrentVoxelProject(static_cast<const SceneServices*>(this));
}

bool Core::HasBoundProject() const
{
    return IsAttachedBoundToCurrent(static_cast<const SceneServices*>(this));
}
