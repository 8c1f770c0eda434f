#include "DeviceSelector/VRSelector.h"
#include "DeviceSelector/VRSelectorWindowEvents.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "DeviceSelector/DeviceServices.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/UserAuthenticator.h"
#include "Platform/ProcessControl.h"
#include "Platform/VRRuntimes.h"
#include "Platform/WindowPlacement.h"
#include "Media/Presentations/PresentationManager.h"
#include "Scene/Room/RoomManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Framework/QVAssert.h"
#include "Render/VR/AnaglyphVR.h"
#include "Render/VR/NullVR.h"
#include "Render/VR/OculusVR.h"
#include "Render/VR/SRDVR.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/ViveVR.h"
#include "Framework/VRWorldTransform.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
const glm::ivec4 k_white(255, 255, 255, 255);
const glm::ivec4 k_red(255, 20, 20, 255);
const char* const k_monitorProcess = "vrmonitor.exe";

std::mutex s_factoryMutex;
std::map<int32_t, VRSelector::DeviceFactory> s_factories;

VRSelector::DeviceFactory FactoryOf(int32_t state)
{
    std::lock_guard<std::mutex> lock(s_factoryMutex);
    const auto found = s_factories.find(state);
    return found == s_factories.end() ? VRSelector::DeviceFactory() : found->second;
}

// The bound project and the attached one, each when it is a volume project.
void ForEachVoxelProject(DeviceServices* core, const std::function<void(VoxelProject&)>& apply)
{
    if (!core)
        return;
    if (VoxelProject* bound = BaseProject::ToVoxelProject(core->GetProject()))
        apply(*bound);
    if (VoxelProject* attached = core->GetAttachedProject())
        apply(*attached);
}

// The current project as Core names it: the attached one while it is current, else the bound volume.
VoxelProject* CurrentProject(DeviceServices* core)
{
    if (!core)
        return nullptr;
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetIsCurrent())
        return attached;
    return BaseProject::ToVoxelProject(core->GetProject());
}

void ResetCameraTransformation(DeviceServices* core)
{
    if (KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr)
        keyFrames->ResetCameraTransformation();
}
} // namespace

void VRSelector::SetDeviceFactory(int32_t state, DeviceFactory factory)
{
    std::lock_guard<std::mutex> lock(s_factoryMutex);
    if (factory)
        s_factories[state] = std::move(factory);
    else
        s_factories.erase(state);
}

VRSelector::VRSelector(DeviceServices* core) : m_core(core)
{
}

VRSelector::~VRSelector()
{
    m_toolchain.reset();
    m_device.reset();
}

void VRSelector::Init(QV::EventManager* events, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain)
{
    m_events = events;
    m_menus = menus;
    m_toolchain = std::move(toolchain);
    CreateNullVR();
    BuildWindow();
    m_state = None;
    RefreshWindow();
}

bool VRSelector::ShouldUseVirtualDisplay() const
{
    return m_state == Oculus || m_state == OpenVR || m_state == SpatialReality;
}

void VRSelector::ClearMessage()
{
    m_message.clear();
    m_messageColor = k_white;
}

void VRSelector::SetMessage(const std::string& message, const glm::ivec4& color, float seconds)
{
    m_message = message;
    m_messageColor = color;
    m_messageTime = seconds;
}

void VRSelector::CreateNullVR()
{
    m_device.reset();
    if (m_menus)
        m_menus->SetIsMenuOpen(false, true);
    m_device = std::make_shared<QV::NullVR>();
    m_device->Init(0, 0);
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->UpdatePosition();
    ResetCameraTransformation(m_core);
}

void VRSelector::CreateAnaglyphVR()
{
    m_device.reset();
    if (m_menus)
        m_menus->SetIsMenuOpen(false, true);
    auto device = std::make_shared<QV::AnaglyphVR>(m_core ? m_core->GetCamera() : nullptr,
                                                   m_core ? m_core->GetVRWorldTransform() : nullptr);
    DeviceServices* core = m_core;
    device->SetProjectPositionSource(
        [core](glm::vec3& position)
        {
            VoxelProject* project = CurrentProject(core);
            ITransformation* transformation = project ? project->GetTransformation() : nullptr;
            if (!transformation)
                return false;
            position = glm::vec3(transformation->GetCorrectedTransform()[3]);
            return true;
        });
    m_device = device;
    ClearMessage();
    m_device->Init(0, 0);
    m_state = Anaglyph;
    ResetCameraTransformation(m_core);
}

std::shared_ptr<QV::VR> VRSelector::CreateSRDVR()
{
    QV::SRDWindowHooks window;
    window.getFullscreen = [this] { return GetFullscreen(); };
    // Leaving full screen when the device goes only restores the window: the device choice's own way out of
    // child-window full screen would replace the device while it is being destroyed.
    window.setFullscreen = [this](bool on)
    {
        if (on)
            SetFullscreen(true);
        else if (m_placement && ConfigManager::GetBoolVariable("childWindow"))
            m_placement->AttachToParent();
        else if (m_placement)
            m_placement->SetFullscreen(false);
    };
    window.moveWindow = [this](int32_t x, int32_t y, int32_t width, int32_t height)
    {
        if (m_placement)
            m_placement->MoveTo(x, y, width, height);
    };
    return std::make_shared<QV::SRDVR>(Platform::VRRuntimes::CreateSpatialReality(),
                                       Platform::VRRuntimes::CreateStylusTracking(), std::move(window));
}

bool VRSelector::CreateHeadsetDevice(int32_t state, std::string& error)
{
    m_device.reset();
    const DeviceFactory factory = FactoryOf(state);
    std::shared_ptr<QV::VR> device;
    if (factory)
        device = factory(error);
    else if (state == Oculus)
        device = std::make_shared<QV::OculusVR>(Platform::VRRuntimes::CreateOculus());
    else if (state == OpenVR)
        device = std::make_shared<QV::ViveVR>(Platform::VRRuntimes::CreateOpenVR());
    else
        device = CreateSRDVR();
    if (!device)
    {
        Print(1, "Display device of state %d not created: %s", int(state), error.c_str());
        return false;
    }
    m_device = device;
    if (m_menus && m_menus->IsMenuOpen())
        m_menus->PopState();
    // The built-in headsets hand back their runtime's own text of a failed start.
    bool started = false;
    if (auto* vive = dynamic_cast<QV::ViveVR*>(m_device.get()))
        started = vive->InitWithError(error);
    else if (auto* oculus = dynamic_cast<QV::OculusVR*>(m_device.get()))
        started = oculus->InitWithError(m_sizes.m_windowWidth, m_sizes.m_windowHeight, error);
    else
        started = m_device->Init(m_sizes.m_windowWidth, m_sizes.m_windowHeight);
    const bool ok = started && m_device->IsReady();
    if (!ok && error.empty())
        error = "the display device did not start";
    return ok;
}

void VRSelector::FailDevice(const char* message)
{
    m_state = Selecting;
    SetMessage(message, k_red, 0.0f);
    Print(1, "%s", message);
    CreateNullVR();
}

void VRSelector::EnterDeviceState(int32_t state)
{
    if (m_resetProjectSelection)
        m_resetProjectSelection();
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->SetPlayIntroSequence(false);
    m_state = state;
    ClearMessage();
    m_device->SetSplitEyeDisplay(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    m_device->CreateEyeBuffers();
    if (m_toolchain)
        m_toolchain->MarkScenesForInitialisation();
    m_lastDeviceState = state;
    ShowHelpPicture(state);
    if (state != SpatialReality && ConfigManager::GetStringVariable("foveatedRendering") == "Auto")
    {
        ForEachVoxelProject(m_core, [](VoxelProject& project) { project.SetFoveated(true); });
        if (QV::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        {
            QV::BasicEvents::GUIAction action;
            action.action = "button_octreeTab";
            action.argument = "refresh";
            events->Dispatch(action, 1);
        }
    }
    if (state == SpatialReality)
    {
        VoxelProject* current = CurrentProject(m_core);
        if (ITransformation* transformation = current ? current->GetTransformation() : nullptr)
            transformation->ResetPositionInRoom(true);
        ResetCameraTransformation(m_core);
        if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
            display->SetViewVisible(9, false);
        if (m_menus && m_menus->IsGivenState(6))
            m_menus->PopBackToBeginning();
    }
}

// The world transform's height is the desktop camera's, over which the tracked head's own height would lift the eye:
// it goes to the room's floor. The reset in a headset (Backspace) then turns the head from the start heading to the
// project at its place, as it does there.
void VRSelector::FaceTheProjectFromTheFloor()
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!world || !camera || !keyFrames)
        return;
    world->StopAnimation();
    world->SetAngle(0.0f);
    world->SetPosition(glm::vec3(glm::vec2(world->GetPosition()), 0.0f));
    camera->SetDirection(Constants::start_look_at_direction);
    keyFrames->ResetCameraTransformation();
}

// The room's television shows how to talk to the headset while no project is open: the picture upright in GL's
// row order, centred on a blank 3:2 canvas.
void VRSelector::ShowHelpPicture(int32_t state)
{
    const char* name = state == Oculus ? "VoiceCommandTVOculus.png" : state == OpenVR ? "VoiceCommandTVSteam.png" : nullptr;
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (!name || !room || m_core->GetProject())
        return;
    if (!QV::FileSystem::Copy(name, QV::Location::Resources, name, QV::Location::Temp))
    {
        Print(1, "Help picture %s not found", name);
        return;
    }
    PNGReader reader;
    if (!reader.OpenFiles({QV::FileSystem::GetAbsolutePath(name, QV::Location::Temp).string()}))
        return;
    const glm::ivec3 size = reader.GetSize();
    Raster picture = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    if (!picture.Valid())
        return;
    picture = picture.MirrorY();
    glm::ivec3 canvasSize(size.x, size.y, 1);
    if (float(size.x) >= 1.5f * float(size.y))
        canvasSize.y = int(float(size.x) * 0.6666667f);
    else
        canvasSize.x = int(float(size.y) * 1.5f);
    Raster canvas = Raster::ConstructEmpty(picture.GetDataType(), canvasSize);
    canvas.Place(picture, glm::ivec3((canvasSize.x - size.x) / 2, (canvasSize.y - size.y) / 2, 0));
    room->DisplayRaster(canvas, true);
}

void VRSelector::ReloadWristMenu()
{
    if (!m_menus)
        return;
    VoxelProject* bound = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    m_menus->ReloadWristMenu(bound ? bound->GetChannelCount() : 0, m_core && m_core->HasAttachedProject());
}

void VRSelector::ApplySwapInterval()
{
    if (m_placement)
        m_placement->SetSwapInterval(ShouldUseVirtualDisplay() ? 0 : 1);
}

bool VRSelector::SetState(int32_t state, std::string& error, bool finalSteps)
{
    ApplyAudioDefaults();
    switch (state)
    {
    case None:
    {
        ClearMessage();
        m_state = None;
        CreateNullVR();
        const bool foveated = ConfigManager::GetStringVariable("foveatedRendering") == "On";
        ForEachVoxelProject(m_core, [foveated](VoxelProject& project) { project.SetFoveated(foveated); });
        break;
    }
    case Selecting:
        SetMessage("Select VR device:", k_white, 0.0f);
        // The spatial display goes back to the plain window too: it would otherwise keep its full-screen view
        // while the device buttons are shown.
        if (m_state == Oculus || m_state == OpenVR || m_state == SpatialReality)
            CreateNullVR();
        m_state = Selecting;
        break;
    case Oculus:
    case OpenVR:
    case SpatialReality:
        if (CreateHeadsetDevice(state, error))
        {
            if (state == OpenVR)
                m_idleTimer = 0.0f;
            EnterDeviceState(state);
        }
        else
            FailDevice(state == Oculus ? "No oculus detected" : state == OpenVR ? "No HMD detected"
                                                                                : "No SRD display detected");
        break;
    case Anaglyph:
        CreateAnaglyphVR();
        break;
    default:
        break;
    }
    RefreshWindow();
    if (finalSteps)
        if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
            display->UpdatePosition();
    ReloadWristMenu();
    if (finalSteps)
        ApplySwapInterval();
    return m_state == state;
}

bool VRSelector::TrySetState(int32_t state)
{
    std::string error;
    return SetState(state, error, true);
}

bool VRSelector::TrySetState(int32_t state, std::string& error)
{
    error.clear();
    return SetState(state, error, false);
}

bool VRSelector::TrySetState(int32_t state, char* error)
{
    std::string text;
    const bool reached = SetState(state, text, false);
    if (error && state == OpenVR)
    {
        const size_t length = std::min(text.size(), k_errorBufferSize - 1);
        std::memcpy(error, text.data(), length);
        error[length] = '\0';
    }
    return reached;
}

void VRSelector::ApplyAudioDefaults()
{
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    if (!scene)
        return;
    AudioDeviceSelector* selector = scene->GetDeviceSelector();
    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    const std::vector<std::string> inputs = selector->GetAvailableInputDeviceNames();
    if (std::find(inputs.begin(), inputs.end(), input) != inputs.end() &&
        input != selector->GetCurrentInputDeviceName())
        selector->SetInputDevice(input);
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    const std::vector<std::string> outputs = selector->GetAvailableOutputDeviceNames();
    if (std::find(outputs.begin(), outputs.end(), output) != outputs.end() &&
        output != selector->GetCurrentOutputDeviceName())
        selector->SetOutputDevice(output);
}

bool VRSelector::GetFullscreen()
{
    if (!m_placement)
        return false;
    if (ConfigManager::GetBoolVariable("childWindow"))
        return m_placement->IsDetached();
    return m_placement->GetFullscreen();
}

void VRSelector::SetFullscreen(bool on)
{
    if (!ConfigManager::GetBoolVariable("childWindow"))
    {
        if (m_placement)
            m_placement->SetFullscreen(on);
        return;
    }
    if (on)
    {
        if (m_placement && m_placement->DetachFromParent())
            m_placement->SetFullscreen(true);
        return;
    }
    if (m_state == SpatialReality)
    {
        m_messageColor = k_red;
        m_state = None;
        CreateNullVR();
        RefreshWindow();
    }
    if (m_placement)
        m_placement->AttachToParent();
}

void VRSelector::SetAutoBindSteamVRLocal(bool on)
{
    m_autoBindLocal = on;
    if (!on || !m_core)
        return;
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    CardManager* cards = m_core->GetCardManager();
    if (!library || !cards)
        return;
    for (const VolumeLibrary::LibraryEntry& entry : library->GetLibraryEntries())
    {
        if (!QV::FileSystem::IsFile(entry.path, QV::Location::WorkingDir))
            continue;
        // A card without a pose: the project opens where it normally stands.
        CardRecord card;
        card.m_projectName = entry.name;
        cards->RestoreStateFromCard(card, false, false);
        return;
    }
}

void VRSelector::SetReportToDashboard(bool on)
{
    m_reportToDashboard = on;
    if (ICloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr)
        concierge->SetReportToDashboard(on);
    if (on)
        ConfigManager::SetBoolVariable("demoMode", false);
}

std::string VRSelector::GetUserID() const
{
    const UserAuthenticator* users = m_core ? m_core->GetUserAuthenticator() : nullptr;
    return users ? users->GetUserID() : std::string();
}

void VRSelector::ReportPresentation(const std::string& user, const std::string& admin, bool headsetActive)
{
    ICloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
    if (!concierge)
        return;
    const PresentationManager* presentations = m_core->GetPresentationManager();
    const BaseProject* bound = m_core->GetProject();
    concierge->ReportPresentationStatus(
        user, admin, concierge->GetStatus(), presentations ? presentations->GetCurrentPresentationTitle() : std::string(),
        presentations ? presentations->GetElapsedSeconds() : 0.0f,
        presentations ? presentations->GetCurrentPlayingPresentationDuration() : 0.0f,
        bound ? bound->GetProjectName() : std::string(), headsetActive);
}

void VRSelector::AutoBind()
{
    // Choosing the headset by hand, without the final placement and swap interval; a headset that started
    // reports no error.
    std::string error;
    if (SetState(OpenVR, error, false))
        error.clear();
    m_bindTimer = 0.0f;
    if (m_autoBindLocal)
    {
        std::weak_ptr<VRSelector*> weak = m_self;
        TaskManager::GetInstance()->AddCompletion(new FunctionTask(
            [weak]
            {
                const std::shared_ptr<VRSelector*> alive = weak.lock();
                if (!alive)
                    return;
                VRSelector* self = *alive;
                ResetCameraTransformation(self->m_core);
                if (!self->m_kioskFullscreenDone)
                {
                    self->SetFullscreen(true);
                    self->m_kioskFullscreenDone = true;
                }
            }));
    }
    if (ICloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr)
        concierge->SetErrorMessage(error);
}

void VRSelector::StopRuntimeMonitor()
{
    // Where the headset runtime runs, its monitor is ended with "taskkill /IM vrmonitor.exe /F" through the
    // system shell; the process control ends it by name instead, without a shell.
    std::string error;
    if (!m_processControl || !m_processControl->KillByName(k_monitorProcess, error))
        Print(1, "Stopping %s failed: %s", k_monitorProcess, m_processControl ? error.c_str() : "no process control");
    Print(0, "task kill vrmonitor.exe");
    if (ICloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr)
    {
        concierge->SetErrorMessage("task kill vrmonitor.exe");
        concierge->ReportFingerprint();
    }
    m_monitorStopped = true;
}

void VRSelector::KioskTimers(float dt)
{
    ICloudXRConcierge* concierge = m_core ? m_core->GetCloudXRConcierge() : nullptr;
    if (m_autoBind)
    {
        m_reportTimer += dt;
        m_monitorTimer += dt;
        if (m_monitorStopped)
            m_pullTimer += dt;
        if (m_monitorTimer >= k_monitorSeconds)
        {
            if (!m_monitorStopped)
                StopRuntimeMonitor();
            else if (concierge)
                concierge->ReportServerStatus(m_idleTimer >= k_staleSeconds ? ICloudXRConcierge::k_statusStale
                                              : m_state == OpenVR         ? ICloudXRConcierge::k_statusActive
                                                                          : ICloudXRConcierge::k_statusReady);
            m_monitorTimer = 0.0f;
        }
        if (m_reportTimer >= k_reportSeconds)
        {
            const UserAuthenticator* users = m_core ? m_core->GetUserAuthenticator() : nullptr;
            ReportPresentation(GetUserID(), users ? users->GetAdminID() : std::string(), false);
            m_reportTimer = 0.0f;
        }
        if (m_pullTimer >= k_pullSeconds)
        {
            if (concierge)
                concierge->PullCommands(GetUserID());
            m_pullTimer = 0.0f;
        }
        if (m_state == OpenVR && m_device)
        {
            if (m_device->GetHeadsetFlag())
                return;
            if (m_device->GetPreviousHeadsetFlag())
            {
                m_idleTimer = 0.0f;
                if (concierge)
                    concierge->SetKey(std::string());
            }
        }
        m_idleTimer += dt;
        return;
    }
    if (!m_reportToDashboard)
        return;
    m_reportTimer += dt;
    m_pullTimer += dt;
    if (m_reportTimer >= k_reportSeconds)
    {
        ReportPresentation(std::string(), std::string(), m_state == Oculus || m_state == OpenVR);
        m_reportTimer = 0.0f;
    }
    if (m_pullTimer >= k_pullSeconds)
    {
        if (concierge)
            concierge->PullCommands(std::string());
        m_pullTimer = 0.0f;
    }
}

void VRSelector::Update(QV::ScreenBufferSizes& sizes, const glm::vec2& pointScale, float dt)
{
    // 1. The project title fades in from the end of the intro sequence.
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetPlayIntroSequence())
        m_titleTime = 0.0f;
    else
        m_titleTime += dt;

    // 2. The window's mute button.
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    m_muteButtonOn = client && client->GetIsMuted();
    m_muteButtonColor = m_muteButtonOn ? glm::vec4(0.8f, 0.2f, 0.2f, 0.5f) : glm::vec4(1.0f);

    // 3. The sizes the next device is initialised with (the window is laid out for them below).
    m_sizes = sizes;
    m_pointScale = pointScale;

    // 4. A timed message clears as it runs out.
    if (m_messageTime > 0.0f && m_messageTime - dt <= 0.0f)
    {
        ClearMessage();
        RefreshWindow();
    }

    // 5. Automatic binding of the OpenVR headset.
    if ((m_autoBind || m_autoBindLocal) && m_state != OpenVR)
    {
        m_bindTimer += dt;
        if (m_bindTimer >= (m_autoBindLocal ? k_autoBindLocalSeconds : k_autoBindSeconds))
            AutoBind();
    }

    // 6 and 7. Kiosk and dashboard reports.
    KioskTimers(dt);

    // 8. The window's full-screen button.
    m_fullscreenButtonOn = GetFullscreen();
    LayOutWindow();

    // 9 and 10.
    m_messageTime -= dt;
    if (m_vrOffTimer > 0.0f)
    {
        m_vrOffTimer -= dt;
        if (m_vrOffTimer <= 0.0f)
        {
            m_vrOffTimer = 0.0f;
            TrySetState(None);
        }
    }

    // A window that waits for input while nothing moves: the frames of the title's fade, and the frames that clear
    // a timed message, bind the headset or switch it off, on time.
    if (TitleAlpha(m_titleTime) > 0 && m_core && m_core->GetProject())
        QV::FrameRequests::KeepDrawing();
    if (m_messageTime > 0.0f)
        QV::FrameRequests::WakeIn(double(m_messageTime));
    if (m_vrOffTimer > 0.0f)
        QV::FrameRequests::WakeIn(double(m_vrOffTimer));
    if ((m_autoBind || m_autoBindLocal) && m_state != OpenVR)
        QV::FrameRequests::WakeIn(double((m_autoBindLocal ? k_autoBindLocalSeconds : k_autoBindSeconds) - m_bindTimer));
}
