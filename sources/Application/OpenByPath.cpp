// Opening projects by path: both projects go into the project library and a card naming them goes to the card
// manager, which opens them on the frame thread (through the restore handler the application installs).

#include <boost/filesystem.hpp>

#include "Application/Core.h"
#include "Application/tsApplication.h"
#include "Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"

namespace
{
// The library entry of a project path: the stored one, or a fresh one when there is none or the stem is the
// placeholder's, which always starts afresh.
VolumeLibrary::LibraryEntry EntryFor(VolumeLibrary& library, const boost::filesystem::path& path,
                                     const char* placeholder)
{
    const std::string key = path.stem().string();
    if (!library.HasEntry(key) || key == placeholder)
    {
        VolumeLibrary::LibraryEntry entry;
        entry.path = path.string();
        entry.name = key;
        library.PutEntry(entry, "", true);
        return entry;
    }
    return library.GetEntry(key);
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
}

bool tsApplication::OpenProjectByPath(const std::string& path, const std::string& attachedPath, bool silent)
{
    return ::OpenProjectByPath(m_core, path, attachedPath, silent);
}

void tsApplication::OpenProjectList()
{
    // The menus return to the main menu once the menu states exist; until then only the projects close.
    if (m_core && m_core->GetProject())
        m_core->CloseProjects();
}
