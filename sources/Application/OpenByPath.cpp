// Opening projects by path: both projects go into the project library and a card naming them goes to the card
// manager, which opens them on the frame thread (through the restore handler the application installs).

#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>

#include "Application/Core.h"
#include "Application/tsApplication.h"
#include "Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Projects/VoxelProject.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "QV/QVAssert.h"

namespace
{
// Menu state types.
constexpr int32_t k_rootMenuState = 0;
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
    cards.RestoreStateFromCard(card, restoring, silent);
    return true;
}

void OpenCardProjects(Core* core, const CardManager::RestoreRequest& request)
{
    if (!core || !core->GetVolumeLibrary() || !core->HasGraphics())
        return;
    VolumeLibrary& library = *core->GetVolumeLibrary();
    const std::string& name = request.card.m_projectName;
    if (!library.HasEntry(name))
    {
        Print(1, "Project %s is not in the library; nothing opened", name.c_str());
        return;
    }
    const std::string attachedName = request.form == CardManager::RestoreRequest::Form::WithAttached
                                         ? request.attachedProjectName
                                         : request.card.m_projectName_2;
    const std::string path = library.GetEntry(name).path;
    auto* project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    project->ResetFrameHz();
    project->OpenProjectFile(path.c_str(), false, true);
    if (!attachedName.empty() && attachedName != "\n" && library.HasEntry(attachedName))
    {
        const std::string attachedPath = library.GetEntry(attachedName).path;
        auto* attached = new VoxelProject(core, true);
        attached->Init();
        attached->SetIsCurrent(false);
        attached->SetIsBound(true);
        core->SetAttachedProject(attached);
        attached->ResetFrameHz();
        attached->OpenProjectFile(attachedPath.c_str(), true, true);
        attached->LoadFirstFrame();
    }
    project->ResetPositionInRoom();
    project->LoadFirstFrame();
    // The menus start again from the project viewer: the menu button then opens the volume menu.
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState(k_rootMenuState);
        menus->PushState(k_projectViewerMenuState);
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
        menus->PushState(k_rootMenuState);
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
        menus->PushState(k_rootMenuState);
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
    const int32_t floor = m_core->GetCurrentProject() ? k_projectViewerMenuState : k_rootMenuState;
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
