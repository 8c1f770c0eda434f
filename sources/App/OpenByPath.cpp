// Opening projects by path: both projects go into the project library and a card naming them goes to the card
// manager, which opens them on the frame thread (through the restore handler the application installs).

#include <chrono>
#include <cmath>
#include <thread>

#include <boost/filesystem.hpp>
#include <glm/gtc/quaternion.hpp>
#include <json/value.h>

#include "App/Core.h"
#include "App/HUD.h"
#include "App/tsApplication.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Framework/CSharpCallback.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuProjectHooks.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Framework/QVAssert.h"

namespace
{
// Menu state types.
constexpr int32_t k_openedRootMenuState = 0;
constexpr int32_t k_mainMenuState = 1;
constexpr int32_t k_helpMenuState = 6;
constexpr int32_t k_projectViewerMenuState = 7;

// Whether two texts name one file: the same text, or two paths of the same existing file.
bool SameFile(const std::string& stored, const boost::filesystem::path& path)
{
    if (stored == path.string())
        return true;
    boost::system::error_code error;
    return !stored.empty() && boost::filesystem::equivalent(boost::filesystem::path(stored), path, error) && !error;
}

// The library entry of a project path, keyed by its stem: the stored one when it is this file's, or a fresh
// one when there is none or the stem is the placeholder's, which always starts afresh. When the entry of that
// stem is another project's file (two projects of one name in two folders), the named file is opened all the
// same, under its own entry: the one that already has its path, else a new one named "<stem> (2)", "(3)"...
VolumeLibrary::LibraryEntry EntryFor(VolumeLibrary& library, const boost::filesystem::path& path,
                                     const char* placeholder)
{
    std::string key = path.stem().string();
    if (key != placeholder && library.HasEntry(key))
    {
        const VolumeLibrary::LibraryEntry stored = library.GetEntry(key);
        if (SameFile(stored.path, path))
            return stored;
        for (const VolumeLibrary::LibraryEntry& entry : library.GetLibraryEntries())
            if (SameFile(entry.path, path))
                return entry;
        const std::string stem = key;
        for (int n = 2; library.HasEntry(key); ++n)
            key = stem + " (" + std::to_string(n) + ")";
        Print(1, "The library's project \"%s\" is %s; %s opens as \"%s\"", stem.c_str(), stored.path.c_str(),
              path.string().c_str(), key.c_str());
    }
    VolumeLibrary::LibraryEntry entry;
    entry.path = path.string();
    entry.name = key;
    library.PutEntry(entry, "", true);
    return entry;
}
} // namespace

bool OpenProjectByPath(Core* core, const std::string& path, const std::string& attachedPath, bool silent)
{
    return OpenProjectByPath(core, path, attachedPath, silent, true);
}

bool OpenProjectByPath(Core* core, const std::string& path, const std::string& attachedPath, bool silent,
                       bool nameInWorldState)
{
    const boost::filesystem::path main(path);
    const boost::filesystem::path attached(attachedPath);
    const bool hasAttached = !attachedPath.empty();
    if (!ProjectIO::IsAProjectFile(main) || (hasAttached && !ProjectIO::IsAProjectFile(attached)))
        return false;
    if (!core || !core->GetVolumeLibrary() || !core->GetCardManager())
        return false;
    VolumeLibrary& library = *core->GetVolumeLibrary();
    const VolumeLibrary::LibraryEntry mainEntry = EntryFor(library, main, "empty");
    VolumeLibrary::LibraryEntry attachedEntry;
    if (hasAttached)
        attachedEntry = EntryFor(library, attached, "empty2");

    CardManager& cards = *core->GetCardManager();
    auto [restoring, card] = cards.GetIsRestoringSharedCard();
    card.m_projectName = mainEntry.name;
    card.m_projectName_2 = hasAttached ? attachedEntry.name : "\n";
    // The restore opens a second project only for a card that says it has one.
    card.m_has_2 = hasAttached;
    cards.RestoreStateFromCard(card, restoring, silent);
    // Outside a room the world state names the projects now open, as an opening from the main menu does: a state
    // applied later (a key frame played back) then keeps them instead of closing them as unnamed. In a room the
    // room's synchronisation names them.
    const MultiplayerClient* client = core->GetMultiplayerClient();
    StateSync::WorldState* world = core->GetWorldState();
    if (nameInWorldState && world && !(client && client->GetState() == MultiplayerClient::Connected))
    {
        world->SetOpenedProject(mainEntry.name);
        world->SetAttachedProject(hasAttached ? attachedEntry.name : "\n");
    }
    return true;
}

namespace
{
// Turns and moves the VR world so that the viewer's tracked point stands where the card's viewer stood, looking
// the way it looked.
void TurnWorldToCardViewer(Core* core, const CardRecord& card)
{
    QV::VRWorldTransform* world = core->GetVRWorldTransform();
    if (!world)
        return;
    const glm::vec4 forward(0.0f, 0.0f, -1.0f, 0.0f);
    const glm::vec4 now = world->GetMatrix() * forward;
    const glm::vec4 wanted = glm::mat4_cast(card.m_user_rotation) * forward;
    world->SetAngle(world->GetAngle() + (std::atan2(wanted.y, wanted.x) - std::atan2(now.y, now.x)));
    const glm::vec3 target = card.m_user_position - world->TransformStoredPoint() + world->GetPosition();
    world->SetPosition(target);
    world->AnimateTo(target);
    if (QV::Camera* camera = core->GetCamera())
        camera->SetDirection(glm::vec3(wanted));
}

// Render settings kept in a card: JSON text of the project's render schemes.
void ApplyCardRenderSettings(VoxelProject& project, const std::string& settings)
{
    if (settings.empty() || !project.GetRenderSchemes())
        return;
    project.GetRenderSchemes()->Deserialize(Json::Value(settings));
    project.ShareProjectSettings();
}

// The view of a card on the bound project: name, frame, render settings, the viewer, the project's pose.
void ApplyCardView(Core* core, BaseProject& bound, const CardRecord& card, bool resetInRoom)
{
    bound.SetProjectName(card.m_projectName);
    VoxelProject* volume = bound.ToVoxelProject();
    if (volume)
    {
        volume->LoadFrame(card.m_currentFrame, true);
        ApplyCardRenderSettings(*volume, card.m_shaderSettings);
    }
    const MultiplayerClient* client = core->GetMultiplayerClient();
    if (!client || client->GetState() != MultiplayerClient::Connected)
        TurnWorldToCardViewer(core, card);
    if (volume)
        volume->LoadFrame(card.m_currentFrame, true);
    bound.FadeBoundingBox();
    bound.SetProjectDefaultPosition(card.m_scene_position);
    bound.SetProjectDefaultRotation(card.m_scene_rotation);
    bound.SetProjectDefaultScale(card.m_scene_scale);
    bound.SetFrustum(card.m_user_position, glm::mat4_cast(card.m_user_rotation));
    if (resetInRoom)
        bound.ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(false);
}

void ShowProjectLibraryAfterFailedOpen(Core* core, const std::string& name)
{
    core->CloseProjects();
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState(k_openedRootMenuState);
        menus->PushState(k_mainMenuState);
    }
    if (HUD* hud = core->GetHUD())
        hud->ShowMessage("Project " + name + " could not be opened", 6000, false);
}

// An attached project of `core`, opened from `path`.
VoxelProject* OpenCardAttachedProject(Core* core, const std::string& path)
{
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    attached->SetIsCurrent(false);
    attached->SetIsBound(true);
    core->SetAttachedProject(attached);
    attached->ResetFrameHz();
    attached->OpenProjectFile(path.c_str(), true, true);
    return attached;
}

}  // namespace

// Projects opened without a saved view show at once without the fading outline (pictures taken right after
// opening by path show the volume alone); a card with a view fades it in as it places the project.
void OpenCardProjects(Core* core, const CardManager::RestoreRequest& request)
{
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!core || !core->GetVolumeLibrary() || !core->HasGraphics() || !menus)
        return;
    using Form = CardManager::RestoreRequest::Form;
    const CardRecord& card = request.card;
    const bool firstForm = request.form == Form::Card;
    // The room's names as they are now; without a world state, those read when the request was made.
    std::string sharedOpened = request.sharedOpened;
    std::string sharedAttached = request.sharedAttached;
    if (const StateSync::WorldState* world = core->GetWorldState())
    {
        sharedOpened = world->GetOpenedProject();
        sharedAttached = world->GetAttachedProject();
    }
    MultiplayerClient* client = core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    if (!firstForm && client)
    {
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(request.attachedProjectName.empty() ? "\n" : request.attachedProjectName);
    }

    // The menus start again from the project viewer, whose entry gives Core the empty main project the card's
    // project opens into.
    VolumeLibrary& library = *core->GetVolumeLibrary();
    menus->Reset();
    menus->PushState(k_openedRootMenuState);
    if (!library.HasEntry(card.m_projectName))
    {
        Print(1, "Project %s is not in the library; nothing opened", card.m_projectName.c_str());
        return;
    }
    const VolumeLibrary::LibraryEntry entry = library.GetEntry(card.m_projectName);
    menus->PushState(k_projectViewerMenuState);
    BaseProject* bound = core->GetProject();
    VoxelProject* project = bound ? bound->ToVoxelProject() : nullptr;
    if (!menus->IsProjectViewerState() || !project)
        return;
    // Adopting the room's names renames the project and drops the library entry made only to open its file; with
    // no name in the room (no session, or "\n" for none) there is nothing to adopt, and the user's entry stays.
    const auto roomName = [](const std::string& name) { return !name.empty() && name != "\n"; };
    const bool adoptShared = firstForm && request.adoptSharedNames;
    // The project is fresh (the viewer's): its placement is always made anew from the file, whatever forceLocal
    // says; forceLocal decides below whether it is then put back at its place in the room.
    project->OpenProjectFile(entry.path.c_str(), false, true);
    const ProjectIO::ProjectStatus opened = project->GetProjectFile().GetStatus();
    // The path is kept once the file was tried: a project with no renderer to open into never gets that far.
    const bool refused = opened != ProjectIO::PS_VALID && opened != ProjectIO::PS_CONVERTING;
    if (refused && !project->GetPathToProjectFile().empty())
    {
        // The file was refused (another process holds it, it is damaged): the empty project must not stay, or
        // the menus would offer the volume menu and "Close project" for a volume that is not there. The window
        // goes back to the library, as after closing a project, and says what happened.
        ShowProjectLibraryAfterFailedOpen(core, card.m_projectName);
        return;
    }
    const bool renamed = adoptShared && roomName(sharedOpened) && entry.name != sharedOpened;
    if (renamed)
    {
        project->SetProjectName(sharedOpened);
        library.DeleteEntry(entry.name);
    }
    CardManager* cards = core->GetCardManager();
    if (firstForm && cards && cards->GetRefreshProjectInfoCallback())
        cards->GetRefreshProjectInfoCallback()->PerformVoidCallbackStringArg(
            library.GetEntry(card.m_projectName).dataType);

    if (firstForm)
    {
        if (card.m_has_2 && library.HasEntry(card.m_projectName_2) &&
            ProjectIO::IsAProjectFile(boost::filesystem::path(library.GetEntry(card.m_projectName_2).path)))
        {
            const VolumeLibrary::LibraryEntry second = library.GetEntry(card.m_projectName_2);
            VoxelProject* attached = OpenCardAttachedProject(core, second.path);
            if (adoptShared && roomName(sharedAttached) && card.m_projectName_2 != sharedAttached)
            {
                library.DeleteEntry(second.name);
                attached->SetProjectName(sharedAttached);
            }
            else
                attached->SetProjectName(card.m_projectName_2);
            ApplyCardRenderSettings(*attached, card.m_shaderSettings_2);
            if (card.m_hasPose)
            {
                attached->SetProjectDefaultScale(card.m_scale_2);
                attached->SetProjectDefaultRotation(card.m_rotation_2);
                attached->SetProjectDefaultPosition(card.m_position_2);
            }
            if (!connected || request.forceLocal)
                attached->ResetPositionInRoom();
            attached->LoadFirstFrame();
        }
    }
    else if (library.HasEntry(request.attachedProjectName))
    {
        VoxelProject* attached = OpenCardAttachedProject(core, library.GetEntry(request.attachedProjectName).path);
        attached->ResetPositionInRoom();
        attached->LoadFirstFrame();
    }
    MenuReloadProjectDependentMenus(menus, project->GetChannelCount());

    if (card.m_hasPose)
        ApplyCardView(core, *project, card, !firstForm || !connected || request.forceLocal);
    else
    {
        project->SetProjectName(renamed ? sharedOpened : card.m_projectName);
        project->ResetPositionInRoom();
        project->LoadFirstFrame();
    }
    if (NarrationPlayer* narration = core->GetNarrationPlayer(); narration && narration->GetIsRestoringState())
    {
        if (StateSync::WorldState* world = core->GetWorldState())
            world->SetChanged(true);
        narration->SetIsRestoringState(false);
    }
    // The viewer stays on top (the volume menu is not pushed over it): its keys step and turn the project at
    // once, and the menu button opens the volume menu from there.
    if (menus->IsMenuOpen())
    {
        if (VirtualDisplay* display = core->GetVirtualDisplay())
        {
            display->SetViewVisible(0, false);
            display->ResetPosition(false, false);
        }
    }
}

bool tsApplication::OpenProjectByPath(const std::string& path, const std::string& attachedPath, bool silent)
{
    return ::OpenProjectByPath(m_core, path, attachedPath, silent);
}

void tsApplication::CloseOpenedProject()
{
    if (!m_core || !m_core->GetProject())
        return;
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState(k_openedRootMenuState);
    }
    // A playing narration or presentation owns the camera.
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const PresentationManager* presentation = m_core->GetPresentationManager();
    const bool narrationPlays = narration && narration->GetState() == NarrationPlayer::Playing;
    const bool presentationPlays = presentation && presentation->GetState() == 1;
    if (narrationPlays || presentationPlays)
        return;
    ResetCameraTransformation();
}

void tsApplication::OpenProjectList()
{
    if (!m_core)
        return;
    if (m_core->GetProject())
        m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState(k_openedRootMenuState);
        menus->PushState(k_mainMenuState);
    }
}

void tsApplication::OpenHelpMenu()
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    if (display)
        display->SetViewVisible(0, true);
    const int32_t floor = m_core->GetCurrentProject() ? k_projectViewerMenuState : k_openedRootMenuState;
    while (!menus->IsBaseState() && !menus->IsGivenState(floor))
        menus->PopState();
    if (display)
        display->SetViewVisible(0, true);
    menus->PushState(k_helpMenuState);
    menus->SetIsMenuOpen(true, true);
}

std::vector<ServerInfo> tsApplication::DiscoverLocalServers()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return {};
    client->Init();
    client->DiscoverLocalServers();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(300'000'000);
    std::this_thread::sleep_until(deadline);
    client->Update(0.1f);
    return client->GetLocalServerList();
}
