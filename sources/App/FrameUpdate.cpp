#include "App/FrameUpdate.h"
#include "App/LaunchLinks/DDEHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <glm/gtc/constants.hpp>

#include "App/Core.h"
#include "Render/TextEngine/TextMarkup.h"
#include "Studio/Teleprompter.h"
#include "App/HUD.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "App/tsApplication.h"
#include "Audio/AudioScene.h"
#include "Audio/MP4Decoder.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Media/Presentations/Podium.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Studio/ConfettiManager.h"
#include "Studio/DroneCamera.h"
#include "Studio/Preview.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVTrackballCameraController.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Scene/Room/TableSeating.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "Interface/VirtualDisplay/Wristwatch.h"
#include "Online/UsageReporter/UsageReporter.h"
#include "Online/AWS/S3Handler.h"

namespace
{
const char* const k_none = "\n";
constexpr size_t k_maxListedNameCharacters = 24;

const char* const k_demoLines[] = {
    "<b><c#FF3333FF>Demo Mode</c></b>",
    "<c#FF4444FF>No annotations will save.</c>",
    "<c#FF4444FF>Press the <b>O</b> key on your keyboard to exit demo mode.</c>",
};

bool Differs(const BaseProject* project, const std::string& name)
{
    return project ? project->GetProjectName() != name : name != k_none;
}

// The room's texts go to the board as text, never as a format.
void Push(RoomManager* room, const std::string& line)
{
    room->PushTextline("%s", line.c_str());
}

// The room's matrix unless it still holds an unset marker: the stand-in's all -1, the room's own identity with
// 1.2 last (main project) or all zeros (attached project).
bool IsSharedTransformSet(const glm::mat4& shared, bool attached)
{
    if (shared == glm::mat4(-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                            -1.0f, -1.0f, -1.0f))
        return false;
    if (attached)
        return shared != glm::mat4(0.0f);
    glm::mat4 marker(1.0f);
    marker[3][3] = 1.2f;
    return shared != marker;
}
} // namespace

SharedProjectChoice ChooseSharedProjects(const std::string& mainName, const std::string& attachedName,
                                         const BaseProject* project, const BaseProject* attached,
                                         const ProjectPathLookup& lookup, bool narrationActive,
                                         const std::string& placeholderMain, const std::string& placeholderAttached)
{
    SharedProjectChoice choice;
    const bool mainDiffers = !mainName.empty() && Differs(project, mainName);
    const bool attachedDiffers = !attachedName.empty() && Differs(attached, attachedName);
    if (mainDiffers || attachedDiffers)
    {
        const std::optional<std::string> mainPath = lookup ? lookup(mainName) : std::nullopt;
        const std::optional<std::string> attachedPath = lookup ? lookup(attachedName) : std::nullopt;
        if ((!mainPath && mainName != k_none) || (!attachedPath && attachedName != k_none))
        {
            choice.action = SharedProjectChoice::OpenPlaceholders;
            choice.mainPath = placeholderMain;
            choice.attachedPath = attachedPath ? placeholderAttached : std::string();
        }
        else if (mainPath)
        {
            choice.action = SharedProjectChoice::OpenEntries;
            choice.mainPath = *mainPath;
            choice.attachedPath = attachedPath.value_or(std::string());
        }
        else
        {
            choice.action = SharedProjectChoice::Close;
        }
    }
    else if (mainName.empty() && project && !narrationActive)
    {
        choice.action = SharedProjectChoice::Close;
    }
    return choice;
}

std::string CutToCharacters(const std::string& text, size_t count)
{
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        {
            if (characters == count)
                return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

std::string UserListLine(int argb, const std::string& name)
{
    const std::string shown = QV::EscapeMarkup(CutToCharacters(name, k_maxListedNameCharacters));
    return "<b><c#" + argbInt2rgbaHexStr(argb) + ">" + shown + " </c></b>";
}

std::string UserLabelText(const std::string& name, const std::string& affiliation)
{
    std::string text = "<b>" + QV::EscapeMarkup(name) + "</b>";
    if (!affiliation.empty())
        text += "<n>" + QV::EscapeMarkup(affiliation);
    return text;
}

bool ShouldLabelUser(const glm::vec3& head, const glm::vec3& trackedPoint, bool mirrorMode)
{
    return mirrorMode || glm::distance(head, trackedPoint) >= 0.5f;
}

// The frame's updates in their fixed order; where a step runs earlier or later than its neighbours, the comment at
// it says why.
void tsApplication::Update(float dt)
{
    if (!m_core)
        return;
    m_frameTimeStep = dt;
    if (m_usageReporter)
        m_usageReporter->Update(dt);
    if (S3Handler* storage = m_core->GetS3Handler())
        storage->Update();
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* world = m_core->GetWorldState();
    QV::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    RoomManager* room = m_core->GetRoom();
    std::shared_ptr<QV::VR> device = GetDisplayDevice();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const int narrationState = narration ? int(narration->GetState()) : int(NarrationPlayer::Idle);
    const bool narrationPlaying = narrationState == NarrationPlayer::Playing;

    if (device && !DeviceUpdatePausedByCapture())
    {
        device->Update(dt);
        device->PollEvents(m_toolchain.get());
    }

    if (client)
        client->Update(dt);
    if (client && client->GetShowTCPWarning())
    {
        if (HUD* hud = m_core->GetHUD())
            hud->ShowLargeMessage("Check Firewall (TCP)", 5000);
        client->SetShowTCPWarning(false);
    }
    const int clientState = client ? int(client->GetState()) : int(MultiplayerClient::Offline);
    if (client && clientState != m_lastMultiplayerState)
    {
        if (m_lastMultiplayerState == MultiplayerClient::Connected && world)
        {
            // Left the room: nobody is followed any more.
            world->GetGlobalState().narrationMenuState = 0;
            if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
                menus->UpdateNarrationMenuState(0);
        }
        m_lastMultiplayerState = clientState;
        // The tools that need a room (or need to be out of one) are offered anew.
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetAreHiddenToolsDirty(true);
    }
    if (HUD* hud = m_core->GetHUD())
        hud->Update(dt);
    // Early: it reads the hands the room just sent before the frame clears the room's changed flag.
    if (ConfettiManager* confetti = m_core->GetConfettiManager())
        confetti->Update(dt);
    if (client && client->GetUserId() != m_lastUserId)
    {
        // A narration being recorded keeps the view it records from.
        if (client->GetUserId() != -1 && narrationState != NarrationPlayer::Recording && keyFrames)
            keyFrames->ResetCameraTransformation();
        m_lastUserId = client->GetUserId();
    }
    if (AudioScene* audio = m_core->GetAudioScene())
    {
        audio->Update(dt);
        if ((narrationPlaying || clientState == MultiplayerClient::Connected) && worldTransform)
        {
            audio->SetListenerPosition(worldTransform->TransformStoredPoint());
            if (const QV::Camera* camera = m_core->GetCamera())
                audio->SetListenerOrientation(camera->GetDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
        }
    }

    if (worldTransform)
        worldTransform->Update(dt);
    if (m_cameraController)
        m_cameraController->SetVirtualDisplayInUse(m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay());
    if (ObjectScene* scene = m_core->GetObjectScene())
        scene->CollectGarbage();
    RenderStats::GetInstance()->EndFrame(dt);
    TaskManager::GetInstance()->Update();
    if (DDEHandler* links = m_core->GetDDEHandler())
    {
        links->CheckForPrivateServerLaunch();
        links->CheckForOrreryLaunch();
    }
    if (m_cameraController && !capturing)
        m_cameraController->Update(dt);
    // The spatial display's view is a box the size of its panel, so its pace is a tenth of the window's. (While the
    // display is in use the controller lets no key move the view; the pace is there for when it does.)
    if (m_cameraController)
        m_cameraController->SetSpeed(m_vrSelector && m_vrSelector->GetCurrentState() == VRSelector::SpatialReality
                                         ? 0.1f
                                         : 1.0f);

    // A played narration's own records name its projects, also during its capture.
    if (world && world->GetSharedUpdatesPending() && (!capturing || narrationPlaying))
        ApplySharedProjects();
    if (ImageArc* arc = m_core->GetImageArc())
        arc->Update();
    if (ImageRender* panels = m_core->GetImageRender())
        panels->Update();
    if (VirtualDisplay* display = m_core->GetVirtualDisplay())
        display->Update(dt);
    FollowPanelsUnderStillMouse();
    if (Tablet* tablet = m_core->GetTablet())
        tablet->Update(dt);
    if (m_toolchain)
        m_toolchain->UpdateWristwatch();
    if (Wristwatch* watch = m_core->GetWristwatch())
        watch->Update();
    if (FlipMenu* flipMenu = m_core->GetFlipMenu())
        flipMenu->Update();
    if (VoicePrompt* voicePrompt = m_core->GetVoicePrompt())
        voicePrompt->Update(dt);
    // While a video is captured the capture manager steps the narration to the video's clock instead.
    if (narration && !capturing)
        narration->Update(dt);
    // After the narration: an item that ended this frame starts the next one in the same frame.
    if (PresentationManager* presentation = m_core->GetPresentationManager())
        presentation->Update(dt);

    BaseProject* project = m_core->GetProject();
    VoxelProject* attached = m_core->GetAttachedProject();
    if (m_trackballController)
    {
        // Off with a headset: the head places its view.
        const bool headset = m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay() &&
                             m_vrSelector->GetCurrentState() != VRSelector::SpatialReality;
        m_trackballController->SetDisabled(project == nullptr || headset);
        const MenuStateMachine* menus = m_core->GetMenuStateMachine();
        m_trackballController->SetMenuOpen(menus && menus->IsMenuOpen());
    }
    const bool demoMode = ConfigManager::GetBoolVariable("demoMode");
    if (project)
    {
        if (demoMode && room)
        {
            for (const char* line : k_demoLines)
                Push(room, line);
            Push(room, "<n>");
        }
        project->Update(dt);
        if (attached)
            attached->Update(dt);
        if (m_trackballController)
        {
            m_trackballController->Update(dt);
            if (m_trackballController->TakeMoved())
                AdoptOrbitIntoHead();
        }
    }
    else if (clientState != MultiplayerClient::Connected && room)
    {
        Push(room, "<b>Welcome to Tessaly!</b>");
        if (demoMode)
        {
            Push(room, "<n>");
            for (const char* line : k_demoLines)
                Push(room, line);
        }
        Push(room, "<n>");
        Push(room, "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is the "
                   "<b>CTRL</b> button.");
        Push(room, "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the <b>WASD</b> "
                   "or <b>Arrow</b> keys and mouse. ");
    }

    if (ScreenSaver* saver = m_core->GetScreenSaver(); saver && saver->GetIsExhibitMode())
        saver->Update(dt);
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        // The presenter's menu is followed: in a room as the room shares it, in a played narration as its world
        // state records replay it into the world state.
        if (world && (clientState == MultiplayerClient::Connected ||
                      (narration && narration->GetState() == NarrationPlayer::Playing)))
            menus->UpdateNarrationMenuState(world->Get(StateSync::Global::NarrationMenuState));
        menus->OnTick(dt, m_core->GetCamera());
    }
    // After the menus: an answer submitted on them this frame moves the module on in the same frame.
    if (LearningModuleState* learning = m_core->GetLearningModuleState())
        learning->Update(dt);
    if (LearningModuleRecorderState* recording = m_core->GetLearningModuleRecorderState())
        recording->Update(dt);
    Tutorial::GetInstance().Update(dt);

    if (const MultiplayerServer* server = m_core->GetLocalServer(); room && server && server->IsRunning())
    {
        for (const std::string& line : MultiplayerServer::StatusTextLines(server->GetServerName(),
                                                                         server->GetClientInfo()))
            Push(room, line);
    }
    if (const std::string joining = client ? client->JoinStatusLine() : std::string(); room && !joining.empty())
        Push(room, joining);
    else if (room && clientState == MultiplayerClient::Connected)
        Push(room, "<b>Connected to Tessaly Server:</b>");
    else if (room && clientState == MultiplayerClient::Recording)
        Push(room, "<b>Recording...</b>");

    // Project transforms: a local change is sent; otherwise a pending shared one is applied.
    if (client && world)
    {
        const bool pending = world->GetSharedUpdatesPending();
        const StateSync::GlobalState& shared = world->GetGlobalState();
        for (BaseProject* each : {project, static_cast<BaseProject*>(attached)})
        {
            ITransformation* transformation = each ? each->GetTransformation() : nullptr;
            if (!transformation)
                continue;
            const bool isAttached = each == attached;
            if (each->GetIsTransformationDirty())
            {
                if (isAttached)
                    client->UpdateAttachedProjectTransform(transformation->GetTransform());
                else
                    client->UpdateProjectTransform(transformation->GetTransform());
                each->SetIsTransformationDirty(false);
            }
            else if (pending)
            {
                const glm::mat4& sharedTransform =
                    isAttached ? shared.attachedProject.transform : shared.mainProject.transform;
                if (IsSharedTransformSet(sharedTransform, isAttached))
                    transformation->SetTransform(sharedTransform);
            }
        }
        // Mesh set transforms the same way; a received one that cannot place meshes (not invertible, as the
        // block's defaults) is left alone.
        for (BaseProject* each : {project, static_cast<BaseProject*>(attached)})
        {
            VoxelProject* voxels = BaseProject::ToVoxelProject(each);
            const std::shared_ptr<MeshSet> meshes = voxels ? voxels->GetMeshSetPtr() : nullptr;
            if (!meshes)
                continue;
            const bool isAttached = each == attached;
            if (meshes->IsTransformDirty())
            {
                if (isAttached)
                    client->UpdateAttachedMeshTransform(meshes->GetTransform());
                else
                    client->UpdateMeshTransform(meshes->GetTransform());
                meshes->SetTransformDirty(false);
            }
            else if (pending)
            {
                const glm::mat4 sharedMesh =
                    isAttached ? shared.attachedProject.meshTransform : shared.mainProject.meshTransform;
                if (sharedMesh != meshes->GetTransform() && glm::determinant(sharedMesh) != 0.0f)
                    meshes->SetTransform(sharedMesh);
            }
        }
    }

    if (CaptureManagerFrame* capture = m_core->GetCaptureFrame())
        capture->Update(dt);
    if (Podium* podium = m_core->GetPodium())
        podium->Update(dt);
    // Finished avatar downloads and loads, blinks, and the remote users' avatars of a changed world state.
    if (AvatarManager* avatars = m_core->GetAvatarManager())
        avatars->Update(dt);
    // After the capture manager: a preview receiver it has seen done ends the preview before the key frames
    // would ask for the next picture.
    if (keyFrames)
        keyFrames->Update(dt);

    if (m_toolchain)
        m_toolchain->Update(dt);
    if (clientState == MultiplayerClient::Connected && room && client && world)
        ListUsers();
    if (HUD* hud = m_core->GetHUD())
        hud->SetRoomUsers(clientState == MultiplayerClient::Connected && client && world ? RoomUserNames(*client, *world)
                                                                                         : std::vector<std::string>());

    if (client && world && device && client->GetUserId() >= 0 && client->GetUserId() < StateSync::k_userSlots &&
        client->IsActiveState())
    {
        const int32_t type = device->GetDeviceType();
        if (type != world->GetUserSlots().hardwareType[size_t(client->GetUserId())])
            client->UpdateHardwareType(static_cast<uint8_t>(type));
    }
    if (UserGeometrySync* sync = m_core->GetUserGeometrySync())
    {
        sync->SendLocal();
        sync->ApplyRemoteUsers();
    }

    if (m_vrSelector)
    {
        m_vrSelector->Update(m_screenViewport,
                             glm::vec2(72.0f / float(std::max(1, m_dpi.x)), 72.0f / float(std::max(1, m_dpi.y))), dt);
        // The selector may have changed the device.
        device = GetDisplayDevice();
        FollowDeviceChange();
    }
    if (room)
        room->Update(dt);
    if (SupplementalFileManager* slides = m_core->GetSupplementalFileManager())
        slides->Update(dt);
    if (Preview* preview = m_core->GetPreview())
        preview->Update(dt);
    if (MonitorLaser* laser = m_core->GetMonitorLaser())
        laser->Update();
    if (MP4Decoder* video = m_core->GetMP4Decoder())
        video->Update(dt);
    if (device && worldTransform)
        worldTransform->SetStoredPoint(device->GetHeadPosition());
    // In mirror mode the users meet at the conference table: this user's head is held at the table's centre,
    // unturned, wherever it is tracked, and the others are seated around it as they are drawn.
    if (world && worldTransform && world->IsMirrorModeEnabled())
    {
        worldTransform->SetPosition(GetTableSeatingCenter() - worldTransform->GetStoredPoint());
        worldTransform->SetAngle(0.0f);
    }
    // The studio camera late, once the head point is this frame's: it films the presenter where they stand.
    if (DroneCamera* studio = m_core->GetDroneCamera())
        studio->Update();
    FollowSharedDroneCamera(demoMode);

    if (device)
    {
        const int trackingSpace = device->GetTrackingSpace();
        if (trackingSpace != m_lastTrackingSpace)
        {
            if (m_cameraController)
            {
                m_cameraController->SetStanding(trackingSpace == 0);
                m_cameraController->SyncCamera();
            }
            if (keyFrames)
            {
                keyFrames->ResetCameraTransformation();
                if (capturing)
                    keyFrames->SetTime(0, true);
            }
            // Back in the window from a headset's tracking space: the window's own view, not the start pose.
            if (m_vrSelector && !m_vrSelector->ShouldUseVirtualDisplay())
                ResetDesktopView();
            m_lastTrackingSpace = trackingSpace;
        }
    }

    // A narration that restores the state from before its playback keeps the room's names pending until the
    // projects they name are open.
    if (world && !capturing && !(narration && narration->GetIsRestoringState()))
        world->SetSharedUpdatesPending(false);
    // Last: it faces the head point stored above and adds its plane to this frame's geometry.
    if (Teleprompter* teleprompter = m_core->GetTeleprompter())
        teleprompter->Update(dt);
}

// The device choice made a new window device (the plain or the anaglyph window), back from a headset or the spatial
// display or after a device that did not start: the desktop view the window had comes back, which the devices' own
// reset replaced by the engine's start pose. Back from a headset, the box the hands' tools showed round the projects
// goes too, and the headset's tutorial ends, whose steps are about the controllers and whose hint would stay before
// the desktop camera.
void tsApplication::FollowDeviceChange()
{
    const std::shared_ptr<QV::VR> device = m_vrSelector ? m_vrSelector->GetVR() : nullptr;
    if (device == m_lastDevice.lock())
        return;
    m_lastDevice = device;
    const bool headView = m_vrSelector->ShouldUseVirtualDisplay();
    const bool fromHeadView = std::exchange(m_lastHeadView, headView);
    if (headView)
        return;
    if (fromHeadView)
    {
        Tutorial::GetInstance().End();
        // The box a hand's tool showed round the projects: no hand points at them from the window.
        for (BaseProject* each : {m_core->GetProject(), static_cast<BaseProject*>(m_core->GetAttachedProject())})
            if (each && !each->GetBoundingBoxFading())
                each->SetBoundingBoxEnabled(false, glm::ivec4(0));
    }
    ResetDesktopView();
}

void tsApplication::ApplySharedProjects()
{
    const StateSync::GlobalState& shared = m_core->GetWorldState()->GetGlobalState();
    // A name the project library does not know opens the placeholders.
    const VolumeLibrary* library = m_core->GetVolumeLibrary();
    std::string mainName = shared.openedProject;
    std::string attachedName = shared.attachedProjectName;
    // A playing presentation's narrations name their projects by content hash: the library's project of that
    // hash is meant, whatever it is called here.
    if (const PresentationManager* presentation = m_core->GetPresentationManager();
        presentation && library && presentation->GetState() == 1)
        for (const PresentationFile::NarrationProject& named : presentation->GetCurrentPresentation().projects)
        {
            if (named.hash.empty())
                continue;
            if (mainName == named.hash)
                mainName = library->GetProjectByHash(named.hash).name;
            if (attachedName == named.hash)
                attachedName = library->GetProjectByHash(named.hash).name;
        }
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool narrationActive = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                               narration->GetState() == NarrationPlayer::Paused);
    const ProjectPathLookup lookup = [library](const std::string& name)
    {
        return library && library->HasEntry(name) ? std::optional<std::string>(library->GetEntry(name).path)
                                                  : std::optional<std::string>();
    };
    const std::string placeholderMain =
        QV::FileSystem::GetAbsolutePath("empty.tsj", QV::Location::ProgramData).string();
    const std::string placeholderAttached =
        QV::FileSystem::GetAbsolutePath("empty2.tsj", QV::Location::ProgramData).string();
    const SharedProjectChoice choice =
        ChooseSharedProjects(mainName, attachedName, m_core->GetProject(), m_core->GetAttachedProject(), lookup,
                             narrationActive, placeholderMain, placeholderAttached);
    if (choice.action == SharedProjectChoice::Keep)
        return;
    CloseOpenedProject();
    if (choice.action != SharedProjectChoice::Close)
        ::OpenProjectByPath(m_core, choice.mainPath, choice.attachedPath,
                            choice.action == SharedProjectChoice::OpenPlaceholders, false);
}

void tsApplication::FollowSharedDroneCamera(bool demoMode)
{
    const StateSync::WorldState* world = m_core->GetWorldState();
    QV::VRWorldTransform* placement = m_core->GetVRWorldTransform();
    if (!world || !placement)
        return;
    const glm::mat4 drone = world->Get(StateSync::Global::DroneCameraTransform);
    if (drone != glm::mat4(1.0f) && demoMode && drone != m_lastDroneCameraMatrix)
    {
        // The turn that brings the head's unturned view direction onto the camera's, both seen from above. A
        // direction with nothing horizontal (straight up or down) gives no heading: the turn stays.
        const glm::vec2 k(drone * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        const glm::vec2 m(placement->GetRotation() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
        if (glm::length(k) > 1e-6f && glm::length(m) > 1e-6f)
        {
            const glm::vec2 kn = glm::normalize(k);
            const glm::vec2 mn = glm::normalize(m);
            float angle = std::asin(std::clamp(mn.x * kn.y - mn.y * kn.x, -1.0f, 1.0f));
            if (glm::dot(mn, kn) < 0.0f)
                angle = glm::pi<float>() - angle;
            placement->SetAngle(angle);
        }
        // Then the tracked head lands on the camera.
        placement->SetPosition(glm::vec3(drone[3]) - placement->TransformStoredPoint() + placement->GetPosition());
        placement->StopAnimation();
    }
    m_lastDroneCameraMatrix = drone;
}

std::vector<std::string> RoomUserNames(const MultiplayerClient& client, const StateSync::WorldState& world)
{
    StateSync::StringList shared;
    world.GetSlots().GetSlot(StateSync::Slot::UserNames, shared);
    std::vector<std::string> names;
    const uint32_t slots = client.GetClientSlots();
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
    {
        if ((slots & (1u << slot)) == 0)
            continue;
        if (slot == client.GetUserId())
            names.push_back(ConfigManager::GetStringVariable("avatarName") + " (you)");
        else if (size_t(slot) < shared.size() && !shared[size_t(slot)].empty())
            names.push_back(shared[size_t(slot)]);
        else
            names.push_back("user " + std::to_string(slot));
    }
    return names;
}

// The room's user list, one line per occupied slot in slot order; this user's own line from its settings.
void tsApplication::ListUsers()
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const StateSync::UserSlots& users = m_core->GetWorldState()->GetUserSlots();
    RoomManager* room = m_core->GetRoom();
    const uint32_t slots = client->GetClientSlots();
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
    {
        if ((slots & (1u << slot)) == 0)
            continue;
        if (slot == client->GetUserId())
            Push(room, UserListLine(ConfigManager::GetIntVariable("avatarColorARGB"),
                                    ConfigManager::GetStringVariable("avatarName")));
        else
            Push(room, UserListLine(users.userColors[size_t(slot)], users.userNames[size_t(slot)]));
    }
}
